# Install layout: the program and its files in <prefix>/lib/pendulark/ (its
# programDir), a relative link in <prefix>/bin, the man page and the polkit actions
# (component "pendulark"); the window module beside the program with the menu
# entry, the icons and the metainfo (component "window"); the TLS module beside
# the program (component "nts"); and the Debian packages built from the same rules.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME pendulark)

set(PENDULARK_PKGDIR "lib/pendulark" CACHE STRING "Folder below the prefix for the program, ServFile.txt, DefSet.txt and ReadMe.htm")
# polkitd reads its actions from this one folder, whatever the prefix.
set(PENDULARK_POLKIT_ACTIONDIR "/usr/share/polkit-1/actions" CACHE STRING "Where polkit looks for action files")
set(PENDULARK_POLKIT_RULEDIR "/usr/share/polkit-1/rules.d" CACHE STRING "Where polkit looks for rules")
option(PENDULARK_SETCAP "At install time grant cap_sys_time+ep to the installed program" OFF)
set(res ${CMAKE_CURRENT_SOURCE_DIR}/resources)

# The marker's presence puts each user's files in $XDG_CONFIG_HOME; its text is never read.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/DefSet.txt
  "While this file lies beside the program, each user's settings and log live in\n"
  "$XDG_CONFIG_HOME/Brindlex/Pendulark/ (by default ~/.config/Brindlex/Pendulark/).\n")

set(man_gz ${CMAKE_CURRENT_BINARY_DIR}/pendulark.1.gz)
add_custom_command(OUTPUT ${man_gz}
  COMMAND ${CMAKE_COMMAND} -DIN=${res}/pendulark.1 -DOUT=${man_gz} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gzip.cmake
  DEPENDS ${res}/pendulark.1 ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gzip.cmake)
add_custom_target(pendulark_man ALL DEPENDS ${man_gz})

install(TARGETS pendulark RUNTIME DESTINATION ${PENDULARK_PKGDIR})
install(FILES ${res}/ServFile.txt ${CMAKE_CURRENT_BINARY_DIR}/DefSet.txt DESTINATION ${PENDULARK_PKGDIR})
install(FILES ${res}/ReadMe.htm DESTINATION ${PENDULARK_PKGDIR} OPTIONAL)

