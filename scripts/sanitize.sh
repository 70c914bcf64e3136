#!/bin/sh
# Builds the tree with a sanitizer and runs tests in it. Not part of the normal test command:
# the instrumented builds take long and run slowly.
#
#   scripts/sanitize.sh thread  [ctest arguments]   ThreadSanitizer, folder build-tsan
#   scripts/sanitize.sh address [ctest arguments]   AddressSanitizer + UBSan (and the leak
#                                                   check), folder build-asan
#   scripts/sanitize.sh all                         both, each with its default tests
#
# Without ctest arguments the thread build runs the tests whose objects cross threads (track
# stress, chunk registry, the chunk file writer and syncer, worker-thread proxy, the message
# engine and its stream listeners,
# uploads and their page parser, recording workflow, upload faults, processors (the activity
# processor's pool runs among them) and their controller, cloud
# synchronisation, beacon receiver, live streaming, the program's start and end with its worker
# threads, the command reporters, records loaded on the pool, track lists and chunks, the
# measurement controller and lookups, exports cut short, the communication log, the device
# manager, the links on the transport thread with their receive stage, the heart-rate belts
# loaded on the pool, kit attributes written from two threads, the calibration and its cancel
# over the links, saves that fail on a full disk from the pool and the processors' threads, the
# WebDAV client's transfer bounds) and the
# address build runs the whole suite.
# ORVANI_BUILD_JOBS caps the parallel compiles, ORVANI_TEST_JOBS the parallel tests. The
# suppression files are in tools/sanitizers, each entry explained.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh

KIND="${1:-all}"
[ $# -gt 0 ] && shift

THREAD_TESTS='^(tst_tsanqtsync|tst_trackstress|tst_chunkfilewriter|tst_trackchunkregistry|tst_threadproxy|tst_appcontroller|tst_streamlisteners|tst_uploadcontroller|tst_flashupload|tst_measurementdata|tst_recordingworkflow|tst_uploadfaults|tst_processor|tst_processortoolbox|tst_processorcontroller|tst_merelprocessor|tst_measurementparsing|tst_cloudsync|tst_beaconreceiver|tst_livecontroller|tst_liveworkflow|tst_startup|tst_workerthread|tst_wifireporters|tst_storable|tst_tracklist|tst_trackchunk|tst_track|tst_measurementcontroller|tst_measurementqueries|tst_commlogstore|tst_devicemanager|tst_streamlookups|tst_linkreceivestage|tst_usblinks|tst_wifilinks|tst_bluetoothlinks|tst_hrbelts|tst_exportcancel|tst_kit|tst_calibrationcancel|tst_magcalibration|tst_unsavedrecords|tst_processingfulldisk|tst_editionsfulldisk|tst_webdavclient)$'

run() {
    kind="$1"; shift
    case "$kind" in
        thread) dir=build-tsan; option=ORVANI_SANITIZE_THREAD ;;
        address) dir=build-asan; option=ORVANI_SANITIZE_ADDRESS ;;
        *) echo "unknown sanitizer '$kind' (thread, address or all)" >&2; exit 2 ;;
    esac
    LAUNCHER=""
    command -v ccache >/dev/null 2>&1 && LAUNCHER="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -D$option=ON \
            -DORVANI_BUILD_BENCHMARKS=OFF $LAUNCHER >/dev/null
    fi
    cmake --build "$dir" -j "${ORVANI_BUILD_JOBS:-$(nproc)}"
    if [ $# -eq 0 ] && [ "$kind" = thread ]; then
        set -- -R "$THREAD_TESTS"
    fi
    echo "== $kind sanitizer: tests in $dir"
    (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure \
        -j "${ORVANI_TEST_JOBS:-4}" "$@")
}

if [ "$KIND" = all ]; then
    run thread
    run address
else
    run "$KIND" "$@"
fi
