# Files that name the prefix of the install, which `cmake --install --prefix`
# and CPack choose after configuring: written at install time, straight into
# the destination, so that installs into several prefixes at once (the tests
# run in parallel) never share a file in the build tree.
#
# postern_install_prefix_file(TEMPLATE DESTINATION COMPONENT [NAME=VALUE...])
# configures TEMPLATE (its name less ".in") into PREFIX/DESTINATION with
# @POSTERN_INSTALL_PREFIX@ and the given NAMEs set; a VALUE may use
# @POSTERN_INSTALL_PREFIX@ itself.
function(postern_install_prefix_file template destination component)
  get_filename_component(template ${template} ABSOLUTE)
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  set(assignments "")
  foreach(pair ${ARGN})
    string(REGEX MATCH "^([A-Za-z_0-9]+)=(.*)$" matched "${pair}")
    string(APPEND assignments "string(CONFIGURE [==[${CMAKE_MATCH_2}]==] ${CMAKE_MATCH_1} @ONLY)\n")
  endforeach()
  install(CODE "
    set(POSTERN_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    ${assignments}
    set(installed \"\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${installed}\")
    configure_file(\"${template}\" \"\$ENV{DESTDIR}\${installed}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${installed}\")
  " COMPONENT ${component})
endfunction()
