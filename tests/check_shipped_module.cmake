# Checks that a module holds no test seam: no symbol of one (clock offset or freeze, injected
# faults, a chosen code page, the thread census, the process-wide block), no string that names
# one, and, on Windows, no call that makes or opens a named section. With VARIANT=test it checks
# only the last: the test variant has the seams, but nothing outside the process reaches them.
# On Windows the shipped DLL is also checked as a release artifact: the oldest system it needs
# (Windows 7, 6.1) in its header, stripped, with its debug information in the file its
# .gnu_debuglink names.
# Run with cmake -P and:
#   MODULE    the module (DLL or shared object)
#   SYMBOLS   files whose symbol tables stand for the module (its debug file, its platform library)
#   STRINGS   files to read strings from (the module, and the platform library it needs)
#   NM, OBJDUMP, OBJCOPY   the toolchain's tools; WORK_DIR a scratch folder; GDB (optional)
#   WINDOWS=ON for a DLL; VARIANT=shipped (default) or test
if(NOT DEFINED VARIANT)
  set(VARIANT shipped)
endif()

# Names of the seams (functions of platform/clock.h, fault_injection.h, thread_census.h,
# code_page.h, process_state.h, schedule_perturbation.h, and the perturbation's variable) and of
# the block's former name and export.
set(seam_names MoveSecondsClock ResetSecondsClock FreezeSecondsClock ThawSecondsClock
    SecondsClockFrozen FailEvents FailThreads FailAllocation ClearFaults FaultsSoFar
    CountedAllocations UncountedAllocations AllocationFails EventCreationFails ThreadStartFails
    SetAnsiCodePage SetThreadAnsiCodePage LiveThreads CurrentThreadRole CensusThread
    CensusEnterThread ProcessState ThreadMarks yx_platform_process_state yx_platform.state
    PerturbSchedule SchedulePerturbation SetSchedulePointHook schedule_detail ScheduleYield ScheduleSleepMicroseconds
    YX_PERTURB_SEED)
# Calls that make or open a section another process could open by name.
set(named_section_calls CreateFileMapping OpenFileMapping)

set(problems "")
function(problem text)
  set(problems "${problems}\n  ${text}" PARENT_SCOPE)
endfunction()

# A problem for each of `names` found in `text`, told as "<where> <verb> <name>".
function(expect_none_in text names where verb)
  foreach(name ${names})
    string(FIND "${text}" "${name}" at)
    if(NOT at EQUAL -1)
      problem("${where} ${verb} ${name}")
    endif()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${result}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(VARIANT STREQUAL "shipped")
  foreach(file ${SYMBOLS})
    run(symbols ${NM} -C -a ${file})
    expect_none_in("${symbols}" "${seam_names}" "${file}:" "has a symbol that names")
  endforeach()
  foreach(file ${STRINGS})
    # What the loader maps: a copy without debug information (whose names of inlined functions
    # say nothing about what the module does).
    get_filename_component(name ${file} NAME)
    set(copy ${WORK_DIR}/${name}.stripped)
    run(ignored ${OBJCOPY} --strip-all ${file} ${copy})
    file(STRINGS ${copy} narrow)
    file(STRINGS ${copy} wide ENCODING UTF-16LE)
    foreach(encoding narrow wide)
      expect_none_in("${${encoding}}" "${seam_names}" "${file}:" "has a ${encoding} string that names")
    endforeach()
  endforeach()
endif()

if(WINDOWS)
  run(headers ${OBJDUMP} -p ${MODULE})
  expect_none_in("${headers}" "${named_section_calls}" "${MODULE}" "imports")
  # A name looked up at run time (GetProcAddress) is a string of the DLL.
  file(STRINGS ${MODULE} narrow)
  expect_none_in("${narrow}" "${named_section_calls}" "${MODULE}" "has a string that names")
endif()

if(WINDOWS AND VARIANT STREQUAL "shipped")
  foreach(field MajorOSystemVersion MajorSubsystemVersion)
    if(NOT headers MATCHES "${field}[ \t]+6\n")
      problem("${MODULE}: ${field} is not 6")
    endif()
  endforeach()
  foreach(field MinorOSystemVersion MinorSubsystemVersion)
    if(NOT headers MATCHES "${field}[ \t]+1\n")
      problem("${MODULE}: ${field} is not 1")
    endif()
  endforeach()
  run(sections ${OBJDUMP} -h ${MODULE})
  if(sections MATCHES "\\.debug_")
    problem("${MODULE} is not stripped: it has .debug_ sections")
  endif()
  if(NOT sections MATCHES "\\.gnu_debuglink")
    problem("${MODULE} has no .gnu_debuglink")
  endif()
  # The link names the debug file by its file name, beside the DLL.
  get_filename_component(dll_name ${MODULE} NAME)
  file(STRINGS ${MODULE} link REGEX "^${dll_name}\\.debug$")
  if(NOT link)
    problem("${MODULE}: its .gnu_debuglink does not name ${dll_name}.debug")
  endif()
  if(NOT EXISTS ${MODULE}.debug)
    problem("${MODULE}.debug is missing")
  else()
    run(debug_sections ${OBJDUMP} -h ${MODULE}.debug)
    if(NOT debug_sections MATCHES "\\.debug_info")
      problem("${MODULE}.debug holds no .debug_info")
    endif()
  endif()
endif()

# A debugger finds the debug information by the link alone (where gdb is at hand).
if(WINDOWS AND VARIANT STREQUAL "shipped" AND GDB)
  execute_process(COMMAND ${GDB} -nx -batch -ex "info line Dll_Startup" ${MODULE}
                  OUTPUT_VARIABLE found ERROR_VARIABLE ignored)
  if(NOT found MATCHES "entry_points\\.cpp")
    problem("${GDB} found no line of Dll_Startup through the link:\n${found}")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "${MODULE} (${VARIANT}):${problems}")
endif()
message(STATUS "${MODULE} (${VARIANT}): no test seam reached from outside, as checked")
