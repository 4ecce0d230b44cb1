# Releases: the shared library's version names, and the packages `make
# package` writes with CPack (scripts/package.sh).

# libcorvane.so.MAJOR is the name programs record: a minor release adds calls
# and keeps it, a major release changes it.
if(BUILD_SHARED_LIBS AND NOT WIN32)
  set_target_properties(corvane corvane_checked PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# The Debian package carries the static and the shared library. With
# CORVANE_PACKAGE_SHARED the shared one is built beside the static one, from
# the same sources, and exported as corvane::corvane_shared.
option(CORVANE_PACKAGE_SHARED "Also build libcorvane.so beside the static library" OFF)
if(CORVANE_PACKAGE_SHARED AND NOT BUILD_SHARED_LIBS AND NOT WIN32)
  get_target_property(corvane_package_sources corvane SOURCES)
  add_library(corvane_shared SHARED ${corvane_package_sources})
  corvane_library_options(corvane_shared)
  target_compile_definitions(corvane_shared PRIVATE CORVANE_BUILDING_SHARED INTERFACE CORVANE_SHARED)
  set_target_properties(corvane_shared PROPERTIES OUTPUT_NAME corvane VERSION ${PROJECT_VERSION}
                                                  SOVERSION ${PROJECT_VERSION_MAJOR})
  # The checked library likewise, exported as corvane::checked_shared.
  add_library(corvane_checked_shared SHARED ${corvane_package_sources})
  corvane_checked_options(corvane_checked_shared)
  target_compile_definitions(corvane_checked_shared PRIVATE CORVANE_BUILDING_SHARED INTERFACE CORVANE_SHARED)
  set_target_properties(corvane_checked_shared PROPERTIES EXPORT_NAME checked_shared VERSION ${PROJECT_VERSION}
                                                          SOVERSION ${PROJECT_VERSION_MAJOR})
  install(TARGETS corvane_shared corvane_checked_shared EXPORT corvaneTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The Windows zip carries the demo too; both packages carry the notes.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  install(TARGETS hello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "The run-time library that compiled Corvane programs link with: header, static and shared library and their checked builds, pkg-config and CMake files, and corvane-filt.")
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
