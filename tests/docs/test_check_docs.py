#!/usr/bin/env python3
"""Shows that check_docs.py catches drift: each case edits one place of the real README.md, pages of
docs/, man page or program output and expects exactly the complaint that edit deserves.
Usage: test_check_docs.py README.md docs/cbusctl.1 path/to/cbusctl docs
"""
import os
import sys
import tempfile
import unittest

import check_docs

README, MAN, EXE, DOCS = sys.argv[1:5] if len(sys.argv) >= 5 else (None, None, None, None)


def edit(text, old, new):
    """`text` with `old` replaced once; fails loudly when `old` is gone, so no case passes idly."""
    if old not in text:
        raise AssertionError(f"fixture text not found, update this case: {old!r}")
    return text.replace(old, new, 1)


def edit_page(name, old, new):
    """A change of the pages that edits the page `name` as edit() does."""
    def change(pages):
        if name not in pages:
            raise AssertionError(f"page not found, update this case: {name}")
        return {**pages, name: edit(pages[name], old, new)}
    return change


def add_page(name, text):
    """A change of the pages that adds the page `name`."""
    return lambda pages: {**pages, name: text}


# Every option of the program, as check_docs sorts them.
ALL = sorted(["-b", "-r", "-d", "-s", "-p", "-l", "-h", "--help", "--version", "--reset", "--boot",
              "--restore", "-u", "--json"])


def without(option):
    return [name for name in ALL if name != option]


