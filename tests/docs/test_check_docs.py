#!/usr/bin/env python3
"""Shows that check_docs.py catches drift: each case edits one place of the real README.md, man page
or program output and expects exactly the complaint that edit deserves.
Usage: test_check_docs.py README.md docs/cbusctl.1 path/to/cbusctl
"""
import sys
import unittest

import check_docs

README, MAN, EXE = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)


def edit(text, old, new):
    """`text` with `old` replaced once; fails loudly when `old` is gone, so no case passes idly."""
    if old not in text:
        raise AssertionError(f"fixture text not found, update this case: {old!r}")
    return text.replace(old, new, 1)


class CheckDocsCatchesDrift(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(README, encoding="utf-8") as file:
            cls.readme = file.read()
        with open(MAN, encoding="utf-8") as file:
            cls.man = file.read()
        cls.help, _ = check_docs.run_program(EXE, "-h")
        cls.messages = check_docs.program_messages(EXE)

    def problems(self, readme=None, man=None, help_output=None, help_upper=None):
        help_output = self.help if help_output is None else help_output
        return check_docs.check(readme or self.readme, man or self.man, help_output,
                                help_output if help_upper is None else help_upper, self.messages)

    def test_real_documents_agree(self):
        self.assertEqual(self.problems(), [])

    def test_each_drift_gives_its_complaint(self):
        cases = [
            ("README -h block out of date",
             dict(readme=lambda r: edit(r, "(hard reset using CBUS as RESET)", "(hard reset)")),
             "README '$ cbusctl -h' block differs"),
            ("man page -h example out of date",
             dict(man=lambda m: edit(m, "cbusctl \\-r (hard reset using CBUS as RESET)",
                                     "cbusctl \\-r (hard reset)")),
             "man page '$ cbusctl -h' example differs"),
            ("-h text, README and man page show an option the usage lacks",
             dict(help_output=lambda h: h + "cbusctl -x (something new)\n",
                  readme=lambda r: edit(r, "(hard reset using CBUS as RESET)\n",
                                        "(hard reset using CBUS as RESET)\n"
                                        "cbusctl -x (something new)\n"),
                  man=lambda m: edit(m, "(hard reset using CBUS as RESET)\n",
                                     "(hard reset using CBUS as RESET)\n"
                                     "cbusctl \\-x (something new)\n")),
             "'cbusctl -h' shows -x"),
            ("upper-case -H not accepted",
             dict(help_upper=lambda h: ""),
             "'cbusctl -H' does not print"),
            ("status missing from the man page",
             dict(man=lambda m: edit(m, ".TP\n.B 4\nthe EEPROM could not be written, or the CBUS "
                                        "pins could not be driven\n", "")),
             "exit status 4 is in the README but not in the man page"),
            ("status added to the README only",
             dict(readme=lambda r: edit(r, "| 255 |", "| 5 | a new failure |\n| 255 |")),
             "exit status 5 is in the README but not in the man page"),
            ("meaning reworded in one place",
             dict(man=lambda m: edit(m, "could not be opened (none attached",
                                     "could not be opened (not attached")),
             "exit status 3 means different things"),
            ("option dropped from the README usage",
             dict(readme=lambda r: edit(r, "cbusctl -d1 -b      use adapter 1 when several are "
                                           "attached\n", "")),
             "options differ: README Usage ['-b', '-h', '-r'], man page SYNOPSIS ['-b', '-d', "
             "'-h', '-r'], man page OPTIONS ['-b', '-d', '-h', '-r']"),
            ("option described only in the man page",
             dict(man=lambda m: edit(m, ".TP\n.B \\-h\n", ".TP\n.B \\-v\nVerbose.\n.TP\n.B \\-h\n")),
             "man page SYNOPSIS ['-b', '-d', '-h', '-r'], man page OPTIONS ['-b', '-d', '-h', "
             "'-r', '-v']"),
            ("option missing from the synopsis",
             dict(man=lambda m: edit(m, ".OP \\-r\n", "")),
             "man page SYNOPSIS ['-b', '-d', '-h'], man page OPTIONS ['-b', '-d', '-h', '-r']"),
            ("message the program does not print",
             dict(man=lambda m: edit(m, ".B Can not write FTDI adapter EEPROM.",
                                     ".B Cannot write FTDI adapter EEPROM.")),
             "explains 'Cannot write FTDI adapter EEPROM.', which the program never prints"),
        ]
        for name, edits, complaint in cases:
            with self.subTest(name):
                changed = {}
                for key, change in edits.items():
                    source = {"readme": self.readme, "man": self.man,
                              "help_output": self.help, "help_upper": self.help}[key]
                    changed[key] = change(source)
                problems = self.problems(**changed)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(complaint, problems[0])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
