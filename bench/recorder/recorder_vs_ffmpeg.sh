#!/usr/bin/env bash
# The recorder's cost per 1920 x 1080 picture (RGBA to I420, then H.264 with
# the recorder's x264 settings) beside ffmpeg doing the same two steps with
# swscale and libx264 at the same settings, both on two cores (taskset -c
# 0,1), on the same 60 raw RGBA frames of testsrc2.
# Usage: bench/recorder/recorder_vs_ffmpeg.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bench=$build/bin/recorder_bench
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=60
ffmpeg -v error -f lavfi -i testsrc2=s=1920x1080:r=15 -frames:v "$frames" -pix_fmt rgba -f rawvideo "$work/frames.rgba"

RECORDER_BENCH_RGBA=$work/frames.rgba taskset -c 0,1 "$bench" --benchmark_format=console 2>/dev/null | tee "$work/ours.txt"
ours=$(awk '/^BM_ConvertAndEncode/ {print $2}' "$work/ours.txt")

# The same settings as the recorder's encoder: no B-frames, one reference,
# no lookahead, CAVLC, no 8x8 transform, no weighted prediction, diamond
# search of range 8 without subpixel refinement, no AQ, trellis or mb-tree.
params="bframes=0:ref=1:rc-lookahead=0:cabac=0:8x8dct=0:weightp=0:me=dia:subme=0:merange=8:aq-mode=0"
params="$params:trellis=0:mbtree=0:no-dct-decimate=1:partitions=i4x4,i8x8:keyint=30:cqm=flat"
best=""
for round in 1 2 3; do
  start=$(date +%s.%N)
  taskset -c 0,1 ffmpeg -v error -f rawvideo -pix_fmt rgba -s 1920x1080 -r 15 -i "$work/frames.rgba" \
    -vf scale=1920:1080:flags=bilinear,format=yuv420p -c:v libx264 -b:v 10485k -x264-params "$params" \
    -f null - 
  end=$(date +%s.%N)
  t=$(echo "($end - $start) * 1000 / $frames" | bc -l)
  if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
done
printf 'per 1920x1080 picture on two cores: recorder %.2f ms, ffmpeg+libx264 %.2f ms, ratio %.2f\n' \
  "$ours" "$best" "$(echo "$ours / $best" | bc -l)"
