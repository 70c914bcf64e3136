#!/bin/sh
# Builds the libFuzzer targets (fuzz/) with clang in build-fuzz and runs each for a bounded time,
# starting from its seed corpus (fuzz/corpus/<target>) and the test fixtures of its record kind.
# Not part of the normal test command.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
#
# Prints the runs of each target and whether it found anything; a finding leaves its input in
# build-fuzz/findings/<target>/ and makes the script fail. ORVANI_BUILD_JOBS caps the compiles.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh

# clang and its libFuzzer runtime, from Debian's packages.
missing=""
for p in clang libclang-rt-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

SECONDS_PER_TARGET="${1:-60}"
[ $# -gt 0 ] && shift
TARGETS="$*"
[ -n "$TARGETS" ] || TARGETS="fuzz_framecutter fuzz_recordingheader fuzz_measurementtable
    fuzz_eventlog fuzz_btlescan fuzz_radiopayload fuzz_samplepackets fuzz_livestream
    fuzz_measurement fuzz_tracklist fuzz_track fuzz_chunk fuzz_device fuzz_kit fuzz_calibration"

DIR=build-fuzz
if [ ! -f "$DIR/build.ninja" ]; then
    LAUNCHER=""
    command -v ccache >/dev/null 2>&1 && LAUNCHER="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DORVANI_BUILD_FUZZERS=ON -DORVANI_BUILD_TESTS=OFF -DORVANI_BUILD_BENCHMARKS=OFF \
        $LAUNCHER >/dev/null
fi
# shellcheck disable=SC2086
cmake --build "$DIR" -j "${ORVANI_BUILD_JOBS:-$(nproc)}" --target $TARGETS

# Fixtures of the tests that are records of a fuzzed kind join the seeds.
fixtures_of() {
    case "$1" in
        fuzz_measurement) echo tests/measurement/fixtures/*.bxm ;;
        fuzz_tracklist) echo tests/measurement/fixtures/*.bxt ;;
    esac
}

# The record loaders write, scan and remove a session folder per input: in memory that costs a
# fraction of what it costs on a disk that discards freed blocks at once.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
failed=0
summary=""
for target in $TARGETS; do
    work="$DIR/corpus/$target"
    findings="$DIR/findings/$target"
    mkdir -p "$work" "$findings"
    [ -d "fuzz/corpus/$target" ] && cp -n "fuzz/corpus/$target"/* "$work"/ 2>/dev/null || true
    for f in $(fixtures_of "$target"); do [ -f "$f" ] && cp -n "$f" "$work"/; done
    log="$DIR/$target.log"
    status=0
    # No input of 8 KB has a reason to make a reader ask for hundreds of megabytes at once: a
    # single allocation above the malloc limit is a finding (a length taken from the input).
    "$DIR/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -max_len=8192 -timeout=20 \
        -rss_limit_mb=4096 -malloc_limit_mb=256 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    # Slow inputs are kept too; they are worth a look (a loop or an allocation driven by the input).
    slow=$(find "$findings" -name 'slow-unit-*' | wc -l)
    if [ "$status" -ne 0 ]; then
        failed=1
        summary="$summary$target: ${runs:-?} runs, FINDING (see $log and $findings)\n"
    else
        summary="$summary$target: ${runs:-?} runs, no finding, $slow slow inputs\n"
    fi
done
printf "== fuzzing, %s s per target\n$summary" "$SECONDS_PER_TARGET"
exit $failed
