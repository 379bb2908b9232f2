# cmake -DNM=nm -DOUT=list -DMODULES="a.so;b.so" -P module_symbols.cmake
# The linker's dynamic list of the names the program's modules use or define
# themselves: the program exports just these, so that the loader has a few
# hundred names to map at every start instead of every one of the engine's.
set(names "")
foreach(module IN LISTS MODULES)
  execute_process(COMMAND ${NM} -D ${module} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} -D ${module} failed")
  endif()
  string(REPLACE "\n" ";" lines "${table}")
  foreach(line IN LISTS lines)
    # "ADDRESS TYPE NAME" or "         U NAME"; the version after @ is not part of the name.
    if(line MATCHES "^[0-9a-f ]+ [A-Za-z] ([^ @]+)")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(text "{\n")
foreach(name IN LISTS names)
  string(APPEND text "  \"${name}\";\n")
endforeach()
string(APPEND text "};\n")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
