# The skin package: the archive, the text table and the layout value syntax.
target_sources(orvo_uiengine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/zip_archive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/geometry.cpp)