class CheckDocsCatchesDrift(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(README, encoding="utf-8") as file:
            cls.readme = file.read()
        with open(MAN, encoding="utf-8") as file:
            cls.man = file.read()
        cls.outputs, failures = check_docs.program_outputs(EXE)
        assert not failures, failures
        cls.messages = check_docs.program_messages(EXE)
        cls.pages = check_docs.read_pages(README, DOCS)
        assert cls.pages, f"no page in {DOCS}"
        cls.exists = staticmethod(check_docs.files_beside(README))

    def problems(self, readme=None, man=None, help_output=None, help_upper=None, usage=None,
                 version=None, messages=None, pages=None):
        """check_docs.check with the given pieces changed; -H prints what -h does unless given."""
        help_output = self.outputs["-h"] if help_output is None else help_output
        outputs = {"-h": help_output,
                   "-H": help_output if help_upper is None else help_upper,
                   "--help": self.outputs["--help"] if usage is None else usage,
                   "--version": self.outputs["--version"] if version is None else version}
        return check_docs.check(readme or self.readme, man or self.man, outputs,
                                self.messages if messages is None else messages,
                                self.pages if pages is None else pages, self.exists)

    def everywhere(self, old, new):
        """Changes of README.md and of every page that replace each `old` with `new`; fails loudly
        when no document holds `old`, so no case passes idly."""
        if not any(old in text for text in [self.readme, *self.pages.values()]):
            raise AssertionError(f"fixture text in no document, update this case: {old!r}")
        return dict(readme=lambda r: r.replace(old, new),
                    pages=lambda ps: {name: text.replace(old, new) for name, text in ps.items()})

    def test_real_documents_agree(self):
        self.assertEqual(self.problems(), [])

    def test_a_message_shown_on_one_page_is_shown(self):
        # The restart message is kept on one page only, the last that shows it.
        message = "Pins CBUS3 and CBUS0 did not follow: adapter restarted."
        holders = [name for name, text in self.pages.items() if message in text]
        self.assertTrue(holders, "fixture text on no page, update this case")
        pages = {name: text.replace(message, "Pins CBUS3 and CBUS0 did not follow.")
                 if name != holders[-1] else text for name, text in self.pages.items()}
        self.assertEqual(self.problems(readme=self.readme.replace(message, "..."), pages=pages),
                         [])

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
             dict(man=lambda m: edit(m, ".TP\n.B 4\nthe EEPROM could not be written, the CBUS "
                                        "pins could not be driven or did not follow even after a "
                                        "restart, no wiring was given for an adapter set up for "
                                        "another one, or \\fB\\-\\-restore\\fR found no usable "
                                        "backup\n", "")),
             "exit status 4 is in the README but not in the man page"),
            ("status added to the README and the usage text only",
             dict(readme=lambda r: edit(edit(r, "| 255 |", "| 5 | a new failure |\n| 255 |"),
                                        "  255  several", "  5    a new failure\n  255  several"),
                  usage=lambda u: edit(u, "  255  several", "  5    a new failure\n  255  several")),
             "exit status 5 is in the README but not in the man page"),
            ("meaning reworded in one place",
             dict(man=lambda m: edit(m, "could not be opened (none attached",
                                     "could not be opened (not attached")),
             "exit status 3 means different things"),
            ("option dropped from the README usage",
             dict(readme=lambda r: edit(r, "| `cbusctl -d1 -b` | use adapter 1 of the listing |\n",
                                        "")),
             f"README Usage {without('-d')}, man page SYNOPSIS {ALL}"),
            ("long option dropped from the README usage",
             dict(readme=lambda r: edit(r, "| `cbusctl --version` | print the version |\n", "")),
             f"README Usage {without('--version')}, man page SYNOPSIS {ALL}"),
            ("option described only in the man page",
             dict(man=lambda m: edit(m, ".TP\n.B \\-h\n", ".TP\n.B \\-v\nVerbose.\n.TP\n.B \\-h\n")),
             f"man page SYNOPSIS {ALL}, man page OPTIONS {sorted(ALL + ['-v'])}"),
            ("long option without its entry in the man page",
             dict(man=lambda m: edit(m, ".TP\n.B \\-\\-version\n", ".PP\n")),
             f"man page SYNOPSIS {ALL}, man page OPTIONS {without('--version')}"),
            ("option missing from the synopsis",
             dict(man=lambda m: edit(m, ".OP \\-r\n", "")),
             f"man page SYNOPSIS {without('-r')}, man page OPTIONS {ALL}"),
            ("name option missing from the synopsis's alternatives",
             # Every synopsis line that offers the names (-b/-r and --restore) loses -p.
             dict(man=lambda m: edit(m, '" | " \\-p\\fIport\\fR " | "', '" | "').replace(
                 '" | " \\-p\\fIport\\fR " | "', '" | "')),
             f"man page SYNOPSIS {without('-p')}, man page OPTIONS {ALL}"),
            ("option the usage text lists but neither document has",
             dict(usage=lambda u: edit(u, "  -l          list", "  -x          something new\n"
                                          "  -l          list"),
                  readme=lambda r: edit(r, "  -l          list", "  -x          something new\n"
                                           "  -l          list")),
             f"options differ: 'cbusctl --help' {sorted(ALL + ['-x'])}, README Usage {ALL}"),
            ("README --help block out of date",
             dict(readme=lambda r: edit(r, "  -l          list the attached adapters",
                                        "  -l          list the adapters")),
             "README '$ cbusctl --help' block differs"),
            ("README without the --help block",
             dict(readme=lambda r: edit(r, "$ cbusctl --help\n", "$ cbusctl --usage\n")),
             "README: no code block starting with '$ cbusctl --help'"),
            ("exit status in the usage text that the documents lack",
             dict(usage=lambda u: edit(u, "  255  several", "  5    a new failure\n  255  several"),
                  readme=lambda r: edit(r, "  255  several", "  5    a new failure\n  255  several")),
             "'cbusctl --help' lists exit statuses [0, 1, 2, 3, 4, 5, 255], the README "
             "[0, 1, 2, 3, 4, 255]"),
            ("man page header with an old version",
             dict(man=lambda m: edit(m, '"cbusctl 0.2.0"', '"cbusctl 0.1.0"')),
             "man page header says 'cbusctl 0.1.0', 'cbusctl --version' says 'cbusctl 0.2.0'"),
            ("README names an old package",
             dict(readme=lambda r: edit(r, "cbusctl_0.2.0_amd64.deb", "cbusctl_0.1.0_amd64.deb")),
             "README names package version 0.1.0"),
            ("page names an old package",
             dict(pages=edit_page("docs/linux.md", "## Permissions\n",
                                  "## Permissions\n\nNot in cbusctl_0.1.0_amd64.deb.\n")),
             "docs/linux.md names package version 0.1.0"),
            ("page shows an out-of-date -h output",
             dict(pages=edit_page("docs/usage.md", "## Choosing the adapter\n",
                                  "```\n$ cbusctl -h\nSome examples:\n```\n\n"
                                  "## Choosing the adapter\n")),
             "docs/usage.md '$ cbusctl -h' block differs"),
            ("page shows an out-of-date --help output",
             dict(pages=edit_page("docs/usage.md", "## Choosing the adapter\n",
                                  "```\n$ cbusctl --help\nUsage: cbusctl [-b]\n```\n\n"
                                  "## Choosing the adapter\n")),
             "docs/usage.md '$ cbusctl --help' block differs"),
            ("link into a section that is not on the page it names",
             dict(pages=edit_page("docs/usage.md", "(eeprom.md#the-pin-check)",
                                  "(usage.md#the-pin-check)")),
             "docs/usage.md links to usage.md#the-pin-check, but docs/usage.md has no heading "
             "#the-pin-check"),
            ("heading renamed under a link",
             dict(pages=edit_page("docs/eeprom.md", "## The pin check\n",
                                  "## Checking the pins\n")),
             "docs/usage.md links to eeprom.md#the-pin-check, but docs/eeprom.md has no heading "
             "#the-pin-check"),
            ("README links into one of its own sections that moved",
             dict(readme=lambda r: edit(r, "wired as in [Wiring](#wiring)",
                                        "wired as in [Wiring](#the-wiring)")),
             "README.md links to #the-wiring, but README.md has no heading #the-wiring"),
            ("link to a page that is not there",
             dict(pages=edit_page("docs/labs.md", "(farms.md)", "(farm.md)")),
             "docs/labs.md links to farm.md, but there is no docs/farm.md"),
            ("page links a file by its path from README.md's folder",
             dict(pages=edit_page("docs/labs.md", "(lava-cbusctl-device.jinja2)",
                                  "(docs/lava-cbusctl-device.jinja2)")),
             "docs/labs.md links to docs/lava-cbusctl-device.jinja2, but there is no "
             "docs/docs/lava-cbusctl-device.jinja2"),
            ("README shows a picture by its path from docs/",
             dict(readme=lambda r: edit(r, "(docs/timing-r.svg)", "(timing-r.svg)")),
             "README.md links to timing-r.svg, but there is no timing-r.svg"),
            ("page that README.md does not link",
             dict(pages=add_page("docs/new.md", "# New\n\nA page nobody finds.\n")),
             "README.md does not link docs/new.md"),
            ("page without its title",
             dict(pages=edit_page("docs/troubleshooting.md", "# Troubleshooting\n",
                                  "Troubleshooting\n")),
             "docs/troubleshooting.md does not start with a '# Title' line"),
            ("page without the line that says what it covers",
             dict(pages=edit_page("docs/linux.md", "How cbusctl reaches adapters on Linux "
                                  "(libusb, libftdi1, sysfs) and the permissions it needs.\n\n",
                                  "")),
             "docs/linux.md does not start with a '# Title' line"),
            ("restart message missing from the README and its pages",
             self.everywhere("Pins CBUS3 and CBUS0 did not follow: adapter restarted.",
                             "Pins CBUS3 and CBUS0 did not follow."),
             "neither README.md nor docs/*.md shows 'Pins CBUS%d and CBUS%d did not follow: "
             "adapter restarted.'"),
            ("restart message missing from the man page",
             dict(man=lambda m: edit(m, ".TP\n.B Pins CBUS3 and CBUS0 did not follow: adapter "
                                        "restarted.\n", ".PP\n").replace(
                                            "Pins CBUS3 and CBUS0 did not follow: adapter restarted.",
                                            "Pins CBUS3 and CBUS0 did not follow.")),
             "man page does not show 'Pins CBUS%d and CBUS%d did not follow: adapter restarted.'"),
            ("standard error line missing from the README and its pages",
             self.everywhere("cbusctl: ignoring argument '<arg>'", "ignoring argument '<arg>'"),
             "neither README.md nor docs/*.md shows \"cbusctl: ignoring argument '%s'\""),
            ("documented message the program no longer prints",
             dict(messages=lambda ms: [m for m in ms if "Pins CBUS%d and CBUS%d did not" not in m],
                  man=lambda m: edit(m, ".TP\n.B Pins CBUS3 and CBUS0 did not follow: adapter "
                                        "restarted.\n", ".PP\n")),
             "the program no longer prints 'Pins CBUS%d and CBUS%d did not follow: adapter "
             "restarted.'"),
            ("message the program does not print",
             dict(man=lambda m: edit(m, ".TP\n.B Can not write FTDI adapter EEPROM.",
                                     ".TP\n.B Cannot write FTDI adapter EEPROM.")),
             "explains 'Cannot write FTDI adapter EEPROM.', which the program never prints"),
        ]
        for name, edits, complaint in cases:
            with self.subTest(name):
                changed = {}
                for key, change in edits.items():
                    source = {"readme": self.readme, "man": self.man,
                              "help_output": self.outputs["-h"], "help_upper": self.outputs["-h"],
                              "usage": self.outputs["--help"], "messages": self.messages,
                              "pages": self.pages}[key]
                    changed[key] = change(source)
                problems = self.problems(**changed)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(complaint, problems[0])


class ManWarningsCatchRenderingFaults(unittest.TestCase):
    def warnings_of(self, page):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "cbusctl.1")
            with open(path, "w", encoding="utf-8") as file:
                file.write(page)
            warnings = check_docs.man_warnings(path)
        if warnings is None:
            self.skipTest("man is not installed (Debian: man-db)")
        return warnings

    def test_each_fault_gives_its_warning(self):
        with open(MAN, encoding="utf-8") as file:
            man = file.read()
        cases = [
            ("wiring table wider than 80 columns",
             edit(man, "l l lx.", "l l l.").replace("T{\n", "").replace("\nT}", ""),
             "table wider than line width"),
            ("macro that does not exist", edit(man, ".SH WIRING\n", ".SH WIRING\n.XY\n"),
             "macro 'XY' not defined"),
        ]
        for name, page, warning in cases:
            with self.subTest(name):
                self.assertIn(warning, "\n".join(self.warnings_of(page)))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
