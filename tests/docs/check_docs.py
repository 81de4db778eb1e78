#!/usr/bin/env python3
"""Checks that README.md with the pages of docs/ (docs/*.md), the man page and the built cbusctl
tell the same story: the -h examples and --help usage texts, the exit statuses, the option list
(those in README.md itself), the version and the messages the documents explain (in README.md or
any page); and that the pages hang together: each has a title and a line saying what it covers,
README.md links each one, and every relative link and #anchor leads somewhere. With
--man-warnings, checks instead that man renders the page without a warning (exit status 77 when
man is not installed).
Usage: check_docs.py README.md docs/cbusctl.1 path/to/cbusctl docs   (status 1 lists every mismatch)
       check_docs.py --man-warnings docs/cbusctl.1
"""
import os
import posixpath
import re
import shutil
import subprocess
import sys

# Texts of the program that both documents must show (the Markdown one in README.md or in any page
# of docs/), so that a user who sees one can look it up. Each must still be among the program's own
# texts (printf formats as they are stored).
DOCUMENTED_MESSAGES = [
    "Pins CBUS%d and CBUS%d configured as 'IO Mode for CBUS bit-bang'.",
    "Pin CBUS%d configured as 'IO Mode for CBUS bit-bang'.",
    "Pins CBUS%d and CBUS%d did not follow: adapter restarted.",
    "Pin CBUS%d did not follow: adapter restarted.",
    "Invalid adapter name in option %s.",
    "Invalid pin in option %s.",
    "cbusctl: ignoring argument '%s'",
    "Invalid option %s.",
    "cbusctl: write the serial number right after %s, as in %s",
    "cbusctl: several adapters are attached and none was named; run cbusctl again with -s<serial> or -p<port> from the listing",
    "cbusctl: gave up waiting for %s to come back after its USB port reset; unplug the adapter, plug it in again and run cbusctl again",
    "cbusctl: the adapter already has %s in I/O mode, so it was set up for a board wired otherwise, and nothing was written or driven; give that board's --reset and --boot options, or --reset=CBUS3 --boot=CBUS0 to set this adapter up for the default wiring",
    "cbusctl: could not release the CBUS pins: RESET and BOOT may still be driven",
    "cbusctl: the adapter still runs its old pin functions; unplug it and plug it in again, then run cbusctl again",
    "cbusctl: the adapter's USB port could not be reset; until it is unplugged and plugged in again it may keep its old pin functions",
    "no permission to open the adapter's USB device: install the udev rule packaging/60-cbusctl.rules and replug the adapter; users without a seat (ssh, CI) also need to be in the plugdev group",
    "another program holds the adapter: run cbusctl again once it has let go",
    "the USB device tree (/sys/bus/usb) can not be read: a container needs /sys and /dev/bus/usb from its host",
    "Pins CBUS0 to CBUS3 restored to their earlier functions.",
    "cbusctl: the adapter's EEPROM as it was is kept in %s; cbusctl --restore puts its pin functions back",
]

# ---------------------------------------------------------------------------------------------
# README.md (Markdown)


def markdown_sections(text):
    """Maps each '## ' heading to the lines under it."""
    sections, name = {}, None
    for line in text.splitlines():
        if line.startswith("## "):
            name = line[3:].strip()
            sections[name] = []
        elif name is not None:
            sections[name].append(line)
    return sections


def code_blocks(lines):
    """The fenced code blocks among `lines`, each as a list of lines."""
    blocks, block = [], None
    for line in lines:
        if line.startswith("```"):
            if block is None:
                block = []
            else:
                blocks.append(block)
                block = None
        elif block is not None:
            block.append(line)
    return blocks


def plain_markdown(text):
    return " ".join(text.replace("`", "").split())


def readme_shown_output(text, command):
    """The lines of the code block that starts with '$ <command>', after that line, or None."""
    for block in code_blocks(text.splitlines()):
        if block and block[0].strip() == "$ " + command:
            return "".join(line + "\n" for line in block[1:])
    return None


def readme_exit_statuses(text):
    """[(status, meaning)] from the table under '## Exit statuses'."""
    rows = []
    for line in markdown_sections(text).get("Exit statuses", []):
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) == 2 and re.fullmatch(r"-?\d+", cells[0]):
            rows.append((int(cells[0]), plain_markdown(cells[1])))
    return rows


OPTION = r"--[a-z][a-z-]*|-[a-zA-Z]"


def option_name(word):
    """'-d1', '-d<index>', '-dindex' -> '-d'; '-b' -> '-b'; '--help' -> '--help'; else None."""
    match = re.match(OPTION, word)
    return match.group(0) if match else None


