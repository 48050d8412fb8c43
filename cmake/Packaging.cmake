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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${VELMORA_VERSION})
set(CPACK_PACKAGE_CONTACT "Velmora setup team <setup@velmora.invalid>")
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
  set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS "velmora-setup-stub (= ${VELMORA_VERSION})")
endif()

set(CPACK_DEBIAN_STUB_PACKAGE_NAME velmora-setup-stub)
set(CPACK_COMPONENT_STUB_DESCRIPTION
    "launcher stub of the velmora setup launcher
The Linux setup launcher without its resources, from which velmora-pack
writes launchers. Its dependencies are what a machine needs to run such a
launcher.")

include(CPack)
