# Installs the built tree into a fresh prefix, then configures, builds and runs a small consumer
# project against it, and runs the installed yxprop-host (which must find the installed module
# beside itself). Run with cmake -P and:
#   BUILD_DIR     the configured and built YXProp tree
#   WORK_DIR      a scratch folder (emptied first)
#   CONSUMER_DIR  tests/install/consumer
#   GENERATOR, BUILD_TYPE, C_COMPILER, CXX_COMPILER, CXX_FLAGS, LINKER_FLAGS  as the tree used
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "run_install_test.cmake: ${var} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(header yxprop/iyxprop.h yxprop/iyxiqtask.h yxprop/iiqtaskevent.h host/string_map.h
               harness/harness.h hostlib/host_hooks.h platform/thread_annotations.h)
  if(NOT EXISTS ${prefix}/include/yxprop/${header})
    message(FATAL_ERROR "the install lacks include/yxprop/${header}")
  endif()
endforeach()

run("configure the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build
    -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run("build the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run("run the consumer" ${WORK_DIR}/build/consumer)

# The installed program, with no --module and no YXPROP_MODULE: the module beside it.
set(ENV{YXPROP_MODULE} "")
run("run the installed yxprop-host" ${prefix}/bin/yxprop-host --no-time)
if(NOT last_output MATCHES "harness.Load result=ok" OR NOT last_output MATCHES "harness.Stopped")
  message(FATAL_ERROR "the installed yxprop-host did not run its session:\n${last_output}")
endif()