def readme_options(text):
    """Options used in the commands of the first table under '## Usage' (its first column)."""
    options = set()
    for line in markdown_sections(text).get("Usage", []):
        if not line.startswith("|"):
            if options:
                break  # the first table has ended
            continue
        words = line.split("|")[1].replace("`", " ").split()
        if words[:1] != ["cbusctl"]:
            continue
        for word in words[1:]:
            if not word.startswith("-"):
                break  # a bracket's command starts here
            if option_name(word):
                options.add(option_name(word))
    return options


def readme_versions(text):
    """The versions in the file names of the packages the README names."""
    return set(re.findall(r"cbusctl[_-](\d+\.\d+\.\d+)[_-]", text))


# ---------------------------------------------------------------------------------------------
# The pages of docs/ and the links between the Markdown documents

README_NAME = "README.md"


def read_pages(readme_path, docs_folder):
    """{name: text} of every docs/*.md, named by its path from README.md's folder
    ('docs/farms.md')."""
    pages = {}
    for entry in sorted(os.listdir(docs_folder)):
        path = os.path.join(docs_folder, entry)
        if entry.endswith(".md") and os.path.isfile(path):
            name = os.path.relpath(path, os.path.dirname(os.path.abspath(readme_path)))
            with open(path, encoding="utf-8") as file:
                pages[name.replace(os.sep, "/")] = file.read()
    return pages


def prose(text):
    """`text` without its fenced code blocks, also those indented in a list (each line of one made
    empty, so lines keep count)."""
    lines, fenced = [], False
    for line in text.splitlines():
        if line.lstrip().startswith("```"):
            fenced = not fenced
            lines.append("")
        else:
            lines.append("" if fenced else line)
    return "\n".join(lines)


def anchors(text):
    """The #anchors of the headings of `text`, as GitHub makes them: lower case, punctuation other
    than '-' and '_' dropped, spaces made '-', '-1', '-2'... after a repeated one."""
    made, seen = set(), {}
    for line in prose(text).splitlines():
        heading = re.match(r"#{1,6} (.*)", line)
        if heading:
            anchor = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
            seen[anchor] = seen.get(anchor, -1) + 1
            made.add(f"{anchor}-{seen[anchor]}" if seen[anchor] else anchor)
    return made


def links(text):
    """The targets of the links and pictures of `text`, outside code blocks and code spans."""
    text = re.sub(r"`[^`]*`", "", prose(text))
    return re.findall(r"!?\[[^\]]*\]\(\s*([^)\s]+)(?:\s+\"[^\"]*\")?\s*\)", text)


def link_problems(documents, exists):
    """Links of the Markdown `documents` ({name: text}, named from README.md's folder) that lead
    nowhere: to a document that is not there, to an #anchor its target lacks, or to another file
    for which exists(name) is false. Links with a scheme (https:, mailto:) are not followed."""
    problems = []
    for name, text in documents.items():
        for target in links(text):
            if re.match(r"[a-zA-Z][a-zA-Z0-9+.-]*:", target):
                continue
            path, _, anchor = target.partition("#")
            reached = name if not path else posixpath.normpath(
                posixpath.join(posixpath.dirname(name), path))
            if reached in documents:
                if anchor and anchor not in anchors(documents[reached]):
                    problems.append(f"{name} links to {target}, but {reached} has no heading "
                                    f"#{anchor}")
            elif reached.endswith(".md") or not exists(reached):
                problems.append(f"{name} links to {target}, but there is no {reached}")
    return problems


def page_problems(readme, pages):
    """Pages that lack their title and the line that says what they cover, or that README.md does
    not link."""
    problems = []
    linked = {posixpath.normpath(target.partition("#")[0]) for target in links(readme)}
    for name, text in pages.items():
        lines = text.splitlines()
        if not (len(lines) >= 3 and re.fullmatch(r"# \S.*", lines[0]) and lines[1] == ""
                and lines[2].strip() and not lines[2].startswith(("#", "```"))
                and (len(lines) == 3 or lines[3] == "")):
            problems.append(f"{name} does not start with a '# Title' line, an empty line and one "
                            "line that says what the page covers")
        if name not in linked:
            problems.append(f"README.md does not link {name}")
    return problems


# ---------------------------------------------------------------------------------------------
# docs/cbusctl.1 (roff, man macros)

ROFF_ESCAPES = [(r"\-", "-"), (r"\(aq", "'"), (r"\(lq", '"'), (r"\(rq", '"'), (r"\~", " "),
                (r"\(*W", "Ω"), (r"\&", "")]


