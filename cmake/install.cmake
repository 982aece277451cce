# What `cmake --install` puts in place for the developers of the client's other modules: the
# module we ship, the host libraries, yxprop-host and its harness, the headers they compile
# against, and a package configuration, so that their project finds it all with
# find_package(YXProp).
#
# The module is the shipped one (no test seam). The host libraries, the harness and yxprop-host
# are test tools and use the platform layer with its seams (yx_platform_seams), which is installed
# for them; on Linux the module's own platform library (libyx_platform.so) is installed beside it.
#
# Layout under the prefix:
#   Linux:   bin/yxprop-host
#            <libdir>/libyxprop.so libyx_platform.so libyx_hostlib.so libyx_platform_seams.so
#            <libdir>/libyx_harness.a
#   Windows: bin/yxprop.dll yxprop.dll.debug libyx_hostlib.dll yxprop-host.exe
#            <libdir>/libyxprop.dll.a libyx_hostlib.dll.a libyx_platform_seams.a libyx_harness.a
#   include/yxprop/{yxprop,host,platform,harness,hostlib}/*.h   (include root: include/yxprop)
#   <libdir>/cmake/YXProp/YXPropConfig.cmake, YXPropConfigVersion.cmake
include(CMakePackageConfigHelpers)

set(YXPROP_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/yxprop)
set(YXPROP_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/YXProp)

install(TARGETS yxprop yx_hostlib
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS yx_platform_seams yx_harness
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS yxprop-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  install(FILES $<TARGET_FILE:yxprop>.debug DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  install(TARGETS yx_platform_shipped LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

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

# The files the package names, relative to the prefix, as this build's system calls them.
set(libdir ${CMAKE_INSTALL_LIBDIR})
set(bindir ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  set(YXPROP_CONFIG_MODULE "${bindir}/yxprop${CMAKE_SHARED_LIBRARY_SUFFIX}")
  set(YXPROP_CONFIG_MODULE_IMPLIB "${libdir}/${CMAKE_IMPORT_LIBRARY_PREFIX}yxprop${CMAKE_IMPORT_LIBRARY_SUFFIX}")
  set(YXPROP_CONFIG_HOSTLIB "${bindir}/${CMAKE_SHARED_LIBRARY_PREFIX}yx_hostlib${CMAKE_SHARED_LIBRARY_SUFFIX}")
  set(YXPROP_CONFIG_HOSTLIB_IMPLIB "${libdir}/${CMAKE_IMPORT_LIBRARY_PREFIX}yx_hostlib${CMAKE_IMPORT_LIBRARY_SUFFIX}")
  set(YXPROP_CONFIG_PLATFORM_TYPE STATIC)
  set(YXPROP_CONFIG_PLATFORM "${libdir}/${CMAKE_STATIC_LIBRARY_PREFIX}yx_platform_seams${CMAKE_STATIC_LIBRARY_SUFFIX}")
  # A program that links it owns the process-wide block (platform/win32/process_state_owner.cpp).
  set(YXPROP_CONFIG_PLATFORM_LINKS "bcrypt")
  set(YXPROP_CONFIG_PLATFORM_OPTIONS "${YX_PLATFORM_OWNER_OPTION}")
  set(YXPROP_CONFIG_PLATFORM_SONAME "")
  set(YXPROP_CONFIG_HOSTLIB_SONAME "")
else()
  set(YXPROP_CONFIG_MODULE "${libdir}/libyxprop.so")
  set(YXPROP_CONFIG_MODULE_IMPLIB "")
  set(YXPROP_CONFIG_HOSTLIB "${libdir}/libyx_hostlib.so")
  set(YXPROP_CONFIG_HOSTLIB_IMPLIB "")
  set(YXPROP_CONFIG_PLATFORM_TYPE SHARED)
  set(YXPROP_CONFIG_PLATFORM "${libdir}/libyx_platform_seams.so")
  set(YXPROP_CONFIG_PLATFORM_LINKS "")
  set(YXPROP_CONFIG_PLATFORM_OPTIONS "")
  set(YXPROP_CONFIG_PLATFORM_SONAME "libyx_platform_seams.so")
  set(YXPROP_CONFIG_HOSTLIB_SONAME "libyx_hostlib.so")
endif()
set(YXPROP_CONFIG_HOST_PROGRAM "${bindir}/yxprop-host${CMAKE_EXECUTABLE_SUFFIX}")

# A harness with the XMPP query channel needs the XMPP client library and libidn too.
set(YXPROP_HARNESS_XMPP_LIBS "")
if(YXPROP_HAVE_XMPP)
  set(YXPROP_HARNESS_XMPP_LIBS ";strophe;idn")
endif()
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/YXPropConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/YXPropConfig.cmake
  INSTALL_DESTINATION ${YXPROP_INSTALL_CMAKEDIR}
  PATH_VARS YXPROP_INSTALL_INCLUDEDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/cmake/YXPropConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/YXPropConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/YXPropConfigVersion.cmake
        DESTINATION ${YXPROP_INSTALL_CMAKEDIR})
