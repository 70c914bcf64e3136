#!/bin/sh
# Takes a screenshot of each edition's main window under Xvfb, normal and narrow (drawer), for
# review. Usage: tools/screenshots/take-screenshots.sh [output folder]   (default: screenshots/)
set -eu
cd "$(dirname "$0")/../.."
OUT="${1:-screenshots}"
BUILD_DIR="${ORVANI_BUILD_DIR:-build}"
scripts/build.sh >/dev/null
mkdir -p "$OUT"
TOOL="$BUILD_DIR/tools/screenshots/orvani-screenshots"
for edition in VANTU MEREL GORAL RILKO Nyvok; do
    xvfb-run -a -s "-screen 0 1600x1000x24" "$TOOL" --expert "$edition" "$OUT/$edition.png"
    xvfb-run -a -s "-screen 0 1600x1000x24" "$TOOL" --width 420 "$edition" "$OUT/${edition}_narrow.png"
    echo "$OUT/$edition.png $OUT/${edition}_narrow.png"
done
