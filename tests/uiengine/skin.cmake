# The skin package as the build makes it. ui/skin exports the paths of its outputs.
get_property(skin_zip GLOBAL PROPERTY ORVO_SKIN_ZIP)
get_property(skin_icon GLOBAL PROPERTY ORVO_SKIN_ICON)
if(NOT skin_zip OR NOT skin_icon)
  message(WARNING "ui/ is not part of the build (add_subdirectory(ui) before tests/): no skin test")
  return()
endif()
orvo_ui_test(skin_package_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/skin_package_test.cpp)
target_compile_definitions(skin_package_test PRIVATE
  ORVO_SKIN_ZIP="${skin_zip}" ORVO_SKIN_ICON="${skin_icon}")
add_dependencies(skin_package_test orvo_skin)
