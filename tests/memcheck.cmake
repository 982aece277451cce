# The integration suite under valgrind's memcheck, label "memcheck": one test per integration
# program (tests/integration/**/X_test.cpp), the whole program run under
#   valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
# so that an invalid read or write, a use of uninitialised memory, or a leak fails the test.
#
# Registered only with -DYXPROP_MEMCHECK=ON in a build without sanitizers (valgrind and the
# sanitizers' runtimes do not mix), so that the ordinary test runs stay as fast as they are:
#   cmake -S . -B build/memcheck -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYXPROP_BUILD_BENCH=OFF \
#     -DYXPROP_MEMCHECK=ON
#   cmake --build build/memcheck && ctest --test-dir build/memcheck -L memcheck
option(YXPROP_MEMCHECK "Run the integration programs under valgrind memcheck (label memcheck)" OFF)

if(YXPROP_MEMCHECK AND TARGET yx_harness)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    message(FATAL_ERROR "YXPROP_MEMCHECK needs a build without sanitizers")
  endif()
  find_program(YXPROP_VALGRIND valgrind REQUIRED)
  file(GLOB_RECURSE memcheck_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/integration/*_test.cpp)
  foreach(source ${memcheck_sources})
    get_filename_component(name ${source} NAME_WE)
    add_test(NAME memcheck_${name}
             COMMAND ${YXPROP_VALGRIND} --tool=memcheck --error-exitcode=1 --leak-check=full
                     --errors-for-leak-kinds=definite,indirect --track-origins=yes
                     --num-callers=30 $<TARGET_FILE:integration_${name}>)
    # Everything runs some twenty to fifty times slower; waits in the tests are generous.
    set_tests_properties(memcheck_${name} PROPERTIES LABELS memcheck TIMEOUT 3600)
  endforeach()
endif()
