#!/usr/bin/python3
"""What the four programs say of themselves, run as a user runs them: --version is the version
the Debian package carries, --help points to manual pages that exist (and to no README, which
the package does not ship), and a usage error is one line naming the problem and one saying how
to get help, on standard error, with the program's usage exit status, and starts nothing.

Usage: program_texts.py BIN_DIR VERSION MAN_SOURCE_DIR
"""

import os
import re
import subprocess
import sys
import tempfile

PROGRAMS = ["parcelwick", "parcelwick-send", "parcelwick-sendmail", "parcelwick-enroller"]

# The pages each --help must name; a page it names beyond these must exist too.
HELP_PAGES = {
    "parcelwick": ["parcelwick(1)", "parcelwick.ini(5)"],
    "parcelwick-send": ["parcelwick-send(1)"],
    "parcelwick-sendmail": ["parcelwick-sendmail(8)"],
    "parcelwick-enroller": ["parcelwick-enroller(1)"],
}

# (name, program, arguments, exit status, first line of standard error, environment changes)
DESKTOP = {"WAYLAND_DISPLAY": "wayland-test", "PARCELWICK_HEADLESS": None}
USAGE_ERRORS = [
    ("unknown slash switch", "parcelwick", ["/bogus"], 2, "parcelwick: unknown argument '/bogus'", {}),
    ("unknown switch after a known one", "parcelwick", ["/regserverperuser", "--bogus"], 2,
     "parcelwick: unknown argument '--bogus'", {}),
    ("switch without its account", "parcelwick", ["/setpassword"], 2,
     "parcelwick: /setpassword takes one account: smtp, promosms or serwersms (and --system)", {}),
    ("unknown account", "parcelwick", ["/test", "exchange"], 2,
     "parcelwick: unknown account 'exchange' (smtp, smtp:NAME, promosms or serwersms)", {}),
    ("--system with more", "parcelwick", ["--system", "/automation"], 2,
     "parcelwick: --system takes no other argument", {}),
    # On a desktop Qt takes its own options first; what is left is judged the same way.
    ("desktop: Qt's option taken, the rest refused", "parcelwick", ["-style", "fusion", "/bogus"], 2,
     "parcelwick: unknown argument '/bogus'", DESKTOP),
    ("control characters shown escaped", "parcelwick", ["/\x1b[31mred"], 2,
     "parcelwick: unknown argument '/\\x1b[31mred'", {}),
    ("unknown option", "parcelwick-send", ["--bogus"], 2, "parcelwick-send: Unknown option '--bogus'.", {}),
    ("wrong argument count", "parcelwick-send", ["sms", "+48600100200"], 2,
     "parcelwick-send: sms takes NUMBER and TEXT, got 1 argument(s)", {}),
    ("no command", "parcelwick-send", [], 2, None, {}),
    ("unknown option", "parcelwick-sendmail", ["--bogus", "ann@example.org"], 64,
     "parcelwick-sendmail: unknown option --bogus", {}),
    ("option without its value", "parcelwick-sendmail", ["-f"], 64,
     "parcelwick-sendmail: option -f needs a value", {}),
    ("unknown option", "parcelwick-enroller", ["--bogus"], 2, "parcelwick-enroller: unknown argument '--bogus'",
     DESKTOP),
    ("Qt's option taken, a word refused", "parcelwick-enroller", ["-style", "fusion", "extra"], 2,
     "parcelwick-enroller: unknown argument 'extra'", DESKTOP),
]

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def run(bin_dir, program, arguments, environment):
    result = subprocess.run([os.path.join(bin_dir, program)] + arguments, env=environment, stdin=subprocess.DEVNULL,
                            capture_output=True, check=False, timeout=120)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def main(bin_dir, version, man_sources):
    work = tempfile.TemporaryDirectory()
    data = os.path.join(work.name, "data")
    os.mkdir(data)
    base = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "PARCELWICK_BUS", "LANGUAGE", "LC_MESSAGES"):
        base.pop(name, None)
    # No real bus is ever reached, and no data folder but this test's is touched.
    base.update({"LC_ALL": "C.UTF-8", "PARCELWICK_HOME": data, "PARCELWICK_HEADLESS": "1",
                 "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": work.name,
                 "DBUS_SESSION_BUS_ADDRESS": f"unix:path={work.name}/no-bus",
                 "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={work.name}/no-system-bus"})

    for program in PROGRAMS:
        code, out, err = run(bin_dir, program, ["--version"], base)
        check((code, out, err) == (0, f"{program} {version}\n", ""),
              f"{program} --version: exit {code}, [{out}] [{err}], expected [{program} {version}]")

        code, out, err = run(bin_dir, program, ["--help"], base)
        check(code == 0 and err == "", f"{program} --help: exit {code}, [{err}]")
        check("README" not in out, f"{program} --help points to a README, which the package does not ship")
        for page in HELP_PAGES[program]:
            check(page in out, f"{program} --help does not name {page}")
        for name, section in re.findall(r"\b([a-z][a-z.-]*)\(([1-8])\)", out):
            check(os.path.exists(os.path.join(man_sources, f"{name}.{section}.scd")),
                  f"{program} --help names {name}({section}), a page that does not exist")

    for name, program, arguments, status, first, changes in USAGE_ERRORS:
        environment = dict(base)
        for variable, value in changes.items():
            if value is None:
                environment.pop(variable, None)
            else:
                environment[variable] = value
        code, out, err = run(bin_dir, program, arguments, environment)
        what = f"{program} {' '.join(arguments)} ({name})"
        lines = err.split("\n")
        check(code == status, f"{what}: exit {code}, expected {status}: [{err}]")
        check(out == "", f"{what}: printed on standard output: [{out}]")
        if check(len(lines) == 3 and lines[2] == "", f"{what}: not two lines on standard error: [{err}]"):
            check(lines[1] == f"Try '{program} --help'.", f"{what}: second line [{lines[1]}]")
            check(lines[0].startswith(f"{program}: ") and (first is None or lines[0] == first),
                  f"{what}: first line [{lines[0]}], expected [{first}]")
    check(os.listdir(data) == [], f"a usage error wrote into the data folder: {os.listdir(data)}")

    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    print(f"{len(PROGRAMS)} programs, {len(USAGE_ERRORS)} usage errors: {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
