# Writes a C++ file holding the default Strings.txt and ServFile.txt byte for byte.
function(embed VAR FILE OUTVAR)
  file(READ ${FILE} HEX HEX)
  string(LENGTH "${HEX}" LEN)
  math(EXPR SIZE "${LEN} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${HEX}")
  set(${OUTVAR} "static const unsigned char ${VAR}[] = {${BYTES} 0};\nstatic const unsigned ${VAR}Size = ${SIZE};\n" PARENT_SCOPE)
endfunction()
embed(kStrings ${STRINGS} A)
embed(kServers ${SERVERS} B)
file(WRITE ${OUT} "#include \"config/resources.h\"\n${A}${B}namespace pendulark {\n"
  "std::string_view defaultStringsFile() { return {reinterpret_cast<const char*>(kStrings), kStringsSize}; }\n"
  "std::string_view defaultServerListFile() { return {reinterpret_cast<const char*>(kServers), kServersSize}; }\n"
  "}\n")
