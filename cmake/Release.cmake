# Releases: the shared library's version names, and the packages `make
# package` writes with CPack (scripts/package.sh).

# libcorvane.so.MAJOR is the name programs record: a minor release adds calls
# and keeps it, a major release changes it.
if(BUILD_SHARED_LIBS AND NOT WIN32)
  set_target_properties(corvane PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
