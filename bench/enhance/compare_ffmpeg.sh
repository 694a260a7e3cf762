#!/usr/bin/env bash
# Times the low-light enhancer (delight-run) and ffmpeg's denoise-and-gamma
# chain on the same raw frames, both on one thread, and prints frame rates and
# their ratio. Usage: compare_ffmpeg.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build}
frames=${2:-40}
run=$(realpath "$build/bin/delight-run")
work=$(mktemp -d)
chmod 700 "$work"
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

for size in 3840x1920 1920x960; do
  clip="$work/clip-$size.yuv"
  ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
    -vf "eq=brightness=-0.25,noise=c0s=10:c0f=t" -pix_fmt yuv420p -f rawvideo "$clip"
  cat "$clip" > /dev/null  # both runs read from the page cache

  start=$(now)
  ffmpeg -v error -filter_threads 1 -threads 1 -f rawvideo -pix_fmt yuv420p -s "$size" -i "$clip" \
    -vf hqdn3d,eq=gamma=1.3 -f null -
  peer=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')

  start=$(now)
  "$run" "$clip" /dev/null --size "$size"
  ours=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')

  awk -v s="$size" -v n="$frames" -v p="$peer" -v o="$ours" 'BEGIN {
    printf "%-10s ffmpeg hqdn3d,eq: %6.1f fps   delight-run: %6.1f fps   ratio %.2f\n", s, n / p, n / o, p / o }'
done
