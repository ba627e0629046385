# Run by the install step: the files a service needs outside the prefix's own tree. pkg is the
# packaging source directory; DESTDIR is honoured as by every other install rule.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(etc /etc)
  set(var /var)
else()
  set(etc ${CMAKE_INSTALL_PREFIX}/etc)
  set(var ${CMAKE_INSTALL_PREFIX}/var)
endif()
set(unit_dir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
set(root "$ENV{DESTDIR}")

file(MAKE_DIRECTORY ${root}${unit_dir})
foreach(name corvane.service corvane-sync.service)
  file(READ ${pkg}/${name}.in unit)
  string(REPLACE "@BINDIR@" "${CMAKE_INSTALL_PREFIX}/bin" unit "${unit}")
  string(REPLACE "@ETCDIR@" "${etc}/corvane" unit "${unit}")
  string(REPLACE "@VARDIR@" "${var}" unit "${unit}")
  message(STATUS "Installing: ${root}${unit_dir}/${name}")
  file(WRITE ${root}${unit_dir}/${name} "${unit}")
endforeach()
# Installed, not enabled: the administrator names the directory in sync.conf first.
file(INSTALL ${pkg}/corvane-sync.timer DESTINATION ${unit_dir})

file(READ ${pkg}/logrotate.in rotate)
string(REPLACE "@VARDIR@" "${var}" rotate "${rotate}")
file(MAKE_DIRECTORY ${root}${etc}/logrotate.d)
message(STATUS "Installing: ${root}${etc}/logrotate.d/corvane")
file(WRITE ${root}${etc}/logrotate.d/corvane "${rotate}")

# file(INSTALL) adds DESTDIR itself.
file(INSTALL ${pkg}/CORVANE.INI ${pkg}/sync.conf DESTINATION ${etc}/corvane)
file(MAKE_DIRECTORY ${root}${var}/lib/corvane ${root}${var}/log/corvane)
