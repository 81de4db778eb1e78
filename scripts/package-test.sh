#!/usr/bin/env bash
# Builds the Debian package of cbusctl with CPack, installs it with apt-get, checks the installed
# files and runs the installed /usr/bin/cbusctl (-h, and -b against an emulated FT-X adapter whose
# EEPROM gets rewritten), then removes the package. Debian 12, as root or with sudo.
# Usage: bash scripts/package-test.sh [build folder]   (default build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_packages "${linux_test_packages[@]}" dpkg-dev man-db

build=${1:-build/package}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

echo "== build and package"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCBUSCTL_WERROR=ON >/dev/null
build=$(realpath "$build")
# Only the program and the emulator: the package's install step builds nothing else.
# Quiet when it works; the compiler's messages when it does not.
if ! log=$(cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target cbusctl ftx_emulate 2>&1); then
    echo "$log"
    echo "FAIL: the Release build failed"
    exit 1
fi
# A package of an earlier version left in the folder must not be picked up instead.
rm -f "$build"/cbusctl_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/cbusctl_*.deb)
echo "$deb"

depends=$(dpkg-deb -f "$deb" Depends)
for package in libusb-1.0-0 libftdi1-2; do
    [[ ", $depends" == *", $package "* || ", $depends," == *", $package,"* ]] ||
        fail "Depends lacks $package: $depends"
done

echo "== install"
# The test removes the package at its end: never do that to a cbusctl someone installed.
if dpkg -s cbusctl >/dev/null 2>&1; then
    echo "package-test.sh: a cbusctl package is already installed; remove it first" >&2
    exit 1
fi
remove_package() { DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove -y -qq cbusctl >/dev/null; }
trap remove_package EXIT
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$(realpath "$deb")" >/dev/null

for file in /usr/bin/cbusctl /usr/share/man/man1/cbusctl.1 /usr/lib/udev/rules.d/60-cbusctl.rules \
    /usr/share/doc/cbusctl/README.md /usr/share/doc/cbusctl/docs/troubleshooting.md \
    /usr/share/doc/cbusctl/docs/wiring.svg; do
    dpkg -L cbusctl | grep -qx "$file" || fail "the package does not own $file"
    [ -f "$file" ] || fail "$file is not installed"
done
[ -x /usr/bin/cbusctl ] || fail "/usr/bin/cbusctl is not executable"
man -w cbusctl 2>/dev/null | grep -q '^/usr/share/man/man1/cbusctl\.1' || fail "man does not find cbusctl(1)"
grep -q 'TAG+="uaccess"' /usr/lib/udev/rules.d/60-cbusctl.rules || fail "the udev rule gives no uaccess"
grep -q 'MODE="0660", GROUP="plugdev"' /usr/lib/udev/rules.d/60-cbusctl.rules || fail "the udev rule gives the plugdev group no access"

echo "== installed cbusctl -h"
expected=$'Some examples:\ncbusctl -b (activate bootloader using CBUS3 as RESET and CBUS0 as BOOT)\ncbusctl -r (hard reset using CBUS as RESET)'
status=0
output=$(cd / && PATH=/usr/bin:/bin cbusctl -h) || status=$?
[ "$status" -eq 0 ] || fail "cbusctl -h ended with status $status"
[ "$output" == "$expected" ] || fail "cbusctl -h printed: $output"

echo "== installed cbusctl -b on an emulated adapter with factory pin functions"
# ftx-emulate runs the command beside an emulated FT230X and passes its output and status through.
emulate=$build/tests/usb/ftx-emulate
timeline=$build/package-test-timeline.txt
status=0
# The emulated adapter's EEPROM backup goes to a state folder of the test's own, not the user's.
state=$(mktemp -d)
output=$(cd / && XDG_STATE_HOME=$state "$emulate" --timeline "$timeline" -- /usr/bin/cbusctl -b) || status=$?
echo "$output"
[ "$status" -eq 0 ] || fail "cbusctl -b ended with status $status"
# The adapter may need a dot or two to come back after its port reset.
expected_pattern=$'^Pins CBUS3 and CBUS0 configured as \'IO Mode for CBUS bit-bang\'\.\n\.*\nCOM0$'
[[ "$output" =~ $expected_pattern ]] || fail "cbusctl -b did not report the EEPROM rewrite and COM0"
grep -q ' event eeprom-write$' "$timeline" || fail "the emulated EEPROM was not written"
grep -q ' event port-reset$' "$timeline" || fail "the emulated adapter was not reset"
levels=$(grep -v -e '^#' -e ' event ' "$timeline" | awk '{print $2 $3}' | tr '\n' ' ')
[ "$levels" == "01 11 10 ZZ " ] || fail "pin levels (CBUS3 CBUS0) were: $levels"
backups=("$state"/cbusctl/*.eeprom)
[ -f "${backups[0]}" ] && [ "$(stat -c %s "${backups[0]}")" -eq 256 ] ||
    fail "no 256-byte EEPROM backup in $state/cbusctl before the rewrite"
rm -rf "$state"

remove_package
trap - EXIT
dpkg -s cbusctl >/dev/null 2>&1 && fail "cbusctl is still installed after apt-get remove"
[ ! -e /usr/bin/cbusctl ] || fail "/usr/bin/cbusctl is left after apt-get remove"

if ((failures)); then
    echo "package test: $failures failure(s)"
    exit 1
fi
echo "package test passed"
