# The engine core, its cairo painter and the headless backend.
orvo_ui_test(uiengine_layout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout_test.cpp)
orvo_ui_test(uiengine_painter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/painter_test.cpp)
orvo_ui_test(uiengine_window_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp)
orvo_ui_test(uiengine_window_threads_test LABELS threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_threads_test.cpp)
