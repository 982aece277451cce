# What `cmake --install` puts in place for the developers of the client's other modules: the
# module, the host libraries, yxprop-host and its harness, the headers they compile against, and
# a package configuration, so that their project finds it all with find_package(YXProp).
#
# Layout under the prefix:
#   bin/yxprop-host
#   <libdir>/libyxprop.so libyx_hostlib.so libyx_platform.so libyx_harness.a
#   include/yxprop/{yxprop,host,platform,harness,hostlib}/*.h   (include root: include/yxprop)
#   <libdir>/cmake/YXProp/YXPropConfig.cmake, YXPropConfigVersion.cmake
include(CMakePackageConfigHelpers)

set(YXPROP_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/yxprop)
set(YXPROP_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/YXProp)

install(TARGETS yxprop yx_hostlib yx_platform
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS yx_harness ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS yxprop-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The public faces (IYXProp, IYXIQTask, IIQTaskEvent), the host declarations they use, and what
# the harness's headers include.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/yxprop
        DESTINATION ${YXPROP_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host
        DESTINATION ${YXPROP_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
# The doubles (harness/doubles/) are our own tests' and are not installed: their library is not.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/harness
        DESTINATION ${YXPROP_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h"
        PATTERN "doubles" EXCLUDE)
file(GLOB YXPROP_PLATFORM_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/*.h)
install(FILES ${YXPROP_PLATFORM_HEADERS} DESTINATION ${YXPROP_INSTALL_INCLUDEDIR}/platform)
install(FILES ${PROJECT_SOURCE_DIR}/hostlib/host_hooks.h
        DESTINATION ${YXPROP_INSTALL_INCLUDEDIR}/hostlib)

# A harness with the XMPP query channel needs the XMPP client library and libidn too.
set(YXPROP_HARNESS_XMPP_LIBS "")
if(YXPROP_HAVE_XMPP)
  set(YXPROP_HARNESS_XMPP_LIBS ";strophe;idn")
endif()
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/YXPropConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/YXPropConfig.cmake
  INSTALL_DESTINATION ${YXPROP_INSTALL_CMAKEDIR}
  PATH_VARS YXPROP_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/cmake/YXPropConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/YXPropConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/YXPropConfigVersion.cmake
        DESTINATION ${YXPROP_INSTALL_CMAKEDIR})
