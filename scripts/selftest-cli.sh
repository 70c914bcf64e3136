#!/bin/bash
# Runs built-in self-tests through the program's own command line against a stand-in sensor
# (behind a stand-in Wi-Fi bridge on loopback, or on a pseudo-terminal), in a home folder of its
# own (settings, documents).
#
#   scripts/selftest-cli.sh <Orvani program> <orvani-standin program> <Orvani-merel program>
#       <orvani-selftest-fixture> [loading-times]
#
# With "loading-times" it runs only test 7 (loading times) at full size: ten million samples
# written and read back in three forms through a 120 MB file in the session's data folder (about
# a minute, 0.7 GB of memory); ctest runs that as its own test, so the rest does not wait for it.
# Otherwise:
#
# 1. Tests 6 (invalid address ranges), 5 (set up, record 2 s at 100 Hz, upload, check), 4 (current
#    values), 2 (flash page windows), 3 (many firmware requests) and 1 (a second start refused
#    while recording; last, since it leaves the sensor recording) with a sensor that behaves: the
#    program must exit 0 and each test's log must say it succeeded.
# 2. Test 5 with a sensor whose link drops during the upload, and test 4 with a sensor that
#    refuses the current values: the program must exit 1.
# 3. The activity-monitoring program with a kit written into its session before it starts (the
#    fixture tool): tests 11 (a short synthetic week for the kit) and 9 (every host measurement
#    processed ten times) must pass; they need no sensor. Test 9 on an empty host must fail.
# 4. The same program's endurance test (10): one 2 s recording of the kit's sensor, a stand-in on
#    a pseudo-terminal that the program lists as a USB serial port (ORVANI_EXTRA_SERIAL_PORTS),
#    checked after its upload; it must pass, and fail when the sensor's link drops during the
#    upload.
# The sensor connects only after the program listens; a run whose device test found no sensor
# yet (its log says so) is started again, a few times at the most.
#
# Every stand-in the script starts must end cleanly when it is stopped (exit code 0, no sanitizer
# report in its output), and a run expected to fail must end as the self-tests end a failed run
# (their closing line on standard error, no sanitizer report): an instrumented program halted by
# a report also exits 1. When a check fails, the run folders are kept and their place is printed.
set -eu

program=$1
standin=$2
merel_program=$3
fixture=$4
mode=${5:-}
# Each run of the program gets ten minutes; an instrumented build (ctest sets
# ORVANI_SANITIZER_TIME_FACTOR there) runs several times slower and gets as many times that.
program_timeout=$(( 600 * ${ORVANI_SANITIZER_TIME_FACTOR:-1} ))
work=$(mktemp -d "${TMPDIR:-/tmp}/orvani-selftest-XXXXXX")
standin_pid=
standin_status=0
keep_work=
# Stops the stand-in (SIGTERM ends it through its event loop, exit code 0) and sets
# $standin_status to how it ended; one that does not end within the bound is killed (status 137).
stop_standin() {
    standin_status=0
    [ -n "$standin_pid" ] || return 0
    kill "$standin_pid" 2>/dev/null || true
    for _ in $(seq 1 $(( 300 * ${ORVANI_SANITIZER_TIME_FACTOR:-1} ))); do
        kill -0 "$standin_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || standin_status=$?
    standin_pid=
}
cleanup() {
    stop_standin
    if [ -n "$keep_work" ]; then
        echo "The run folders are kept in $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 2' INT TERM

fail() {
    keep_work=1
    echo "FAIL: $*" >&2
    exit 1
}

# Lines of a sanitizer's report (AddressSanitizer, LeakSanitizer, ThreadSanitizer, UBSan) in the
# given files.
sanitizer_reports() {
    grep -h -E -e '(ERROR|WARNING): [A-Za-z]+Sanitizer' -e 'SUMMARY: [A-Za-z]+Sanitizer' \
        -e ': runtime error: ' "$@" 2>/dev/null || true
}

# The stand-in of the last run must have ended cleanly when it was stopped.
check_standin() {
    reports=$(sanitizer_reports "$run_dir/standin.out")
    if [ "$standin_status" != 0 ] || [ -n "$reports" ]; then
        echo "--- output of the stand-in sensor ($run_dir/standin.out):" >&2
        cat "$run_dir/standin.out" >&2
        [ -n "$reports" ] && fail "the stand-in sensor reported an error (exit code $standin_status)"
        fail "the stand-in sensor ended with exit code $standin_status when stopped"
    fi
}

# A TCP port on loopback that nobody listens on now.
free_port() {
    while :; do
        port=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000 ))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
}

serial=5e1f7e5700000001
edition=0  # 0: the general-recording program; 1: the activity-monitoring one, with a kit

