# The X11 backend against Xvfb, driven by xdotool.
orvo_ui_test(uiengine_x11_backend_tests LABELS x11 SOURCES x11_backend_test.cpp)
target_link_libraries(uiengine_x11_backend_tests PRIVATE PkgConfig::ORVO_X11 ZLIB::ZLIB)

# The engine's window on the X11 backend: a real window under Xvfb, driven by xdotool and
# screenshot by ImageMagick's import.
orvo_ui_test(uiengine_x11_window_tests LABELS x11 SOURCES x11_window_test.cpp)
target_link_libraries(uiengine_x11_window_tests PRIVATE ZLIB::ZLIB)
