# The module we ship as a release artifact. On Windows yxprop.dll is stripped after the link; its
# debug information goes to yxprop.dll.debug beside it, named in the DLL's .gnu_debuglink section
# (with its checksum), where a debugger looks for it. The test variant keeps its own in place.
if(WIN32)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy of the cross toolchain not found: the shipped DLL cannot be stripped")
  endif()
  set(YXPROP_MODULE_DEBUG_FILE $<TARGET_FILE:yxprop>.debug)
  add_custom_command(TARGET yxprop POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:yxprop> ${YXPROP_MODULE_DEBUG_FILE}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${YXPROP_MODULE_DEBUG_FILE}
            $<TARGET_FILE:yxprop>
    COMMENT "yxprop.dll: debug information to yxprop.dll.debug, the DLL stripped"
    VERBATIM)
endif()
