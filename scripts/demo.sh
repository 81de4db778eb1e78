#!/usr/bin/env bash
# Runs cbusctl against an FT-X adapter emulated at the USB level (no hardware needed) and shows what
# the target board would see: the program's output, then its RESET (CBUS3) and BOOT (CBUS0) levels
# over time. Builds cbusctl into build/demo first, after installing the Debian packages it lacks
# (apt-get; through sudo when not root).
#
# usage: scripts/demo.sh [--help] [--io-mode] [--adapters N] [--timeline FILE] [cbusctl options]
#   cbusctl options default to -b. The emulated EEPROM starts with the RESET and BOOT pins NOT in I/O
#   mode, so the first run shows the rewrite and the port reset; --io-mode starts with them in I/O mode.
#   --adapters N emulates N adapters (serial numbers DK0AB1C0, DK0AB1C1...; the timeline is the first's).
#   --timeline FILE also writes the timeline as '<ms> <RESET> <BOOT>' lines (0, 1, Z).
#   With --reset=CBUS<n>[:level] or --boot=CBUS<n>[:level]|none among the cbusctl options the timeline
#   follows those pins, e.g. scripts/demo.sh --reset=CBUS2:high --boot=CBUS1 -b
# cbusctl's standard output and standard error are shown as it wrote them; the exit status is cbusctl's.
# While another process holds apt's lock, the script says which and waits up to 10 minutes for it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${CBUSCTL_DEMO_BUILD:-$root/build/demo}
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"

emulator_options=()
cbusctl_options=()
adapters=1
# The pins the timeline names RESET and BOOT: the last --reset and --boot given count, as for cbusctl
# (which refuses, with status 2, the choices left out here).
reset_pin=3
boot_pin=0
while (($#)); do
    case $1 in
    --io-mode) emulator_options+=(--io-mode) ;;
    --adapters | --timeline)
        (($# >= 2)) || { echo "demo.sh: $1 needs a value" >&2; exit 2; }
        if [[ $1 == --adapters ]]; then
            [[ $2 =~ ^[0-9]+$ ]] || { echo "demo.sh: --adapters needs a number, not '$2'" >&2; exit 2; }
            adapters=$((10#$2))
        fi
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

# The process that holds one of apt's locks, as "<pid> (<command>)"; nothing when none is held.
# apt takes POSIX record locks, which /proc/locks lists by the lock file's inode.
apt_lock_holder() {
    local file inode pid
    for file in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock \
        /var/cache/apt/archives/lock; do
        [ -e "$file" ] || continue
        inode=$(stat -c %i "$file") || continue
        pid=$(awk -v inode="$inode" '{
                  for (i = 2; i <= NF; ++i) if ($i ~ ":" inode "$") { print $(i - 1); exit }
              }' /proc/locks 2>/dev/null)
        if [ -n "$pid" ]; then
            echo "$pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo "gone"))"
            return
        fi
    done
}

# Waits while another process holds apt's lock, saying so; false when it still does after 10 minutes.
wait_for_apt() {
    local holder waited=0
    holder=$(apt_lock_holder)
    [ -z "$holder" ] && return 0
    echo "demo.sh: apt is busy: process $holder holds its lock; waiting for it to finish (up to 10 minutes," \
        "Ctrl-C stops)" >&2
    while [ -n "$holder" ]; do
        if ((waited >= 600)); then
            echo "demo.sh: apt is still busy after 10 minutes (process $holder): stopping; run demo.sh" \
                "again once it has finished" >&2
            return 1
        fi
        sleep 5
        waited=$((waited + 5))
        holder=$(apt_lock_holder)
    done
    echo "demo.sh: apt is free again" >&2
}

missing_packages() {
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
    done
}

# The emulator is part of the test tree, which also needs GoogleTest to configure. apt may take its
# lock between the look and the install: then the install is tried again after the wait.
mapfile -t missing < <(missing_packages "${linux_test_packages[@]}")
for attempt in 1 2 3; do
    ((${#missing[@]})) || break
    wait_for_apt || exit 1
    install_packages "${missing[@]}" && break
    if ((attempt == 3)) || [ -z "$(apt_lock_holder)" ]; then
        echo "demo.sh: could not install ${missing[*]} (apt-get's messages are above)" >&2
        exit 1
    fi
done

if [ ! -f "$build/build.ninja" ]; then
    echo "demo.sh: configuring $build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
echo "demo.sh: building cbusctl and the adapter emulator in $build"
ninja -C "$build" cbusctl ftx_emulate >/dev/null

# Every emulated adapter as ftx-emulate plugs it in: adapter i on USB port 1-(i+1) with ttyUSB<i>.
emulated=()
for ((i = 0; i < adapters; ++i)); do
    emulated+=("FT230X DK0AB1C$i on USB port 1-$((i + 1)), ttyUSB$i")
done
what="no adapter emulated"
if ((adapters > 0)); then
    what="emulated ${emulated[0]}"
    for ((i = 1; i < adapters; ++i)); do what+="; ${emulated[i]}"; done
fi
echo "demo.sh: running: cbusctl ${cbusctl_options[*]}   ($what)"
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
