# Manual pages and the changelog are installed gzip-compressed, as Debian wants
# them (`gzip -9n`: no name or time stamp, so that the same source gives the
# same bytes) and as man(1) reads them anywhere else.
include(GNUInstallDirs)
find_program(POSTERN_GZIP gzip REQUIRED)

# Compresses `source` into the build tree at build time; `output` names the file.
function(postern_gzip_file source output)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${POSTERN_GZIP} -9n -c ${source} > ${compressed}
                     DEPENDS ${source} VERBATIM)
  string(MAKE_C_IDENTIFIER "gzip_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  set(${output} ${compressed} PARENT_SCOPE)
endfunction()

# postern_install_man_page(PAGE [COMPONENT name]): installs PAGE (postern-send.1)
# compressed into share/man/manN, N from its suffix.
function(postern_install_man_page page)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  get_filename_component(page ${page} ABSOLUTE)
  string(REGEX MATCH "[1-8]$" section ${page})
  postern_gzip_file(${page} compressed)
  if(ARG_COMPONENT)
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${ARG_COMPONENT})
  else()
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endfunction()
