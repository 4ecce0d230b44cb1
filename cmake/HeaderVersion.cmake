# The version is written once, in include/corvane.h; this reads it from there
# into CORVANE_HEADER_VERSION (major.minor.patch) before project() uses it,
# and derives CORVANE_ABI_SERIES: the versions whose programs one library
# serves, which names the shared library. It is the major, or 0.MINOR while
# the major is 0 (a 0.x minor may change a call, as a major does).
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../include/corvane.h" corvane_version_lines
     REGEX "^#define CORVANE_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+$")
set(CORVANE_HEADER_VERSION "")
foreach(part MAJOR MINOR PATCH)
  set(value "")
  foreach(line ${corvane_version_lines})
    if(line MATCHES "^#define CORVANE_VERSION_${part} +([0-9]+)$")
      set(value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(value STREQUAL "")
    message(FATAL_ERROR "include/corvane.h defines no CORVANE_VERSION_${part}")
  endif()
  list(APPEND CORVANE_HEADER_VERSION ${value})
endforeach()
list(GET CORVANE_HEADER_VERSION 0 corvane_major)
list(GET CORVANE_HEADER_VERSION 1 corvane_minor)
if(corvane_major EQUAL 0)
  set(CORVANE_ABI_SERIES "0.${corvane_minor}")
else()
  set(CORVANE_ABI_SERIES "${corvane_major}")
endif()
list(JOIN CORVANE_HEADER_VERSION "." CORVANE_HEADER_VERSION)