ALTERNATING_FONT_MACROS = {"BI", "BR", "IB", "IR", "RB", "RI"}


def plain_roff(line):
    """The text a roff line shows: macro name, quotes, font changes and escapes removed."""
    line = re.sub(r"\\f[BIRP]", "", line)
    for escape, replacement in ROFF_ESCAPES:
        line = line.replace(escape, replacement)
    macro = re.match(r"\.([A-Z]{1,2})\s*(.*)", line)
    if macro is None:
        return line.strip()
    name, rest = macro.groups()
    if len(rest) > 1 and rest.startswith('"') and rest.endswith('"') and '"' not in rest[1:-1]:
        return rest[1:-1]
    words = [word.strip('"') for word in re.findall(r'"[^"]*"|\S+', rest)]
    # .BR, .BI and the like alternate fonts with no space between the words; .B and .I keep them.
    return ("" if name in ALTERNATING_FONT_MACROS else " ").join(words)


def man_sections(text):
    """Maps each .SH name to its lines, comments dropped."""
    sections, name = {}, None
    for line in text.splitlines():
        if line.startswith('.\\"'):
            continue
        if line.startswith(".SH "):
            name = plain_roff(line)
            sections[name] = []
        elif name is not None:
            sections[name].append(line)
    return sections


def tagged_paragraphs(lines):
    """[(tag, body)] of the .TP paragraphs among `lines`, both as plain text."""
    entries, tag, body, state = [], None, [], "outside"
    for line in lines:
        if line.startswith(".TP"):
            if tag is not None:
                entries.append((tag, " ".join(body)))
            tag, body, state = None, [], "tag"
        elif state == "tag":
            tag, state = plain_roff(line), "body"
        elif state == "body":
            if re.match(r"\.(PP|SH|SS|RS|EX)\b", line):
                state = "outside"
            elif plain_roff(line):
                body.append(plain_roff(line))
    if tag is not None:
        entries.append((tag, " ".join(body)))
    return entries


def man_help_text(text):
    """The lines shown after '$ cbusctl -h' in an .EX block of EXAMPLES, or None."""
    shown = None
    for line in man_sections(text).get("EXAMPLES", []):
        plain = plain_roff(line)
        if shown is None:
            if plain == "$ cbusctl -h":
                shown = []
        elif line.startswith(".EE") or plain.startswith("$ "):
            break
        else:
            shown.append(plain + "\n")
    return None if shown is None else "".join(shown)


def man_exit_statuses(text):
    rows = []
    for tag, body in tagged_paragraphs(man_sections(text).get("EXIT STATUS", [])):
        if re.fullmatch(r"-?\d+", tag):
            rows.append((int(tag), " ".join(body.split())))
    return rows


def man_options(text):
    """(options in SYNOPSIS, options with an entry in OPTIONS)."""
    synopsis = set()
    for line in man_sections(text).get("SYNOPSIS", []):
        if re.match(r"\.(OP|B|BI|BR|RB)\b", line):
            # Every option of the line: '[-dindex | -sserial | -pport]' names three.
            synopsis.update(re.findall(r"(?<![\w-])(?:" + OPTION + ")", plain_roff(line)))
    described = set()
    for tag, _ in tagged_paragraphs(man_sections(text).get("OPTIONS", [])):
        name = option_name(tag)
        if name:
            described.add(name)
    return synopsis, described


def man_diagnostics(text):
    return [tag for tag, _ in tagged_paragraphs(man_sections(text).get("DIAGNOSTICS", []))]


def man_version(text):
    """The source argument of .TH, such as 'cbusctl 0.2.0', or None."""
    for line in text.splitlines():
        if line.startswith(".TH "):
            words = [word.strip('"') for word in re.findall(r'"[^"]*"|\S+', line[4:])]
            return words[3] if len(words) > 3 else None
    return None


def man_plain_text(text):
    """The page's text, one space between words, comments dropped."""
    lines = [plain_roff(line) for line in text.splitlines() if not line.startswith('.\\"')]
    return " ".join(" ".join(lines).split())


