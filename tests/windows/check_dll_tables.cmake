# Checks the export and import tables of the module's DLL with objdump -p: exactly the two
# undecorated entry points Dll_Startup and Dll_Shutdown are exported, and only Windows' own DLLs
# and the host's library are imported (the C++ run-time and the threads library are linked in).
# Run with cmake -P and OBJDUMP, MODULE (the DLL), HOSTLIB (file name of the host's library).
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump -p ${MODULE} failed (${result})")
endif()

# Exports: the lines of the name pointer table, "[   0] +base[   1] 0000 Dll_Shutdown".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n((\t\\[ *[0-9]+\\] [^\n]*\n)*)" table "${dump}")
string(REGEX MATCHALL "[^ \n]+\n" names "${CMAKE_MATCH_1}")
list(TRANSFORM names STRIP)
list(SORT names)
if(NOT names STREQUAL "Dll_Shutdown;Dll_Startup")
  message(FATAL_ERROR "exports of ${MODULE}: '${names}', expected Dll_Shutdown;Dll_Startup")
endif()

# Imports: "DLL Name: KERNEL32.dll" lines.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
set(allowed "${HOSTLIB}" KERNEL32.dll msvcrt.dll USER32.dll ADVAPI32.dll bcrypt.dll
    api-ms-win-crt-runtime-l1-1-0.dll)
foreach(import ${imports})
  string(TOLOWER "${import}" lower)
  set(found FALSE)
  foreach(ok ${allowed})
    string(TOLOWER "${ok}" okLower)
    if(lower STREQUAL okLower)
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${MODULE} imports ${import}; only Windows' own DLLs and ${HOSTLIB} may be")
  endif()
endforeach()
message(STATUS "exports: ${names}; imports: ${imports}")
