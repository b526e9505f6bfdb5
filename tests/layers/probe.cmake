# cmake -DSOURCE=<checkout> -DBUILD=<scratch folder> -P probe.cmake
#
# Builds the log layer's link check of a scratch tree of the checkout, once with each source
# of this folder added to the log layer's library: a source that uses only what the layer may
# use builds; an upward #include, in any spelling, fails to compile, and an upward call fails
# to link.
cmake_minimum_required(VERSION 3.25)
set(cases
  "allowed.cpp|builds|"
  "upward_quoted.cpp|fails|component/manifest.h: No such file"
  "upward_angle.cpp|fails|component/manifest.h: No such file"
  "upward_through_platform.cpp|fails|platform/../component/manifest.h: No such file"
  "upward_through_own.cpp|fails|log/../ui/main_wnd.h: No such file"
  "upward_link.cpp|fails|undefined reference to `ToUnsigned64")
set(wrong 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 probe)
  list(GET fields 1 expected)
  list(GET fields 2 why)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
                          -DORVO_LAYER_PROBE=${probe}
                  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "the scratch tree does not configure:\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target orvo_layer_link_log
                  RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(built EQUAL 0)
    set(outcome builds)
  else()
    set(outcome fails)
  endif()
  if(NOT outcome STREQUAL expected)
    message(SEND_ERROR "${probe}: ${outcome}, should ${expected}:\n${out}")
    math(EXPR wrong "${wrong} + 1")
  elseif(why AND NOT out MATCHES "${why}")
    message(SEND_ERROR "${probe}: fails, but not for want of \"${why}\":\n${out}")
    math(EXPR wrong "${wrong} + 1")
  else()
    message(STATUS "${probe}: ${outcome}")
  endif()
endforeach()
if(wrong GREATER 0)
  message(FATAL_ERROR "${wrong} probe(s) went the wrong way")
endif()
