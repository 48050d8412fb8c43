# The documents that `cmake --install` puts beside the programs, and the Debian packages that
# `cpack -G DEB` makes of them.
#
# Two packages, so that installing the packing tool does not pull in GTK and WebKitGTK:
#   velmora-pack        the tool, its man page and documents, and the Windows stub when the
#                       build has one (cmake/WindowsStub.cmake): needs only what the tool links,
#                       since the Windows stub is data to it;
#   velmora-setup-stub  the launcher stub: its Depends, from dpkg-shlibdeps, are what an end
#                       user's machine needs to run a launcher, and installing it lets a vendor
#                       run the launchers they pack on their own machine.
# The tool only suggests the stub: it takes any stub given with --stub.

if(VELMORA_WITH_TOOLS)
  install(FILES docs/velmora-pack.md docs/resource-table.md
          DESTINATION ${VELMORA_INSTALL_TOOL_DOC_DIR} COMPONENT tool)
  # The launchers the tool writes carry the stub's third-party works: their notices go with it.
  install(DIRECTORY licences/ DESTINATION ${VELMORA_INSTALL_TOOL_DOC_DIR}/licences
          COMPONENT tool)
  list(APPEND velmora_components tool)
endif()
if(VELMORA_WITH_UI)
  install(DIRECTORY licences/ DESTINATION ${VELMORA_INSTALL_STUB_DOC_DIR}/licences
          COMPONENT stub)
  list(APPEND velmora_components stub)
endif()

# What Debian wants of every binary package (lintian holds the packages to it): a changelog and a
# machine-readable copyright file in its documents folder; overrides only with their reason.
set(VELMORA_DEB_CONTACT "Velmora setup team <setup@velmora.invalid>")
set(VELMORA_DEB_VERSION ${VELMORA_VERSION}-1)
find_program(VELMORA_DEB_GZIP gzip REQUIRED)
# The font's licence as the body of a copyright file's License paragraph: each line indented by
# one space, an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/licences/LiberationSans-OFL.txt velmora_ofl)
string(REGEX REPLACE "\n+$" "" velmora_ofl "${velmora_ofl}")
string(REPLACE "\n" "\n " velmora_ofl " ${velmora_ofl}")
string(REGEX REPLACE "\n +\n" "\n .\n" velmora_ofl "${velmora_ofl}")
string(REGEX REPLACE "\n +\n" "\n .\n" velmora_ofl "${velmora_ofl}")
set(VELMORA_OFL_TEXT "${velmora_ofl}")

function(velmora_debian_documents package component doc_dir)
  set(VELMORA_DEB_PACKAGE ${package})
  set(out ${CMAKE_BINARY_DIR}/debian/${package})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${out}/changelog @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${out}/copyright @ONLY)
  # -n: the same bytes from build to build.
  add_custom_command(
    OUTPUT ${out}/changelog.Debian.gz
    COMMAND ${VELMORA_DEB_GZIP} -9nc ${out}/changelog > ${out}/changelog.Debian.gz
    DEPENDS ${out}/changelog
    VERBATIM)
  add_custom_target(velmora-debian-${package} ALL DEPENDS ${out}/changelog.Debian.gz)
  install(FILES ${out}/changelog.Debian.gz ${out}/copyright DESTINATION ${doc_dir}
          COMPONENT ${component})
  set(overrides ${PROJECT_SOURCE_DIR}/cmake/debian/${package}.lintian-overrides)
  if(EXISTS ${overrides})
    install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME ${package} COMPONENT ${component})
  endif()
endfunction()
if(VELMORA_WITH_TOOLS)
  velmora_debian_documents(velmora-pack tool ${VELMORA_INSTALL_TOOL_DOC_DIR})
endif()
if(VELMORA_WITH_UI)
  velmora_debian_documents(velmora-setup-stub stub ${VELMORA_INSTALL_STUB_DOC_DIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${VELMORA_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELMORA_DEB_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL ${velmora_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
# The stub's symbols are no use to the end user, and every launcher carries a copy of the stub.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME velmora-pack)
set(velmora_tool_description
    "packing tool of the velmora setup launcher
velmora-pack builds the payload archive of the velmora setup launcher from a
folder tree, writes ready launchers (the launcher stub with the archive, the
language code, the background picture and the icon), and lists, verifies and
extracts the archive of a launcher.")
if(VELMORA_WINDOWS_STUB_FILE)
  string(APPEND velmora_tool_description "
It carries the Windows launcher stub, from which it writes Windows launchers.")
endif()
set(CPACK_COMPONENT_TOOL_DESCRIPTION "${velmora_tool_description}")
if(VELMORA_WITH_UI)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS "velmora-setup-stub (= ${VELMORA_DEB_VERSION})")
endif()

set(CPACK_DEBIAN_STUB_PACKAGE_NAME velmora-setup-stub)
# The web engine is loaded at run time; without it the launcher draws its menu natively.
set(CPACK_DEBIAN_STUB_PACKAGE_RECOMMENDS "libwebkit2gtk-4.1-0 | libwebkit2gtk-4.0-37")
set(CPACK_COMPONENT_STUB_DESCRIPTION
    "launcher stub of the velmora setup launcher
The Linux setup launcher without its resources, from which velmora-pack
writes launchers. Its dependencies are what a machine needs to run such a
launcher.")

include(CPack)
