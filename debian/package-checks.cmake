# Read by cpack before it makes the Debian package. CPack's DEB generator
# needs `file` to find the programs among the files, and dpkg-shlibdeps to
# write the Depends line: without the first it stops with a bare message,
# without the second it makes a package that declares none of the libraries
# its program needs. Either way the package is not made, and the message
# names the Debian packages to install.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(scorvert_missing "")
  find_program(SCORVERT_FILE_PROGRAM file)
  if(NOT SCORVERT_FILE_PROGRAM)
    list(APPEND scorvert_missing "file")
  endif()
  find_program(SCORVERT_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
  if(NOT SCORVERT_SHLIBDEPS_PROGRAM)
    list(APPEND scorvert_missing "dpkg-dev (dpkg-shlibdeps)")
  endif()
  if(scorvert_missing)
    string(REPLACE ";" ", " scorvert_missing "${scorvert_missing}")
    message(FATAL_ERROR "Making the Debian package takes these Debian packages: ${scorvert_missing}. "
      "Install them as root (apt-get install file dpkg-dev) and run cpack again; "
      "cmake --install needs neither.")
  endif()
endif()
