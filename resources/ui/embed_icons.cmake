# Writes a C++ file holding the program icon's PNG files byte for byte.
set(BODY "")
set(CASES "")
foreach(PX 16 32 48 256)
  file(READ ${ICONS}/pendulark-${PX}.png HEX HEX)
  string(LENGTH "${HEX}" LEN)
  math(EXPR SIZE "${LEN} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${HEX}")
  string(APPEND BODY "static const unsigned char icon${PX}[] = {${BYTES}};\n")
  string(APPEND CASES "    case ${PX}: return {reinterpret_cast<const char*>(icon${PX}), ${SIZE}};\n")
endforeach()
file(WRITE ${OUT} "#include \"ui/icons.h\"\n${BODY}namespace pendulark::ui {\n"
  "std::string_view embeddedIconPng(int px) {\n  switch (px) {\n${CASES}    default: return {};\n  }\n}\n}\n")
