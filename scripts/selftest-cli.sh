#!/bin/bash
# Runs built-in self-tests through the program's own command line against a stand-in sensor
# behind a stand-in Wi-Fi bridge on loopback, in a home folder of its own (settings, documents).
#
#   scripts/selftest-cli.sh <Orvani program> <orvani-standin program>
#
# 1. Tests 6 (invalid address ranges) and 5 (set up, record 2 s at 100 Hz, upload, check) with a
#    sensor that behaves: the program must exit 0 and each test's log must say it succeeded.
# 2. Test 5 with a sensor whose link drops during the upload: the program must exit 1.
# The sensor connects only after the program listens; a run whose device test found no sensor
# yet (its log says so) is started again, a few times at the most.
set -eu

program=$1
standin=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/orvani-selftest-XXXXXX")
standin_pid=
stop_standin() {
    if [ -n "$standin_pid" ]; then
        kill "$standin_pid" 2>/dev/null || true
        wait "$standin_pid" 2>/dev/null || true
        standin_pid=
    fi
}
cleanup() {
    stop_standin
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

fail() {
    echo "FAIL: $*" >&2
    exit 1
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
EOF
    "$standin" --serial 5e1f7e5700000001 --tcp 127.0.0.1 --data-port "$data_port" \
        --heartbeat-port "$heartbeat_port" --time-factor 3 "$@" > "$run_dir/standin.out" 2>&1 &
    standin_pid=$!
    # 2 s at 100 Hz; the stand-in's clock runs three times as fast, so every track holds more
    # than the expected samples and far fewer than the tolerance allows.
    cat > "$session/TestSettings/TestSetupRecordUpload.json" <<EOF
{"RecordTime": 2, "SecondsTolerance": 60, "SamplingFrequency": 100,
 "DownSampleMagneto": 5, "DownSamplePressure": 10}
EOF
    set +e
    HOME="$run_dir" XDG_CONFIG_HOME="$run_dir/config" XDG_DATA_HOME="$run_dir/share" \
        XDG_CACHE_HOME="$run_dir/cache" XDG_RUNTIME_DIR="$run_dir/runtime" \
        QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software timeout 600 "$program" --test "$tests" --exit-after-test \
        > "$run_dir/program.out" 2> "$run_dir/program.err"
    exit_code=$?
    set -e
    stop_standin
    logs="$session/TestLog"
}

# Runs until no device test lacked its sensor (at most four times).
run_until_connected() {
    attempt=1
    while :; do
        run_tests "$@"
        if ! grep -qs "needs at least one connected device" "$logs"/*.log; then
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

run_until_connected 6,5
if [ "$exit_code" != 0 ]; then
    cat "$run_dir/program.err" >&2
    for f in "$logs"/*.log; do cat "$f" >&2; done
    fail "tests 6 and 5 against a sensor that behaves: exit code $exit_code, expected 0"
fi
expect_result TestinvalidAddressRange "Succeeded  result code: 1"
expect_result TestSetupRecordUpload "Succeeded  result code: 1"
grep -q "Self-tests passed." "$run_dir/program.err" || fail "no passing summary on standard error"

run_until_connected 5 --drop-after-pages 2
[ "$exit_code" = 1 ] || fail "test 5 with the link dropped during the upload: exit code $exit_code, expected 1"
expect_result TestSetupRecordUpload "Failed  result code: -1"

echo "self-tests through the command line: passed and failed as expected"
