#!/usr/bin/env bash
# Times our two-lens stitch against ffmpeg's v360 filter on one thread, on the
# same raw 3840 x 1920 double-fisheye frames, and prints both and the ratio.
# Usage: bench/stitch/v360_peer.sh [BUILD_DIR]   (default: build; times in ms)
# The peer's per-frame time is the difference between runs of 2N and N frames,
# so its table building and the raw-file reading are left out.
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

# The least of three runs: on a shared machine the quietest run measures the code.
peer_seconds() {
  local start end best=""
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    ffmpeg -v error -filter_threads 1 -threads 1 -f rawvideo -pix_fmt yuv420p -s 3840x1920 \
      -i "$1" -vf "v360=input=dfisheye:output=e:interp=line" -f null -
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
t_half=$(peer_seconds "$work/half.yuv")
t_full=$(peer_seconds "$work/pairs.yuv")
peer_ms=$(echo "($t_full - $t_half) * 1000 / $frames" | bc -l)

ours_ms() {
  PANOVIEW_STITCH_FRAME="$work/one.yuv" "$bench" --benchmark_filter="^StitchPlanar/$1\$" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv \
    2>/dev/null | awk -F, '$1 ~ /_min"$/ { print $3 }'
}
ours0=$(ours_ms 0)
ours270=$(ours_ms 270)
build_ms=$("$bench" --benchmark_filter='^StitcherCreate/0' --benchmark_format=csv 2>/dev/null \
  | awk -F, 'NR == 2 { print $3 }')

printf 'v360 dfisheye->e, 1 thread:   %8.2f ms/frame\n' "$peer_ms"
printf 'ours, rotation 0:             %8.2f ms/frame  (%.2fx)\n' "$ours0" "$(echo "$peer_ms / $ours0" | bc -l)"
printf 'ours, rotation 270:           %8.2f ms/frame  (%.2fx)\n' "$ours270" "$(echo "$peer_ms / $ours270" | bc -l)"
printf 'ours, stitcher creation:      %8.2f ms\n' "$build_ms"
