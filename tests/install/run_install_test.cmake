# Installs the built tree into a fresh prefix, then configures, builds and runs a small consumer
# project against it, and runs the installed yxprop-host (which must find the installed module
# beside itself). Run with cmake -P and:
#   BUILD_DIR     the configured and built YXProp tree
#   WORK_DIR      a scratch folder (emptied first)
#   CONSUMER_DIR  tests/install/consumer
#   GENERATOR, BUILD_TYPE, C_COMPILER, CXX_COMPILER, CXX_FLAGS, LINKER_FLAGS  as the tree used
# and, for the Windows build (the consumer cross-built, then run under Wine):
#   TOOLCHAIN_FILE  the tree's toolchain file;  EMULATOR  the program that runs Windows programs
#   SHIPPED_MODULE  the DLL we ship, as the build made it (the install must be that very file)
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
set(windows FALSE)
if(DEFINED TOOLCHAIN_FILE AND NOT TOOLCHAIN_FILE STREQUAL "")
  set(windows TRUE)
endif()

# The package names the module and its import library as this system has them, and only those.
file(READ ${prefix}/lib/cmake/YXProp/YXPropConfig.cmake config)
if(windows)
  set(files bin/yxprop.dll bin/yxprop.dll.debug lib/libyxprop.dll.a bin/libyx_hostlib.dll
      lib/libyx_hostlib.dll.a lib/libyx_platform_seams.a lib/libyx_harness.a bin/yxprop-host.exe)
  set(named bin/yxprop.dll lib/libyxprop.dll.a bin/libyx_hostlib.dll lib/libyx_hostlib.dll.a
      lib/libyx_platform_seams.a bin/yxprop-host.exe)
  set(foreign "\\.so")
else()
  set(files lib/libyxprop.so lib/libyx_platform.so lib/libyx_hostlib.so lib/libyx_platform_seams.so
      lib/libyx_harness.a bin/yxprop-host)
  set(named lib/libyxprop.so lib/libyx_hostlib.so lib/libyx_platform_seams.so bin/yxprop-host)
  set(foreign "\\.dll")
endif()
foreach(file ${files})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()
foreach(file ${named})
  string(FIND "${config}" "${file}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "YXPropConfig.cmake does not name ${file}")
  endif()
endforeach()
if(config MATCHES "${foreign}\"")
  message(FATAL_ERROR "YXPropConfig.cmake names files of another system")
endif()
if(windows)
  file(SHA256 ${prefix}/bin/yxprop.dll installed)
  file(SHA256 ${SHIPPED_MODULE} built)
  if(NOT installed STREQUAL built)
    message(FATAL_ERROR "the installed yxprop.dll is not the shipped one the build made")
  endif()
endif()
foreach(header yxprop/iyxprop.h yxprop/iyxiqtask.h yxprop/iiqtaskevent.h host/string_map.h
               harness/harness.h hostlib/host_hooks.h platform/thread_annotations.h)
  if(NOT EXISTS ${prefix}/include/yxprop/${header})
    message(FATAL_ERROR "the install lacks include/yxprop/${header}")
  endif()
endforeach()

if(windows)
  # The toolchain searches its own root and the prefix named as YXPROP_WINDOWS_PREFIX only.
  set(target_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DYXPROP_WINDOWS_PREFIX=${prefix}
      -DYXProp_DIR=${prefix}/lib/cmake/YXProp)
  set(emulator ${EMULATOR})
  # The consumer finds the host's library beside the installed module, as a host would.
  set(ENV{WINEPATH} "Z:${prefix}/bin")
else()
  set(target_args -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
  set(emulator "")
endif()
# CMake's own check that the compiler works comes before anything of ours is looked at. On a
# loaded machine it has failed once with a scratch build that lacked its own target; that is
# the machine's, not the package's: it is told, with CMake's log and the room left on the disk,
# and the configure is tried once more from scratch. Any other failure fails the test at once.
set(configure_consumer ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} ${target_args})
execute_process(COMMAND ${configure_consumer} RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT result EQUAL 0 AND "${out}${err}" MATCHES "is not able to compile a simple test program")
  set(error_log "")
  if(EXISTS ${WORK_DIR}/build/CMakeFiles/CMakeError.log)
    file(READ ${WORK_DIR}/build/CMakeFiles/CMakeError.log error_log)
  endif()
  execute_process(COMMAND df -h ${WORK_DIR} OUTPUT_VARIABLE room ERROR_QUIET)
  message(STATUS "the compiler check failed; once more from scratch. CMake said:\n${out}\n${err}"
                 "\nits log:\n${error_log}\nroom:\n${room}")
  file(REMOVE_RECURSE ${WORK_DIR}/build)
  run("configure the consumer" ${configure_consumer})
elseif(NOT result EQUAL 0)
  message(FATAL_ERROR "configure the consumer failed (${result}):\n${out}\n${err}")
else()
  message(STATUS "configure the consumer: ok")
endif()
run("build the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
set(program_suffix "")
if(windows)
  set(program_suffix .exe)
endif()
run("run the consumer" ${emulator} ${WORK_DIR}/build/consumer${program_suffix})

# The installed program, with no --module and no YXPROP_MODULE: the module beside it.
set(ENV{YXPROP_MODULE} "")
run("run the installed yxprop-host" ${emulator} ${prefix}/bin/yxprop-host${program_suffix} --no-time)
if(NOT last_output MATCHES "harness.Load result=ok" OR NOT last_output MATCHES "harness.Stopped")
  message(FATAL_ERROR "the installed yxprop-host did not run its session:\n${last_output}")
endif()
