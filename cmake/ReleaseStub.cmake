# Which Linux stub `cmake --install` and CPack take: the release stub that
# scripts/build-release-stub.sh makes (built against Debian 11's C library, its C++ runtime and
# libdeflate linked in), when it is there; otherwise this build's own stub, with a warning, since
# that one runs only on machines like this one. The choice is made when installing, so a release
# stub made after configuring is taken too.
#
#   VELMORA_RELEASE_STUB_FILE  the release stub (default: build-release-stub/velmora-setup-stub)
include_guard(GLOBAL)

set(VELMORA_RELEASE_STUB_FILE "${PROJECT_SOURCE_DIR}/build-release-stub/${VELMORA_STUB_NAME}"
    CACHE FILEPATH "the release stub that cmake --install and CPack take when it is there")

# velmora_install_stub(TARGET): installs the release stub, else TARGET's file, as the stub.
function(velmora_install_stub target)
  set(destination "${VELMORA_INSTALL_STUB_DIR}")
  install(CODE "
    set(velmora_stub [[${VELMORA_RELEASE_STUB_FILE}]])
    set(velmora_strip OFF)
    if(NOT EXISTS \"\${velmora_stub}\")
      message(WARNING \"No release stub at \${velmora_stub} (scripts/build-release-stub.sh makes \"
                      \"it): installing this build's stub, which needs a C library and a C++ \"
                      \"runtime as new as this machine's.\")
      set(velmora_stub [[$<TARGET_FILE:${target}>]])
      # The release stub comes stripped; this one is stripped as CPack asks.
      set(velmora_strip \"\${CMAKE_INSTALL_DO_STRIP}\")
    endif()
    if(IS_ABSOLUTE [[${destination}]])
      set(velmora_dir [[${destination}]])
    else()
      set(velmora_dir \"\${CMAKE_INSTALL_PREFIX}/${destination}\")
    endif()
    file(INSTALL DESTINATION \"\${velmora_dir}\" TYPE PROGRAM RENAME ${VELMORA_STUB_NAME}
         FILES \"\${velmora_stub}\")
    if(velmora_strip AND NOT [[${CMAKE_STRIP}]] STREQUAL \"\")
      execute_process(COMMAND [[${CMAKE_STRIP}]]
                      \"\$ENV{DESTDIR}\${velmora_dir}/${VELMORA_STUB_NAME}\")
    endif()
  " COMPONENT stub)
endfunction()
