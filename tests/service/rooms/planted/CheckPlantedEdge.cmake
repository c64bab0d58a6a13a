# Builds the planted units of the room check: the control must link, the unit
# with the hidden edge must fail to link on the catalogue sync's symbol.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target service_rooms_planted_control
  RESULT_VARIABLE control_result OUTPUT_VARIABLE control_output ERROR_VARIABLE control_output)
if(NOT control_result EQUAL 0)
  message(FATAL_ERROR "the control unit did not link:\n${control_output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target service_rooms_planted_edge
  RESULT_VARIABLE edge_result OUTPUT_VARIABLE edge_output ERROR_VARIABLE edge_output)
if(edge_result EQUAL 0)
  message(FATAL_ERROR "the unit with the hidden edge linked")
endif()
# GNU ld says "undefined reference to", mold and lld "undefined symbol:".
if(NOT edge_output MATCHES "undefined (reference to .|symbol: )(Auth_CatalogueSync::SyncCloudApps|_ZN18Auth_CatalogueSync13SyncCloudApps)")
  message(FATAL_ERROR "the unit with the hidden edge failed otherwise:\n${edge_output}")
endif()
message(STATUS "the hidden edge fails the link on Auth_CatalogueSync::SyncCloudApps")
