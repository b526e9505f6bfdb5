#!/usr/bin/env bash
# The installer's main window from process start to its first painted frame (headless
# backend, skin package linked in, English texts, "start" page), against a minimal cairo and
# Pango program that paints one frame of the same size with the same background picture and
# one line of text, in the same run. Both write their frame with cairo's PNG writer, which
# costs about as much as the rest of either program together. Wall time from start to exit
# (the frame is written right before exit) and peak resident size, both from
# bench_run_measured, in pairs (bench/lib.bash).
# Usage: bench/ui_first_frame.sh BUILD_DIR   (UI_FIRST_FRAME_KEEP=DIR keeps the last frames)
set -euo pipefail
source "$(dirname "$0")/lib.bash"
build=$(cd "${1:?usage: bench/ui_first_frame.sh BUILD_DIR}" && pwd)
bench_build "$build" orvo_bench_ui_first_frame orvo_bench_ui_anchor_cairo bench_run_measured
ours="$build/bench/orvo_bench_ui_first_frame"
anchor="$build/bench/orvo_bench_ui_anchor_cairo"
runner="$build/bench/bench_run_measured"
# The packed copy of the picture the window's layout draws behind everything.
background="$build/ui/skin/stage/img/bkg/default/bkg1.png"
[ -s "$background" ] || { echo "bench ui_first_frame: no $background" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-bench-ui.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ORVO_PREFIX="$work/prefix"

# measure NAME COMMAND... -> "seconds kib"; fails when the command fails or writes no PNG.
measure() {
  local name=$1 png=$work/$1.png
  shift
  rm -f "$png"
  if ! "$runner" "$@" > "$work/$name.out" 2> "$work/$name.err"; then
    echo "bench ui_first_frame: $name failed:" >&2
    cat "$work/$name.err" >&2
    return 1
  fi
  if [ ! -s "$png" ]; then
    echo "bench ui_first_frame: $name wrote no PNG" >&2
    return 1
  fi
  grep '^measured ' "$work/$name.err" | awk '{print $2, $4}'
}

one_pair() {
  local s k anchor_s anchor_k
  read -r s k < <(measure ours "$ours" "$work/ours.png") || exit 1
  [ -n "$s" ] || exit 1
  read -r anchor_s anchor_k < <(measure anchor "$anchor" "$background" "$work/anchor.png") || exit 1
  [ -n "$anchor_s" ] || exit 1
  bench_sample ui_first_frame_time "$(awk -v s="$s" 'BEGIN { print s * 1000 }')" \
    "$(awk -v s="$anchor_s" 'BEGIN { print s * 1000 }')"
  bench_sample ui_first_frame_peak_rss "$(awk -v k="$k" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$anchor_k" 'BEGIN { print k / 1024 }')"
}
bench_pairs one_pair
for png in ours anchor; do
  [ -s "$work/$png.png" ] || { echo "bench ui_first_frame: $png.png is missing or empty" >&2; exit 1; }
done
# Keeps the last frames for a look, when asked.
if [ -n "${UI_FIRST_FRAME_KEEP:-}" ]; then
  mkdir -p "$UI_FIRST_FRAME_KEEP"
  cp "$work/ours.png" "$work/anchor.png" "$UI_FIRST_FRAME_KEEP/"
fi

bench_report ui_first_frame_time ms cairo-minimal 1
bench_report ui_first_frame_peak_rss MiB cairo-minimal 1
