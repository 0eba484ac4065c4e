# Everything `cmake --install` lays out is installed here, in four components,
# and the Debian packages are made of them (one package per component):
#   programs      postern: bin/ (postern-broker, postern-client, postern-policy,
#                 postern-dialog, postern-send, postern-portal, postern-queue),
#                 lib/postern/ (mapi32.so, which the broker finds as
#                 ../lib/postern beside its bin/), the compressed manual pages
#                 of docs/man/, the portal's files and postern-queue's systemd
#                 user timer (off until the user enables it)
#   library       libpostern-client0: LIBDIR/libpostern-client.so.0
#   development   libpostern-client-dev: include/postern/, the .so link, the
#                 pkg-config file and the CMake package
#   python        python3-postern: the Python client module `postern`
# The provider's folder is spelt out rather than taken from GNUInstallDirs: the
# broker looks for it relative to itself, never in a multiarch library folder.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The programs link the project's own code statically and the system's libraries
# from the system's folders: install drops the build tree's RPATH and sets none
# (INSTALL_RPATH stays empty).

set(POSTERN_INSTALLED_PROGRAMS)
foreach(program postern-broker postern-client postern-policy postern-dialog postern-send postern-portal postern-queue)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
    list(APPEND POSTERN_INSTALLED_PROGRAMS ${program})
  endif()
endforeach()

set(POSTERN_PROVIDER_INSTALL_DIR lib/postern)
if(TARGET postern_mapi32)
  install(TARGETS postern_mapi32 LIBRARY DESTINATION ${POSTERN_PROVIDER_INSTALL_DIR} COMPONENT programs)
endif()

file(GLOB man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.[1-8])
foreach(page ${man_pages})
  postern_install_man_page(${page} COMPONENT programs)
endforeach()

# The portal frontend's description of the backend, the bus's activation file
# naming the installed program (written at install time, for the prefix given
# to `cmake --install --prefix`) and an example portals.conf.
set(POSTERN_PORTAL_DIR ${PROJECT_SOURCE_DIR}/tools/portal)
install(FILES ${POSTERN_PORTAL_DIR}/postern.portal DESTINATION ${CMAKE_INSTALL_DATADIR}/xdg-desktop-portal/portals
        COMPONENT programs)
postern_install_prefix_file(${POSTERN_PORTAL_DIR}/org.freedesktop.impl.portal.desktop.postern.service.in
                            ${CMAKE_INSTALL_DATADIR}/dbus-1/services programs
                            POSTERN_PORTAL_PROGRAM=@POSTERN_INSTALL_PREFIX@/${CMAKE_INSTALL_BINDIR}/postern-portal)
install(FILES ${PROJECT_SOURCE_DIR}/docs/portal/portals.conf DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)

# A systemd user timer that flushes the due mail; off until the user enables it.
install(FILES ${PROJECT_SOURCE_DIR}/tools/queue/postern-queue.service ${PROJECT_SOURCE_DIR}/tools/queue/postern-queue.timer
        DESTINATION lib/systemd/user COMPONENT programs)

# The client library, its headers, and the two ways of finding it.
install(TARGETS postern_client_library EXPORT PosternTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/client/include/postern DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
set(POSTERN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Postern)
install(EXPORT PosternTargets NAMESPACE Postern:: DESTINATION ${POSTERN_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PosternConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/cmake/PosternConfig.cmake INSTALL_DESTINATION ${POSTERN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/PosternConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/PosternConfig.cmake ${CMAKE_BINARY_DIR}/cmake/PosternConfigVersion.cmake
        DESTINATION ${POSTERN_CMAKE_DIR} COMPONENT development)
# The pkg-config file names the prefix.
postern_install_prefix_file(${PROJECT_SOURCE_DIR}/cmake/postern-client.pc.in ${CMAKE_INSTALL_LIBDIR}/pkgconfig development
                            CMAKE_INSTALL_LIBDIR=${CMAKE_INSTALL_LIBDIR}
                            CMAKE_INSTALL_INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR} PROJECT_VERSION=${PROJECT_VERSION})

# The Python client: one module on the standard library alone, for every
# python3 (hence python3/, not python3.N/).
set(POSTERN_PYTHON_DIR lib/python3/dist-packages CACHE STRING "Where the Python module postern is installed, under the prefix")
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/postern.py DESTINATION ${POSTERN_PYTHON_DIR} COMPONENT python)

# Every package's copyright and changelog, as Debian wants them.
set(POSTERN_PACKAGE_MAINTAINER "" CACHE STRING
    "Maintainer named in the Debian packages; empty: $DEBFULLNAME <$DEBEMAIL>, else a neutral placeholder")
if(POSTERN_PACKAGE_MAINTAINER)
  set(POSTERN_MAINTAINER ${POSTERN_PACKAGE_MAINTAINER})
elseif(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(POSTERN_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(POSTERN_MAINTAINER "Postern packagers <packagers@postern.invalid>")
endif()
set(POSTERN_PACKAGES programs:postern library:libpostern-client0 development:libpostern-client-dev
                     python:python3-postern)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
postern_gzip_file(${CMAKE_BINARY_DIR}/packaging/changelog changelog_gz)
foreach(entry ${POSTERN_PACKAGES})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

include(cmake/PortalInstallNote.cmake)
include(cmake/PosternPackages.cmake)
