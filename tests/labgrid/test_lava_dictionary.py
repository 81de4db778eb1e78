#!/usr/bin/env python3
"""The LAVA device dictionaries of docs/ and of the "Labs of many hosts" page (docs/labs.md),
rendered with Jinja2 as LAVA renders a device dictionary (on a stand-in for the device-type template): the
hard reset and the flasher deploy must come out as lists of cbusctl commands for one adapter named
by serial number or USB port, the flash tool inside cbusctl's bracket with {port} left for cbusctl.
With LAB_EMULATE and CBUSCTL, the hard reset commands also run against an emulated adapter that
has the dictionary's serial number or USB port, and its target must see the reset.

usage: test_lava_dictionary.py DICTIONARY LABS_PAGE [LAB_EMULATE CBUSCTL]
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

import jinja2
import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
DICTIONARY = README = LAB_EMULATE = CBUSCTL = None

ADAPTER_NAME = re.compile(r"-s(?P<serial>\S+)|-u(?P<path>\d+-\d+(\.\d+)*)")
WIRING = re.compile(r"--(reset|boot)=\S+")
RESET_SEQUENCE = ["ZZZ0", "ZZZ1", "ZZZZ"]


def render(text, folder):
    """The device configuration LAVA would build from the dictionary `text`, as a dict."""
    loader = jinja2.ChoiceLoader([jinja2.FileSystemLoader(folder),
                                  jinja2.FileSystemLoader(os.path.join(HERE, "lava"))])
    environment = jinja2.Environment(loader=loader, undefined=jinja2.StrictUndefined)
    return yaml.safe_load(environment.from_string(text).render())


def readme_dictionary(page_text):
    """The jinja code block of the page titled '# Labs of many hosts'."""
    if not page_text.startswith("# Labs of many hosts\n"):
        raise AssertionError("the page does not start with '# Labs of many hosts'")
    blocks = re.findall(r"^```jinja\n(.*?)^```", page_text, re.DOTALL | re.MULTILINE)
    if len(blocks) != 1:
        raise AssertionError(f"{len(blocks)} jinja blocks on the 'Labs of many hosts' page, "
                             "not one")
    return blocks[0]


def cbusctl_words(command):
    """(adapter name match, the options before '--', the words after it) of one cbusctl command."""
    words = shlex.split(command)
    if words[0] != "cbusctl":
        raise AssertionError(f"not a cbusctl command: {command}")
    options, bracket = (words[1:words.index("--")], words[words.index("--") + 1:]) \
        if "--" in words else (words[1:], [])
    names = [ADAPTER_NAME.fullmatch(word) for word in options if word[:2] in ("-s", "-u")]
    if len(names) != 1 or names[0] is None:
        raise AssertionError(f"not one adapter named by serial number or USB port: {command}")
    for word in options:
        if word[:2] not in ("-s", "-u") and not WIRING.fullmatch(word) and word not in ("-b", "-r"):
            raise AssertionError(f"unexpected option {word} in {command}")
    return names[0], [w for w in options if w in ("-b", "-r")], bracket


class Dictionary:
    """Cases for one device dictionary; `text()` and `folder` come from the subclass."""

    def config(self):
        return render(self.text(), self.folder)

    def test_hard_reset_is_a_list_of_cbusctl_resets_of_one_adapter(self):
        commands = self.config()["commands"]["hard_reset"]
        self.assertIsInstance(commands, list)
        self.assertEqual([cbusctl_words(c)[1:] for c in commands], [(["-r"], [])])

    def test_the_flasher_runs_the_tool_inside_the_bootloader_and_reset_bracket(self):
        commands = self.config()["actions"]["deploy"]["methods"]["flasher"]["commands"]
        self.assertIsInstance(commands, list)
        self.assertEqual(len(commands), 1, commands)
        name, steps, bracket = cbusctl_words(commands[0])
        self.assertEqual(sorted(steps), ["-b", "-r"])
        self.assertIn("{IMAGE}", bracket)
        self.assertIn("{port}", bracket)
        # The same adapter as the hard reset.
        reset_name = cbusctl_words(self.config()["commands"]["hard_reset"][0])[0]
        self.assertEqual(name.group(0), reset_name.group(0))

    def test_the_hard_reset_reaches_the_adapter_it_names(self):
        if not LAB_EMULATE:
            self.skipTest("no emulator given")
        name = cbusctl_words(self.config()["commands"]["hard_reset"][0])[0]
        if name.group("path") and "-u<" not in subprocess.run(
                [CBUSCTL, "--help"], stdout=subprocess.PIPE, text=True, check=False).stdout:
            self.skipTest("this cbusctl has no -u<usb path> option")
        serial = name.group("serial") or "LAVA0001"
        path = name.group("path") or "1-1"
        with tempfile.TemporaryDirectory(prefix="lava") as scratch:
            pins = os.path.join(scratch, "pins")
            for command in self.config()["commands"]["hard_reset"]:
                words = shlex.split(command)
                done = subprocess.run([LAB_EMULATE, "--adapter", f"{serial}@{path}",
                                       "--adapter", "OTHER001@1-7", "--pins", pins, "--",
                                       CBUSCTL, *words[1:]],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                      timeout=60, check=False)
                self.assertEqual(done.returncode, 0, done.stdout)
            with open(pins, encoding="ascii") as f:
                self.assertEqual(f.read().split(), [w for levels in RESET_SEQUENCE
                                                    for w in (serial, levels)])


class DocsDictionary(Dictionary, unittest.TestCase):
    def text(self):
        with open(DICTIONARY, encoding="utf-8") as f:
            return f.read()

    @property
    def folder(self):
        return os.path.dirname(DICTIONARY)


class ReadmeDictionary(Dictionary, unittest.TestCase):
    def text(self):
        with open(README, encoding="utf-8") as f:
            return readme_dictionary(f.read())

    @property
    def folder(self):
        return os.path.dirname(README)


def main(argv):
    global DICTIONARY, README, LAB_EMULATE, CBUSCTL  # pylint: disable=global-statement
    if len(argv) not in (3, 5):
        sys.exit(__doc__)
    DICTIONARY, README = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    if len(argv) == 5:
        LAB_EMULATE, CBUSCTL = os.path.abspath(argv[3]), os.path.abspath(argv[4])
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case)
                               for case in (DocsDictionary, ReadmeDictionary))
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
