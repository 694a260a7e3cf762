#!/bin/sh
# A 5760 x 2880 two-lens camera photo converted end to end into a 2:1
# equirectangular JPEG, beside ffmpeg doing the same job
# (ffmpeg -i photo.jpg -vf v360=dfisheye:e -q:v 2 out.jpg): both confined to
# one core (taskset, and ffmpeg's own thread options at 1), then both free to
# use every core. Wall times are the least of RUNS runs; prints the times,
# the ratios (peer time / our time) and the peak resident size of each, then
# where our one-core time goes (bench-photo's stages: decoding, building the
# stitcher, stitching, and the JPEG encode at quality 100 with its share).
# Usage: bench/photo/photo_vs_ffmpeg.sh [BUILD_DIR] [RUNS]
set -eu
build=${1:-build}
runs=${2:-5}
ours="$build/bin/panoview-transcode"
stages="$build/bin/bench-photo"
fixture="$build/bin/make-camera-fixture"
for b in "$ours" "$fixture"; do [ -x "$b" ] || { echo "build $b first" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PANOVIEW_CALIB_KEY=TEST-KEY-0123456

ffmpeg -v error -f lavfi -i testsrc2=s=5760x2880 -frames:v 1 "$work/scene.png"
"$fixture" --key "$PANOVIEW_CALIB_KEY" --camera dual --lens-model 1301 --scene "$work/scene.png" \
  --out "$work/photo.jpg"

# least wall time in seconds of $runs runs of the command
least() {
  best=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
    t=$(cut -d' ' -f1 "$work/time")
    peak=$(cut -d' ' -f2 "$work/time")
    if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
    i=$((i + 1))
  done
  echo "$best $peak"
}

ours_1=$(least taskset -c 0 "$ours" --image "$work/photo.jpg" "$work/ours.jpg")
peer_1=$(least taskset -c 0 ffmpeg -v error -y -threads 1 -filter_threads 1 -i "$work/photo.jpg" \
  -vf v360=dfisheye:e -q:v 2 -threads 1 "$work/peer.jpg")
ours_n=$(least "$ours" --image "$work/photo.jpg" "$work/ours.jpg")
peer_n=$(least ffmpeg -v error -y -i "$work/photo.jpg" -vf v360=dfisheye:e -q:v 2 "$work/peer.jpg")

show() { # label ours peer
  o=${2% *}; p=${3% *}
  printf '%-12s ours %6.2f s (%s MiB)   ffmpeg %6.2f s (%s MiB)   ratio %.2f\n' "$1" "$o" \
    $((${2#* } / 1024)) "$p" $((${3#* } / 1024)) "$(awk "BEGIN { print $p / $o }")"
}
echo "5760 x 2880 two-lens photo to a 2:1 JPEG ($(nproc) cores)"
show "one core" "$ours_1" "$peer_1"
show "all cores" "$ours_n" "$peer_n"

if [ -x "$stages" ]; then
  PANOVIEW_PHOTO="$work/photo.jpg" taskset -c 0 "$stages" --benchmark_format=csv \
    --benchmark_filter='^(ConvertPhoto|DecodeTo420|StitcherCreate/1|Stitch|EncodeQuality100)' \
    2>/dev/null > "$work/stages.csv" || true
  # the real time of the benchmark named $1 (its name, then a quote or a slash)
  stage() { awk -F, -v n="$1" '{ name = $1; gsub(/"/, "", name) }
    name == n || index(name, n "/") == 1 { print $3; exit }' "$work/stages.csv"; }
  whole=$(stage ConvertPhoto)
  echo "one core, by stage (bench-photo, ms):"
  for s in DecodeTo420 StitcherCreate/1 Stitch EncodeQuality100 ConvertPhoto; do
    t=$(stage "$s")
    [ -n "$t" ] && [ -n "$whole" ] && printf '  %-18s %8.1f  (%4.1f%% of the conversion)\n' "$s" "$t" \
      "$(awk "BEGIN { print 100 * $t / $whole }")"
  done
fi
