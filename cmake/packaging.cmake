# Installation beyond the binary, and the packages that cpack makes from it:
# a .deb and a .tar.gz on Linux, a .zip with vorlak.exe and the README for
# the Windows build.
#
#   cmake --build build && cmake --install build --prefix /usr/local
#   (cd build && cpack)

if(WIN32)
  # A Windows user gets the program and the README side by side.
  install(FILES README.md DESTINATION .)
else()
  install(FILES doc/vorlak.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The manual page must format without a single warning, under groff (what
# man uses) and, where it is installed, under mandoc's stricter checker.
if(NOT CMAKE_CROSSCOMPILING)
  set(VORLAK_MANPAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/vorlak.1)
  find_program(VORLAK_GROFF groff)
  find_program(VORLAK_MANDOC mandoc)
  if(VORLAK_GROFF)
    add_test(NAME manpage.groff
             COMMAND sh -c "out=$(\"$0\" -ww -z -man \"$1\" 2>&1) && test -z \"$out\" || { echo \"$out\"; exit 1; }"
                     ${VORLAK_GROFF} ${VORLAK_MANPAGE})
    set_tests_properties(manpage.groff PROPERTIES LABELS manpage)
  endif()
  if(VORLAK_MANDOC)
    add_test(NAME manpage.mandoc
             COMMAND ${VORLAK_MANDOC} -T lint -W warning ${VORLAK_MANPAGE})
    set_tests_properties(manpage.mandoc PROPERTIES LABELS manpage)
  endif()
endif()

set(CPACK_PACKAGE_NAME vorlak)
set(CPACK_PACKAGE_VENDOR "vorlak developers")
set(CPACK_PACKAGE_CONTACT "vorlak developers <vorlak@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "vorlak maintains resource.002, a library of up to 150 run-length packed EGA pictures: it lists, adds, removes and extracts pictures.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "vorlak-${PROJECT_VERSION}-win64")
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME
      "vorlak-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The run-time libraries the binary links against, as dpkg itself sees
  # them; without dpkg-shlibdeps (package dpkg-dev) the usual three.
  find_program(VORLAK_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(VORLAK_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  endif()
endif()

include(CPack)
