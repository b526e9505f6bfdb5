#!/usr/bin/env bash
# The installer's main window from process start to its first painted frame (headless
# backend, skin package linked in, English texts, "start" page), against a minimal cairo and
# Pango program that paints one frame of the same size with the same background picture and
# one line of text, in the same run. Both write their frame with cairo's PNG writer, which
# costs about as much as the rest of either program together. Wall time from start to exit
# (the frame is written right before exit; best run counts) and peak resident size (the
# largest run counts), both from bench_run_measured.
# Usage: bench/ui_first_frame.sh BUILD_DIR   (UI_FIRST_FRAME_BENCH_RUNS, default 10)
set -euo pipefail
build=$(cd "${1:?usage: bench/ui_first_frame.sh BUILD_DIR}" && pwd)
runs=${UI_FIRST_FRAME_BENCH_RUNS:-10}
if ! log=$(cmake --build "$build" --target orvo_bench_ui_first_frame orvo_bench_ui_anchor_cairo bench_run_measured 2>&1); then
  echo "$log" >&2
  exit 1
fi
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

# Alternating runs, so that load from elsewhere on the machine falls on both alike.
our_s="" our_kib=0 anchor_s="" anchor_kib=0
for _ in $(seq "$runs"); do
  read -r s k < <(measure ours "$ours" "$work/ours.png") || exit 1
  [ -n "$s" ] || exit 1
  our_s=$(awk -v a="${our_s:-$s}" -v b="$s" 'BEGIN{print (b<a)?b:a}')
  (( k > our_kib )) && our_kib=$k
  read -r s k < <(measure anchor "$anchor" "$background" "$work/anchor.png") || exit 1
  [ -n "$s" ] || exit 1
  anchor_s=$(awk -v a="${anchor_s:-$s}" -v b="$s" 'BEGIN{print (b<a)?b:a}')
  (( k > anchor_kib )) && anchor_kib=$k
done
for png in ours anchor; do
  [ -s "$work/$png.png" ] || { echo "bench ui_first_frame: $png.png is missing or empty" >&2; exit 1; }
done
# Keeps the last frames for a look, when asked.
if [ -n "${UI_FIRST_FRAME_KEEP:-}" ]; then
  mkdir -p "$UI_FIRST_FRAME_KEEP"
  cp "$work/ours.png" "$work/anchor.png" "$UI_FIRST_FRAME_KEEP/"
fi

awk -v o="$our_s" -v a="$anchor_s" \
  'BEGIN{printf "bench ui_first_frame_time: %.1f ms anchor cairo-minimal %.1f ratio %.2f\n", o*1000, a*1000, a/o}'
awk -v o="$our_kib" -v a="$anchor_kib" \
  'BEGIN{printf "bench ui_first_frame_peak_rss: %.1f MiB anchor cairo-minimal %.1f ratio %.2f\n", o/1024, a/1024, a/o}'
