# The overload-set probes of tests/engine/api_probes.cpp as tests: one compiler run per case, with the include
# folders and definitions the library itself builds with, so the verdicts speak for the headers this build
# uses. A rejected case must fail with its expected message, not with any error.
function(iq_add_api_probes flags_target)
  # The expected messages are GCC's wording.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(probe_source ${PROJECT_SOURCE_DIR}/tests/engine/api_probes.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${probe_source})
  file(STRINGS ${probe_source} probe_lines REGEX "^#ifdef PROBE_")
  set(includes "$<TARGET_PROPERTY:${flags_target},INCLUDE_DIRECTORIES>")
  set(definitions "$<TARGET_PROPERTY:${flags_target},COMPILE_DEFINITIONS>")
  foreach(line IN LISTS probe_lines)
    if(NOT line MATCHES "^#ifdef PROBE_([a-z0-9_]+) +// (compiles|rejects)(: (.+))?$")
      message(FATAL_ERROR "api_probes.cpp: cannot read the case line '${line}'")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(verdict ${CMAKE_MATCH_2})
    set(message ${CMAKE_MATCH_4})
    add_test(NAME api_probe.${name}
      COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only
        "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
        "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
        -DPROBE_${name} ${probe_source}
      COMMAND_EXPAND_LISTS)
    if(verdict STREQUAL "rejects")
      if(NOT message)
        message(FATAL_ERROR "api_probes.cpp: the rejected case '${name}' names no expected message")
      endif()
      set_tests_properties(api_probe.${name} PROPERTIES PASS_REGULAR_EXPRESSION "error: [^\n]*${message}")
    endif()
  endforeach()
endfunction()
