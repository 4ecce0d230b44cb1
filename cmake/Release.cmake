# Releases: the shared library's version names, and the packages `make
# package` writes with CPack (scripts/package.sh).

# The shared library's name carries CORVANE_ABI_SERIES (cmake/HeaderVersion.cmake):
# libcorvane.so.MAJOR, or libcorvane.so.0.MINOR while the major is 0, is the
# soname programs record (the file is libcorvane.so.X.Y.Z); on Windows the
# DLL is libcorvane-SERIES.dll and the import library libcorvane.dll.a
# records that name. A program linked against one series never loads a
# library of another.
# `base` is the library's name without the series (corvane, corvane-checked).
function(corvane_shared_names target base)
  if(WIN32)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_NAME ${base}-${CORVANE_ABI_SERIES})
  else()
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${CORVANE_ABI_SERIES})
  endif()
endfunction()
if(BUILD_SHARED_LIBS)
  corvane_shared_names(corvane corvane)
  corvane_shared_names(corvane_checked corvane-checked)
endif()

# The Debian package carries the static and the shared library. With
# CORVANE_PACKAGE_SHARED the shared one is built beside the static one, from
# the same sources, and exported as corvane::corvane_shared. Both package
# files then pick the static library by default, corvane::corvane and
# corvane.pc, and offer the shared one, corvane::corvane_shared and
# corvane-shared.pc.
option(CORVANE_PACKAGE_SHARED "Also build libcorvane.so beside the static library" OFF)
if(CORVANE_PACKAGE_SHARED AND NOT BUILD_SHARED_LIBS AND NOT WIN32)
  get_target_property(corvane_package_sources corvane SOURCES)
  add_library(corvane_shared SHARED ${corvane_package_sources})
  corvane_library_options(corvane_shared)
  target_compile_definitions(corvane_shared PRIVATE CORVANE_BUILDING_SHARED INTERFACE CORVANE_SHARED)
  set_target_properties(corvane_shared PROPERTIES OUTPUT_NAME corvane)
  corvane_shared_names(corvane_shared corvane)
  # The checked library likewise, exported as corvane::checked_shared.
  add_library(corvane_checked_shared SHARED ${corvane_package_sources})
  corvane_checked_options(corvane_checked_shared)
  target_compile_definitions(corvane_checked_shared PRIVATE CORVANE_BUILDING_SHARED INTERFACE CORVANE_SHARED)
  set_target_properties(corvane_checked_shared PROPERTIES EXPORT_NAME checked_shared)
  corvane_shared_names(corvane_checked_shared corvane-checked)
  install(TARGETS corvane_shared corvane_checked_shared EXPORT corvaneTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(CORVANE_PC_LIBS "\${libdir}/libcorvane.a")
  configure_file(cmake/corvane.pc.in ${PROJECT_BINARY_DIR}/corvane.pc @ONLY)
  set(CORVANE_PC_CHECKED_LIBS "\${libdir}/libcorvane-checked.a")
  configure_file(cmake/corvane-checked.pc.in ${PROJECT_BINARY_DIR}/corvane-checked.pc @ONLY)
  set(CORVANE_PC_LIBS "-L\${libdir} -lcorvane")
  set(CORVANE_PC_CFLAGS " -DCORVANE_SHARED")
  configure_file(cmake/corvane.pc.in ${PROJECT_BINARY_DIR}/corvane-shared.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/corvane-shared.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The Windows zip carries the demo too; both packages carry the notes and
# the guide for compiler writers.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  install(TARGETS hello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES README.md CHANGELOG.md docs/EMITTING.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "The run-time library that compiled Corvane programs link with: header, static and shared library and their checked builds, pkg-config and CMake files, corvane-filt and the guide for compiler writers.")
set(CPACK_PACKAGE_CONTACT "Corvane developers")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "corvane-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
  # The library and corvane-filt need the C library only.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()
include(CPack)
