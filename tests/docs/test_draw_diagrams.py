#!/usr/bin/env python3
"""Cases of docs/draw_diagrams.py that a real run does not reach: timelines that are missing or show
the wrong levels must stop the drawing with a message, and a good one must give the levels drawn.
Usage: test_draw_diagrams.py path/to/docs/draw_diagrams.py
"""
import importlib.util
import os
import sys
import tempfile
import unittest
from xml.etree import ElementTree

SCRIPT = sys.argv[1] if len(sys.argv) > 1 else None
GOOD_B = "# header\n-20.0 event eeprom-write\n0.000 0 1\n10.4 1 1\n20.9 1 0\n31.8 Z Z\n"
GOOD_R = "0.000 0 Z\n10.4 1 Z\n31.8 Z Z\n"


def load_script():
    found = importlib.util.spec_from_file_location("draw_diagrams", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class DrawDiagrams(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.draw = load_script()

    def timeline(self, content):
        file = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
        file.write(content)
        file.close()
        self.addCleanup(os.unlink, file.name)
        return file.name

    def test_bad_timelines_stop_the_drawing(self):
        cases = [
            ("-b", None, "does not exist"),
            ("-b", "# only comments\n0.0 event port-reset\n", "no driven pin level"),
            ("-b", "0.0 Z Z\n", "no driven pin level"),
            ("-b", "0.0 1 1\n10.0 0 1\n20.0 1 0\n30.0 Z Z\n", "shows the levels"),  # order swapped
            ("-b", "0.0 0 1\n10.0 1 1\n20.0 1 0\n", "shows the levels"),  # never released
            ("-r", "0.0 0 1\n10.0 1 1\n30.0 Z Z\n", "shows the levels"),  # BOOT driven
        ]
        for option, content, message in cases:
            with self.subTest(option=option, content=content):
                path = "/nonexistent/timeline.txt" if content is None else self.timeline(content)
                with self.assertRaises(SystemExit) as stop:
                    self.draw.check_levels(option, self.draw.read_timeline(path), path)
                self.assertIn(message, str(stop.exception.code))

    def test_good_timeline_draws_each_level_where_it_was(self):
        for option, content in (("-b", GOOD_B), ("-r", GOOD_R)):
            with self.subTest(option=option):
                changes = self.draw.read_timeline(self.timeline(content))
                self.draw.check_levels(option, changes, "timeline")
                picture = ElementTree.fromstring(self.draw.draw_timing(changes, "t", ("high", "low")))
                durations = [element.text for element in picture.iter("{http://www.w3.org/2000/svg}text")
                             if element.text and element.text.endswith(" ms")
                             and "." in element.text]
                # One duration label between each pair of changes, measured, not assumed.
                expected = {"-b": ["10.4 ms", "10.5 ms", "10.9 ms"], "-r": ["10.4 ms", "21.4 ms"]}
                self.assertEqual(durations, expected[option])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
