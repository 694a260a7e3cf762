#!/usr/bin/env bash
# Whole-process decoding of a 5760 x 2880 cjpeg picture (4:2:0, cjpeg's
# default quality): `jpeg-tool decode` (planes as decoded) beside
# `djpeg` (RGB PPM), both pinned to one processor, timed by hyperfine; once
# into /dev/null and once into a real file in a scratch folder. Prints the
# mean times and djpeg's time over ours (above 1: ours is faster).
# Usage: bench/jpeg/tool_decode_peer.sh [BUILD_DIR]   (default: build)
#   RUNS=40    timed runs of each command
#   CPU=n      the processor both run on (default: the last one)
#   PICTURE=f  a JPEG of your own instead of the test pattern
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
tool=$(realpath "$build/bin/jpeg-tool")
[ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }
for t in ffmpeg cjpeg djpeg hyperfine taskset python3; do
  command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 1; }
done
runs=${RUNS:-40}
cpu=${CPU:-$(($(nproc) - 1))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

picture=${PICTURE:-}
if [ -z "$picture" ]; then
  ffmpeg -v error -f lavfi -i "testsrc2=s=5760x2880,format=rgb24" -frames:v 1 "$work/pic.ppm"
  cjpeg -outfile "$work/pic.jpg" "$work/pic.ppm"
  picture=$work/pic.jpg
fi

time_pair() {  # NAME OURS_OUTPUT PEER_OUTPUT
  taskset -c "$cpu" hyperfine -N --warmup 5 --runs "$runs" --export-json "$work/times.json" \
    "$tool decode $picture $2" "djpeg -outfile $3 $picture" >/dev/null
  python3 - "$1" "$work/times.json" <<'PY'
import json, sys
ours, peer = (r["mean"] * 1000 for r in json.load(open(sys.argv[2]))["results"])
print(f"{sys.argv[1]:10} jpeg-tool {ours:7.1f} ms   djpeg {peer:7.1f} ms   djpeg/jpeg-tool {peer / ours:5.2f}")
PY
}
time_pair "/dev/null" /dev/null /dev/null
time_pair "file" "$work/out.yuv" "$work/out.ppm"
