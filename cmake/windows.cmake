# Pendulark for 64-bit Windows, cross-built with mingw-w64 (cmake/windows-toolchain.cmake)
# and tested under Wine. The back end is platform/win32/; GnuTLS, Nettle and gmp come
# from scripts/windows/crypto.sh (PENDULARK_WIN64_PREFIX) and ship as DLLs.
enable_language(RC)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# NTS: the TLS module pendulark-tls.dll over GnuTLS and Nettle, cross-built by
# scripts/windows/crypto.sh into PENDULARK_WIN64_PREFIX, loaded on the first NTS query.
# Off: no module, and an "nts://" entry fails as a server without TLS.
option(PENDULARK_WIN_NTS "NTS with the cross-built GnuTLS (scripts/windows/crypto.sh)" OFF)
set(PENDULARK_WIN64_PREFIX "" CACHE PATH "the cross-built crypto libraries (scripts/windows/crypto.sh)")
set(RUNTIME_DLLS "")
if(PENDULARK_WIN_NTS)
  if(NOT EXISTS "${PENDULARK_WIN64_PREFIX}/include/gnutls/gnutls.h")
    message(FATAL_ERROR "PENDULARK_WIN64_PREFIX: no cross-built GnuTLS there (scripts/windows/crypto.sh)")
  endif()
  foreach(lib gnutls nettle)
    add_library(win64::${lib} SHARED IMPORTED)
    set_target_properties(win64::${lib} PROPERTIES IMPORTED_IMPLIB ${PENDULARK_WIN64_PREFIX}/lib/lib${lib}.dll.a
      INTERFACE_INCLUDE_DIRECTORIES ${PENDULARK_WIN64_PREFIX}/include)
  endforeach()
  file(GLOB RUNTIME_DLLS ${PENDULARK_WIN64_PREFIX}/bin/*.dll)
  # GnuTLS's DLL takes the compiler's runtime DLLs (its threads, its unwinder) with it.
  foreach(runtime libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${runtime} OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(found "${found}" REALPATH)
    if(NOT EXISTS "${found}")
      message(FATAL_ERROR "the compiler has no ${runtime}")
    endif()
    list(APPEND RUNTIME_DLLS "${found}")
  endforeach()
endif()

# The identity of the headers the program and its modules share (as on Linux).
set(IDENTITY_H ${CMAKE_BINARY_DIR}/generated/build_identity.h)
file(GLOB_RECURSE SHARED_HEADERS CONFIGURE_DEPENDS app/*.h config/*.h engine/*.h platform/*.h
  sync/*.h system/*.h timeproto/*.h)
add_custom_command(
  OUTPUT ${IDENTITY_H}
  COMMAND ${CMAKE_COMMAND} -DOUT=${IDENTITY_H} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          "-DEXTRA=${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} windows"
          -P ${CMAKE_SOURCE_DIR}/cmake/build_identity.cmake
  DEPENDS ${SHARED_HEADERS} ${CMAKE_SOURCE_DIR}/cmake/build_identity.cmake)
add_custom_target(pendulark_identity DEPENDS ${IDENTITY_H})

set(RES_CPP ${CMAKE_BINARY_DIR}/resources.cpp)
add_custom_command(
  OUTPUT ${RES_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUT=${RES_CPP}
          -DSTRINGS=${CMAKE_SOURCE_DIR}/resources/Strings.txt
          -DSERVERS=${CMAKE_SOURCE_DIR}/resources/ServFile.txt
          -P ${CMAKE_SOURCE_DIR}/resources/embed.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/Strings.txt ${CMAKE_SOURCE_DIR}/resources/ServFile.txt
          ${CMAKE_SOURCE_DIR}/resources/embed.cmake)
file(GLOB ENGINE_SOURCES CONFIGURE_DEPENDS
  engine/*.cpp app/startup.cpp app/cli.cpp app/oneshot.cpp
  config/*.cpp timeproto/*.cpp sync/*.cpp system/*.cpp)
file(GLOB WIN32_SOURCES CONFIGURE_DEPENDS platform/win32/*.cpp)
list(FILTER WIN32_SOURCES EXCLUDE REGEX "win32_tls[.]cpp$")
add_library(pendulark_engine STATIC ${ENGINE_SOURCES} platform/platform.cpp platform/tls.cpp
  platform/sockets/net_address.cpp ${WIN32_SOURCES} ${RES_CPP})
target_include_directories(pendulark_engine PUBLIC ${CMAKE_SOURCE_DIR})
target_include_directories(pendulark_engine PRIVATE ${CMAKE_BINARY_DIR}/generated)
add_dependencies(pendulark_engine pendulark_identity)
target_link_libraries(pendulark_engine PUBLIC Threads::Threads
  ws2_32 bcrypt advapi32 shell32 ole32 user32)

# The behaviour of the dialogs that needs no toolkit (ui/core/).
add_library(pendulark_ui_logic STATIC ui/core/options_logic.cpp ui/core/server_scan.cpp ui/core/access_keys.cpp)
target_link_libraries(pendulark_ui_logic PUBLIC pendulark_engine)
# The window logic both toolkits share: the templates' registry, the layout, the main
# window's behaviour, the tray, the dialogs.
target_sources(pendulark_ui_logic PRIVATE ui/core/templates.cpp ui/core/layout.cpp ui/core/main_window_logic.cpp
  ui/core/dialog_logic.cpp)

# The program's icon file, from the PNGs of resources/icons (resources/windows/icon.cmake).
set(ICON_C ${CMAKE_BINARY_DIR}/generated/pendulark_ico.c)
set(ICON_FILE ${CMAKE_BINARY_DIR}/generated/pendulark.ico)
file(GLOB ICON_PNGS ${CMAKE_SOURCE_DIR}/resources/icons/*.png)
add_custom_command(
  OUTPUT ${ICON_FILE}
  COMMAND ${CMAKE_COMMAND} -DICONS=${CMAKE_SOURCE_DIR}/resources/icons -DOUT=${ICON_C}
          -P ${CMAKE_SOURCE_DIR}/resources/windows/icon.cmake
  COMMAND ${CMAKE_C_COMPILER} -c ${ICON_C} -o ${ICON_C}.o
  COMMAND ${CMAKE_OBJCOPY} -O binary -j .ico ${ICON_C}.o ${ICON_FILE}
  DEPENDS ${ICON_PNGS} ${CMAKE_SOURCE_DIR}/resources/windows/icon.cmake)
set_source_files_properties(resources/windows/Pendulark.rc PROPERTIES OBJECT_DEPENDS ${ICON_FILE})

# The window (ui/win32/): native dialogs from the template tables, linked into
# Pendulark.exe; the common controls are opened only when the window is.
file(GLOB WIN32_UI_SOURCES CONFIGURE_DEPENDS ui/win32/*.cpp)
add_library(pendulark_win32_ui STATIC ${WIN32_UI_SOURCES})
target_link_libraries(pendulark_win32_ui PUBLIC pendulark_ui_logic comctl32 gdi32 shell32 user32)

# Pendulark.exe is the window's program (no console of its own); pendulark-cli.exe is
# its console twin for cmd and PowerShell, which wait for it and see its exit code.
add_executable(pendulark WIN32 app/main.cpp resources/windows/Pendulark.rc)
set_target_properties(pendulark PROPERTIES OUTPUT_NAME Pendulark)
target_include_directories(pendulark PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(pendulark PRIVATE PENDULARK_LINKED_WINDOW)
target_link_libraries(pendulark PRIVATE pendulark_engine pendulark_win32_ui)
add_executable(pendulark_cli app/main.cpp resources/windows/Pendulark.rc)
target_include_directories(pendulark_cli PRIVATE ${CMAKE_BINARY_DIR}/generated)
set_target_properties(pendulark_cli PROPERTIES OUTPUT_NAME pendulark-cli)
target_link_libraries(pendulark_cli PRIVATE pendulark_engine)
if(PENDULARK_WIN_NTS)
  add_library(pendulark_tls SHARED platform/gnutls/gnutls_tls.cpp platform/win32/win32_tls.cpp)
  set_target_properties(pendulark_tls PROPERTIES PREFIX "" OUTPUT_NAME pendulark-tls)
  target_include_directories(pendulark_tls PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(pendulark_tls PRIVATE win64::gnutls win64::nettle ws2_32 bcrypt)
  add_custom_command(TARGET pendulark_tls POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${RUNTIME_DLLS} $<TARGET_FILE_DIR:pendulark_tls>)
  add_dependencies(pendulark pendulark_tls)
endif()
configure_file(${CMAKE_SOURCE_DIR}/resources/ReadMe.htm ${CMAKE_BINARY_DIR}/ReadMe.htm COPYONLY)

if(PENDULARK_TESTS)
  enable_testing()
  # Debian's googletest sources, built with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
  # The engine's tests on the neutral fake platform, as on Linux (tests/CMakeLists.txt)
  # less the Linux back end's own tests and those that drive POSIX sockets directly.
  # Wine sees this machine's files under Z:.
  set(LINUX_ONLY_TESTS
    app/oneshot_test.cpp app/startup_test.cpp config/settings_test.cpp options/options_logic_test.cpp
    platform/files_test.cpp platform/module_test.cpp platform/net_test.cpp platform/process_test.cpp
    system/diagnostics_test.cpp system/service_test.cpp system/timezone_test.cpp system/zonechoice_test.cpp
    # These servers take 127.0.0.2 and up, whose answers do not reach the query under Wine (one
    # of three comes), and cannot differ by port instead: a plain entry names an address only.
    sync/agreement_test.cpp)
  file(GLOB ENGINE_TEST_SOURCES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/*/*_test.cpp)
  list(REMOVE_ITEM ENGINE_TEST_SOURCES ${LINUX_ONLY_TESTS})
  list(TRANSFORM ENGINE_TEST_SOURCES PREPEND tests/)
  add_executable(engine_tests ${ENGINE_TEST_SOURCES} tests/support/test_support.cpp tests/support/fake_platform.cpp
    tests/support/servers.cpp)
  target_include_directories(engine_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(engine_tests PRIVATE pendulark_engine pendulark_ui_logic gtest gtest_main)
  target_compile_definitions(engine_tests PRIVATE PENDULARK_BINARY="Z:$<TARGET_FILE:pendulark_cli>"
    PENDULARK_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}" PENDULARK_TLS_MODULE_DIR="Z:${CMAKE_BINARY_DIR}/")
  add_dependencies(engine_tests pendulark_cli)
  # Not here: the walks over 127.0.0.41 to .43 and .81 to .85 (as the agreement tests above), and
  # the AEAD without NTS.
  set(WINDOWS_TEST_FILTER "-MonitorTest.AutoAsksEachServerByBothProtocolsInTurn:UnattendedTest.QuietRunAndOperationWalkTheSameServers")
  if(NOT PENDULARK_WIN_NTS)
    string(APPEND WINDOWS_TEST_FILTER ":Protocols.SivSealsAndOpensOnlyWhatWasSealed:NtsFuzzSeeds.*")
  endif()
  gtest_discover_tests(engine_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${WINDOWS_TEST_FILTER}"
    PROPERTIES TIMEOUT 120 LABELS windows)

  # The back end's own calls against the real Win32 interfaces (Wine's).
  add_executable(win32_tests tests/windows/win32_platform.cpp)
  target_link_libraries(win32_tests PRIVATE pendulark_engine gtest gtest_main)
  gtest_discover_tests(win32_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60 LABELS windows)

  # The real program under Wine against loopback servers (scripts/windows/test.sh's sandbox).
  add_executable(runas tests/windows/runas.cpp)
  target_link_options(runas PRIVATE -municode)
  target_link_libraries(runas PRIVATE shell32)
  add_executable(hold_mutex tests/windows/hold_mutex.cpp)
  target_link_options(hold_mutex PRIVATE -municode)
  # The window driven from another process, as a user would: the inspector finds it
  # by title, lists, clicks and types (tests/windows/window_wine.py).
  add_executable(inspector tests/windows/inspector.cpp)
  target_link_libraries(inspector PRIVATE comctl32 user32)
  add_test(NAME wine_window COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/windows/window_wine.py ${CMAKE_BINARY_DIR})
  set_tests_properties(wine_window PROPERTIES LABELS "windows;e2e" TIMEOUT 400 RUN_SERIAL TRUE)
  add_dependencies(engine_tests inspector pendulark)
  add_executable(timechange_window tests/windows/timechange_window.cpp)
  target_link_options(timechange_window PRIVATE -municode)
  add_dependencies(win32_tests timechange_window)
  add_test(NAME wine_e2e COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/windows/e2e_wine.py ${CMAKE_BINARY_DIR})
  set_tests_properties(wine_e2e PROPERTIES LABELS "windows;e2e" TIMEOUT 300 RUN_SERIAL TRUE)
  # The setup and the portable zip under Wine: install, upgrade, uninstall.
  add_executable(press tests/windows/press.cpp)
  target_link_options(press PRIVATE -municode)
  add_test(NAME wine_setup COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/windows/setup_wine.py ${CMAKE_BINARY_DIR})
  set_tests_properties(wine_setup PROPERTIES LABELS "windows;e2e" TIMEOUT 300 RUN_SERIAL TRUE)
endif()

# The setup and the portable zip (installer/).
include(${CMAKE_SOURCE_DIR}/installer/package.cmake)
