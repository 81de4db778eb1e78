#!/usr/bin/env bash
# Runs the README's test command (scripts/test.sh) on a fresh clone of this checkout's HEAD, again and
# again beside a CPU-bound process and a disk writer, and stops at the first run that fails. Each
# run's output is kept in the report folder.
#
# usage: bench/busy-test.sh [RUNS]   (default 3; as root, as the test command installs packages)
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-3}
report=$(mktemp -d /tmp/cbusctl-busy.XXXXXX)
source "$root/bench/load.sh"
start_load "$report"

echo "reports in $report"
for ((i = 1; i <= runs; i++)); do
    clone=$report/clone
    rm -rf "$clone"
    git clone -q "$root" "$clone" || exit 1
    start=$(date +%s)
    status=0
    (cd "$clone" && bash scripts/test.sh) >"$report/run-$i.log" 2>&1 || status=$?
    echo "run $i: status $status in $(($(date +%s) - start)) s ($(grep -c 'tests passed' "$report/run-$i.log") CTest summaries)"
    ((status == 0)) || exit 1
done
rm -rf "$report/clone"
echo "$runs runs passed"
