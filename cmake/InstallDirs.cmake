# Where `cmake --install` and the Debian packages put the project's files, below the prefix.
include(GNUInstallDirs)

# The launcher stub is an architecture-dependent program that users do not start: velmora-pack
# reads it as data. The FHS puts such files in lib/, in a folder of the package's own; not in the
# multiarch library folder, so that its place beside bin/ is the same under every prefix.
set(VELMORA_INSTALL_STUB_DIR lib/velmora)
set(VELMORA_STUB_NAME velmora-setup-stub)
# The Windows stub lies beside it under the same name with .exe: velmora-pack finds it there.
set(VELMORA_WINDOWS_STUB_NAME ${VELMORA_STUB_NAME}.exe)

# Each Debian package documents itself in share/doc/PACKAGE.
set(VELMORA_INSTALL_TOOL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora-pack)
set(VELMORA_INSTALL_STUB_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora-setup-stub)

# The tool finds its stub by this path from its own folder, so an installation anywhere works.
file(RELATIVE_PATH VELMORA_STUB_FROM_TOOL_FOLDER /${CMAKE_INSTALL_BINDIR}
     /${VELMORA_INSTALL_STUB_DIR}/${VELMORA_STUB_NAME})
