#!/usr/bin/env bash
# Real footage for the frame codec's benchmark: the camera clip (vtest.avi) and
# the animation (Megamind.avi) from Debian's opencv-doc examples, decoded by
# ffmpeg into raw frames as the cache stores them (24-bit BGR, rows bottom-up),
# at their own size and scaled to 1920 x 1080 (every 4th frame). Writes build/clips/<name>_<w>x<h>.bgr
# (frames back to back) and prints each file with its size. Safe to run again:
# it installs only what is missing and decodes only what is not there yet.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/clips
mkdir -p "$out"

./tools/install-missing.sh clips opencv-doc ffmpeg

# The package may ship the clips compressed (.avi.gz) in some releases.
listing=$(dpkg -L opencv-doc)
find_clip() {
  local name=$1 path
  path=$(grep -i "/$name\(\.gz\)\?$" <<<"$listing" | head -n 1 || true)
  if [ -z "$path" ]; then
    echo "clips: $name not found in opencv-doc" >&2
    exit 1
  fi
  case $path in
    *.gz) gzip -dc "$path" >"$out/$name"; echo "$out/$name" ;;
    *) echo "$path" ;;
  esac
}

for pair in camera:vtest.avi animation:Megamind.avi; do
  label=${pair%%:*}
  clip=$(find_clip "${pair#*:}")
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$clip")
  for target in "$size" 1920x1080; do
    file="$out/${label}_${target}.bgr"
    if [ ! -s "$file" ]; then
      # vflip: the cache holds rows bottom-up. At 1080p every 4th frame
      # only, which keeps the file near a gigabyte.
      filter=vflip
      [ "$target" != "$size" ] && filter="select=not(mod(n\\,4)),scale=${target/x/:}:flags=bicubic,vflip"
      ffmpeg -v error -nostdin -y -i "$clip" -vf "$filter" -fps_mode passthrough -pix_fmt bgr24 -f rawvideo "$file.part"
      mv "$file.part" "$file"
    fi
    echo "$file $(stat -c %s "$file") bytes"
  done
done