def man_warnings(path):
    """What man says on standard error while it renders the page 80 columns wide (tbl, groff and
    its own warnings), as lines; None when man is not installed."""
    man = shutil.which("man")
    if man is None:
        return None
    environment = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
    result = subprocess.run([man, "--warnings", "-l", path], env=environment, text=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    lines = result.stderr.splitlines()
    if result.returncode != 0:
        lines.append(f"man ended with status {result.returncode}")
    return lines


# ---------------------------------------------------------------------------------------------
# The --help usage text


def usage_section(text, heading):
    """The lines under `heading` (such as 'Options:') up to the next empty line."""
    lines = text.splitlines()
    if heading not in lines:
        return []
    section = []
    for line in lines[lines.index(heading) + 1:]:
        if not line.strip():
            break
        section.append(line)
    return section


def usage_options(text):
    """The options the usage text lists under 'Options:'."""
    options = set()
    for line in usage_section(text, "Options:"):
        words = line.split()
        if line.startswith("  -") and words and option_name(words[0]):
            options.add(option_name(words[0]))
    return options


def usage_exit_statuses(text):
    """The exit statuses the usage text lists under 'Exit status:'."""
    return {int(match.group(1)) for line in usage_section(text, "Exit status:")
            for match in [re.match(r"\s+(-?\d+)\s", line)] if match}


# ---------------------------------------------------------------------------------------------
# The program


def run_program(exe, *args):
    """(stdout, exit status) of the program run as 'cbusctl', the name a user types."""
    result = subprocess.run(["cbusctl", *args], executable=exe, capture_output=True, text=True,
                            timeout=20)
    return result.stdout, result.returncode


def program_messages(exe):
    """Every line of text stored in the executable, printf formats included."""
    with open(exe, "rb") as binary:
        data = binary.read()
    lines = []
    for chunk in re.findall(rb"[\x20-\x7e\n]{8,}", data):
        lines.extend(chunk.decode("ascii").split("\n"))
    return [line for line in lines if line]


def printf_pattern(fmt):
    """A regular expression for what a printf format can print."""
    pieces = re.split(r"(%[-0-9.]*[sdxu])", fmt)
    conversions = {"s": ".+", "d": r"-?\d+", "u": r"\d+", "x": "[0-9a-f]+"}
    # re.split puts the captured conversions at the odd places.
    return "".join(conversions[piece[-1]] if i % 2 else re.escape(piece)
                   for i, piece in enumerate(pieces))


# ---------------------------------------------------------------------------------------------
# The checks


def check(readme, man, outputs, messages, pages, exists):
    """Every disagreement found, as readable lines; empty when the three agree. `outputs` maps
    '-h', '-H', '--help' and '--version' to what the program prints for it; `pages` maps each page
    of docs/ ('docs/farms.md') to its text; exists(name) tells whether a file that a link names
    from README.md's folder is there."""
    problems = []
    help_output, help_upper_output = outputs["-h"], outputs["-H"]
    usage_output, version_output = outputs["--help"], outputs["--version"]

    shown = readme_shown_output(readme, "cbusctl -h")
    if shown is None:
        problems.append("README: no code block starting with '$ cbusctl -h'")
    elif shown != help_output:
        problems.append("README '$ cbusctl -h' block differs from the program's output:\n"
                        f"  README:  {shown!r}\n  program: {help_output!r}")
    shown = man_help_text(man)
    if shown is None:
        problems.append("man page: no '$ cbusctl -h' example under EXAMPLES")
    elif shown != help_output:
        problems.append("man page '$ cbusctl -h' example differs from the program's output:\n"
                        f"  man page: {shown!r}\n  program:  {help_output!r}")
    if help_upper_output != help_output:
        problems.append("'cbusctl -H' does not print what 'cbusctl -h' prints, "
                        "yet both documents say that upper case is accepted")
    shown = readme_shown_output(readme, "cbusctl --help")
    if shown is None:
        problems.append("README: no code block starting with '$ cbusctl --help'")
    elif shown != usage_output:
        problems.append("README '$ cbusctl --help' block differs from the program's output:\n"
                        f"  README:  {shown!r}\n  program: {usage_output!r}")
    for name, text in pages.items():
        # A page that shows these outputs again must show them as they are too.
        for command, output in (("cbusctl -h", help_output), ("cbusctl --help", usage_output)):
            shown = readme_shown_output(text, command)
            if shown is not None and shown != output:
                problems.append(f"{name} '$ {command}' block differs from the program's output:\n"
                                f"  {name}: {shown!r}\n  program: {output!r}")

    readme_rows, man_rows = readme_exit_statuses(readme), man_exit_statuses(man)
    if not readme_rows:
        problems.append("README: no table under '## Exit statuses'")
    if not man_rows:
        problems.append("man page: no .TP entries under EXIT STATUS")
    readme_map, man_map = dict(readme_rows), dict(man_rows)
    for status in sorted(set(readme_map) | set(man_map)):
        if status not in man_map:
            problems.append(f"exit status {status} is in the README but not in the man page")
        elif status not in readme_map:
            problems.append(f"exit status {status} is in the man page but not in the README")
        elif readme_map[status] != man_map[status]:
            problems.append(f"exit status {status} means different things:\n"
                            f"  README:   {readme_map[status]}\n  man page: {man_map[status]}")
    listed = usage_exit_statuses(usage_output)
    if readme_map and listed != set(readme_map):
        problems.append(f"'cbusctl --help' lists exit statuses {sorted(listed)}, the README "
                        f"{sorted(readme_map)}")

    usage = readme_options(readme)
    synopsis, described = man_options(man)
    if not usage:
        problems.append("README: no option in the table under '## Usage'")
    listed = usage_options(usage_output)
    if not listed == usage == synopsis == described:
        problems.append(f"options differ: 'cbusctl --help' {sorted(listed)}, README Usage "
                        f"{sorted(usage)}, man page SYNOPSIS {sorted(synopsis)}, man page OPTIONS "
                        f"{sorted(described)}")
    for word in help_output.split():
        name = option_name(word) if word.startswith("-") else None
        if name and name not in usage:
            problems.append(f"'cbusctl -h' shows {name}, which the README's Usage does not list")

    plain = set(messages)
    formats = [re.compile(printf_pattern(line)) for line in plain if "%" in line]
    for tag in man_diagnostics(man):
        if tag not in plain and not any(pattern.fullmatch(tag) for pattern in formats):
            problems.append(f"man page DIAGNOSTICS explains {tag!r}, which the program "
                            "never prints")

    # The Markdown document is README.md with its pages; each file is searched on its own, so that
    # no message is found across the end of one and the start of the next.
    documents = {"neither README.md nor docs/*.md shows":
                 [plain_markdown(readme)] + [plain_markdown(text) for text in pages.values()],
                 "man page does not show": [man_plain_text(man)]}
    for message in DOCUMENTED_MESSAGES:
        if message not in plain:
            problems.append(f"the program no longer prints {message!r}: update "
                            "DOCUMENTED_MESSAGES and both documents")
            continue
        # A conversion stands for one word in the documents' examples.
        pattern = re.compile(printf_pattern(message).replace(".+", r"\S+"))
        for complaint, texts in documents.items():
            if not any(pattern.search(text) for text in texts):
                problems.append(f"{complaint} {message!r}")

    version = version_output.strip()
    if man_version(man) != version:
        problems.append(f"man page header says {man_version(man)!r}, "
                        f"'cbusctl --version' says {version!r}")
    for name, text in [("README", readme)] + list(pages.items()):
        for stale in sorted(readme_versions(text) - {version.split()[-1]}):
            problems.append(f"{name} names package version {stale}, "
                            f"'cbusctl --version' says {version!r}")

    problems.extend(page_problems(readme, pages))
    problems.extend(link_problems({README_NAME: readme, **pages}, exists))
    return problems


def files_beside(readme_path):
    """exists(name) for names given from README.md's folder."""
    root = os.path.dirname(os.path.abspath(readme_path))
    return lambda name: os.path.isfile(os.path.join(root, *name.split("/")))


def program_outputs(exe):
    """(what the program prints for each of -h, -H, --help and --version, [problems])."""
    outputs, problems = {}, []
    for argument in ("-h", "-H", "--help", "--version"):
        outputs[argument], status = run_program(exe, argument)
        if status != 0:
            problems.append(f"'cbusctl {argument}' ended with status {status}, not 0")
    return outputs, problems


def check_man_warnings(man_path):
    warnings = man_warnings(man_path)
    if warnings is None:
        print("man is not installed (Debian: man-db): the page's rendering is not checked")
        return 77
    for line in warnings:
        print(line)
    if not warnings:
        print(f"man renders {man_path} without a warning")
    return 1 if warnings else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--man-warnings":
        return check_man_warnings(argv[2])
    if len(argv) != 5:
        print("\n".join(__doc__.strip().splitlines()[-2:]), file=sys.stderr)
        return 2
    readme_path, man_path, exe, docs_folder = argv[1:]
    with open(readme_path, encoding="utf-8") as file:
        readme = file.read()
    with open(man_path, encoding="utf-8") as file:
        man = file.read()
    pages = read_pages(readme_path, docs_folder)
    outputs, problems = program_outputs(exe)
    if not problems:
        problems = check(readme, man, outputs, program_messages(exe), pages,
                         files_beside(readme_path))
    for problem in problems:
        print(problem)
    if not problems:
        print(f"README.md, {len(pages)} pages of docs/, cbusctl.1 and the program agree")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
