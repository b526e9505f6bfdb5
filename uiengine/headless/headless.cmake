# The backend without a display: input injected by tests, frames kept in memory.
target_sources(orvo_uiengine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/headless_backend.cpp)
