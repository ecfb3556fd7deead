# Installation and the Debian package, read by the top CMakeLists.txt (so
# the current source and binary directories are the top ones).
# `cmake --install` puts both programs in bin/ and their manual pages in
# share/man/man1 under the prefix; `cpack -G DEB` in the build directory
# packs the same files.
include(GNUInstallDirs)
install(TARGETS setup nodefix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages go out compressed, as Debian ships them; without gzip they
# are installed as they are.
set(MAN_PAGES setup.1 nodefix.1)
find_program(GZIP_PROGRAM gzip)
set(INSTALLED_MAN_PAGES)
foreach(page IN LISTS MAN_PAGES)
  if(GZIP_PROGRAM)
    set(packed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(
      OUTPUT ${packed}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/docs/${page}
              ${CMAKE_CURRENT_BINARY_DIR}/man/${page}
      COMMAND ${GZIP_PROGRAM} -9 -n -f ${CMAKE_CURRENT_BINARY_DIR}/man/${page}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/${page}
      COMMENT "Compressing the manual page ${page}"
      VERBATIM)
    list(APPEND INSTALLED_MAN_PAGES ${packed})
  else()
    list(APPEND INSTALLED_MAN_PAGES ${CMAKE_CURRENT_SOURCE_DIR}/docs/${page})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${INSTALLED_MAN_PAGES})
install(FILES ${INSTALLED_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence is the package's copyright file; the changelog goes out
# compressed beside it, as Debian wants for a native package.
set(DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/alias-door-tools)
install(FILES LICENSE DESTINATION ${DOC_DIR} RENAME copyright)
# A new version needs its changelog entry first.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/changelog)
file(STRINGS packaging/changelog CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT CHANGELOG_TOP MATCHES "^alias-door-tools \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog has no entry for version ${PROJECT_VERSION} at the top")
endif()
if(GZIP_PROGRAM)
  set(packed_changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz)
  add_custom_command(
    OUTPUT ${packed_changelog}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
            ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog
    COMMAND ${GZIP_PROGRAM} -9 -n -f ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${packed_changelog})
  install(FILES ${packed_changelog} DESTINATION ${DOC_DIR})
else()
  install(FILES packaging/changelog DESTINATION ${DOC_DIR})
endif()

set(CPACK_PACKAGE_NAME alias-door-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "configuration tools for the ALIAS e-mail alias door of a BBS")
set(CPACK_PACKAGE_DESCRIPTION
    "setup is a full-screen colour editor that creates or edits the nine-line\n\
configuration file of the ALIAS door (ALIAS.CFG by default); it can also be\n\
driven from a script through standard input.  nodefix rewrites the drop-file\n\
path (line 2) of alias.cfg from PCBDRIVE and PCBDIR for multi-node systems.")
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER
      "ALIAS door tools maintainers <maintainers@example.org>")
endif()
set(CPACK_PACKAGE_CONTACT ${CPACK_DEBIAN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build (cmake/*.cmake) is packed for the architecture it targets.
if(CMAKE_CROSSCOMPILING AND CROSS_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CROSS_DEB_ARCH})
  # dpkg-shlibdeps then reads the programs with that architecture's objdump
  # and takes the dependencies from its libraries (dpkg --add-architecture).
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack-cross-arch.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(ENV{DEB_HOST_ARCH} ${CROSS_DEB_ARCH})\n")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The library dependencies are read from the programs by dpkg-shlibdeps
# (package dpkg-dev); without it they are named here.  setup uses only the
# terminfo layer of ncurses, so it needs libtinfo6 and not libncursesw6; the
# C++ runtime is linked in (above), so neither needs libstdc++6.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libtinfo6 (>= 6)")
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
