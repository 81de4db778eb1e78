#!/usr/bin/env bash
# Builds and runs every test of cbusctl on Debian 12, installing with apt-get what is missing (as root):
#   1. the Windows legs, 64-bit and 32-bit x86: cross-built with MinGW-w64, run under Wine
#      (scripts/test-windows.sh);
#   2. the Linux build with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the Debian package: built, installed, run against the emulated adapter, removed;
#   4. the plain Linux build with warnings as errors, whose CTest summary closes the run.
# Every leg runs even when an earlier one fails; the exit status is 0 only when all passed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_packages "${linux_test_packages[@]}" || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
failed=()

run_leg() {  # name, build folder, cmake options...
    local name=$1 dir=$2
    shift 2
    echo "== $name"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null &&
        cmake --build "$dir" -j "$jobs" &&
        ctest --test-dir "$dir" --output-on-failure --no-label-summary -j "$jobs" ||
        failed+=("$name")
}

echo "== windows"
bash scripts/test-windows.sh build/test-windows || failed+=(windows)
run_leg sanitizers build/test-sanitize -DCBUSCTL_WERROR=ON -DCBUSCTL_SANITIZE=ON
echo "== package"
bash scripts/package-test.sh build/test-package || failed+=(package)
run_leg plain build/test-plain -DCBUSCTL_WERROR=ON

if ((${#failed[@]})); then
    echo "failed legs: ${failed[*]}"
    exit 1
fi
