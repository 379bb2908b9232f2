# cmake -DIN=file -DOUT=file.gz -P gzip.cmake: gzip -9n, no time stamp or name inside.
execute_process(COMMAND gzip -9n -c "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${IN}: ${rc}")
endif()
