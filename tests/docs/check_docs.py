#!/usr/bin/env python3
"""Checks that README.md, the man page and the built cbusctl tell the same story: the -h examples
text, the exit statuses, the option list and the messages the man page explains.
Usage: check_docs.py README.md docs/cbusctl.1 path/to/cbusctl   (exit status 1 lists every mismatch)
"""
import re
import subprocess
import sys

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


def readme_help_text(text):
    """The lines shown after '$ cbusctl -h' in a code block, or None."""
    for block in code_blocks(text.splitlines()):
        if block and block[0].strip() == "$ cbusctl -h":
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


def option_name(word):
    """'-d1', '-d<index>', '-dindex' -> '-d'; '-b' -> '-b'; anything else -> None."""
    match = re.match(r"-([a-zA-Z])", word)
    return "-" + match.group(1) if match else None


def readme_options(text):
    """Options used in the command lines of the first code block under '## Usage'."""
    blocks = code_blocks(markdown_sections(text).get("Usage", []))
    options = set()
    for line in blocks[0] if blocks else []:
        words = line.split()
        if words[:1] != ["cbusctl"]:
            continue
        for word in words[1:]:
            if not word.startswith("-"):
                break  # the description of the line starts here
            options.add(option_name(word))
    return options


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
        if re.match(r"\.(OP|B|BI|BR)\b", line):
            name = option_name(plain_roff(line))
            if name:
                synopsis.add(name)
    described = set()
    for tag, _ in tagged_paragraphs(man_sections(text).get("OPTIONS", [])):
        name = option_name(tag)
        if name:
            described.add(name)
    return synopsis, described


def man_diagnostics(text):
    return [tag for tag, _ in tagged_paragraphs(man_sections(text).get("DIAGNOSTICS", []))]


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


def check(readme, man, help_output, help_upper_output, messages):
    """Every disagreement found, as readable lines; empty when the three agree."""
    problems = []

    shown = readme_help_text(readme)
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

    usage = readme_options(readme)
    synopsis, described = man_options(man)
    if not usage:
        problems.append("README: no option in the code block under '## Usage'")
    if not usage == synopsis == described:
        problems.append(f"options differ: README Usage {sorted(usage)}, man page SYNOPSIS "
                        f"{sorted(synopsis)}, man page OPTIONS {sorted(described)}")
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
    return problems


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    readme_path, man_path, exe = argv[1:]
    with open(readme_path, encoding="utf-8") as file:
        readme = file.read()
    with open(man_path, encoding="utf-8") as file:
        man = file.read()
    help_output, status = run_program(exe, "-h")
    if status != 0:
        print(f"'cbusctl -h' ended with status {status}, not 0")
        return 1
    help_upper_output, _ = run_program(exe, "-H")
    problems = check(readme, man, help_output, help_upper_output, program_messages(exe))
    for problem in problems:
        print(problem)
    if not problems:
        print("README.md, cbusctl.1 and the program agree")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
