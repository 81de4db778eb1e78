#!/usr/bin/env python3
"""Draws the pictures of the documentation as SVG, with Python's standard library only:
docs/wiring.svg (adapter to target, with the target's pull resistors) and the timing diagrams of
-b and -r from pin timelines recorded on the emulated adapter (see --help for the timeline format).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
from xml.etree import ElementTree
from xml.sax.saxutils import escape

TIMELINE_FORMAT = """\
A timeline is a text file with one line per change of the pins; '#' starts a comment:
  <time in ms> <CBUS3> <CBUS0>
where each level is 0 (driven low), 1 (driven high) or Z (input: the target's pull resistor
decides). Lines of any other shape (events such as '<ms> event port-reset') are skipped."""

FONT = "font-family='DejaVu Sans, Arial, sans-serif'"
INK, WIRE, PULLED, GRID = "#1a1a1a", "#1f5fa8", "#8c8c8c", "#d9d9d9"


def text(x, y, content, size=13, anchor="start", weight="normal", fill=INK):
    return (f"<text x='{x:.1f}' y='{y:.1f}' {FONT} font-size='{size}' text-anchor='{anchor}' "
            f"font-weight='{weight}' fill='{fill}'>{escape(content)}</text>")


def line(x1, y1, x2, y2, stroke=INK, width=2, dash=None):
    dashed = f" stroke-dasharray='{dash}'" if dash else ""
    return (f"<line x1='{x1:.1f}' y1='{y1:.1f}' x2='{x2:.1f}' y2='{y2:.1f}' stroke='{stroke}' "
            f"stroke-width='{width}'{dashed}/>")


def svg(width, height, body):
    return (f"<svg xmlns='http://www.w3.org/2000/svg' width='{width}' height='{height}' "
            f"viewBox='0 0 {width} {height}'>\n<rect width='100%' height='100%' fill='white'/>\n"
            + "\n".join(body) + "\n</svg>\n")


# ---------------------------------------------------------------------------------------------
# Wiring


def resistor(x, y_top, y_bottom):
    """A vertical zigzag resistor between two wire ends."""
    lead = (y_bottom - y_top) * 0.2
    top, bottom = y_top + lead, y_bottom - lead
    points = [(x, y_top), (x, top)]
    steps = 6
    for i in range(steps):
        points.append((x + (8 if i % 2 == 0 else -8), top + (i + 0.5) * (bottom - top) / steps))
    points += [(x, bottom), (x, y_bottom)]
    path = " ".join(f"{px:.1f},{py:.1f}" for px, py in points)
    return f"<polyline points='{path}' fill='none' stroke='{INK}' stroke-width='2'/>"


def dot(x, y):
    return f"<circle cx='{x}' cy='{y}' r='4' fill='{INK}'/>"


def draw_wiring():
    body = []
    adapter_x, target_x, box_w = 30, 540, 190
    body.append(f"<rect x='{adapter_x}' y='70' width='{box_w}' height='220' rx='8' fill='#eef3fa' "
                f"stroke='{INK}' stroke-width='2'/>")
    body.append(text(adapter_x + 95, 95, "FTDI FT-X adapter", 15, "middle", "bold"))
    body.append(text(adapter_x + 95, 113, "FT230X, FT231X", 10, "middle"))
    body.append(text(adapter_x + 60, 190, "USB to host", 12, "middle", fill=PULLED))
    body.append(f"<rect x='{target_x}' y='70' width='{box_w}' height='220' rx='8' fill='#f4f4f4' "
                f"stroke='{INK}' stroke-width='2'/>")
    body.append(text(target_x + 95, 95, "target board", 15, "middle", "bold"))

    pins = [("CBUS3", "RESET (active low)", 140), ("CBUS0", "BOOT", 200), ("GND", "GND", 260)]
    for adapter_pin, target_pin, y in pins:
        body.append(line(adapter_x + box_w, y, target_x, y, WIRE, 3))
        body.append(text(adapter_x + box_w - 8, y + 5, adapter_pin, 13, "end", "bold"))
        body.append(text(target_x + 8, y + 5, target_pin, 13, "start", "bold"))

    # Pull-up from RESET to the target's supply, pull-down from BOOT to ground.
    vcc_y, pull_up_x, pull_down_x = 40, 400, 450
    body.append(line(pull_up_x, vcc_y, target_x + 150, vcc_y))
    body.append(line(target_x + 150, vcc_y, target_x + 150, 70))
    body.append(text(target_x + 158, vcc_y + 4, "VCC", 12, "start", "bold"))
    body.append(resistor(pull_up_x, vcc_y, 140))
    body.append(dot(pull_up_x, 140))
    body.append(text(pull_up_x - 14, 86, "10 kΩ", 12, "end"))
    body.append(text(pull_up_x - 14, 101, "pull-up", 12, "end"))
    body.append(resistor(pull_down_x, 200, 260))
    body.append(dot(pull_down_x, 200))
    body.append(dot(pull_down_x, 260))
    body.append(text(pull_down_x + 14, 226, "10 kΩ", 12))
    body.append(text(pull_down_x + 14, 241, "pull-down", 12))

    body.append(text(30, 325, "Between runs CBUS3 and CBUS0 are inputs: the pull resistors keep RESET "
                     "high and BOOT low,", 12))
    body.append(text(30, 343, "so the target runs its firmware while the adapter serves as its serial "
                     "port (TXD/RXD, not shown).", 12))
    return svg(760, 360, body)


# ---------------------------------------------------------------------------------------------
# Timing


def read_timeline(path):
    """[(ms, cbus3, cbus0)] in file order; exits with a message when the file gives no change."""
    if not os.path.isfile(path):
        sys.exit(f"draw_diagrams: timeline {path} does not exist\n{TIMELINE_FORMAT}")
    changes = []
    with open(path, encoding="utf-8") as file:
        for line_text in file:
            words = line_text.split("#", 1)[0].split()
            if (len(words) == 3 and re.fullmatch(r"-?\d+(\.\d+)?", words[0])
                    and all(level in ("0", "1", "Z") for level in words[1:])):
                changes.append((float(words[0]), words[1], words[2]))
    if not any("Z" != level for change in changes for level in change[1:]):
        sys.exit(f"draw_diagrams: timeline {path} has no driven pin level\n{TIMELINE_FORMAT}")
    return changes


def pin_segments(changes, column, start, end):
    """[(t0, t1, level)] of one pin over [start, end], merging changes that keep its level."""
    segments, level, since = [], "Z", start
    for ms, *levels in changes:
        if ms <= start:
            level = levels[column]
            continue
        if levels[column] != level:
            segments.append((since, min(ms, end), level))
            level, since = levels[column], ms
    segments.append((since, end, level))
    return [segment for segment in segments if segment[1] > segment[0]]


def draw_timing(changes, title, pulls):
    """One trace per pin; driven levels solid, released ones dashed at the level the pull gives."""
    driven = [ms for ms, a, b in changes if a != "Z" or b != "Z"]
    first, last = driven[0], max(ms for ms, _, _ in changes if ms >= driven[-1])
    # The release that follows the last driven level closes the picture.
    released = [ms for ms, a, b in changes if ms > driven[-1] and a == "Z" and b == "Z"]
    if released:
        last = released[0]
    margin = max(5.0, (last - first) * 0.15)
    start, end = first - margin, last + margin

    left, right, width = 195, 30, 800
    scale = (width - left - right) / (end - start)

    def x(ms):
        return left + (ms - start) * scale

    # Grid and time axis first, so that the traces are drawn over them: a tick every 10 ms from
    # the first driven level.
    axis_y = 250
    body = [text(20, 28, title, 15, weight="bold"),
            text(width - right, 28, "recorded on the emulated FT230X of tests/usb", 11, "end",
                 fill=PULLED),
            line(left, axis_y, width - right, axis_y, INK, 1)]
    tick = 0
    while first + tick <= end:
        tx = x(first + tick)
        body.append(line(tx, 60, tx, axis_y, GRID, 1))
        body.append(line(tx, axis_y, tx, axis_y + 5, INK, 1))
        body.append(text(tx, axis_y + 19, f"{tick} ms", 11, "middle"))
        tick += 10

    traces = [("CBUS3", "RESET", 75), ("CBUS0", "BOOT", 165)]
    high_low = 40  # pixels between the high and the low level of a trace
    for column, (pin, target, top) in enumerate(traces):
        body.append(text(20, top + 16, f"{pin} → {target}", 13, weight="bold"))
        body.append(text(20, top + 34, f"released: {pulls[column]} by its pull", 11, fill=PULLED))
        body.append(text(left - 8, top + 5, "high", 10, "end", fill=PULLED))
        body.append(text(left - 8, top + high_low + 4, "low", 10, "end", fill=PULLED))
        previous_y = None
        for t0, t1, level in pin_segments(changes, column, start, end):
            shown = {"1": "1", "0": "0", "Z": "1" if pulls[column] == "high" else "0"}[level]
            y = top if shown == "1" else top + high_low
            colour, dash = (WIRE, None) if level != "Z" else (PULLED, "6,4")
            if previous_y is not None and previous_y != y:
                body.append(line(x(t0), previous_y, x(t0), y, colour, 2.5))
            body.append(line(x(t0), y, x(t1), y, colour, 2.5, dash))
            previous_y = y

    steps = sorted({ms for ms, _, _ in changes if first <= ms <= last})
    for t0, t1 in zip(steps, steps[1:]):
        body.append(text((x(t0) + x(t1)) / 2, 56, f"{t1 - t0:.1f} ms", 10, "middle"))
    body.append(line(20, 285, 50, 285, WIRE, 2.5))
    body.append(text(56, 289, "driven by the adapter", 11))
    body.append(line(220, 285, 250, 285, PULLED, 2.5, "6,4"))
    body.append(text(256, 289, "released (input), level set by the target's pull resistor", 11))
    return svg(width, 300, body)


# The level sequences that the README's table promises, as (CBUS3, CBUS0) after each change; a
# timeline that shows anything else would make a wrong picture.
EXPECTED_LEVELS = {
    "-b": [("0", "1"), ("1", "1"), ("1", "0"), ("Z", "Z")],
    "-r": [("0", "Z"), ("1", "Z"), ("Z", "Z")],
}


def check_levels(option, changes, source):
    seen = []
    for _, *levels in changes:
        if tuple(levels) != (seen[-1] if seen else ("Z", "Z")):
            seen.append(tuple(levels))
    if seen != EXPECTED_LEVELS[option]:
        sys.exit(f"draw_diagrams: {source} shows the levels {seen} for cbusctl {option}, "
                 f"expected {EXPECTED_LEVELS[option]}")


def record_timeline(build, option, folder):
    """Runs `cbusctl <option>` of a build on the emulated adapter (EEPROM already in I/O mode, so
    that only the pin sequence is timed) and returns the timeline file it wrote."""
    emulator = os.path.join(build, "tests", "usb", "ftx-emulate")
    program = os.path.join(build, "cbusctl")
    for needed in (emulator, program):
        if not os.access(needed, os.X_OK):
            sys.exit(f"draw_diagrams: {needed} is missing: build the targets cbusctl and "
                     "ftx_emulate first (umockdev and libumockdev-dev installed)")
    path = os.path.join(folder, f"timeline{option}.txt")
    result = subprocess.run([emulator, "--io-mode", "--timeline", path, "--", program, option],
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0 or not os.path.isfile(path):
        sys.exit(f"draw_diagrams: 'ftx-emulate -- cbusctl {option}' ended with status "
                 f"{result.returncode}:\n{result.stdout}{result.stderr}")
    return path


def write(path, content):
    ElementTree.fromstring(content)  # a picture that is not well-formed XML fails here, not later
    with open(path, "w", encoding="utf-8") as file:
        file.write(content)
    print(f"wrote {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, epilog=TIMELINE_FORMAT,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=os.path.dirname(os.path.abspath(__file__)),
                        help="folder to write the SVG files to (default: this script's folder)")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--build", metavar="DIR",
                        help="Linux build folder: record the timelines by running its cbusctl -b "
                             "and -r on tests/usb/ftx-emulate")
    source.add_argument("--timelines", nargs=2, metavar=("B_FILE", "R_FILE"),
                        help="timelines recorded before, of 'cbusctl -b' and 'cbusctl -r'")
    parser.add_argument("--keep-timelines", metavar="DIR",
                        help="with --build: keep the recorded timelines in this folder")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        if args.build:
            folder = args.keep_timelines or scratch
            os.makedirs(folder, exist_ok=True)
            paths = [record_timeline(args.build, option, folder) for option in ("-b", "-r")]
        else:
            paths = args.timelines
        timelines = {}
        for option, path in zip(("-b", "-r"), paths):
            timelines[option] = read_timeline(path)
            check_levels(option, timelines[option], path)

    pulls = ("high", "low")  # RESET pulled up, BOOT pulled down
    pictures = {
        "wiring.svg": draw_wiring(),
        "timing-b.svg": draw_timing(timelines["-b"], "cbusctl -b: bootloader entry, as the target "
                                    "sees its pins", pulls),
        "timing-r.svg": draw_timing(timelines["-r"], "cbusctl -r: hard reset, as the target sees "
                                    "its pins", pulls),
    }
    os.makedirs(args.out, exist_ok=True)
    for name, content in pictures.items():
        write(os.path.join(args.out, name), content)


if __name__ == "__main__":
    main()
