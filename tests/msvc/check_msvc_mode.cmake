# Compiles sources as the client's compiler would see them, with clang in Microsoft mode
# (--target=i686-pc-windows-msvc: _MSC_VER, _M_IX86, Microsoft's C++ ABI and its member
# pointers; -fms-compatibility -fms-extensions: its language rules), syntax only: we cannot link
# or run what Microsoft's tools would build. The headers are mingw-w64's and its libstdc++
# (Microsoft's are not here), read through tests/msvc/msvc_prelude.h, made once into a
# precompiled header. Warnings are errors, as in our own builds.
# Run with cmake -P and:
#   CLANG      clang++
#   PRELUDE    tests/msvc/msvc_prelude.h
#   INCLUDES   the system include folders (libstdc++'s, the C and Windows headers', Expat's)
#   FLAGS      more flags (definitions, our include folders)
#   SOURCES    the files to compile
#   WORK_DIR   a scratch folder for the precompiled header
set(mode --target=i686-pc-windows-msvc -fms-compatibility -fms-extensions -std=c++20
    -Wall -Wextra -Werror -nostdinc++)
set(system "")
foreach(dir ${INCLUDES})
  list(APPEND system -isystem ${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})
set(pch ${WORK_DIR}/msvc_prelude.pch)
execute_process(COMMAND ${CLANG} ${mode} ${system} ${FLAGS} -x c++-header ${PRELUDE} -o ${pch}
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the prelude does not compile in Microsoft mode:\n${errors}")
endif()
set(failed "")
list(LENGTH SOURCES count)
foreach(source ${SOURCES})
  execute_process(COMMAND ${CLANG} ${mode} ${system} ${FLAGS} -include-pch ${pch} -fsyntax-only
                          ${source}
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    string(APPEND failed "\n${source}:\n${errors}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "in Microsoft mode:${failed}")
endif()
message(STATUS "${count} sources compile in Microsoft mode")
