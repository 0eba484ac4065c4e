# The Debian packages, one per install component: `cpack -G DEB` in the build
# folder (or --config BUILD/CPackConfig.cmake from anywhere). They install under
# /usr, so the broker is /usr/bin/postern-broker and its provider
# /usr/lib/postern/mapi32.so.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME postern)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${POSTERN_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development python)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${POSTERN_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(exact_version "(= ${PROJECT_VERSION})")

# The summary comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY only for the
# package without components; each component names its own first line.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME postern)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "mail for sandboxed applications through a policy-checked pipe
postern-broker does the mail work of an application that may itself have no
file or mail access: it composes and sends mail, looks up recipients and
names the default profile on request over a pipe, and asks a policy broker
before it reads any attachment. Its MAPI provider keeps mail in Maildir
folders, reads vCard contacts and sends through a sendmail-compatible
transport. The package also holds postern-send, a command-line client, and
postern-portal, a backend of the desktop portal's Email interface.")
# Run or read, not linked: zenity shows the dialog helper's windows, and the
# shared MIME database types attachments (without it each is octet-stream). A
# transport, a compose command and the portal frontend are each needed only
# when a profile or the desktop uses them.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "zenity, shared-mime-info")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS "msmtp, neomutt | mutt, xdg-desktop-portal")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libpostern-client0)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS ON)
# The shlibs file and the ldconfig trigger of the public library; CPack's own
# shlibs generation is for every package at once, the provider included.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/library/shlibs "libpostern-client 0 libpostern-client0 (>= ${PROJECT_VERSION})\n")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/library/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/library/shlibs
                                               ${CMAKE_BINARY_DIR}/packaging/library/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "postern ${exact_version}")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "library to start postern-broker and hand it mail work
libpostern-client starts a postern-broker of the calling program's own and
sends it requests: compose or send a mail with attachments, resolve
recipients, name the default mail profile. It has a C++ and a C interface.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libpostern-client-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libpostern-client0 ${exact_version}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "library to start postern-broker - development files
libpostern-client starts a postern-broker of the calling program's own and
sends it requests. This package holds the headers postern/client.hpp (C++)
and postern/postern.h (C), the pkg-config file postern-client and the CMake
package Postern (imported target Postern::client).")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-postern)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, postern ${exact_version}")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python client of postern-broker
The module postern starts a postern-broker for the calling process and
sends it requests over its pipe, on Python's standard library alone;
python3 -m postern sends requests from the command line.")

# CPack's own maintainer scripts call ldconfig for any shared object under
# /usr/lib, the provider's folder included; the trigger above does that job for
# the library, and the fix-up drops those scripts.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianLdconfigFixup.cmake)
include(CPack)
