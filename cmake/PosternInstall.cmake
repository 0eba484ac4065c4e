# What `cmake --install` lays out, and the Debian package made of it:
#   bin/            postern-broker, postern-client, postern-policy, postern-dialog
#   lib/postern/    mapi32.so, which the broker finds as ../lib/postern beside its bin/
#   share/man/      the manual pages of docs/man/
# The provider's folder is spelt out rather than taken from GNUInstallDirs: the
# broker looks for it relative to itself, never in a multiarch library folder.
include(GNUInstallDirs)

# The programs link the project's own code statically and the system's libraries
# from the system's folders: install drops the build tree's RPATH and sets none
# (INSTALL_RPATH stays empty).

set(POSTERN_INSTALLED_PROGRAMS)
foreach(program postern-broker postern-client postern-policy postern-dialog)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND POSTERN_INSTALLED_PROGRAMS ${program})
  endif()
endforeach()
# postern-send and postern-portal install themselves (tools/send/, tools/portal/);
# they are part of the layout all the same.
foreach(program postern-send postern-portal)
  if(TARGET ${program})
    list(APPEND POSTERN_INSTALLED_PROGRAMS ${program})
  endif()
endforeach()

set(POSTERN_PROVIDER_INSTALL_DIR lib/postern)
if(TARGET postern_mapi32)
  install(TARGETS postern_mapi32 LIBRARY DESTINATION ${POSTERN_PROVIDER_INSTALL_DIR})
endif()

file(GLOB man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.[1-8])
foreach(page ${man_pages})
  string(REGEX MATCH "[1-8]$" section ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The Debian package: `cpack -G DEB` in the build folder (or --config
# BUILD/CPackConfig.cmake from anywhere). It installs under /usr, so the broker
# is /usr/bin/postern-broker and its provider /usr/lib/postern/mapi32.so.
set(POSTERN_PACKAGE_MAINTAINER "Postern developers <postern-dev@example.org>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME postern)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${POSTERN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mail for sandboxed applications through a brokered, policy-checked pipe")
set(CPACK_PACKAGE_DESCRIPTION
    "postern-broker does the mail work of an application that may itself have no file or mail access: \
it composes and sends mail, looks up recipients and names the default profile on request over a pipe, \
and asks a policy broker before it reads any attachment. Its MAPI provider keeps mail in Maildir folders, \
reads vCard contacts and sends through a sendmail-compatible transport.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${POSTERN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run or read, not linked: the dialog helper's windows, a transport to send
# through, and the MIME database attachments are typed by.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity, msmtp | default-mta | mail-transport-agent, shared-mime-info")
include(CPack)
