# Fails unless the program at EXE imports exactly the DLLs in ALLOWED (a ;-list, compared without
# case), as OBJDUMP -p lists them. Every other imported DLL is searched beside the program first
# unless it is a KnownDLL, and FTD2XX.dll and winmm.dll must only ever be loaded by full path.
# Use: cmake -DOBJDUMP=... -DEXE=... -DALLOWED=... -P check_imports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed: ${result}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
set(imported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
  string(TOLOWER "${name}" name)
  list(APPEND imported ${name})
endforeach()
list(SORT imported)
string(TOLOWER "${ALLOWED}" expected)
list(SORT expected)
if(NOT imported STREQUAL expected)
  message(FATAL_ERROR "${EXE} imports [${imported}], expected exactly [${expected}]")
endif()
message(STATUS "${EXE} imports [${imported}]")
