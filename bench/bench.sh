#!/usr/bin/env bash
# Measures cbusctl on emulated FT-X adapters, prints every figure and fails when a target is missed:
#   - `cbusctl -b` with the EEPROM already in I/O mode, run N times (default 20): cbusctl's own time at
#     most 8 ms, at most 13 USB control transfers. Its own time is the median wall time beyond the
#     40 ms of sleeps the sequence needs and beyond what the emulator and its umockdev preload cost any
#     client (about 0.5 ms a transfer), measured in the same run as the median wall time of a client
#     that only makes as many control transfers (tests/usb/bench_client.cpp), started between
#     cbusctl's runs; both figures are printed;
#   - `cbusctl` with 100 adapters attached (it lists them and ends with status 255) in under 1 s;
#   - a farm: 16 adapters and 16 runs of `cbusctl -b -s<serial>` started together, no failed run, and
#     the slowest run at most 2x a lone -b run (the median above). Where the machine has too few cores
#     for 16 runs at once, the runs can't end sooner than the farm's CPU time spread over the cores
#     (the umockdev preload alone costs each process about 16 ms): the 2x then applies to that;
#   - `cbusctl -b -r -- true` no slower (median) than the medians of `cbusctl -b` and `cbusctl -r`
#     run as two commands, measured in the same run.
#
# usage: bench/bench.sh [N]      builds a Release cbusctl into build/bench first
#                                (CBUSCTL_BENCH_BUILD names another build folder)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CBUSCTL_BENCH_BUILD:-$root/build/bench}
runs=${1:-20}
max_transfers=13
max_overhead_ms=8
listed_adapters=100
max_listing_ms=1000
farm_adapters=16
max_farm_factor=2
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"

install_packages "${linux_test_packages[@]}"
[ -f "$build/build.ninja" ] ||
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" cbusctl ftx_emulate ftx_bench_client >/dev/null
emulate=$build/tests/usb/ftx-emulate
cbusctl=$build/cbusctl
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The number in the emulator's report line that starts with $1.
figure() {
    sed -n "s/^$1: *\\(-\\?[0-9][0-9.]*\\).*/\\1/p" <<<"$2"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
echo
echo "cbusctl -b, EEPROM already in I/O mode, $runs runs"
report=$("$emulate" --io-mode --bench "$runs" --baseline "$build/tests/usb/ftx-bench-client" -- "$cbusctl" -b) || {
    echo "$report"
    fail "cbusctl -b did not succeed"
    exit 1
}
echo "$report"
transfers=$(figure "control transfers per run" "$report")
overhead=$(figure "own time" "$report")
preload_ms=$(figure "preload cost" "$report")
lone_ms=$(figure "median wall time" "$report")
if ! [[ $transfers =~ ^[0-9]+$ ]]; then
    fail "the emulator reported no transfer count"
elif ((transfers > max_transfers)); then
    fail "$transfers control transfers per run, more than $max_transfers"
fi
if ! [[ $overhead =~ ^-?[0-9]+(\.[0-9]+)?$ && $preload_ms =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
    fail "the emulator reported no wall time or no preload cost"
else
    echo "cbusctl's own time:         $overhead ms (preload cost $preload_ms ms)"
    if awk -v o="$overhead" -v m="$max_overhead_ms" 'BEGIN { exit !(o > m) }'; then
        fail "cbusctl -b takes $overhead ms beyond its sleeps and the preload cost, more than $max_overhead_ms ms"
    fi
fi

echo
echo "cbusctl with $listed_adapters adapters attached (the listing)"
times=$(mktemp)
trap 'rm -f "$times"' EXIT
# The wall time of cbusctl alone, without the emulator's set-up of the adapters.
status=0
listing=$("$emulate" --adapters "$listed_adapters" -- /bin/bash -c \
    'start=$EPOCHREALTIME; "$0"; status=$?; echo "$start $EPOCHREALTIME" >"$1"; exit $status' \
    "$cbusctl" "$times") || status=$?
read -r start end <"$times"
listing_ms=$(((${end/./} - ${start/./}) / 1000))
lines=$(grep -c '^-d[0-9]*: ' <<<"$listing" || true)
echo "listing lines:              $lines (exit status $status)"
echo "listing wall time:          $listing_ms ms"
if ((status != 255 || lines != listed_adapters)); then
    fail "expected $listed_adapters listing lines and status 255"
fi
if ((listing_ms >= max_listing_ms)); then
    fail "the listing of $listed_adapters adapters takes $listing_ms ms, $max_listing_ms ms or more"
fi

echo
echo "cbusctl -b on $farm_adapters adapters, $farm_adapters runs started together, each named by -s"
status=0
farm=$("$emulate" --io-mode --adapters "$farm_adapters" --farm -- "$cbusctl" -b) || status=$?
echo "$farm"
slowest=$(figure "slowest farm run" "$farm")
failed=$(figure "failed farm runs" "$farm")
per_core=$(sed -n 's/^farm CPU time:.*(runs and emulator; \([0-9.]*\) ms on each.*/\1/p' <<<"$farm")
base_ms=$(awk -v l="$lone_ms" -v c="$per_core" 'BEGIN { print (c > l ? c : l) }')
echo "lone -b run (median above):  $lone_ms ms"
echo "slowest allowed:             ${max_farm_factor}x $base_ms ms (the lone run, or the CPU time per core when more)"
if ! [[ $failed =~ ^[0-9]+$ && $slowest =~ ^[0-9]+(\.[0-9]+)?$ && $per_core =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
    fail "the emulator reported no farm figures (exit status $status)"
else
    if ((failed > 0)); then
        fail "$failed of $farm_adapters farm runs failed"
    fi
    if awk -v s="$slowest" -v b="$base_ms" -v f="$max_farm_factor" 'BEGIN { exit !(s > f * b) }'; then
        fail "the slowest farm run takes $slowest ms, more than ${max_farm_factor}x $base_ms ms"
    fi
fi

# ---- The bracket: -b -r -- true against -b and -r as two commands ----
echo
echo "cbusctl -b -r -- true against cbusctl -b, then cbusctl -r, $runs runs each"
bracket_report=$("$emulate" --io-mode --bench "$runs" -- "$cbusctl" -b -r -- true) ||
    fail "cbusctl -b -r -- true did not succeed: $bracket_report"
reset_report=$("$emulate" --io-mode --bench "$runs" -- "$cbusctl" -r) ||
    fail "cbusctl -r did not succeed: $reset_report"
bracket_ms=$(figure "median wall time" "$bracket_report")
reset_ms=$(figure "median wall time" "$reset_report")
echo "median -b -r -- true:        $bracket_ms ms"
echo "median -b + median -r:       $lone_ms + $reset_ms ms"
if ! [[ $bracket_ms =~ ^[0-9]+(\.[0-9]+)?$ && $reset_ms =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
    fail "the emulator reported no bracket figures"
elif awk -v b="$bracket_ms" -v l="$lone_ms" -v r="$reset_ms" 'BEGIN { exit !(b > l + r) }'; then
    fail "cbusctl -b -r -- true takes $bracket_ms ms, more than -b and -r as two commands"
fi

echo
if ((failures > 0)); then
    echo "$failures target(s) missed"
    exit 1
fi
echo "ok: at most $max_transfers transfers and $max_overhead_ms ms of cbusctl's own time per -b run;" \
    "$listed_adapters adapters listed in under $max_listing_ms ms;" \
    "$farm_adapters runs together, none failed, the slowest within ${max_farm_factor}x a lone run" \
    "(or the CPU time per core)"
