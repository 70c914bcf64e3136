#!/bin/sh
# Sets up, builds and starts the program. Without a display it runs under xvfb-run.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
BUILD_DIR="${ORVANI_BUILD_DIR:-build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting under xvfb-run (nothing visible). On a desktop run $BUILD_DIR/Orvani directly."
    exec xvfb-run -a "$BUILD_DIR/Orvani" "$@"
fi
exec "$BUILD_DIR/Orvani" "$@"
