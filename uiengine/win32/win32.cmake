# The Windows side of the engine: GDI+ painting and the Win32 window backend.
target_sources(orvo_uiengine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/gdiplus_graphics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32_backend.cpp)
target_link_libraries(orvo_uiengine PRIVATE orvo_delay::gdiplus gdi32 user32 shlwapi ole32)
