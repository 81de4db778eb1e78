#!/usr/bin/env bash
# Runs the USB tests that change the testbed while cbusctl waits (an adapter leaving and another
# taking its socket or its tty number meanwhile) again and again beside a CPU-bound process and a disk
# writer, and fails when any run aborts, crashes or fails. Core dumps of the test program and of
# cbusctl are kept, with a backtrace of each, in the report folder.
#
# usage: bench/stress-usb.sh [RUNS] [FILTER]
#   RUNS    how many runs (default 40)
#   FILTER  the GoogleTest filter (default: the tests named above)
#   CBUSCTL_STRESS_BUILD names the build folder (default build/dev, configured and built when missing);
#   CBUSCTL_STRESS_LOAD=0 runs without the load beside it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CBUSCTL_STRESS_BUILD:-$root/build/dev}
runs=${1:-40}
filter=${2:-'usb/wrong_board.*:farm.*:usb/stranger_at_the_socket.*'}
load=${CBUSCTL_STRESS_LOAD:-1}

[ -f "$build/build.ninja" ] ||
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C "$build" cbusctl cbusctl_usb_tests >/dev/null
tests=$build/tests/usb/cbusctl_usb_tests

report=$(mktemp -d /tmp/cbusctl-stress.XXXXXX)
source "$root/bench/load.sh"
[[ $load == 0 ]] || start_load "$report"

# Cores land in the working directory of the process that dumps them (core_pattern "core") or where
# the system's pattern says; each run works in a folder of its own.
ulimit -c unlimited
echo "core pattern: $(cat /proc/sys/kernel/core_pattern); reports in $report"
crashes=0
aborts=0
failed=0
for ((i = 1; i <= runs; i++)); do
    dir=$report/run-$i
    mkdir -p "$dir"
    status=0
    (cd "$dir" && "$tests" --gtest_filter="$filter" >"$dir/output" 2>&1) || status=$?
    # A crashed cbusctl shows in the test output as a status of 1000 + its signal.
    cbusctl_crashes=$(grep -cE 'Which is: 10(0[4-9]|1[0-1])|status.*10(0[4-9]|1[0-1])' "$dir/output" || true)
    verdict=ok
    if ((status > 128)); then
        verdict="test program died of signal $((status - 128))"
        aborts=$((aborts + 1))
    elif ((cbusctl_crashes > 0)); then
        verdict="cbusctl crashed"
        crashes=$((crashes + 1))
    elif ((status != 0)); then
        verdict="failed (status $status)"
        failed=$((failed + 1))
    fi
    for core in $(find "$dir" -name 'core*' -type f 2>/dev/null); do
        program=$(file -b "$core" | sed -n "s/.*execfn: '\\([^']*\\)'.*/\\1/p")
        gdb -batch -ex 'thread apply all bt' "${program:-$tests}" "$core" >"$core.backtrace" 2>&1 || true
        verdict="$verdict; core $core ($program), backtrace in $core.backtrace"
    done
    echo "run $i: $verdict"
    [[ $verdict == ok ]] && rm -rf "$dir"
done
echo "$runs runs: $aborts aborted, $crashes with a crashed cbusctl, $failed failed otherwise"
((aborts + crashes + failed == 0))
