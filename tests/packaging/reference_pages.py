#!/usr/bin/python3
"""The manual pages are the reference: each check takes its list from the code and fails naming
the page and what it lacks (one way only: a page may tell of more).

  reference_pages.py keys MAN_DIR TABLE_PROGRAM
      parcelwick.ini(5) has a section for each section the settings reader knows, and in it a
      paragraph for each of its keys. TABLE_PROGRAM prints the table of config/SettingsKeys.h.
  reference_pages.py exit-codes MAN_DIR SOURCE_DIR
      Each program's page lists under EXIT STATUS every code of its exit-code enum; the page of
      parcelwick-sendmail every sysexits.h code its sources use.
  reference_pages.py dbus MAN_DIR SOURCE_DIR
      parcelwick-dbus(7) has a section for each interface of the introspection XML, a paragraph
      for each method, signal and property with its signature, and one for each error name of
      protocol/BusNames.h.

The built pages (roff) are read: a paragraph's heading is the line scdoc writes before ".RS 4",
and the names it stands for are its leading bold words ("*TLSCertFile*, *TLSKeyFile* (...)").
"""

import collections
import glob
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

Term = collections.namedtuple("Term", "section subsection names text")


def unescape(text):
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace("\\&", "").replace("\\(aq", "'").replace("\\-", "-").replace("\\e", "\\")
    return text.replace("\\\\", "\\")


def bold_names(line):
    """The bold words a paragraph heading starts with, chained by commas."""
    chain = re.match(r"\\fB.*?\\fR(?:, \\fB.*?\\fR)*", line)
    return [unescape(name) for name in re.findall(r"\\fB(.*?)\\fR", chain.group(0))] if chain else []


def read_page(path):
    """(headings, terms) of a built page: the titles of its sections, and its paragraph headings."""
    headings, terms = [], []
    section = subsection = previous = None
    with open(path, encoding="utf-8") as page:
        for line in page:
            line = line.rstrip("\n")
            if line.startswith(".SH "):
                section, subsection = unescape(line[4:]).strip('"'), None
                headings.append(section)
            elif line.startswith(".SS "):
                subsection = unescape(line[4:]).strip('"')
            elif line == ".RS 4" and previous and not previous.startswith("."):
                terms.append(Term(section, subsection, bold_names(previous), unescape(previous)))
            previous = line
    return headings, terms


def ini_sections(heading):
    """The settings sections a heading of parcelwick.ini(5) names: "[SMTP] AND [SMTP:name]"."""
    return re.findall(r"\[([^\]]+)\]", heading)


def check_keys(man_dir, table_program):
    page = "parcelwick.ini.5"
    output = subprocess.run([table_program], capture_output=True, text=True, check=True, timeout=60).stdout
    table = [tuple(line.split("\t")) for line in output.splitlines() if line]
    if not table:
        return [f"{table_program} printed no key: the reading of the table is broken"]
    headings, terms = read_page(os.path.join(man_dir, page))
    named = {name for heading in headings for name in ini_sections(heading)}
    documented = collections.defaultdict(set)
    for term in terms:
        for name in ini_sections(term.section or ""):
            documented[name].update(term.names)
    failures = [f"{page} lacks the section [{section}]" for section in sorted({s for s, _ in table} - named)]
    failures += [f"{page} lacks the key {key} of [{section}]" for section, key in table
                 if section in named and key not in documented[section]]
    print(f"{page}: {len(table)} keys of {len({s for s, _ in table})} sections looked for")
    return failures


# The headers that hold each program's exit codes, as "enum class ... : int { Name = N, ... }".
EXIT_CODE_HEADERS = {
    "parcelwick.1": ["src/app/ExitStatus.h", "src/app/AccountCheckRun.h"],
    "parcelwick-send.1": ["src/cli/ExitCode.h"],
    "parcelwick-enroller.1": ["src/enroller/ExitStatus.h"],
}
# The programs that exit with sysexits.h codes, and the folder of their sources.
SYSEXITS_PROGRAMS = {"parcelwick-sendmail.8": "src/sendmail"}


def without_comments(code):
    return re.sub(r"//[^\n]*|/\*.*?\*/", "", code, flags=re.DOTALL)


def enum_codes(path):
    with open(path, encoding="utf-8") as header:
        code = without_comments(header.read())
    codes = {}
    for body in re.findall(r"enum\s+class\s+\w+\s*:\s*int\s*\{(.*?)\}", code, re.DOTALL):
        for name, value in re.findall(r"(\w+)\s*=\s*(\d+)", body):
            codes[int(value)] = name
    return codes


def sysexits_codes(folder):
    with open("/usr/include/sysexits.h", encoding="utf-8") as header:
        values = {name: int(value) for name, value in re.findall(r"#\s*define\s+(EX_\w+)\s+(\d+)", header.read())}
    codes = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.cpp")) + glob.glob(os.path.join(folder, "*.h"))):
        with open(path, encoding="utf-8") as source:
            for name in re.findall(r"\bEX_[A-Z]+\b", without_comments(source.read())):
                codes[values[name]] = name
    return codes