# One run: a fresh home, the stand-in started with the given faults, the program with the tests.
# Sets $run_dir, $exit_code and $logs (the test log folder).
run_tests() {
    tests=$1
    shift
    run_dir=$(mktemp -d "$work/run-XXXXXX")
    data_port=$(free_port)
    heartbeat_port=$(free_port)
    while [ "$heartbeat_port" = "$data_port" ]; do heartbeat_port=$(free_port); done
    session="$run_dir/session"
    mkdir -p "$run_dir/config/Orvani" "$run_dir/Documents" "$run_dir/runtime" "$run_dir/share" \
        "$run_dir/cache" "$session/TestSettings"
    chmod 700 "$run_dir/runtime"
    cat > "$run_dir/config/Orvani/Orvani.ini" <<EOF
[General]
sessions=file://$session
selectedSession=0

[Interfaces]
AutoConnectWifi=true

[Network]
WifiReceiverActive=true
HostAnnouncerActive=false
WifiBridgeTcpPortData=$data_port
WifiBridgeTcpPortHeartBeat=$heartbeat_port
WifiBridgeUdpPort=$(free_port)

[MEREL]
AutomaticMode=false
EOF
    run_program=$program
    if [ "$edition" = 1 ]; then
        run_program=$merel_program
        HOME="$run_dir" XDG_CONFIG_HOME="$run_dir/config" XDG_DATA_HOME="$run_dir/share" \
            XDG_CACHE_HOME="$run_dir/cache" XDG_RUNTIME_DIR="$run_dir/runtime" \
            "$fixture" "$session" 7e57 "$serial" > "$run_dir/fixture.out" 2>&1 \
            || { cat "$run_dir/fixture.out" >&2; fail "the fixture kit could not be written"; }
    fi
    extra_ports=
    if [ "$edition" = 1 ]; then
        # The activity-monitoring edition keeps its sensors on USB: the stand-in on a
        # pseudo-terminal, with the firmware of that edition's sensors. Its output file is made
        # here: the background start opens it only some time later. The path it announces is a
        # link that it removes before its terminal closes (when it drops the link or ends), so
        # the program, which lists the path as long as it exists, never reaches a terminal that
        # the system has given to another process meanwhile. A link left by a stand-in that had
        # to be killed stays in the run's folder.
        : > "$run_dir/standin.out"
        TMPDIR="$run_dir" "$standin" --serial "$serial" --firmware 190513120000M4KQ --time-factor 3 "$@" \
            > "$run_dir/standin.out" 2>&1 &
        standin_pid=$!
        wait_for_standin 'sensor [0-9a-f]* on /'
        extra_ports=$(sed -n 's|^sensor [0-9a-f]* on \(/.*\)$|\1|p' "$run_dir/standin.out")
    else
        : > "$run_dir/standin.out"
        "$standin" --serial "$serial" --tcp 127.0.0.1 --data-port "$data_port" \
            --heartbeat-port "$heartbeat_port" --time-factor 3 "$@" > "$run_dir/standin.out" 2>&1 &
        standin_pid=$!
        wait_for_standin 'sensor [0-9a-f]* bridge to '
    fi
    # 2 s at 100 Hz; the stand-in's clock runs three times as fast, so every track holds more
    # than the expected samples and far fewer than the tolerance allows.
    cat > "$session/TestSettings/TestSetupRecordUpload.json" <<EOF
{"RecordTime": 2, "SecondsTolerance": 60, "SamplingFrequency": 100,
 "DownSampleMagneto": 5, "DownSamplePressure": 10}
EOF
    # Ten minutes at 64 Hz instead of a week: the processing rounds stay short.
    cat > "$session/TestSettings/TestBigDataProcessing.json" <<EOF
{"Samples": 38400}
EOF
    # One recording of 2 s (6 s on the stand-in's clock), checked after its upload.
    cat > "$session/TestSettings/TestMEREL.json" <<EOF
{"RecordTime": 2, "Iterations": 0}
EOF
    set +e
    HOME="$run_dir" XDG_CONFIG_HOME="$run_dir/config" XDG_DATA_HOME="$run_dir/share" \
        XDG_CACHE_HOME="$run_dir/cache" XDG_RUNTIME_DIR="$run_dir/runtime" \
        ORVANI_EXTRA_SERIAL_PORTS="$extra_ports" QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software timeout "$program_timeout" "$run_program" --test "$tests" --exit-after-test \
        > "$run_dir/program.out" 2> "$run_dir/program.err"
    exit_code=$?
    set -e
    stop_standin
    check_standin
    logs="$session/TestLog"
}

# Waits until the stand-in has announced its sensor (a line matching the pattern): from then on it
# ends cleanly when stopped.
wait_for_standin() {
    for _ in $(seq 1 $(( 300 * ${ORVANI_SANITIZER_TIME_FACTOR:-1} ))); do
        grep -qs "^$1" "$run_dir/standin.out" && return 0
        kill -0 "$standin_pid" 2>/dev/null || break
        sleep 0.1
    done
    stop_standin
    cat "$run_dir/standin.out" >&2
    fail "the stand-in sensor did not start (exit code $standin_status)"
}

