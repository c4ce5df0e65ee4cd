# What a release is made of: the install (cmake --install), the man page made from kiro --help,
# and the two packages cpack makes of that install, a Debian package and a .tar.gz.
#
#   <prefix>/bin/kiro                          the program (scene-import beside it when built)
#   <prefix>/share/kiro/data/                  the data directory as the build made it
#   <prefix>/share/doc/kiro/                   README.md, the licence (as Debian's copyright) and
#                                              the changelog
#   <prefix>/share/man/man6/kiro.6.gz          the man page (scene-import's in man1)
#   <prefix>/share/applications/kiro.desktop   the desktop entry
#   <prefix>/share/icons/hicolor/256x256/apps/kiro.png
#
# kiro finds share/kiro/data from bin/ (../share/kiro/data), so an unpacked archive or an install
# moved elsewhere runs where it lies (services/data_directory.h). scripts/package.sh makes both
# packages from a clean build.

# --- The man pages and the changelog ---------------------------------------------------------
# help2man runs the built programs with --help (and kiro with --version): kiro's page in section
# 6, the one of games and demos, scene-import's in section 1. Debian wants them and the
# changelog gzipped (-n: no name or time in the header, the same bytes on every build).
find_program(KIRO_HELP2MAN help2man)
find_program(KIRO_GZIP gzip REQUIRED)
if(KIRO_HELP2MAN)
  # kiro_man_page(TARGET SECTION NAME EXTRA_HELP2MAN_ARGS...): build/<target>.<section>.gz,
  # installed into share/man/man<section>.
  function(kiro_man_page target section name)
    set(page ${CMAKE_BINARY_DIR}/${target}.${section})
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${KIRO_HELP2MAN} --no-info --section=${section} --name=${name} ${ARGN}
              --output=${page} $<TARGET_FILE:${target}>
      COMMAND ${KIRO_GZIP} -9nf ${page}
      DEPENDS ${target} ${CMAKE_SOURCE_DIR}/packaging/kiro.h2m
      COMMENT "Making the man page (${target}.${section}.gz) from ${target} --help"
      VERBATIM)
    add_custom_target(${target}_man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endfunction()
  kiro_man_page(kiro 6 "a real-time audiovisual demo" --include=${CMAKE_SOURCE_DIR}/packaging/kiro.h2m)
  if(TARGET scene-import)
    kiro_man_page(scene-import 1 "convert a 3D scene file into a kiro scene database"
      --version-string=${PROJECT_VERSION})
  endif()
else()
  message(STATUS "help2man missing: no man pages (Debian package help2man)")
endif()
set(KIRO_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${KIRO_CHANGELOG}
  COMMAND ${KIRO_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${KIRO_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  COMMENT "Packing the changelog (changelog.gz)")
add_custom_target(kiro_changelog ALL DEPENDS ${KIRO_CHANGELOG})

# --- The install ----------------------------------------------------------------------------
install(TARGETS kiro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET scene-import)
  install(TARGETS scene-import RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The data directory holds the committed sources copied over and what the content tools made;
# .keep only keeps the empty source folder in git.
install(DIRECTORY ${KIRO_DATA_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kiro/data
  PATTERN ".keep" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES ${KIRO_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kiro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/kiro.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

# --- The packages ---------------------------------------------------------------------------
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME kiro)
set(CPACK_PACKAGE_VENDOR "the kiro developers")
set(CPACK_PACKAGE_CONTACT "kiro developers <kiro@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time audiovisual demo")
# Debian's extended description: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "A two-minute real-time demo for Linux: one music track and, in step with it,
a timeline of OpenGL effects: tubes that grow with the music, a pig, a
scattered figure among sparks, picture overlays.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/")
# The archive unpacks into kiro-VERSION-Linux/ with bin/ and share/ in it.
set(CPACK_ARCHIVE_FILE_NAME "kiro-${PROJECT_VERSION}-Linux")
# A Debian package installs under /usr whatever the build's prefix; kiro finds its data from
# bin/ there (../share/kiro/data) as well as at the prefix it was configured for.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian keeps that section for programs in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are those of the binaries, as dpkg-shlibdeps (dpkg-dev) finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
