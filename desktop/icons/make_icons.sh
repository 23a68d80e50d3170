#!/usr/bin/env bash
# Draws the program's icons from mark.svg (the page's logo mark) at the sizes desktops and installers ask for.
# Run again after mark.svg changes and commit the result; needs gdk-pixbuf-thumbnailer (libgdk-pixbuf2.0-bin)
# with the SVG loader (librsvg2-common).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
	name="${size}x${size}.png"
	[ "$size" = 256 ] && name="128x128@2x.png"
	gdk-pixbuf-thumbnailer -s "$size" mark.svg "$name"
done