# Runs until no device test lacked its sensor (at most four times).
run_until_connected() {
    attempt=1
    while :; do
        run_tests "$@"
        if ! grep -qs -e "needs at least one connected device" \
            -e "No activity-monitoring kit online to record." "$logs"/*.log; then
            return
        fi
        [ "$attempt" -lt 4 ] || fail "the stand-in sensor never connected (see $run_dir)"
        attempt=$((attempt + 1))
    done
}

# The log of one test class must hold its result line.
expect_result() {
    name=$1
    result=$2
    file=$(ls "$logs"/"$name"_*log.log 2>/dev/null | head -n 1)
    [ -n "$file" ] || fail "no log of $name in $logs"
    grep -q "Overall result: $result" "$file" || { cat "$file" >&2; fail "$name did not end with $result"; }
}

# The last run must have ended with exit code 0 and no sanitizer report; otherwise its output
# and logs, and the failure.
expect_passed() {
    if [ "$exit_code" != 0 ] || [ -n "$(sanitizer_reports "$run_dir"/program.*)" ]; then
        cat "$run_dir/program.err" >&2
        for f in "$logs"/*.log; do cat "$f" >&2; done
        fail "$*: exit code $exit_code, expected 0 and no sanitizer report"
    fi
}

# The last run must have failed as the self-tests fail: exit code 1, their closing line
# ("Self-tests failed. ...") on standard error and no sanitizer report. A halt by a sanitizer or
# an unexpected end exits 1 as well but never closes the self-tests.
expect_failed() {
    reports=$(sanitizer_reports "$run_dir"/program.*)
    if [ "$exit_code" = 1 ] && [ -z "$reports" ] \
        && grep -q '^Self-tests failed\. ' "$run_dir/program.err"; then
        return 0
    fi
    cat "$run_dir/program.err" >&2
    [ "$exit_code" != 1 ] && fail "$*: exit code $exit_code, expected 1"
    [ -n "$reports" ] && fail "$*: exit code 1 from a sanitizer report, not from the failed self-test"
    fail "$*: exit code 1 without the self-tests' closing line (a halt, not the failed self-test)"
}

if [ "$mode" = loading-times ]; then
    run_tests 7
    expect_passed "test 7 at full size"
    expect_result TestLoadingTimes "Succeeded  result code: 1"
    loading_log=$(ls "$logs"/TestLoadingTimes_*log.log)
    grep -q " lines read: 10000000" "$loading_log" && [ "$(grep -c "stream status: 0" "$loading_log")" = 3 ] \
        || { cat "$loading_log" >&2; fail "test 7 did not read back every sample"; }
    [ "$(stat -c %s "$session/Data/testIOPerformance.dat")" = 120000000 ] \
        || fail "test 7 left no file of ten million 12-byte records"
    echo "test 7 at full size through the command line: passed"
    exit 0
fi

run_until_connected 6,5,4,2,3,1
expect_passed "tests 6, 5, 4, 2, 3 and 1 against a sensor that behaves"
expect_result TestinvalidAddressRange "Succeeded  result code: 1"
expect_result TestSetupRecordUpload "Succeeded  result code: 1"
expect_result TestGetCurrentValues "Succeeded  result code: 1"
expect_result TestUploadFlashPages "Succeeded  result code: 1"
expect_result TestManySmallMessages "Succeeded  result code: 1"
expect_result TestMultipleRecords "Succeeded  result code: 1"
grep -q "Self-tests passed." "$run_dir/program.err" || fail "no passing summary on standard error"

run_until_connected 5 --drop-after-pages 2
expect_failed "test 5 with the link dropped during the upload"
expect_result TestSetupRecordUpload "Failed  result code: -1"

run_until_connected 4 --refuse GetCurVal=-20
expect_failed "test 4 with the current values refused"
expect_result TestGetCurrentValues "Failed  result code: -1"

# Tests 11 and 9 need only the kit and the data.
edition=1
run_tests 11,9
expect_passed "tests 11 and 9 in the activity-monitoring program"
expect_result TestBigDataProcessing "Succeeded  result code: 1"
expect_result TestProcess "Succeeded  result code: 1"
# One host measurement (test 11's), processed in ten rounds.
grep -q "Signal Processings Started: 10Signal Processings Suceeded: 10Signal Processings Failed: 0" \
    "$logs"/TestProcess_*log.log || { cat "$logs"/TestProcess_*log.log >&2; fail "test 9 did not process ten times"; }

# Test 9 on a host with nothing to process has checked nothing: a failure.
run_tests 9
expect_failed "test 9 with no measurement on the host"
expect_result TestProcess "Failed  result code: -1"

# The endurance test against the kit's sensor: one recording, its upload checked.
run_until_connected 10
expect_passed "test 10 against a sensor that behaves"
expect_result TestMEREL "Succeeded  result code: 1"
grep -q "track present and complete:Acc. Z," "$logs"/TestMEREL_*log.log \
    || { cat "$logs"/TestMEREL_*log.log >&2; fail "test 10 passed without checking the upload"; }

run_until_connected 10 --drop-after-pages 2
expect_failed "test 10 with the link dropped during the upload"
expect_result TestMEREL "Failed  result code: -1"

echo "self-tests through the command line: passed and failed as expected"
