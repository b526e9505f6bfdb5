orvo_ui_test(uiengine_package_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/zip_archive_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geometry_test.cpp)
