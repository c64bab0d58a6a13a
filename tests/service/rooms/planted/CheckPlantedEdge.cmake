# Builds the planted units of the room check (CMakeLists.txt beside this
# folder): every control must link; every planted edge must fail to link,
# and on the symbol of the call it plants. CONTROLS: the controls' targets;
# EDGES: "target=symbol" entries; both separated by commas.
string(REPLACE "," ";" controls "${CONTROLS}")
string(REPLACE "," ";" edges "${EDGES}")

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} -j3 --target ${controls}
  RESULT_VARIABLE control_result OUTPUT_VARIABLE control_output ERROR_VARIABLE control_output)
if(NOT control_result EQUAL 0)
  message(FATAL_ERROR "a control unit did not link:\n${control_output}")
endif()

set(edge_targets "")
foreach(edge ${edges})
  string(REGEX REPLACE "=.*$" "" target "${edge}")
  list(APPEND edge_targets ${target})
endforeach()
# -k 0: ninja goes on after each failed link, so one run tries every edge.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} -j3 --target ${edge_targets} -- -k 0
  RESULT_VARIABLE edge_result OUTPUT_VARIABLE edge_output ERROR_VARIABLE edge_output)
if(edge_result EQUAL 0)
  message(FATAL_ERROR "every unit with a hidden edge linked")
endif()

# The output of each failed step starts at its "FAILED: " line and ends at
# the next one.
set(problems "")
foreach(edge ${edges})
  string(REGEX REPLACE "=.*$" "" target "${edge}")
  string(REGEX REPLACE "^[^=]*=" "" symbol "${edge}")
  string(REGEX MATCH "FAILED: [^\n]*/${target}[ \n]" line "${edge_output}")
  if(line STREQUAL "")
    string(APPEND problems "${target} linked (or did not fail on its link)\n")
    continue()
  endif()
  string(FIND "${edge_output}" "${line}" start)
  string(LENGTH "${line}" skip)
  math(EXPR after "${start} + ${skip}")
  string(SUBSTRING "${edge_output}" ${after} -1 rest)
  string(FIND "${rest}" "FAILED: " next)
  string(SUBSTRING "${rest}" 0 ${next} step)
  # GNU ld says "undefined reference to", mold and lld "undefined symbol:".
  string(REPLACE "::" ".*" pattern "${symbol}")
  if(NOT step MATCHES "undefined (reference to .|symbol: )${pattern}")
    string(APPEND problems "${target} failed otherwise:\n${step}\n")
  endif()
endforeach()
if(NOT problems STREQUAL "")
  message(FATAL_ERROR "${problems}")
endif()
list(LENGTH edges count)
message(STATUS "each of the ${count} hidden edges fails the link on its room's symbol")
