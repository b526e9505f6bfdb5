# The graphics stack on Linux: cairo image surfaces and Pango text.
pkg_check_modules(ORVO_CAIRO REQUIRED IMPORTED_TARGET cairo pangocairo fontconfig)
target_sources(orvo_uiengine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cairo_graphics.cpp)
target_link_libraries(orvo_uiengine PRIVATE PkgConfig::ORVO_CAIRO)
