#!/bin/sh
# One-lens remap against ffmpeg's v360 filter (fisheye in, equirectangular
# out, one filter thread) on the same raw 1920 x 1080 I420 frames, output
# 1920 x 960 raw frames written to /dev/null by both. Prints the time per
# frame of both and the ratios.
# Usage: bench/single/remap_vs_ffmpeg.sh [BUILD_DIR] [FRAMES]
set -eu
build=${1:-build}
frames=${2:-60}
bin="$build/bin/single_remap_frames"
[ -x "$bin" ] || { echo "build $bin first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -f lavfi -i testsrc2=s=1920x1080:r=30 -frames:v "$frames" -pix_fmt yuv420p \
  -f rawvideo -y "$work/in.yuv"

now_ms() { date +%s%N | cut -c1-13; }

# Ours: the driver reads, remaps and writes every frame.
t0=$(now_ms)
ours=$("$bin" "$work/in.yuv" /dev/null 1920 1080 1920 0)
t1=$(now_ms)
ours_wall=$((t1 - t0))

# The peer: same frames, same output size, one filter thread.
t0=$(now_ms)
ffmpeg -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i "$work/in.yuv" \
  -vf "v360=input=fisheye:output=e:ih_fov=190:iv_fov=190:w=1920:h=960" \
  -f rawvideo -pix_fmt yuv420p -y /dev/null
t1=$(now_ms)
peer_wall=$((t1 - t0))

# The raw copy alone, to show what reading and writing frames costs ffmpeg.
t0=$(now_ms)
ffmpeg -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i "$work/in.yuv" \
  -vf "scale=1920:960:flags=neighbor" -f rawvideo -pix_fmt yuv420p -y /dev/null
t1=$(now_ms)
copy_wall=$((t1 - t0))

echo "frames: $frames (1920x1080 fisheye -> 1920x960 equirectangular)"
echo "ours:   $ours (whole run ${ours_wall} ms)"
awk -v f="$frames" -v o="$ours_wall" -v p="$peer_wall" -v c="$copy_wall" 'BEGIN {
  printf "ffmpeg v360 (1 thread): whole run %d ms, %.2f ms per frame\n", p, p / f
  printf "ffmpeg raw pass (read, scale, write): %d ms\n", c
  printf "whole-run ratio ffmpeg / ours: %.1fx\n", p / o
}'
per_frame=$(echo "$ours" | sed -n 's/.*remap_ms_per_frame=\([0-9.]*\).*/\1/p')
awk -v f="$frames" -v p="$peer_wall" -v c="$copy_wall" -v r="$per_frame" 'BEGIN {
  filt = (p - c) / f
  printf "ffmpeg v360 filter alone (run less raw pass): ~%.2f ms per frame; remap alone: %.3f ms; ratio %.1fx\n", filt, r, filt / r
}'
