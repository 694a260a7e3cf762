#!/usr/bin/env bash
# Makes the benchmark's movie: 120 seconds of 1080p H.264 at about 10 Mbit/s
# with AAC sound (about 150 MB), unless it exists already.
# Usage: bench/mp4/make_long_movie.sh [OUTPUT]   (default build/bench/long1080p.mp4)
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-build/bench/long1080p.mp4}
[ -s "$out" ] && { echo "$out"; exit 0; }
mkdir -p "$(dirname "$out")"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 120 \
  -c:v libx264 -preset ultrafast -b:v 10M -maxrate 10M -bufsize 20M -g 60 \
  -c:a aac -b:a 128k "$out"
echo "$out"
