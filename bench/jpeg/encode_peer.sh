#!/usr/bin/env bash
# Encoding speed on one thread at 5760 x 2880, 4:2:0, qualities 90 and 100:
# our encoder (bench-jpeg-encode) from I420 and from packed RGB beside
# tjbench (libjpeg-turbo) compressing the same picture from planar YUV (its
# "Comp from YUV" figure) and from RGB, with its SIMD; then our scalar twins
# beside tjbench without SIMD (JSIMD_FORCENONE=1). Both tools run pinned to
# the same processor, in turn, ROUNDS times; each figure is the best round.
# Prints megapixels per second and our figure over the peer's.
# Usage: bench/jpeg/encode_peer.sh [BUILD_DIR]   (default: build)
#   ROUNDS=3   rounds of each tool
#   CPU=n      the processor both run on (default: the last one)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bench=$build/bin/bench-jpeg-encode
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
for tool in ffmpeg tjbench taskset python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
rounds=${ROUNDS:-3}
cpu=${CPU:-$(($(nproc) - 1))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -f lavfi -i "testsrc2=s=5760x2880,noise=alls=10:allf=t,format=rgb24" -frames:v 1 "$work/pic.ppm"
ffmpeg -v error -i "$work/pic.ppm" -pix_fmt yuv420p -f rawvideo "$work/pic.yuv"
tail -c +18 "$work/pic.ppm" > "$work/pic.rgb"   # after the 17-byte "P6\n5760 2880\n255\n"

peer() {  # QUALITY "-yuv" or "" , then the line to read, then env assignments
  local q=$1 mode=$2 what=$3; shift 3
  env "$@" taskset -c "$cpu" tjbench "$work/pic.ppm" "$q" -subsamp 420 -rgb -componly -nowrite \
    -benchtime 1 -warmup 0.3 $mode 2>/dev/null |
    awk -v what="$what" '$0 ~ what { found = 1 } found && /Throughput/ { print $2; exit }'
}

: > "$work/figures.txt"
for round in $(seq "$rounds"); do
  PANOVIEW_BENCH_YUV="$work/pic.yuv" PANOVIEW_BENCH_RGB="$work/pic.rgb" taskset -c "$cpu" "$bench" \
    --benchmark_min_time=1 --benchmark_filter='^(I420|Rgb)(Vector|Scalar)/(90|100)/' 2>/dev/null |
    awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^MPix/) { v = $i; sub("MPix/s=", "", v); sub("/s", "", v);
           split($1, n, "/"); print "ours", n[1], n[2], v } }' >> "$work/figures.txt"
  for q in 90 100; do
    echo "peer yuv_simd $q $(peer $q -yuv 'Comp from YUV')" >> "$work/figures.txt"
    echo "peer rgb_simd $q $(peer $q '' '^Compress')" >> "$work/figures.txt"
    echo "peer yuv_scalar $q $(peer $q -yuv 'Comp from YUV' JSIMD_FORCENONE=1)" >> "$work/figures.txt"
    echo "peer rgb_scalar $q $(peer $q '' '^Compress' JSIMD_FORCENONE=1)" >> "$work/figures.txt"
  done
done

python3 - "$work/figures.txt" "$rounds" "$cpu" <<'PY'
import sys
best = {}
for line in open(sys.argv[1]):
    who, what, q, value = line.split()
    key = (who, what, int(q))
    best[key] = max(best.get(key, 0.0), float(value))
print(f"5760x2880 4:2:0, one thread on CPU {sys.argv[3]}, megapixels/s, best of {sys.argv[2]} rounds")
print(f"{'':38} {'q90':>8} {'q100':>8}")
rows = [
    ("ours from I420", ("ours", "I420Vector")), ("tjbench from YUV (SIMD)", ("peer", "yuv_simd")),
    ("ratio", ("ours", "I420Vector"), ("peer", "yuv_simd")),
    ("ours from packed RGB", ("ours", "RgbVector")), ("tjbench from RGB (SIMD)", ("peer", "rgb_simd")),
    ("ratio", ("ours", "RgbVector"), ("peer", "rgb_simd")),
    ("ours from I420, scalar twins", ("ours", "I420Scalar")), ("tjbench from YUV (no SIMD)", ("peer", "yuv_scalar")),
    ("ratio", ("ours", "I420Scalar"), ("peer", "yuv_scalar")),
    ("ours from packed RGB, scalar twins", ("ours", "RgbScalar")), ("tjbench from RGB (no SIMD)", ("peer", "rgb_scalar")),
    ("ratio", ("ours", "RgbScalar"), ("peer", "rgb_scalar")),
]
for row in rows:
    cells = []
    for q in (90, 100):
        if row[0] == "ratio":
            a, b = best.get(row[1] + (q,), 0.0), best.get(row[2] + (q,), 0.0)
            cells.append(f"{a / b:8.2f}" if a and b else f"{'-':>8}")
        else:
            v = best.get(row[1] + (q,), 0.0)
            cells.append(f"{v:8.1f}" if v else f"{'-':>8}")
    print(f"{row[0]:38} {cells[0]} {cells[1]}")
print("(ratios: ours over tjbench; above 1 ours is faster)")
PY
