# The integration suite under valgrind's memcheck, label "memcheck": one test per integration
# program (tests/integration/**/X_test.cpp) and per stress program (tests/stress/**/X_test.cpp,
# with a few cycles), the whole program run under
#   valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --fair-sched=yes
# (fair scheduling: valgrind runs one thread at a time, and a thread that spins on yield would
# otherwise keep the others from running for seconds) so that an invalid read or write, a use of uninitialised memory, or a leak fails the test.
#
# Registered only with -DYXPROP_MEMCHECK=ON in a build without sanitizers (valgrind and the
# sanitizers' runtimes do not mix), so that the ordinary test runs stay as fast as they are:
#   cmake -S . -B build/memcheck -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYXPROP_BUILD_BENCH=OFF \
#     -DYXPROP_MEMCHECK=ON
#   cmake --build build/memcheck && ctest --test-dir build/memcheck -L memcheck
# scripts/memcheck.sh does exactly this (CI runs it).
option(YXPROP_MEMCHECK "Integration and stress programs under valgrind (label memcheck)" OFF)

if(YXPROP_MEMCHECK AND TARGET yx_harness)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    message(FATAL_ERROR "YXPROP_MEMCHECK needs a build without sanitizers")
  endif()
  find_program(YXPROP_VALGRIND valgrind REQUIRED)
  set(memcheck_command ${YXPROP_VALGRIND} --tool=memcheck --error-exitcode=1 --leak-check=full
                       --errors-for-leak-kinds=definite,indirect --track-origins=yes
                       --num-callers=30 --fair-sched=yes)
  file(GLOB_RECURSE memcheck_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/integration/*_test.cpp)
  if(NOT YXPROP_HAVE_XMPP)
    list(FILTER memcheck_sources EXCLUDE REGEX "/integration/xmpp/")
  endif()
  foreach(source ${memcheck_sources})
    get_filename_component(name ${source} NAME_WE)
    add_test(NAME memcheck_${name} COMMAND ${memcheck_command} $<TARGET_FILE:integration_${name}>)
    # Everything runs some twenty to fifty times slower; most programs take a minute or two on a
    # loaded machine. A hang fails within ten, not at the end of the CI's budget. The harness's
    # waits for what will come last ten times as long (harness/wait_pace.h).
    set_tests_properties(memcheck_${name} PROPERTIES LABELS memcheck TIMEOUT 600
                         ENVIRONMENT YXPROP_WAIT_SCALE=10)
  endforeach()
  # The table of bad inputs parses documents of many megabytes: about eight minutes alone.
  if(TEST memcheck_bad_input_test)
    set_tests_properties(memcheck_bad_input_test PROPERTIES TIMEOUT 1500)
  endif()
  # The lifecycle stress programs too, with a few cycles: a task deleted twice or never, or a
  # record freed under a waiting lookup, shows here as well as under ASan.
  file(GLOB_RECURSE memcheck_stress_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/stress/*_test.cpp)
  foreach(source ${memcheck_stress_sources})
    get_filename_component(name ${source} NAME_WE)
    add_test(NAME memcheck_${name} COMMAND ${memcheck_command} $<TARGET_FILE:stress_${name}>)
    set_tests_properties(memcheck_${name} PROPERTIES LABELS memcheck TIMEOUT 600
                         ENVIRONMENT "YXPROP_STRESS_CYCLES=4;YXPROP_WAIT_SCALE=10")
  endforeach()
endif()
