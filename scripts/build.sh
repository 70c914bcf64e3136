#!/bin/sh
# Configures and builds the tree in ./build (or $ORVANI_BUILD_DIR).
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${ORVANI_BUILD_DIR:-build}"
LAUNCHER=""
command -v ccache >/dev/null 2>&1 && LAUNCHER="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $LAUNCHER "$@" >/dev/null
fi
# ORVANI_BUILD_JOBS caps the parallel compiles (default: one per core).
cmake --build "$BUILD_DIR" -j "${ORVANI_BUILD_JOBS:-$(nproc)}"
