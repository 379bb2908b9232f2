# The setup (Pendulark-<version>-setup.exe, installer/Pendulark.nsi) and the portable zip
# (Pendulark-<version>-portable.zip), both from one stripped copy of what ships, in
# package/Pendulark-<version>/ of the build folder. Included by cmake/windows.cmake.
find_program(MAKENSIS makensis)
if(NOT MAKENSIS)
  message(FATAL_ERROR "makensis not found (Debian's nsis)")
endif()

set(PACKAGE_NAME Pendulark-${PROJECT_VERSION})
set(PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(STAGE ${PACKAGE_DIR}/${PACKAGE_NAME})

# Name and source of each program file that ships.
set(shipped_names Pendulark.exe pendulark-cli.exe)
set(shipped_files $<TARGET_FILE:pendulark> $<TARGET_FILE:pendulark_cli>)
foreach(module pendulark_tls pendulark_window)
  if(TARGET ${module})
    list(APPEND shipped_names $<TARGET_FILE_NAME:${module}>)
    list(APPEND shipped_files $<TARGET_FILE:${module}>)
  endif()
endforeach()
foreach(dll ${RUNTIME_DLLS})
  get_filename_component(name ${dll} NAME)
  list(APPEND shipped_names ${name})
  list(APPEND shipped_files ${dll})
endforeach()

set(stage_commands)
foreach(name source IN ZIP_LISTS shipped_names shipped_files)
  list(APPEND stage_commands COMMAND ${CMAKE_STRIP} --strip-debug -o ${STAGE}/${name} ${source})
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/resources/ServFile.txt ${PACKAGE_DIR}/ServFile.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/installer/DefSet.txt ${PACKAGE_DIR}/DefSet.txt @ONLY NEWLINE_STYLE CRLF)
set(STAGE_STAMP ${PACKAGE_DIR}/staged.stamp)
add_custom_command(
  OUTPUT ${STAGE_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${STAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${STAGE}
  ${stage_commands}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/ReadMe.htm ${PACKAGE_DIR}/ServFile.txt ${STAGE}
  COMMAND ${CMAKE_COMMAND} -E touch ${STAGE_STAMP}
  DEPENDS ${shipped_files} ${CMAKE_BINARY_DIR}/ReadMe.htm ${PACKAGE_DIR}/ServFile.txt
  COMMENT "Staging ${PACKAGE_NAME}")

# The setup's lists: the files it installs, secures and removes.
set(install_lines)
set(secure_lines)
set(remove_lines)
foreach(name ${shipped_names} ReadMe.htm)
  string(APPEND install_lines "    File \"${STAGE}/${name}\"\n")
  string(APPEND secure_lines "    !insertmacro SecureFile \"${name}\"\n")
  string(APPEND remove_lines "    Delete \"$INSTDIR\\${name}\"\n")
endforeach()
set(FILES_NSH ${PACKAGE_DIR}/files.nsh)
file(GENERATE OUTPUT ${FILES_NSH} CONTENT
  "!macro PendularkFiles\n${install_lines}!macroend\n!macro PendularkSecureFiles\n${secure_lines}!macroend\n!macro PendularkRemoveFiles\n${remove_lines}!macroend\n")

set(SETUP ${CMAKE_BINARY_DIR}/${PACKAGE_NAME}-setup.exe)
add_custom_command(
  OUTPUT ${SETUP}
  COMMAND ${MAKENSIS} -V2 -WX -NOCD -DVERSION=${PROJECT_VERSION} -DSTAGE=${STAGE} -DFILES=${FILES_NSH}
          -DDEFSET=${PACKAGE_DIR}/DefSet.txt -DOUTFILE=${SETUP} ${CMAKE_SOURCE_DIR}/installer/Pendulark.nsi
  DEPENDS ${STAGE_STAMP} ${FILES_NSH} ${PACKAGE_DIR}/DefSet.txt ${CMAKE_SOURCE_DIR}/installer/Pendulark.nsi
  COMMENT "Making ${PACKAGE_NAME}-setup.exe")

# Without DefSet.txt: the folder beside the program is the data folder.
set(PORTABLE_ZIP ${CMAKE_BINARY_DIR}/${PACKAGE_NAME}-portable.zip)
add_custom_command(
  OUTPUT ${PORTABLE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${PORTABLE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${PORTABLE_ZIP} --format=zip ${PACKAGE_NAME}
  WORKING_DIRECTORY ${PACKAGE_DIR}
  DEPENDS ${STAGE_STAMP}
  COMMENT "Making ${PACKAGE_NAME}-portable.zip")
add_custom_target(pendulark_packages ALL DEPENDS ${SETUP} ${PORTABLE_ZIP})
