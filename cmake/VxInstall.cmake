# What `cmake --install` puts where, and the Debian package CPack makes of it
# (`cpack -G DEB` in the build tree).
include(GNUInstallDirs)

set(VX_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule goes, under the install prefix (udev reads /usr/lib/udev/rules.d)")

# The programs' one-line descriptions, for their man pages.
set(vx_man_vexlonart "operator console of the four-channel AT32F4xx production programmer")
set(vx_man_vexlonart-tool "prepare and check object files and projects away from the line")
set(vx_man_vexlonart-cli "run the console's commands on the programmers without a window")
set(vx_man_vexlon-sim "simulated programmer units on pseudo-terminals")

find_program(VX_HELP2MAN help2man)
set(vx_man_pages "")
foreach(program vexlonart vexlonart-tool vexlonart-cli vexlon-sim)
  if(NOT TARGET ${program})
    continue()
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The man page is the program's own --help and --version, so the two never disagree.
  if(VX_HELP2MAN)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
              ${VX_HELP2MAN} --no-info --section=1 "--name=${vx_man_${program}}" --output=${page}
              $<TARGET_FILE:${program}>
      DEPENDS ${program}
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
endif()
install(FILES ${PROJECT_SOURCE_DIR}/dist/60-vexlonart.rules DESTINATION ${VX_UDEV_RULES_DIR})

set(CPACK_PACKAGE_NAME vexlonart)
set(CPACK_PACKAGE_VENDOR "VexlonART")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Operator console of a four-channel AT32F4xx production programmer")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The console (vexlonart), the headless runner (vexlonart-cli), the file and project\n"
    "tool (vexlonart-tool) and the programmer simulator (vexlon-sim), with their man\n"
    "pages, a desktop entry and a udev rule for the programmers' serial ports.")
set(CPACK_PACKAGE_CONTACT "VexlonART developers <vexlonart@localhost>")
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
