# The Windows launcher stub in the Linux build: installed beside the Linux stub, in the packing
# tool's package, so that `velmora-pack launcher -o NAME.exe` finds it without --stub. It is data
# for the tool (a Windows program that Linux never runs) and needs nothing on the build server.
#
#   VELMORA_WINDOWS_STUB        a velmora-setup-stub.exe to install, made elsewhere (default: none)
#   VELMORA_BUILD_WINDOWS_STUB  AUTO (default): build it here through the Windows build
#                               (cmake/WindowsBuild.cmake, as a project of its own with the
#                               mingw-w64 toolchain file) when mingw-w64, its zlib and
#                               libdeflate's source package are on this machine; ON: the same,
#                               and an error when they are not; OFF: no Windows stub
#
# Sets VELMORA_WINDOWS_STUB_FILE to the stub that is installed, or to "" when there is none.
include_guard(GLOBAL)

set(VELMORA_WINDOWS_STUB "" CACHE FILEPATH "a velmora-setup-stub.exe to install with the tool")
set(VELMORA_BUILD_WINDOWS_STUB AUTO CACHE STRING "build the Windows stub here: AUTO, ON or OFF")
set_property(CACHE VELMORA_BUILD_WINDOWS_STUB PROPERTY STRINGS AUTO ON OFF)
set(VELMORA_WINDOWS_STUB_FILE "")

# What the Windows build needs: the cross compiler, zlib for it, libdeflate's source (unless
# VELMORA_LIBDEFLATE is OFF: zlib alone, there as here).
function(velmora_find_windows_toolchain found missing)
  set(lacks "")
  find_program(VELMORA_MINGW_CXX i686-w64-mingw32-g++-posix)
  if(NOT VELMORA_MINGW_CXX)
    list(APPEND lacks "i686-w64-mingw32-g++-posix (g++-mingw-w64-i686)")
  endif()
  if(NOT EXISTS /usr/i686-w64-mingw32/lib/libz.a)
    list(APPEND lacks "zlib for mingw-w64 (libz-mingw-w64-dev)")
  endif()
  set(source "${VELMORA_LIBDEFLATE_SOURCE}")
  if(NOT source)
    file(GLOB source LIST_DIRECTORIES true "${PROJECT_SOURCE_DIR}/build-deps/libdeflate-*")
  endif()
  if(VELMORA_LIBDEFLATE AND NOT source)
    list(APPEND lacks "libdeflate's source (scripts/fetch-libdeflate-source.sh)")
  endif()
  if(lacks)
    set(${found} OFF PARENT_SCOPE)
  else()
    set(${found} ON PARENT_SCOPE)
  endif()
  set(${missing} "${lacks}" PARENT_SCOPE)
endfunction()

if(VELMORA_WINDOWS_STUB)
  set(VELMORA_WINDOWS_STUB_FILE ${VELMORA_WINDOWS_STUB})
  message(STATUS "Windows launcher stub: ${VELMORA_WINDOWS_STUB}")
elseif(NOT VELMORA_BUILD_WINDOWS_STUB STREQUAL OFF)
  velmora_find_windows_toolchain(velmora_windows_toolchain velmora_windows_missing)
  if(NOT velmora_windows_toolchain AND VELMORA_BUILD_WINDOWS_STUB STREQUAL ON)
    message(FATAL_ERROR "VELMORA_BUILD_WINDOWS_STUB=ON, but the Windows build lacks: "
                        "${velmora_windows_missing}")
  elseif(NOT velmora_windows_toolchain)
    message(STATUS "Windows launcher stub: not built (lacking ${velmora_windows_missing})")
  else()
    include(ExternalProject)
    set(windows_dir ${CMAKE_BINARY_DIR}/windows-stub)
    set(VELMORA_WINDOWS_STUB_FILE ${windows_dir}/velmora-setup-stub.exe)
    # Its own velmora-pack is this build's, so that it makes no host build of its own; the
    # stub needs no packing anyway. Under make, the sub-build shares this build's jobs.
    if(CMAKE_GENERATOR MATCHES "Make")
      set(build_command $(MAKE) velmora-setup-stub)
    else()
      set(build_command ${CMAKE_COMMAND} --build ${windows_dir} --target velmora-setup-stub)
    endif()
    set(windows_args
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-i686-w64-mingw32.cmake
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=OFF
        -DVELMORA_LIBDEFLATE=${VELMORA_LIBDEFLATE}
        -DVELMORA_PACK=${CMAKE_BINARY_DIR}/tools/velmora-pack/velmora-pack)
    if(VELMORA_LIBDEFLATE_SOURCE)
      list(APPEND windows_args -DVELMORA_LIBDEFLATE_SOURCE=${VELMORA_LIBDEFLATE_SOURCE})
    endif()
    ExternalProject_Add(velmora_windows_stub
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${windows_dir}
      CMAKE_ARGS ${windows_args}
      BUILD_COMMAND ${build_command}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${VELMORA_WINDOWS_STUB_FILE})
    message(STATUS "Windows launcher stub: built in ${windows_dir}")
  endif()
endif()

if(VELMORA_WINDOWS_STUB_FILE)
  install(PROGRAMS ${VELMORA_WINDOWS_STUB_FILE} DESTINATION ${VELMORA_INSTALL_STUB_DIR}
          RENAME ${VELMORA_WINDOWS_STUB_NAME} COMPONENT tool)
endif()