def check_exit_codes(man_dir, source_dir):
    programs = {page: [os.path.join(source_dir, header) for header in headers]
                for page, headers in EXIT_CODE_HEADERS.items()}
    programs.update({page: os.path.join(source_dir, folder) for page, folder in SYSEXITS_PROGRAMS.items()})
    failures = []
    for page, where in programs.items():
        if isinstance(where, list):
            codes = {}
            for header in where:
                codes.update(enum_codes(header))
        else:
            codes = sysexits_codes(where)
        if not codes:
            failures.append(f"no exit code found in {where}: the reading of the code is broken")
            continue
        _, terms = read_page(os.path.join(man_dir, page))
        listed = {int(name) for term in terms if term.section == "EXIT STATUS" for name in term.names
                  if name.isdigit()}
        missing = sorted(set(codes) - listed)
        if missing:
            failures.append(f"{page} lacks under EXIT STATUS the exit code(s) " +
                            ", ".join(f"{code} ({codes[code]})" for code in missing))
        print(f"{page}: exit codes {sorted(codes)} looked for")
    return failures


def split_arguments(text):
    """The D-Bus types of "s _number_, a(sh) _files_", in order."""
    arguments, depth, current = [], 0, ""
    for char in text:
        if char == "," and depth == 0:
            arguments.append(current)
            current = ""
            continue
        depth += char in "({"
        depth -= char in ")}"
        current += char
    if current.strip():
        arguments.append(current)
    return [argument.split()[0] for argument in arguments if argument.split()]


def written_signature(term):
    """(in types, out types) of a heading "Name (s _a_, as _b_) → x _id_"; None without "(...)"."""
    rest = term.text[len(term.names[0]):].strip()
    if not rest.startswith("("):
        return None
    depth = 0
    for end, char in enumerate(rest):
        depth += char == "("
        depth -= char == ")"
        if depth == 0:
            break
    inputs = split_arguments(rest[1:end])
    after = rest[end + 1:].strip()
    outputs = split_arguments(after[1:]) if after.startswith("→") else []
    return inputs, outputs


def interface_members(path):
    """(interface, kind, name, in types, out types) of each member of an introspection XML."""
    members = []
    for interface in ElementTree.parse(path).getroot().iter("interface"):
        name = interface.get("name")
        members.append((name, "interface", name, [], []))
        for method in interface.iter("method"):
            arguments = method.findall("arg")
            members.append((name, "method", method.get("name"),
                            [a.get("type") for a in arguments if a.get("direction", "in") == "in"],
                            [a.get("type") for a in arguments if a.get("direction") == "out"]))
        for signal in interface.iter("signal"):
            members.append((name, "signal", signal.get("name"), [a.get("type") for a in signal.findall("arg")], []))
        for prop in interface.iter("property"):
            members.append((name, "property", prop.get("name"), [prop.get("type")], []))
    return members


# Where the page keeps each kind of member within its interface's section.
MEMBER_SUBSECTIONS = {"method": {None, "Methods"}, "signal": {"Signals"}, "property": {"Properties"}}


def check_dbus(man_dir, source_dir):
    page = "parcelwick-dbus.7"
    headings, terms = read_page(os.path.join(man_dir, page))
    failures = []
    members = []
    for path in sorted(glob.glob(os.path.join(source_dir, "src/automation/*.xml"))):
        members += interface_members(path)
    if not members:
        return [f"no interface description in {source_dir}/src/automation"]
    for interface, kind, name, inputs, outputs in members:
        section = f"INTERFACE {interface}"
        if kind == "interface":
            if section not in headings:
                failures.append(f"{page} lacks the section {section}")
            continue
        found = [t for t in terms if t.section == section and t.subsection in MEMBER_SUBSECTIONS[kind]
                 and t.names[:1] == [name]]
        if not found:
            failures.append(f"{page} lacks the {kind} {interface}.{name}")
            continue
        written = written_signature(found[0])
        wanted = (inputs, outputs)
        if kind != "property" and written != wanted:
            shown = lambda s: "none" if s is None else f"({', '.join(s[0])})" + (f" → {', '.join(s[1])}" if s[1] else "")
            failures.append(f"{page} writes the {kind} {interface}.{name} as {shown(written)}; "
                            f"the interface says {shown(wanted)}")
    with open(os.path.join(source_dir, "src/protocol/BusNames.h"), encoding="utf-8") as header:
        names = re.findall(r'"([\w.]+\.Error\.\w+)"', without_comments(header.read()))
    if not names:
        failures.append("no error name found in src/protocol/BusNames.h: the reading of it is broken")
    errors = {name for term in terms if term.section == "ERRORS" for name in term.names}
    failures += [f"{page} lacks under ERRORS the error {name}" for name in names if name not in errors]
    print(f"{page}: {len(members)} interfaces and members, {len(names)} error names looked for")
    return failures


def main(arguments):
    checks = {"keys": check_keys, "exit-codes": check_exit_codes, "dbus": check_dbus}
    if len(arguments) != 3 or arguments[0] not in checks:
        sys.exit(__doc__)
    failures = checks[arguments[0]](arguments[1], arguments[2])
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
