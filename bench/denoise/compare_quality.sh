#!/usr/bin/env bash
# Quality of the multi-frame denoiser beside ffmpeg's hqdn3d and atadenoise
# and OpenCV's multi-frame non-local means, on a panning clip with Gaussian
# noise: PSNR and SSIM (ffmpeg's psnr and ssim filters) of each result against
# the clean frames, each one's rise over the noisy input, and each one's wall
# time for the clip (the peers on one thread) with its ratio to ours.
# Usage: compare_quality.sh [BUILD_DIR] [FRAMES] [SIZE] [SIGMA] [all|luma]
#        [testsrc2|mandelbrot]
# (the noise on every plane or on luma alone; the picture panned: ffmpeg's
# test pattern, whose vertical bars can mislead a global motion search, or a
# still of a Mandelbrot zoom, smooth areas beside fine detail).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
frames=${2:-12}
size=${3:-1920x1080}
sigma=${4:-8}
planes=${5:-all}
source=${6:-testsrc2}
run=$(realpath "$build/bin/denoise-run")
py=/usr/bin/python3
work=$(mktemp -d)
chmod 700 "$work"
trap 'rm -rf "$work"' EXIT
w=${size%x*}
h=${size#*x}

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.2f", a - b }'; }

# A picture larger than the frame, panned 6 columns and 2 rows per frame.
if [ "$source" = mandelbrot ]; then
  ffmpeg -v error -f lavfi \
    -i "mandelbrot=size=$((w + 200))x$((h + 100)):rate=25:start_scale=0.3:start_x=-0.745:start_y=0.11" \
    -frames:v 1 "$work/still.png"
  ffmpeg -v error -loop 1 -i "$work/still.png" -frames:v "$frames" \
    -vf "crop=$w:$h:x='6*n':y='2*n',format=yuv420p" "$work/clean.y4m"
else
  ffmpeg -v error -f lavfi -i "testsrc2=size=$((w + 200))x$((h + 100)):rate=25" -frames:v "$frames" \
    -vf "crop=$w:$h:x='6*n':y='2*n'" -pix_fmt yuv420p "$work/clean.y4m"
fi
"$py" "$here/y4m_noise.py" noise "$work/clean.y4m" "$work/noisy.y4m" "$sigma" 1 "$planes"

scores() {  # file: PSNR y u v all, SSIM y (dB) all (dB)
  local psnr ssim
  psnr=$(ffmpeg -hide_banner -i "$1" -i "$work/clean.y4m" -lavfi psnr -f null - 2>&1 |
         sed -n 's/.*PSNR y:\([0-9.inf]*\) u:\([0-9.inf]*\) v:\([0-9.inf]*\) average:\([0-9.inf]*\).*/\1 \2 \3 \4/p')
  ssim=$(ffmpeg -hide_banner -i "$1" -i "$work/clean.y4m" -lavfi ssim -f null - 2>&1 |
         sed -n 's/.*SSIM Y:\([0-9.]*\) (\([0-9.inf]*\)).*All:\([0-9.]*\) (\([0-9.inf]*\)).*/\1 \2 \3 \4/p')
  echo $psnr $ssim
}

base=""
ours_time=""
measure() {  # name file seconds
  local s
  s=$(scores "$2")
  [ -z "$base" ] && base=$s
  [ "$1" = "denoise-run -n 6" ] && ours_time=$3
  awk -v name="$1" -v t="$3" -v ours="$ours_time" -v s="$s" -v b="$base" 'BEGIN {
    split(s, v, " "); split(b, w, " ")
    ratio = (ours != "" && ours > 0 && t > 0) ? sprintf("%5.2fx", t / ours) : "      "
    printf "%-22s %6.1f s %s  PSNR y %6.2f u %6.2f v %6.2f all %6.2f (%+5.2f y, %+5.2f all)  SSIM y %.4f all %.4f (%+5.2f y, %+5.2f all dB)\n",
      name, t, ratio, v[1], v[2], v[3], v[4], v[1] - w[1], v[4] - w[4], v[5], v[7], v[6] - w[6], v[8] - w[8] }'
}

echo "clip: $source panned, $size, $frames frames, Gaussian noise sigma $sigma on $planes planes"
echo "(time ratio: the tool's time over ours; rises against the noisy input)"
measure "noisy input" "$work/noisy.y4m" 0

start=$(now)
"$run" -n 6 "$work/noisy.y4m" "$work/ours.y4m" > /dev/null
measure "denoise-run -n 6" "$work/ours.y4m" "$(since "$start")"

start=$(now)
ffmpeg -v error -threads 1 -filter_threads 1 -i "$work/noisy.y4m" -vf hqdn3d -pix_fmt yuv420p "$work/hqdn3d.y4m"
measure "ffmpeg hqdn3d" "$work/hqdn3d.y4m" "$(since "$start")"

start=$(now)
ffmpeg -v error -threads 1 -filter_threads 1 -i "$work/noisy.y4m" -vf atadenoise -pix_fmt yuv420p "$work/ata.y4m"
measure "ffmpeg atadenoise" "$work/ata.y4m" "$(since "$start")"

start=$(now)
"$py" "$here/y4m_noise.py" nlm "$work/noisy.y4m" "$work/nlm.y4m" "$sigma" 5
measure "OpenCV NLM multi (5)" "$work/nlm.y4m" "$(since "$start")"
