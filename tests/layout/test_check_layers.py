#!/usr/bin/env python3
"""The layer check against small trees, one include each: it must refuse every include that runs up
a layer, across platforms or to a platform's header from a portable folder, and pass the rest.
Usage: test_check_layers.py CHECK_LAYERS_PY
"""
import importlib.util
import os
import sys
import tempfile
import unittest

CHECKER = None

# (file below src/, its include line, whether the check must refuse it)
CASES = [
    ("adapter/adapter.cpp", '#include "cli/run.h"', True),
    ("eeprom/eeprom_backup.cpp", '#include "target/wiring.h"', True),
    ("driver/linux/driver.cpp", '#include "eeprom/eeprom_image.h"', True),
    ("os/posix/sleep.cpp", '#include "driver/ft_driver.h"', True),
    ("driver/linux/driver.cpp", '#include "driver/windows/com_ports.h"', True),
    ("driver/linux/driver.cpp", '#include "os/windows/dll.h"', True),
    ("os/posix/state.cpp", '#include "os/windows/dll.h"', True),
    ("adapter/adapter.cpp", "#include <windows.h>", True),
    ("target/pin_sequences.cpp", "#include <unistd.h>", True),
    ("cli/run.cpp", "#include <libftdi1/ftdi.h>", True),
    ("misc/helper.cpp", "#include <cstdio>", True),
    ("adapter/adapter.cpp", '#include "helper.h"', True),
    ("cli/run.cpp", '#include "adapter/adapter.h"', False),
    ("target/cbus_config.cpp", '#include "eeprom/eeprom_backup.h"', False),
    ("eeprom/eeprom_image.cpp", '#include "driver/ftx_eeprom.h"', False),
    ("adapter/adapter.cpp", '#include "os/sleep.h"', False),
    ("adapter/adapter.cpp", '#include "adapter/hints.h"', False),
    ("driver/linux/driver.cpp", '#include "driver/ft_driver.h"', False),
    ("driver/windows/driver.cpp", '#include "os/windows/dll.h"', False),
    ("os/posix/state.cpp", "#include <unistd.h>", False),
    ("driver/linux/usb_context.cpp", "#include <libusb.h>", False),
    ("cli/json_listing.cpp", "#include <nlohmann/json.hpp>", False),
    ("eeprom/eeprom_image.cpp", "#include <cstdint>", False),
]


class LayerCheck(unittest.TestCase):
    def test_each_include_is_judged_by_its_layers(self):
        for path, line, refused in CASES:
            with self.subTest(path=path, line=line), tempfile.TemporaryDirectory() as src:
                os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(src, path), "w", encoding="utf-8") as f:
                    f.write(f"// a file\n{line}\n")
                problems = CHECKER.problems_of(src)
                self.assertEqual(bool(problems), refused, problems)
                if refused:
                    self.assertTrue(problems[0].startswith(path), problems)


if __name__ == "__main__":
    found = importlib.util.spec_from_file_location("check_layers", sys.argv.pop(1))
    CHECKER = importlib.util.module_from_spec(found)
    found.loader.exec_module(CHECKER)
    unittest.main()
