# The X11 backend: Xlib alone. GLOBAL so that the backend's tests can reach the server too.
pkg_check_modules(ORVO_X11 REQUIRED IMPORTED_TARGET GLOBAL x11)
target_sources(orvo_uiengine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/x11_backend.cpp)
target_link_libraries(orvo_uiengine PRIVATE PkgConfig::ORVO_X11)