# bin/pendulark -> ../lib/pendulark/pendulark, relative so that DESTDIR and the
# package keep it right; the program resolves it to find its folder.
install(CODE "
  set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${_bin}\")
  message(STATUS \"Installing: \${_bin}/pendulark -> ../${PENDULARK_PKGDIR}/pendulark\")
  file(CREATE_LINK \"../${PENDULARK_PKGDIR}/pendulark\" \"\${_bin}/pendulark\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/bin/pendulark\")
")

install(FILES ${man_gz} DESTINATION share/man/man1)

# The TLS back end, which alone needs GnuTLS and Nettle; loaded on the first nts:// query.
install(TARGETS pendulark_tls LIBRARY DESTINATION ${PENDULARK_PKGDIR} COMPONENT nts)

# The window, and what a desktop shows of it, only where it is built.
if(PENDULARK_GUI)
  install(TARGETS pendulark_window LIBRARY DESTINATION ${PENDULARK_PKGDIR} COMPONENT window)
  install(FILES ${res}/pendulark.desktop DESTINATION share/applications COMPONENT window)
  install(FILES ${res}/io.pendulark.Pendulark.metainfo.xml DESTINATION share/metainfo COMPONENT window)
  install(FILES ${res}/icons/pendulark.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT window)
  foreach(size 16 32 48 256)
    install(FILES ${res}/icons/pendulark-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
            RENAME pendulark.png COMPONENT window)
  endforeach()
endif()

# pkexec matches an action by the program's path, known only at install time
# (cmake --install --prefix, the package's /usr).
# Written straight to its destination, so that installs to several places at
# once (the tests, cpack) do not share a file in the build folder.
install(CODE "
  set(PENDULARK_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${PENDULARK_PKGDIR}/pendulark\")
  string(REPLACE \"&\" \"&amp;\" PENDULARK_PROGRAM \"\${PENDULARK_PROGRAM}\")
  string(REPLACE \"<\" \"&lt;\" PENDULARK_PROGRAM \"\${PENDULARK_PROGRAM}\")
  set(_dir \"${PENDULARK_POLKIT_ACTIONDIR}\")
  if(NOT IS_ABSOLUTE \"\${_dir}\")
    set(_dir \"\${CMAKE_INSTALL_PREFIX}/\${_dir}\")
  endif()
  set(_policy \"\$ENV{DESTDIR}\${_dir}/io.pendulark.Pendulark.policy\")
  message(STATUS \"Installing: \${_policy}\")
  configure_file(\"${res}/io.pendulark.Pendulark.policy.in\" \"\${_policy}\" @ONLY NO_SOURCE_PERMISSIONS)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_dir}/io.pendulark.Pendulark.policy\")
")

# The service's user may change the zone through timedated (the zone lock).
install(FILES ${res}/io.pendulark.Pendulark.rules DESTINATION ${PENDULARK_POLKIT_RULEDIR})

# The clock right without a password: any local user who can run the program can
# then set the clock through it. Off by default; a failure only warns, since a
# DESTDIR may lie on a file system without extended attributes.
install(CODE "
  if(NOT DEFINED PENDULARK_SETCAP)
    set(PENDULARK_SETCAP ${PENDULARK_SETCAP})
  endif()
  set(_program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PENDULARK_PKGDIR}/pendulark\")
  if(PENDULARK_SETCAP AND \"\$ENV{DESTDIR}\" MATCHES \"/_CPack_Packages/\")
    message(STATUS \"Not granting cap_sys_time in a package: dpkg does not keep it\")
  elseif(PENDULARK_SETCAP)
    if(NOT DEFINED PENDULARK_SETCAP_PROGRAM)
      find_program(PENDULARK_SETCAP_PROGRAM setcap PATHS /usr/sbin /sbin)
    endif()
    if(NOT EXISTS \"\${PENDULARK_SETCAP_PROGRAM}\")
      message(WARNING \"setcap not found (Debian package libcap2-bin); grant the clock right by hand: setcap cap_sys_time+ep \${_program}\")
    else()
      execute_process(COMMAND \"\${PENDULARK_SETCAP_PROGRAM}\" cap_sys_time+ep \"\${_program}\"
                      RESULT_VARIABLE _rc ERROR_VARIABLE _err)
      if(_rc EQUAL 0)
        message(STATUS \"Granted cap_sys_time+ep: \${_program}\")
      else()
        message(WARNING \"setcap cap_sys_time+ep \${_program} failed (\${_err}); the program can set the clock only as root\")
      endif()
    endif()
  endif()
")

# Debian packages: cpack -G DEB in the build folder. pendulark (program, service,
# command line) needs no toolkit, so a headless machine installs it alone;
# pendulark-window adds the window and depends on it; pendulark-nts adds
# authenticated time (the TLS libraries) and depends on it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pendulark)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL pendulark nts)
if(PENDULARK_GUI)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_DEBIAN_PENDULARK_PACKAGE_NAME pendulark)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME pendulark-window)
set(CPACK_DEBIAN_NTS_PACKAGE_NAME pendulark-nts)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_PACKAGE_VENDOR Brindlex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "internet time synchronisation by the TIME protocol and SNTP")
# CPack puts the summary first and indents this text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Pendulark asks a time server for the time, by the TIME protocol (RFC 868) or by \
SNTP (RFC 2030), and reports how far the clock is off or corrects it. It fails over \
through an editable server list, can serve the time as a TIME server, keep the time \
zone locked and run as a systemd service (which the package does not install).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brindlex <pendulark@brindlex.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Depends from the libraries each package's files are linked with (dpkg-shlibdeps):
# libc and libstdc++ for the program; wxWidgets/GTK for the window module; GnuTLS
# and Nettle for the TLS module.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libnss-systemd: the name of the service's dynamic user, which its polkit rule matches.
set(CPACK_DEBIAN_PENDULARK_PACKAGE_RECOMMENDS "polkitd, pkexec, libnss-systemd, pendulark-nts")
set(CPACK_DEBIAN_PENDULARK_PACKAGE_SUGGESTS "systemd, pendulark-window")
# CPack puts the summary above each.
set(CPACK_DEBIAN_PENDULARK_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}\n\
This package holds the program, its command line and the service, without a \
toolkit and without TLS; the window is in pendulark-window, authenticated time (NTS) \
in pendulark-nts.")
set(CPACK_DEBIAN_NTS_DESCRIPTION "Authenticated time (Network Time Security) for Pendulark: the \
TLS client and the authenticated encryption (GnuTLS, Nettle) that nts:// servers need, \
loaded by the program on its first nts:// query.")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "The window of Pendulark (wxWidgets, GTK 3) with its \
tray icon, its menu entry and its icons, opened when the program is started without a switch.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION x11)
configure_file(${res}/debian/prerm.in ${CMAKE_CURRENT_BINARY_DIR}/debian/prerm @ONLY)
configure_file(${res}/debian/postrm ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm COPYONLY)
set(CPACK_DEBIAN_PENDULARK_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_BINARY_DIR}/debian/prerm ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
cpack_add_component(pendulark REQUIRED)
if(PENDULARK_GUI)
  cpack_add_component(window DEPENDS pendulark)
endif()
cpack_add_component(nts DEPENDS pendulark)

if(PENDULARK_TESTS)
  # The install tree and the package, end to end (loopback time servers for the
  # program run through its link, hence the network namespace).
  add_test(NAME install_tree
           COMMAND unshare -U -r -n sh -c "ip link set lo up && exec python3 \"$0\" \"$1\" \"$2\""
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/install_test.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  add_test(NAME deb_roundtrip COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/deb_roundtrip.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_tree deb_roundtrip PROPERTIES LABELS "e2e;install;linux" TIMEOUT 300)
endif()
