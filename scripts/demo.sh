#!/usr/bin/env bash
# Runs cbusctl against an FT-X adapter emulated at the USB level (no hardware needed) and shows what
# the target board would see: the program's output, then its RESET (CBUS3) and BOOT (CBUS0) levels
# over time. Builds cbusctl into build/demo first, after installing the Debian packages it lacks
# (apt-get; through sudo when not root).
#
# usage: scripts/demo.sh [--help] [--io-mode] [--adapters N] [--timeline FILE] [cbusctl options]
#   cbusctl options default to -b. The emulated EEPROM starts with the RESET and BOOT pins NOT in I/O
#   mode, so the first run shows the rewrite and the port reset; --io-mode starts with them in I/O mode.
#   --timeline FILE also writes the timeline as '<ms> <RESET> <BOOT>' lines (0, 1, Z).
#   With --reset=CBUS<n>[:level] or --boot=CBUS<n>[:level]|none among the cbusctl options the timeline
#   follows those pins, e.g. scripts/demo.sh --reset=CBUS2:high --boot=CBUS1 -b
# The exit status is cbusctl's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CBUSCTL_DEMO_BUILD:-$root/build/demo}
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"

emulator_options=()
cbusctl_options=()
# The pins the timeline names RESET and BOOT: the last --reset and --boot given count, as for cbusctl
# (which refuses, with status 2, the choices left out here).
reset_pin=3
boot_pin=0
while (($#)); do
    case $1 in
    --io-mode) emulator_options+=(--io-mode) ;;
    --adapters | --timeline)
        (($# >= 2)) || { echo "demo.sh: $1 needs a value" >&2; exit 2; }
        emulator_options+=("$1" "$2")
        shift
        ;;
    --help)
        sed -n '2,15s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
        exit 0
        ;;
    *)
        cbusctl_options+=("$1")
        case $1 in
        --reset=*) pin=${1#--reset=} ;;
        --boot=*) pin=${1#--boot=} ;;
        *) pin= ;;
        esac
        pin=${pin,,}
        if [[ $pin =~ ^cbus([0-3])(:low|:high)?$ ]]; then
            if [[ $1 == --reset=* ]]; then reset_pin=${BASH_REMATCH[1]}; else boot_pin=${BASH_REMATCH[1]}; fi
        elif [[ $1 == --boot=* && $pin == none ]]; then
            boot_pin=none
        fi
        ;;
    esac
    shift
done
((${#cbusctl_options[@]})) || cbusctl_options=(-b)

# The emulator is part of the test tree, which also needs GoogleTest to configure.
if ! install_packages "${linux_test_packages[@]}"; then
    echo "demo.sh: could not install the packages: ${linux_test_packages[*]}" >&2
    exit 1
fi

if [ ! -f "$build/build.ninja" ]; then
    echo "demo.sh: configuring $build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
echo "demo.sh: building cbusctl and the adapter emulator in $build"
ninja -C "$build" cbusctl ftx_emulate >/dev/null

echo "demo.sh: running: cbusctl ${cbusctl_options[*]}   (emulated FT230X on USB port 1-1, ttyUSB0)"
echo
set +e
# The emulated adapter's EEPROM backup goes to a folder of the demo's own, not the user's state folder.
state=$(mktemp -d)
XDG_STATE_HOME=$state "$build/tests/usb/ftx-emulate" --show-timeline --reset-pin "$reset_pin" --boot-pin "$boot_pin" \
    "${emulator_options[@]}" -- \
    "$build/cbusctl" "${cbusctl_options[@]}"
status=$?
rm -rf "$state"
set -e
exit "$status"
