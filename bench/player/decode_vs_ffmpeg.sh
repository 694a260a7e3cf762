#!/bin/sh
# The player's picture path (demux, decode, BGRA conversion) against ffmpeg
# decoding the same H.264 clip to BGRA raw frames written to /dev/null, both
# with the decoder's own threads. Prints frames per second of both and the
# ratio, for a 1920 x 960 and a 3840 x 1920 clip.
# Usage: bench/player/decode_vs_ffmpeg.sh [BUILD_DIR] [SECONDS]
set -eu
build=${1:-build}
seconds=${2:-4}
bin="$build/bin/player_bench"
[ -x "$bin" ] || { echo "build $bin first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=$((seconds * 30))

now_ms() { date +%s%N | cut -c1-13; }

for size in 1920x960 3840x1920; do
  clip="$work/clip_$size.mp4"
  ffmpeg -v error -f lavfi -i "testsrc2=s=$size:r=30:d=$seconds" -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p -g 30 -y "$clip"

  ours=$(PANOVIEW_BENCH_CLIP="$clip" PANOVIEW_BENCH_FRAMES=$frames "$bin" --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_PicturePath/ { print $7 }' | tail -n 1)

  t0=$(now_ms)
  for i in 1 2 3; do
    ffmpeg -v error -i "$clip" -f rawvideo -pix_fmt bgra -y /dev/null
  done
  t1=$(now_ms)
  peer=$(awk -v f="$frames" -v ms=$((t1 - t0)) 'BEGIN { printf "%.1f", 3 * f * 1000 / ms }')

  awk -v s="$size" -v o="$ours" -v p="$peer" 'BEGIN {
    printf "%s: ours %.1f frames/s, ffmpeg %.1f frames/s, ratio ours/ffmpeg %.2f\n", s, o, p, o / p
  }'
done
