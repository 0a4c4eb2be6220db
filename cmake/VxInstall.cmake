# What `cmake --install` puts where, and the Debian package CPack makes of it
# (`cpack -G DEB` in the build tree).
include(GNUInstallDirs)

set(VX_UDEV_RULES_DIR "" CACHE STRING
    "Where the udev rule goes, absolute or under the install prefix (empty: lib/udev/rules.d)")

# The programs' one-line descriptions, for their man pages.
set(vx_man_vexlonart "operator console of the four-channel AT32F4xx production programmer")
set(vx_man_vexlonart-tool "prepare and check object files and projects away from the line")
set(vx_man_vexlonart-cli "run the console's commands on the programmers without a window")
set(vx_man_vexlon-sim "simulated programmer units on pseudo-terminals")
set(vx_man_vexlonart-line "the line at a glance: a live page of the production records over HTTP")

find_program(VX_HELP2MAN help2man)
set(vx_man_pages "")
foreach(program vexlonart vexlonart-tool vexlonart-cli vexlon-sim vexlonart-line)
  if(NOT TARGET ${program})
    continue()
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The man page is the program's own --help and --version, so the two never disagree.
  if(VX_HELP2MAN)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${VX_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${program}>
              "-DNAME=${vx_man_${program}}" -DOUTPUT=${page} -P ${PROJECT_SOURCE_DIR}/cmake/VxManPage.cmake
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/VxManPage.cmake
      COMMENT "Man page of ${program}"
      VERBATIM)
    list(APPEND vx_man_pages ${page})
  endif()
endforeach()
if(vx_man_pages)
  add_custom_target(man_pages ALL DEPENDS ${vx_man_pages})
  install(FILES ${vx_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found: no man pages (scripts/setup.sh installs it)")
endif()

if(TARGET vexlonart)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/vexlonart.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/vexlonart.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # The window's texts in English (ui/translations), read at run time.
  install(FILES ${VX_TRANSLATION_FILES} DESTINATION ${VX_TRANSLATIONS_INSTALL_DIR})
endif()
# The udev rule goes to PREFIX/lib/udev/rules.d: udev (systemd 252, Debian 12) reads
# /usr/lib/udev/rules.d (the package, prefix /usr) and /usr/local/lib/udev/rules.d
# (the default prefix), besides /etc/udev/rules.d and /run/udev/rules.d. Under any
# other prefix (a scratch install, a home folder) udev never sees it, and the install
# says so. The prefix is known only at install time (cmake --install --prefix).
install(CODE "
  set(vx_dir \"${VX_UDEV_RULES_DIR}\")
  string(REGEX REPLACE \"/+$\" \"\" vx_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(vx_dir STREQUAL \"\")
    set(vx_dir \"\${vx_prefix}/lib/udev/rules.d\")
  elseif(NOT IS_ABSOLUTE \"\${vx_dir}\")
    set(vx_dir \"\${vx_prefix}/\${vx_dir}\")
  endif()
  file(INSTALL DESTINATION \"\${vx_dir}\" TYPE FILE FILES \"${PROJECT_SOURCE_DIR}/dist/60-vexlonart.rules\")
  if(NOT vx_dir MATCHES \"^(/usr/lib|/usr/local/lib|/lib|/etc|/run)/udev/rules[.]d$\")
    message(NOTICE \"vexlonart: the udev rule went to \${vx_dir}, where udev does not read it: \"
                   \"the programmers' serial ports keep their permissions and ModemManager may probe them. \"
                   \"To give them to the dialout group and the seated user: sudo install -m 644 \"
                   \"\${vx_dir}/60-vexlonart.rules /usr/lib/udev/rules.d/ && sudo udevadm control --reload\")
  endif()
")

# The package's maintainer, in its control file, copyright file and changelog: the
# address that takes the station admins' mail, never a person's name.
set(VX_PACKAGE_MAINTAINER "VexlonART maintainers <maintainers@vexlonart.invalid>" CACHE STRING
    "The Debian package's maintainer: NAME <ADDRESS>")

# The copyright file and the changelog a Debian package carries (the changelog
# compressed, with no name or time stamp inside). SOURCE_DATE_EPOCH, when set, gives
# the changelog's date.
string(TIMESTAMP VX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(vx_doc ${CMAKE_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/dist/copyright.in ${vx_doc}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/dist/changelog.in ${vx_doc}/changelog @ONLY)
add_custom_command(OUTPUT ${vx_doc}/changelog.gz
  COMMAND gzip -9nkf ${vx_doc}/changelog
  DEPENDS ${vx_doc}/changelog
  COMMENT "Package changelog"
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${vx_doc}/changelog.gz)
install(FILES ${vx_doc}/copyright ${vx_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vexlonart)

set(CPACK_PACKAGE_NAME vexlonart)
set(CPACK_PACKAGE_VENDOR "VexlonART")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Operator console of a four-channel AT32F4xx production programmer")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The console (vexlonart), the headless runner (vexlonart-cli), the file\n"
    "and project tool (vexlonart-tool), the programmer simulator\n"
    "(vexlon-sim) and the line's live page (vexlonart-line), with their man\n"
    "pages, a desktop entry and a udev rule for the programmers' serial ports.")
set(CPACK_PACKAGE_CONTACT "${VX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY vexlonart)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The libraries come from what the programs link (dpkg-shlibdeps); these are loaded
# at run time and never linked: the window system plugins, the font of the texts and
# the fixed-pitch font of the log and the hex views.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei, fonts-dejavu-core")
set(CPACK_STRIP_FILES ON)
include(CPack)
