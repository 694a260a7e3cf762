#!/usr/bin/env bash
# Times our two-lens stitch against ffmpeg's v360 filter on one thread, on the
# same raw 3840 x 1920 double-fisheye frames, and prints both and the ratio;
# likewise the set-up of each: our stitcher's creation (maps and plan) and
# v360's table building.
# Usage: bench/stitch/v360_peer.sh [BUILD_DIR]   (default: build; times in ms)
# The peer's per-frame time is the difference between runs of 2N and N frames,
# so its table building and the raw-file reading are left out; its set-up is
# a one-frame run less the same run through the null filter and one frame.
#   CORE=n   the processor both run on (default: the last one; the first
#            takes more of the system's own work)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bench=$build/bin/bench-stitch
frames=${FRAMES:-20}
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -f lavfi -i "testsrc2=s=3840x1920:r=30" -frames:v $((2 * frames)) \
  -vf "v360=e:dfisheye:w=3840:h=1920" -pix_fmt yuv420p -f rawvideo "$work/pairs.yuv"
head -c $((3840 * 1920 * 3 / 2 * frames)) "$work/pairs.yuv" > "$work/half.yuv"
head -c $((3840 * 1920 * 3 / 2)) "$work/pairs.yuv" > "$work/one.yuv"

core=${CORE:-$(($(nproc) - 1))}

# One timed run of the peer over a raw file, through a filter (v360 by default).
peer_run() {
  local start end
  start=$(date +%s.%N)
  taskset -c "$core" ffmpeg -v error -filter_threads 1 -threads 1 -f rawvideo -pix_fmt yuv420p -s 3840x1920 \
    -i "$1" -vf "${2:-v360=input=dfisheye:output=e:interp=line}" -f null -
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
least() { printf '%s\n' "$@" | sort -g | head -n 1; }
# The two runs of each difference take turns, three rounds, and the least of
# each counts: a slow phase of a shared machine then falls on both alike
# rather than on one of them only.
half=() full=() one=() null=()
for _ in 1 2 3; do
  half+=("$(peer_run "$work/half.yuv")")
  full+=("$(peer_run "$work/pairs.yuv")")
  one+=("$(peer_run "$work/one.yuv")")
  null+=("$(peer_run "$work/one.yuv" null)")
done
peer_ms=$(echo "($(least "${full[@]}") - $(least "${half[@]}")) * 1000 / $frames" | bc -l)
peer_setup_ms=$(echo "($(least "${one[@]}") - $(least "${null[@]}")) * 1000 - $peer_ms" | bc -l)

ours_ms() {
  PANOVIEW_STITCH_FRAME="$work/one.yuv" taskset -c "$core" "$bench" \
    --benchmark_filter="^StitchPlanar/$1\$" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv \
    2>/dev/null | awk -F, '$1 ~ /_min"$/ { print $3 }'
}
ours0=$(ours_ms 0)
ours270=$(ours_ms 270)
# Creation on one thread, as the wall time of the quietest of five.
create_ms() {
  taskset -c "$core" "$bench" --benchmark_filter="^StitcherCreate/$1/1/" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv \
    2>/dev/null | awk -F, '$1 ~ /_min"$/ { print $3 }'
}
build0=$(create_ms 0)
build270=$(create_ms 270)

ratio() { echo "$1 / $2" | bc -l; }
printf 'v360 dfisheye->e, 1 thread:   %8.2f ms/frame\n' "$peer_ms"
printf 'ours, rotation 0:             %8.2f ms/frame  (%.2fx)\n' "$ours0" "$(ratio "$peer_ms" "$ours0")"
printf 'ours, rotation 270:           %8.2f ms/frame  (%.2fx)\n' "$ours270" "$(ratio "$peer_ms" "$ours270")"
printf 'v360 set-up (tables), 1 thread: %6.2f ms\n' "$peer_setup_ms"
printf 'ours, creation, rotation 0:   %8.2f ms        (%.2fx)\n' "$build0" "$(ratio "$peer_setup_ms" "$build0")"
printf 'ours, creation, rotation 270: %8.2f ms        (%.2fx)\n' "$build270" "$(ratio "$peer_setup_ms" "$build270")"
