#!/usr/bin/env python3
"""Checks that the folders of src/ are layers: a file includes only from its own folder's layer or
from layers below it, never from one above; a platform's folder never from another platform's; and
nothing outside the platform folders includes a platform's headers.
Layers, highest first: cli, target, eeprom, adapter, driver, os. The platform folders are
driver/linux, driver/windows, os/posix and os/windows.
Usage: check_layers.py SRC_FOLDER   (exit status 1 lists every include that breaks a rule)
"""
import os
import re
import sys

LAYERS = ["cli", "target", "eeprom", "adapter", "driver", "os"]
PLATFORM_FOLDERS = ["driver/linux", "driver/windows", "os/posix", "os/windows"]
# A driver runs on its operating system's seams: the folders each platform folder may include from.
SAME_PLATFORM = {"driver/linux": {"os/posix"}, "driver/windows": {"os/windows"}}
# Headers from outside the standard library that the platform-free layers may use.
PORTABLE_LIBRARIES = {"nlohmann/json.hpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    """The layer (an index into LAYERS, 0 highest) of a path relative to src/, or None."""
    top = path.split("/", 1)[0]
    return LAYERS.index(top) if top in LAYERS else None


def platform_of(path):
    """The platform folder a path relative to src/ lies in, or None."""
    for folder in PLATFORM_FOLDERS:
        if path.startswith(folder + "/"):
            return folder
    return None


def problems_of(src):
    problems = []
    for root, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(root, name)
            path = os.path.relpath(full, src).replace(os.sep, "/")
            layer, platform = layer_of(path), platform_of(path)
            if layer is None:
                problems.append(f"{path}: in no layer's folder ({', '.join(LAYERS)})")
                continue
            with open(full, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    kind, included = match.groups()
                    where = f"{path}:{number}: #include {kind}{included}{'>' if kind == '<' else kind}"
                    if kind == '"':
                        target_layer = layer_of(included)
                        if target_layer is None:
                            problems.append(f"{where}: not a path from src/ into a layer's folder")
                        elif target_layer < layer:
                            problems.append(f"{where}: {LAYERS[layer]} includes from {LAYERS[target_layer]}, "
                                            "a layer above it")
                        elif platform_of(included) not in {None, platform} | SAME_PLATFORM.get(platform, set()):
                            problems.append(f"{where}: another platform's folder")
                    elif platform is None and ("." in included or "/" in included) \
                            and included not in PORTABLE_LIBRARIES:
                        problems.append(f"{where}: a platform's header outside the platform folders")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = problems_of(argv[1])
    for problem in problems:
        print(problem)
    if not problems:
        print(f"the folders of {argv[1]} include only downward")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
