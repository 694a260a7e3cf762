#!/usr/bin/env bash
# Encodes one 5760 x 2880 picture with our encoder (bench-jpeg-encode) and
# with tjbench, scalar (JSIMD_FORCENONE=1) and with its SIMD, and prints the
# megapixels per second of each and the ratios. Both compress the same
# picture at quality 90, 4:2:0: ours from I420 and from packed RGB, tjbench
# from planar YUV (its "Comp from YUV" figure) and from RGB.
# Usage: bench/jpeg/encode_peer.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bench=$build/bin/bench-jpeg-encode
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
command -v tjbench >/dev/null || { echo "tjbench is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -f lavfi -i "testsrc2=s=5760x2880,noise=alls=10:allf=t,format=rgb24" -frames:v 1 "$work/pic.ppm"
ffmpeg -v error -i "$work/pic.ppm" -pix_fmt yuv420p -f rawvideo "$work/pic.yuv"
tail -c +18 "$work/pic.ppm" > "$work/pic.rgb"   # after the 17-byte "P6\n5760 2880\n255\n"

ours=$(PANOVIEW_BENCH_YUV="$work/pic.yuv" PANOVIEW_BENCH_RGB="$work/pic.rgb" "$bench" \
  --benchmark_min_time=2 --benchmark_filter='/90/' 2>/dev/null)
rate() { echo "$ours" | awk -v n="$1" '$1 ~ n { for (i = 1; i <= NF; i++) if ($i ~ /^MPix/) { sub("MPix/s=", "", $i); sub("/s", "", $i); print $i } }'; }
i420_vector=$(rate '^I420Vector/90')
i420_scalar=$(rate '^I420Scalar/90')
rgb_vector=$(rate '^RgbVector/90')

peer() {  # $1: extra tjbench options, $2: the line to read
  tjbench "$work/pic.ppm" 90 -subsamp 420 -rgb -componly -nowrite -benchtime 2 -warmup 0.5 $1 2>/dev/null |
    awk -v what="$2" '$0 ~ what { found = 1 } found && /Throughput/ { print $2; exit }'
}
tj_yuv_scalar=$(JSIMD_FORCENONE=1 peer -yuv "Comp from YUV")
tj_yuv_simd=$(peer -yuv "Comp from YUV")
tj_rgb_scalar=$(JSIMD_FORCENONE=1 peer "" "^Compress")
tj_rgb_simd=$(peer "" "^Compress")

ratio() { echo "scale=2; $1 / $2" | bc -l; }
printf '%-34s %8s\n' "5760x2880 q90 4:2:0" "MPix/s"
printf '%-34s %8.1f\n' "ours I420 (AVX2 transform)" "$i420_vector" "ours I420 (scalar transform)" "$i420_scalar" \
  "ours packed RGB (AVX2 transform)" "$rgb_vector" "tjbench YUV scalar" "$tj_yuv_scalar" \
  "tjbench YUV SIMD" "$tj_yuv_simd" "tjbench RGB scalar" "$tj_rgb_scalar" "tjbench RGB SIMD" "$tj_rgb_simd"
echo "ratio I420 vs tjbench YUV scalar:   $(ratio "$i420_vector" "$tj_yuv_scalar") (scalar twin $(ratio "$i420_scalar" "$tj_yuv_scalar"))"
echo "ratio I420 vs tjbench YUV SIMD:     $(ratio "$i420_vector" "$tj_yuv_simd") (scalar twin $(ratio "$i420_scalar" "$tj_yuv_simd"))"
echo "ratio RGB vs tjbench RGB scalar:    $(ratio "$rgb_vector" "$tj_rgb_scalar")"
echo "ratio RGB vs tjbench RGB SIMD:      $(ratio "$rgb_vector" "$tj_rgb_simd")"
