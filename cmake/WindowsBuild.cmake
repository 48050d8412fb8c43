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

# The payload resources: the demo tree with the Windows sample installer, packed by the host's
# velmora-pack into FILES 131; the language code as its raw bytes into FILES 132.
# velmora-pack for this machine: given, or built first as a project of its own (the host's
# compilers, the packing tool and the core only), so that one build makes the launcher.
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
if(VELMORA_PACK)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  file(MAKE_DIRECTORY ${velmora_payload_dir})
  file(WRITE ${velmora_payload_dir}/velmora-language.bin.new "${VELMORA_WIN32_LANGUAGE}")
  configure_file(${velmora_payload_dir}/velmora-language.bin.new
                 ${velmora_payload_dir}/velmora-language.bin COPYONLY)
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
  add_custom_target(velmora_win32_payload DEPENDS ${velmora_payload_dir}/velmora-archive.bin)
  list(APPEND velmora_rc_inputs ${velmora_payload_dir}/velmora-archive.bin
       ${velmora_payload_dir}/velmora-language.bin)
endif()

# The launcher: the application object and the resource script, the dialog template included.
# Without velmora-pack it is built with no archive and no language: it then reports
# "cannot unpack".
add_executable(velmora-setup WIN32 ${PROJECT_SOURCE_DIR}/app/setupapp.cpp ${PROJECT_SOURCE_DIR}/res/setup.rc)
target_link_libraries(velmora-setup PRIVATE velmora_app velmora_platform_main)
target_include_directories(velmora-setup PRIVATE ${PROJECT_SOURCE_DIR}/res ${PROJECT_SOURCE_DIR})
if(VELMORA_PACK)
  add_dependencies(velmora-setup velmora_win32_payload)
  target_include_directories(velmora-setup PRIVATE ${velmora_payload_dir})
  target_compile_definitions(velmora-setup PRIVATE $<$<COMPILE_LANGUAGE:RC>:VELMORA_PAYLOAD>)
endif()
set_source_files_properties(${PROJECT_SOURCE_DIR}/res/setup.rc PROPERTIES
                            OBJECT_DEPENDS "${velmora_rc_inputs}")

# The programs that users start: the PE header names Windows 7 (6.1) as the oldest system, for
# the subsystem and the OS, and release builds carry no debug sections.
function(velmora_windows_program target)
  target_link_options(${target} PRIVATE
    -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,1
    -Wl,--major-os-version,6 -Wl,--minor-os-version,1
    $<$<NOT:$<CONFIG:Debug>>:-s>)
endfunction()
velmora_windows_program(velmora-setup)
velmora_windows_program(velmora-sample-setup)

if(VELMORA_BUILD_TESTS)
  enable_testing()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/win32 tests)
endif()
