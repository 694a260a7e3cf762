#!/usr/bin/env bash
# Times vp-run and ffmpeg on the same raw 1920x960 frames, both on one
# thread, and prints frame rates (the best of three runs each) and their
# ratios (above 1: vp-run is faster):
#   colour  vp-run brightness, contrast and saturation    ffmpeg -vf eq
#   bilateral vp-run bilateral filter (radius 2, strength 20)   ffmpeg -vf bilateral
#   guided  vp-run guided filter (radius 4, strength 10)   ffmpeg -vf guided
# Usage: compare_ffmpeg.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build}
frames=${2:-60}
run=$(realpath "$build/bin/vp-run")
size=1920x960
work=$(mktemp -d)
chmod 700 "$work"
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
seconds_since() { awk -v a="$(now)" -v b="$1" 'BEGIN { print a - b }'; }

clip="$work/clip.yuv"
ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
  -vf "noise=c0s=10:c0f=t" -pix_fmt yuv420p -f rawvideo "$clip"
cat "$clip" > /dev/null  # both sides read from the page cache

cat > "$work/colour.ini" <<'INI'
DO_FILTERING = 0
DO_BRIGHT_EN = 1
BRIGHT_RANGE = 12
DO_CONTRAST_EN = 1
CONTRAST_RANGE = 20
DO_SATURATION_EN = 1
SATURATION_RANGE = 30
INI
cat > "$work/bilateral.ini" <<'INI'
DO_FILTERING = 1
FILTER_TYPE = 0
NOISE_RADIUS = 2
NOISE_STRENGTH = 20
INI
cat > "$work/guided.ini" <<'INI'
DO_FILTERING = 1
FILTER_TYPE = 1
NOISE_RADIUS = 4
NOISE_STRENGTH = 10
INI

# The shortest of three runs of a command, in seconds.
best_of_three() {
  local best="" start t
  for _ in 1 2 3; do
    start=$(now)
    "$@"
    t=$(seconds_since "$start")
    best=$(awk -v a="$t" -v b="${best:-$t}" 'BEGIN { print (a < b ? a : b) }')
  done
  echo "$best"
}

peer() {
  best_of_three ffmpeg -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p -s "$size" \
    -i "$clip" -vf "$1" -f null -
}

ours() {
  best_of_three "$run" "$work/$1.ini" "$clip" /dev/null --size "$size"
}

compare() {
  local name=$1 filter=$2 p o
  p=$(peer "$filter")
  o=$(ours "$name")
  awk -v name="$name" -v f="$filter" -v n="$frames" -v p="$p" -v o="$o" 'BEGIN {
    printf "%-9s vp-run %7.1f fps   ffmpeg %-38s %7.1f fps   ratio %.2f\n", name, n / o, f, n / p, p / o }'
}

compare colour "eq=brightness=0.047:contrast=1.2:saturation=1.3"
compare bilateral "bilateral=sigmaS=2:sigmaR=0.078"
compare guided "guided=radius=4:eps=0.0015"
