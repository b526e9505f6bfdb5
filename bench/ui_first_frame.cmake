# bench/ui_first_frame.sh: the installer's main window up to its first frame, against a
# minimal cairo and Pango program painting a frame of the same size. The measuring runner
# (bench_run_measured) comes from download.cmake.
get_property(ui_bench_skin_zip GLOBAL PROPERTY ORVO_SKIN_ZIP)
if(ui_bench_skin_zip)
  add_executable(orvo_bench_ui_first_frame ${CMAKE_CURRENT_LIST_DIR}/ui_first_frame.cpp)
  target_link_libraries(orvo_bench_ui_first_frame PRIVATE orvo_ui)
  orvo_add_resource(orvo_bench_ui_first_frame ZIPRES 133 ${ui_bench_skin_zip})
  add_dependencies(orvo_bench_ui_first_frame orvo_skin)

  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ORVO_BENCH_PANGOCAIRO REQUIRED IMPORTED_TARGET cairo pangocairo)
  add_executable(orvo_bench_ui_anchor_cairo ${CMAKE_CURRENT_LIST_DIR}/ui_anchor_cairo.cpp)
  target_link_libraries(orvo_bench_ui_anchor_cairo PRIVATE PkgConfig::ORVO_BENCH_PANGOCAIRO)
endif()
