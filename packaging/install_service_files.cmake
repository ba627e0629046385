# Run by the install step: the files a service needs outside the prefix's own tree, each naming
# the places of this installation. pkg is the packaging source directory, part the package's
# part (server or web), units its unit templates' names, sbindir, bindir and datadir the prefix's
# relative directories; DESTDIR is honoured as by every other install rule.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(etc /etc)
  set(var /var)
else()
  set(etc ${CMAKE_INSTALL_PREFIX}/etc)
  set(var ${CMAKE_INSTALL_PREFIX}/var)
endif()
set(unit_dir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
set(root "$ENV{DESTDIR}")

function(install_generated template destination)
  file(READ ${pkg}/${template} text)
  string(REPLACE "@SBINDIR@" "${CMAKE_INSTALL_PREFIX}/${sbindir}" text "${text}")
  string(REPLACE "@BINDIR@" "${CMAKE_INSTALL_PREFIX}/${bindir}" text "${text}")
  string(REPLACE "@ETCDIR@" "${etc}/corvane" text "${text}")
  string(REPLACE "@VARDIR@" "${var}" text "${text}")
  get_filename_component(directory ${destination} DIRECTORY)
  file(MAKE_DIRECTORY ${root}${directory})
  message(STATUS "Installing: ${root}${destination}")
  file(WRITE ${root}${destination} "${text}")
endfunction()

foreach(unit IN LISTS units)
  install_generated(${unit}.in ${unit_dir}/${unit})
endforeach()
if(part STREQUAL "server")
  install_generated(logrotate.in ${etc}/logrotate.d/corvane)
  install_generated(tmpfiles.in ${CMAKE_INSTALL_PREFIX}/lib/tmpfiles.d/corvane.conf)
  install_generated(CORVANE.INI.in ${etc}/corvane/CORVANE.INI)
  install_generated(CORVANE.INI.in ${CMAKE_INSTALL_PREFIX}/${datadir}/corvane/examples/CORVANE.INI)
  # file(INSTALL) adds DESTDIR itself.
  file(INSTALL ${pkg}/sync.conf DESTINATION ${etc}/corvane)
  # The transcripts' directory that the example settings name (Session_Logging).
  file(MAKE_DIRECTORY ${root}${var}/lib/corvane ${root}${var}/log/corvane
    ${root}${var}/log/corvane/transcripts)
else()
  file(INSTALL ${pkg}/ph-web.conf DESTINATION ${etc}/corvane)
endif()
