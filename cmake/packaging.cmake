# Installation beyond the binary, and the packages that cpack makes from it:
# a .deb from the default Linux build, a .tar.gz from a VORLAK_STATIC build,
# a .zip with vorlak.exe, the Windows README and the licence from the
# Windows build. The packages' documents are written for the people who use
# the tool (doc/package_readme.md, doc/windows_readme.txt); the README.md at
# the top is the developers' and is not installed.
#
#   cmake --build build && cmake --install build --strip
#   (cd build && cpack)

# Who makes the packages: the Maintainer of the .deb and the signature of its
# changelog. The default is a placeholder under the reserved .invalid domain;
# whoever publishes a package sets their own.
set(VORLAK_MAINTAINER "vorlak developers <maintainer@example.invalid>"
    CACHE STRING "Name and e-mail address of the packages' maintainer")
if(VORLAK_MAINTAINER MATCHES "@example\\.invalid>")
  message(STATUS "Packages name the placeholder maintainer ${VORLAK_MAINTAINER}; "
                 "set VORLAK_MAINTAINER to publish them")
endif()

if(WIN32)
  # The .zip holds one folder, vorlak-VERSION-win64, with the README and the
  # licence at its top and the program in its bin, where the README tells
  # the user to find it and put it on PATH. README.txt has CR LF line ends,
  # which every Windows editor shows as lines; the source keeps LF, as every
  # other text file of the tree.
  configure_file(doc/windows_readme.txt ${CMAKE_CURRENT_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  # A stripped install (cmake --install --strip, and cpack, which strips)
  # also drops the .comment section, the compilers' names, as Debian's own
  # packages do; it is nothing the program reads.
  if(CMAKE_OBJCOPY)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(
          COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vorlak\"
          RESULT_VARIABLE vorlak_objcopy_result)
        if(NOT vorlak_objcopy_result EQUAL 0)
          message(FATAL_ERROR \"objcopy could not drop the .comment section\")
        endif()
      endif()")
  endif()

  # The manual page and the changelog go in compressed, as Debian has them
  # (gzip -n: no name or time stamp, so the same page gives the same bytes).
  # The copyright file is the licence in Debian's machine-readable format.
  find_program(VORLAK_GZIP gzip REQUIRED)
  set(VORLAK_DOC_OUT ${CMAKE_CURRENT_BINARY_DIR}/doc)
  configure_file(doc/changelog.in ${VORLAK_DOC_OUT}/changelog @ONLY)
  set(VORLAK_GZIPPED)
  foreach(pair "${CMAKE_CURRENT_SOURCE_DIR}/doc/vorlak.1|vorlak.1.gz"
               "${VORLAK_DOC_OUT}/changelog|changelog.gz")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 target)
    add_custom_command(
      OUTPUT ${VORLAK_DOC_OUT}/${target}
      COMMAND sh -c "\"$0\" -n -9 -c \"$1\" >\"$2\"" ${VORLAK_GZIP} ${source}
              ${VORLAK_DOC_OUT}/${target}
      DEPENDS ${source}
      COMMENT "Compressing ${target}"
      VERBATIM)
    list(APPEND VORLAK_GZIPPED ${VORLAK_DOC_OUT}/${target})
  endforeach()
  add_custom_target(vorlak_docs ALL DEPENDS ${VORLAK_GZIPPED})

  file(READ LICENSE VORLAK_LICENSE)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${VORLAK_LICENSE}")
  set(VORLAK_COPYRIGHT_HOLDERS "${CMAKE_MATCH_1}")
  string(FIND "${VORLAK_LICENSE}" "Permission is hereby granted" start)
  if(NOT VORLAK_COPYRIGHT_HOLDERS OR start EQUAL -1)
    message(FATAL_ERROR "LICENSE does not read as the MIT licence")
  endif()
  string(SUBSTRING "${VORLAK_LICENSE}" ${start} -1 VORLAK_LICENSE)
  string(STRIP "${VORLAK_LICENSE}" VORLAK_LICENSE)
  # Continuation lines start with a space; an empty line is a lone dot.
  string(REPLACE "\n\n" "\n.\n" VORLAK_LICENSE "${VORLAK_LICENSE}")
  string(REPLACE "\n" "\n " VORLAK_LICENSE "${VORLAK_LICENSE}")
  file(WRITE ${VORLAK_DOC_OUT}/copyright.tmp
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vorlak

Files: *
Copyright: ${VORLAK_COPYRIGHT_HOLDERS}
License: Expat
 ${VORLAK_LICENSE}
")
  configure_file(${VORLAK_DOC_OUT}/copyright.tmp ${VORLAK_DOC_OUT}/copyright COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)

  install(FILES ${VORLAK_DOC_OUT}/vorlak.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES doc/package_readme.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME README.md)
  install(FILES ${VORLAK_DOC_OUT}/copyright ${VORLAK_DOC_OUT}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The .deb's lintian override, with its reason; only the package has it
  # (EXCLUDE_FROM_ALL keeps it out of a plain cmake --install, and the
  # package installs the component by name, below).
  if(NOT VORLAK_STATIC)
    install(FILES doc/lintian_overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vorlak
            COMPONENT deb_only EXCLUDE_FROM_ALL)
  endif()
  # Where bash-completion looks for a command's completion the first time
  # that command is completed (also under ~/.local/share for the .tar.gz).
  install(FILES completion/vorlak.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME vorlak)
endif()

# The manual page must format without a single warning, under groff (what
# man uses, here for a UTF-8 terminal as man -l does) and under mandoc's
# stricter checker. A missing tool is handled as every missing test tool
# is: the test is registered and skips (status 77), saying what to install.
if(NOT CMAKE_CROSSCOMPILING)
  set(VORLAK_MANPAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/vorlak.1)
  find_program(VORLAK_GROFF groff)
  find_program(VORLAK_MANDOC mandoc)
  if(VORLAK_GROFF)
    add_test(NAME manpage.groff
             COMMAND sh -c "out=$(\"$0\" -ww -man -Tutf8 -z \"$1\" 2>&1) && test -z \"$out\" || { echo \"$out\"; exit 1; }"
                     ${VORLAK_GROFF} ${VORLAK_MANPAGE})
  else()
    add_test(NAME manpage.groff
             COMMAND sh -c "echo 'groff is missing: install groff-base (scripts/install_deps.sh test)'; exit 77")
  endif()
  if(VORLAK_MANDOC)
    add_test(NAME manpage.mandoc
             COMMAND ${VORLAK_MANDOC} -T lint -W warning ${VORLAK_MANPAGE})
  else()
    add_test(NAME manpage.mandoc
             COMMAND sh -c "echo 'mandoc is missing: install mandoc (scripts/install_deps.sh test)'; exit 77")
  endif()
  set_tests_properties(manpage.groff manpage.mandoc PROPERTIES LABELS manpage
                       SKIP_RETURN_CODE 77)
endif()

set(CPACK_PACKAGE_NAME vorlak)
set(CPACK_PACKAGE_VENDOR "vorlak developers")
set(CPACK_PACKAGE_CONTACT "${VORLAK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 80 characters, as the Debian control file wants them.
set(CPACK_PACKAGE_DESCRIPTION
    "vorlak maintains resource.002, a library of up to 150 run-length packed
EGA pictures of 11138 bytes each, under names of up to eight characters.
It lists the library, and adds, removes and extracts pictures.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/doc/package_readme.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "vorlak-${PROJECT_VERSION}-win64")
else()
  # The .deb is for Debian and its kin, and links the C library as they
  # expect; the .tar.gz is for any x86-64 Linux and comes from a VORLAK_STATIC
  # build, whose binary needs no shared library at all.
  if(VORLAK_STATIC)
    set(CPACK_GENERATOR TGZ)
  else()
    set(CPACK_GENERATOR DEB)
    # Everything a cmake --install installs, and the lintian override.
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
        "${CMAKE_BINARY_DIR};${PROJECT_NAME};deb_only;/")
  endif()
  set(CPACK_PACKAGE_FILE_NAME
      "vorlak-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The run-time libraries the binary links against, as dpkg itself sees
  # them; without dpkg-shlibdeps (package dpkg-dev) the C library alone.
  find_program(VORLAK_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(VORLAK_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  endif()
endif()

include(CPack)
