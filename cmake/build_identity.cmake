# Writes OUT: the identity of the headers the program and its window module share,
# a hash of their names and texts (and of what else decides the layout), so that a
# module from other sources is told apart even where the engine's size is the same.
# -DOUT=file -DSOURCE_DIR=dir -DEXTRA=text
file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/app/*.h ${SOURCE_DIR}/config/*.h ${SOURCE_DIR}/engine/*.h ${SOURCE_DIR}/platform/*.h
  ${SOURCE_DIR}/sync/*.h ${SOURCE_DIR}/system/*.h ${SOURCE_DIR}/timeproto/*.h)
list(SORT headers)
set(all "${EXTRA}")
foreach(h ${headers})
  file(SHA256 ${SOURCE_DIR}/${h} hash)
  string(APPEND all "\n${h} ${hash}")
endforeach()
string(SHA256 identity "${all}")
set(text "#pragma once\n#define PENDULARK_BUILD_IDENTITY \"${identity}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
