# What `cmake --install` puts where, and the Debian package `cmake --build BUILD --target package`
# makes of it (CPack). Included after the programs are defined.
include(GNUInstallDirs)

set(ZEL_PACKAGE_NAME zel-vuduvo-dodud)
set(ZEL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZEL_PACKAGE_NAME})

# The manual beside the programs, where the Help menu finds it in a build folder.
configure_file(${CMAKE_SOURCE_DIR}/docs/manual.html ${CMAKE_BINARY_DIR}/manual.html COPYONLY)

# Man pages go in gzipped, as Debian keeps them; -n leaves the name and time out, so the
# same page gives the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(ZEL_MAN_PAGES zel-vuduvo-dodud zelctl zelsim)
set(ZEL_MAN_OUTPUTS)
foreach(page IN LISTS ZEL_MAN_PAGES)
  set(src ${CMAKE_SOURCE_DIR}/docs/man/${page}.1)
  set(out ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9nc ${src} > ${out}
    DEPENDS ${src} VERBATIM)
  list(APPEND ZEL_MAN_OUTPUTS ${out})
endforeach()
add_custom_target(zel_man_pages ALL DEPENDS ${ZEL_MAN_OUTPUTS})

install(TARGETS zel-vuduvo-dodud zelctl zelsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/zel-vuduvo-dodud.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES resources/zel-vuduvo-dodud.png
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/64x64/apps)
install(FILES resources/zel-vuduvo-dodud-256.png
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/256x256/apps RENAME zel-vuduvo-dodud.png)
install(FILES ${ZEL_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES resources/bash-completion/zelctl
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES docs/manual.html DESTINATION ${ZEL_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZEL_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Harlo Quenby Systems")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operate a drag-knife vinyl cutter from the desktop or the shell")
# Debian shows the long description as written: lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
The desktop program Zel Vuduvo Dodud operates a drag-knife vinyl cutter
over a serial port, the LAN or a printer port: a terminal of everything
the cutter says, its settings, HPGL jobs, firmware upload, diagnostics
and calibration.

zelctl does the same from the shell, for scripts and production lines;
zelsim is a simulated cutter on a pseudo-terminal or on loopback, to try
both without hardware.]=])
set(ZEL_PACKAGE_MAINTAINER "Harlo Quenby Systems <support@harlo-quenby.example>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${ZEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The build number orders packages made from one version.
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZEL_BUILD_NUMBER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The libraries come from dpkg-shlibdeps; Qt's platform plugins are loaded at run time, so no
# linked library names them, and without one the desktop program cannot start.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The Help menu opens the manual through the desktop's web browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
