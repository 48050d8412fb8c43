# The Windows build, chosen by the toolchain file (cmake/toolchain-i686-w64-mingw32.cmake): the
# launcher and the Windows unit tests, cross-built with mingw-w64. The folders of the launcher's
# code are the ones the Linux build takes; the platform layer is platform/win32.
enable_language(RC)
# Windows 7 on: the security and shell calls the layer uses.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)

find_package(ZLIB REQUIRED)
include(${PROJECT_SOURCE_DIR}/cmake/libdeflate-source.cmake)

# The Linux build's switches for the parts that need GTK or the host: off here.
set(VELMORA_WITH_TOOLS OFF)
set(VELMORA_WITH_DEMO OFF)

add_subdirectory(${PROJECT_SOURCE_DIR}/base base)
add_subdirectory(${PROJECT_SOURCE_DIR}/platform platform)
add_subdirectory(${PROJECT_SOURCE_DIR}/payload payload)
add_subdirectory(${PROJECT_SOURCE_DIR}/browser browser)
# The Linux stub there carries its dialog template in code; the Windows launcher below carries
# it in its resources instead.
add_subdirectory(${PROJECT_SOURCE_DIR}/app app EXCLUDE_FROM_ALL)

# The sample installer of the Windows demo payload.
add_executable(velmora-sample-setup WIN32 ${PROJECT_SOURCE_DIR}/tests/win32/sample_setup.cpp
               ${PROJECT_SOURCE_DIR}/tests/win32/sample_setup.rc)
set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/win32/sample_setup.rc PROPERTIES
                            OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/tests/win32/sample_setup.manifest)
set_target_properties(velmora-sample-setup PROPERTIES OUTPUT_NAME setup
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/installer)

# The demo payload: the demo tree with the Windows sample installer, packed by the host's
# velmora-pack into the archive, which the same tool then writes with the language code into
# the demo launcher. velmora-pack for this machine: given, or built first as a project of its
# own (the host's compilers, the packing tool and the core only), so that one build makes the
# launcher.
set(VELMORA_PACK "" CACHE FILEPATH "velmora-pack built for this machine (packs the archive)")
if(NOT VELMORA_PACK)
  include(ExternalProject)
  set(velmora_host_dir ${CMAKE_BINARY_DIR}/host)
  ExternalProject_Add(velmora_host_pack
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${velmora_host_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DVELMORA_WITH_UI=OFF -DVELMORA_WITH_DEMO=OFF
               -DVELMORA_BUILD_TESTS=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${velmora_host_dir} --target velmora-pack
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${velmora_host_dir}/tools/velmora-pack/velmora-pack)
  set(VELMORA_PACK ${velmora_host_dir}/tools/velmora-pack/velmora-pack)
  set(velmora_pack_target velmora_host_pack)
endif()
set(VELMORA_WIN32_LANGUAGE en CACHE STRING "the launcher's language code: ro or en")
set(velmora_payload_dir ${CMAKE_CURRENT_BINARY_DIR}/win32-payload)
set(velmora_rc_inputs ${PROJECT_SOURCE_DIR}/res/icon.ico ${PROJECT_SOURCE_DIR}/res/background.jpg
    ${PROJECT_SOURCE_DIR}/res/velmora-setup.manifest ${PROJECT_SOURCE_DIR}/res/vendor.h)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(MAKE_DIRECTORY ${velmora_payload_dir})
file(GLOB_RECURSE velmora_demo_inputs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/demo/tree/*
     ${PROJECT_SOURCE_DIR}/demo/docs/* ${PROJECT_SOURCE_DIR}/demo/scripts/*.py)
add_custom_command(
  OUTPUT ${velmora_payload_dir}/velmora-archive.bin
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/demo/scripts/make_payload.py
          --tree ${PROJECT_SOURCE_DIR}/demo/tree --docs ${PROJECT_SOURCE_DIR}/demo/docs
          --setup $<TARGET_FILE:velmora-sample-setup> --out ${velmora_payload_dir}/tree
  COMMAND ${VELMORA_PACK} archive ${velmora_payload_dir}/tree
          -o ${velmora_payload_dir}/velmora-archive.bin
  DEPENDS velmora-sample-setup ${velmora_demo_inputs} ${VELMORA_PACK} ${velmora_pack_target}
  COMMENT "Packing the Windows demo payload"
  VERBATIM)

# The launcher stub: the application object and the resource script (dialog template 102, the
# default icon 128 and picture 129), no payload. Linked with its resource section last, which
# velmora-pack rewrites (cmake/ResourcesLast.cmake).
include(${PROJECT_SOURCE_DIR}/cmake/ResourcesLast.cmake)
add_executable(velmora-setup-stub WIN32 ${PROJECT_SOURCE_DIR}/app/setupapp.cpp
               ${PROJECT_SOURCE_DIR}/res/setup.rc)
target_link_libraries(velmora-setup-stub PRIVATE velmora_app velmora_platform_main)
target_include_directories(velmora-setup-stub PRIVATE ${PROJECT_SOURCE_DIR}/res
                           ${PROJECT_SOURCE_DIR})
velmora_link_resources_last(velmora-setup-stub)
# Large payloads: the image that holds the archive and the N bytes of its stream side by side
# take more than the 2 GiB of a 32-bit program; large-address-aware, the launcher has 4 GiB on
# 64-bit Windows. Nothing in it keeps an address or a size in a signed 32-bit value.
target_link_options(velmora-setup-stub PRIVATE -Wl,--large-address-aware)
set_source_files_properties(${PROJECT_SOURCE_DIR}/res/setup.rc PROPERTIES
                            OBJECT_DEPENDS "${velmora_rc_inputs}")

# The programs that users start: the PE header names Windows 7 (6.1) as the oldest system, for
# the subsystem and the OS, and release builds carry no debug sections. The link stamps no time
# (the CheckSum then follows from the bytes alone), so that the same tree links the same program
# in any folder, and every launcher made from the stub stays the same across rebuilds.
function(velmora_windows_program target)
  target_link_options(${target} PRIVATE
    -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,1
    -Wl,--major-os-version,6 -Wl,--minor-os-version,1 -Wl,--no-insert-timestamp
    $<$<NOT:$<CONFIG:Debug>>:-s>)
endfunction()
velmora_windows_program(velmora-setup-stub)
velmora_windows_program(velmora-sample-setup)

# The demo launcher, made from the stub by the host's velmora-pack as a vendor makes theirs.
set(velmora_demo_exe ${CMAKE_CURRENT_BINARY_DIR}/velmora-setup.exe)
add_custom_command(
  OUTPUT ${velmora_demo_exe}
  COMMAND ${VELMORA_PACK} launcher --stub $<TARGET_FILE:velmora-setup-stub>
          --archive ${velmora_payload_dir}/velmora-archive.bin --lang ${VELMORA_WIN32_LANGUAGE}
          --image ${PROJECT_SOURCE_DIR}/res/background.jpg --icon ${PROJECT_SOURCE_DIR}/res/icon.ico
          -o ${velmora_demo_exe}
  DEPENDS velmora-setup-stub ${velmora_payload_dir}/velmora-archive.bin
          ${PROJECT_SOURCE_DIR}/res/background.jpg ${PROJECT_SOURCE_DIR}/res/icon.ico
          ${VELMORA_PACK} ${velmora_pack_target}
  COMMENT "Packing the Windows demo launcher velmora-setup.exe"
  VERBATIM)
add_custom_target(velmora-setup ALL DEPENDS ${velmora_demo_exe})

if(VELMORA_BUILD_TESTS)
  enable_testing()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/win32 tests)
endif()
