# Lists MAILBOX with the C program over the host library and with the tool (JSON Lines, and the
# count), and fails unless both say the same.
# Usage: cmake -DLIST=capi_list -DTOOL=mboxfilter -DMAILBOX=file -DWORK=dir -P compare_list.cmake
foreach(mode json count)
  if(mode STREQUAL "json")
    set(list_args ${MAILBOX})
    set(tool_args list --format json ${MAILBOX})
  else()
    set(list_args -c ${MAILBOX})
    set(tool_args count ${MAILBOX})
  endif()
  execute_process(COMMAND ${LIST} ${list_args} OUTPUT_VARIABLE from_list ERROR_VARIABLE list_err
                  RESULT_VARIABLE list_rc)
  execute_process(COMMAND ${TOOL} ${tool_args} OUTPUT_VARIABLE from_tool ERROR_VARIABLE tool_err
                  RESULT_VARIABLE tool_rc)
  if(NOT list_rc EQUAL 0 OR NOT tool_rc EQUAL 0)
    message(FATAL_ERROR "${mode}: capi_list rc ${list_rc} (${list_err}), tool rc ${tool_rc} (${tool_err})")
  endif()
  if(from_list STREQUAL "")
    message(FATAL_ERROR "${mode}: capi_list printed nothing")
  endif()
  if(NOT from_list STREQUAL from_tool)
    file(WRITE ${WORK}/capi_list.${mode} "${from_list}")
    file(WRITE ${WORK}/tool.${mode} "${from_tool}")
    message(FATAL_ERROR "${mode}: the outputs differ: see ${WORK}/capi_list.${mode} and ${WORK}/tool.${mode}")
  endif()
endforeach()
