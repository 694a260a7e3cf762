#!/bin/sh
# mp4-remux (our MP4 reader into our MP4 writer) against `ffmpeg -c copy` on
# the same ffmpeg-made H.264/AAC movies, timed by hyperfine; then the peak
# memory of mp4-remux on a movie and on one four times as long, which should
# stay the same (the writer's tables spill to its temporary file).
# Usage: bench/mp4/remux_vs_ffmpeg.sh [BUILD_DIR] [SECONDS]
set -eu
build=${1:-build}
seconds=${2:-120}
remux="$build/bin/mp4-remux"
[ -x "$remux" ] || { echo "build $remux first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_movie() {  # seconds, path
  ffmpeg -v error -f lavfi -i "testsrc2=size=1280x720:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t "$1" -c:v libx264 -preset ultrafast -bf 0 -g 30 -b:v 8M -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -y "$2"
}
make_movie "$seconds" "$work/in.mp4"
make_movie $((seconds * 4)) "$work/long.mp4"
ls -l "$work/in.mp4" "$work/long.mp4" | awk '{print $5, $9}'

hyperfine --warmup 2 --runs 10 --export-json "$work/times.json" \
  -n mp4-remux "$remux $work/in.mp4 $work/ours.mp4" \
  -n "ffmpeg -c copy" "ffmpeg -v error -y -i $work/in.mp4 -map 0 -c copy $work/peer.mp4"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print("ratio mp4-remux / ffmpeg -c copy: %.2f" % (r["mp4-remux"] / r["ffmpeg -c copy"]))
PY

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
short_kb=$(peak_kb "$remux" "$work/in.mp4" "$work/ours.mp4")
long_kb=$(peak_kb "$remux" "$work/long.mp4" "$work/ours.mp4")
peer_kb=$(peak_kb ffmpeg -v error -y -i "$work/long.mp4" -map 0 -c copy "$work/peer.mp4")
echo "peak memory of mp4-remux: ${short_kb} KB (${seconds} s), ${long_kb} KB ($((seconds * 4)) s); ffmpeg -c copy ${peer_kb} KB (long)"
