#!/usr/bin/env bash
# Makes the tiny JPEG files that serve the decoder's unit tests as fixtures
# (tests/photo/jpeg/decoder/fixtures/) and seed its fuzz target (copied to
# tests/fuzz/seeds/jpeg_decoder_fuzzer/, whose corpus the fuzz campaign
# rewrites).
# Pictures from ffmpeg's test source, coded by cjpeg.
# Usage: tests/photo/jpeg/decoder/make_seeds.sh
set -euo pipefail
cd "$(dirname "$0")/../../../.."
out=tests/photo/jpeg/decoder/fixtures
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

picture() {  # NAME WxH [gray]
  local format=rgb24 ext=ppm
  if [ "${3:-}" = gray ]; then format=gray; ext=pgm; fi
  ffmpeg -v error -f lavfi -i "testsrc2=s=$2,format=$format" -frames:v 1 -y "$work/$1.$ext"
  echo "$work/$1.$ext"
}

p=$(picture a 64x48)
cjpeg -quality 75 -sample 2x2 -restart 1b -outfile "$out/restart_420.jpg" "$p"
p=$(picture b 40x24)
printf '0;\n1;\n2;\n' > "$work/scans.txt"
cjpeg -quality 80 -sample 1x1 -scans "$work/scans.txt" -outfile "$out/scans_444.jpg" "$p"
cjpeg -quality 80 -sample 1x1 -outfile "$out/single_444.jpg" "$p"
p=$(picture c 33x17)
cjpeg -quality 85 -sample 2x1 -progressive -optimize -outfile "$out/progressive_422.jpg" "$p"
p=$(picture d 40x40)
cjpeg -quality 70 -sample 2x2 -progressive -restart 2b -outfile "$out/progressive_restart_420.jpg" "$p"
p=$(picture e 17x9 gray)
cjpeg -quality 90 -restart 1b -outfile "$out/grey_restart.jpg" "$p"
p=$(picture f 40x16)
cjpeg -quality 80 -sample 4x1 -outfile "$out/sampled_411.jpg" "$p"
p=$(picture g 24x16)
cjpeg -quality 80 -sample 2x1,2x1,2x1 -outfile "$out/all_2x1.jpg" "$p"
ls -l "$out"
mkdir -p tests/fuzz/seeds/jpeg_decoder_fuzzer
cp "$out"/*.jpg tests/fuzz/seeds/jpeg_decoder_fuzzer/
