#!/usr/bin/env bash
# Times `cbusctl -b` on an emulated FT-X adapter whose EEPROM is already in I/O mode: runs it N times
# (default 20) and prints the median wall time, the time beyond the 40 ms of sleeps the sequence
# needs, and the USB control transfers per run (target: at most 15).
#
# usage: bench/bench.sh [N]      builds a Release cbusctl into build/bench first
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CBUSCTL_BENCH_BUILD:-$root/build/bench}
runs=${1:-20}
max_transfers=15
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"

install_packages "${linux_test_packages[@]}"
[ -f "$build/build.ninja" ] ||
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" cbusctl ftx_emulate >/dev/null

echo "cbusctl -b, EEPROM already in I/O mode, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
report=$("$build/tests/usb/ftx-emulate" --io-mode --bench "$runs" -- "$build/cbusctl" -b)
echo "$report"
transfers=$(sed -n 's/^control transfers per run: *\([0-9]*\) .*/\1/p' <<<"$report")
if ! [[ $transfers =~ ^[0-9]+$ ]]; then
    echo "FAIL: the emulator reported no transfer count"
    exit 1
fi
if ((transfers > max_transfers)); then
    echo "FAIL: $transfers control transfers per run, more than $max_transfers"
    exit 1
fi
echo "ok: at most $max_transfers control transfers per run"
