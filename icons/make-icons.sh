#!/usr/bin/env bash
# Draws the client's icon (a speech bubble with a small motion arc on a rounded tile) and writes
# the six packaging files next to this script. Needs Debian's imagemagick and icnsutils.
# The output is committed; run this again only when the design changes.
set -euo pipefail
cd "$(dirname "$0")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

size=1024
# Tile: a rounded square with a diagonal gradient.
convert -size ${size}x${size} -define gradient:direction=SouthEast gradient:'#1f7a8c-#3d3b8e' "$work/gradient.png"
convert -size ${size}x${size} xc:none -fill white \
  -draw "roundrectangle 48,48 975,975 200,200" "$work/mask.png"
convert "$work/gradient.png" "$work/mask.png" -alpha off -compose CopyOpacity -composite "$work/tile.png"

# The arc is a run of overlapping discs, which keeps its ends round.
arc=$(awk 'BEGIN { for (a = 205; a <= 335; a += 1) { r = a * 3.14159265 / 180;
  x = 512 + 230 * cos(r); y = 330 + 130 * sin(r); printf "circle %d,%d %d,%d ", x, y, x + 17, y } }')
# Bubble: an ellipse with a tail, three dots inside; an arc above it stands for head motion.
convert -size ${size}x${size} xc:none \
  -fill white -draw "ellipse 512,540 300,230 0,360" \
  -draw "polygon 330,700 270,860 470,740" \
  -fill '#3d3b8e' -draw "circle 392,540 392,585" -draw "circle 512,540 512,585" -draw "circle 632,540 632,585" \
  -fill white -draw "$arc" \
  "$work/glyph.png"
convert "$work/tile.png" "$work/glyph.png" -compose Over -composite "$work/master.png"

png() { convert "$work/master.png" -filter Lanczos -resize "$1x$1" -strip -depth 8 -define png:color-type=6 "$2"; }
png 32 32x32.png
png 128 128x128.png
png 256 "128x128@2x.png"
png 512 icon.png

# icns from its PNG members; ico with the sizes a desktop asks for.
for s in 16 32 128 256 512; do png $s "$work/icns_$s.png"; done
png2icns icon.icns "$work"/icns_{16,32,128,256,512}.png >/dev/null
convert "$work/master.png" -filter Lanczos -define icon:auto-resize=256,128,64,48,32,16 icon.ico
