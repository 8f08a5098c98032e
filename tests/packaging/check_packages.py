#!/usr/bin/python3
"""Builds the Debian packages as the README says (the package preset: the release build of the
programs, never the sanitized one, which release_build.py makes) in a folder of its own, and
checks what they hold: the control fields and the file lists (dpkg-deb), the programs and the
mail tools' names run from a root the packages were extracted into, the maintainer scripts
against stand-ins for the tools they call, the manual pages rendered with man -l, and lintian
when it is installed.

Usage: check_packages.py CMAKE SOURCE_DIR BUILD_DIR
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import manpages  # noqa: E402
import release_build  # noqa: E402

PROGRAMS = ["parcelwick", "parcelwick-send", "parcelwick-sendmail", "parcelwick-enroller"]
PAGES = ["man1/parcelwick.1.gz", "man1/parcelwick-send.1.gz", "man1/parcelwick-enroller.1.gz",
         "man5/parcelwick.ini.5.gz", "man7/parcelwick-dbus.7.gz", "man8/parcelwick-sendmail.8.gz"]

# Every file and link of each package (folders aside); a link with its target.
PARCELWICK_FILES = {
    **{f"usr/bin/{program}": None for program in PROGRAMS},
    "usr/share/applications/parcelwick.desktop": None,
    "usr/share/applications/parcelwick-enroller.desktop": None,
    "usr/lib/systemd/user/parcelwick.service": None,
    "usr/lib/systemd/system/parcelwick-system.service": None,
    "usr/lib/sysusers.d/parcelwick.conf": None,
    "usr/share/dbus-1/system.d/Parcelwick.MessageSender.conf": None,
    "usr/share/dbus-1/system-services/Parcelwick.MessageSender.service": None,
    "usr/share/dbus-1/interfaces/Parcelwick.IMessageSender.xml": None,
    "usr/share/dbus-1/interfaces/Parcelwick.IMessageQueue.xml": None,
    "usr/share/icons/hicolor/scalable/apps/parcelwick.svg": None,
    **{f"usr/share/man/{page}": None for page in PAGES},
    **{f"usr/share/bash-completion/completions/{name}": None
       for name in ("parcelwick", "parcelwick-send", "parcelwick-sendmail")},
    "usr/share/doc/parcelwick/copyright": None,
    "usr/share/doc/parcelwick/changelog.gz": None,
}
MTA_FILES = {
    "usr/sbin/sendmail": "../bin/parcelwick-sendmail",
    "usr/lib/sendmail": "../bin/parcelwick-sendmail",
    "usr/sbin/newaliases": "../bin/parcelwick-sendmail",
    "usr/bin/mailq": "parcelwick-sendmail",
    "usr/bin/newaliases": "parcelwick-sendmail",
    "usr/share/man/man8/sendmail.8.gz": "parcelwick-sendmail.8.gz",
    "usr/share/man/man8/newaliases.8.gz": "parcelwick-sendmail.8.gz",
    "usr/share/man/man1/mailq.1.gz": "../man8/parcelwick-sendmail.8.gz",
    "usr/share/doc/parcelwick-mta/copyright": None,
    "usr/share/doc/parcelwick-mta/changelog.gz": None,
}

# lintian warnings that cannot be helped, each named with its reason in the README.
ACCEPTED_LINTIAN_WARNINGS = set()

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
    return condition


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, capture_output=True, **kwargs).stdout


def build(cmake, source, build_dir):
    for old in os.listdir(build_dir) if os.path.isdir(build_dir) else []:
        if old.endswith(".deb"):
            os.remove(os.path.join(build_dir, old))
    release_build.build(cmake, source, build_dir, "package")
    debs = sorted(name for name in os.listdir(build_dir) if name.endswith(".deb"))
    named = {name.split("_")[0]: os.path.join(build_dir, name) for name in debs}
    if sorted(named) != ["parcelwick", "parcelwick-mta"] or len(debs) != 2:
        sys.exit(f"expected the packages parcelwick and parcelwick-mta, got {debs}")
    return named["parcelwick"], named["parcelwick-mta"]


def fields(deb):
    text = run(["dpkg-deb", "-f", deb])
    result = {}
    for line in text.splitlines():
        if line and not line[0].isspace() and ":" in line:
            key, value = line.split(":", 1)
            result[key] = value.strip()
    return result


def contents(deb):
    """path -> (mode string, owner, link target or None), folders left out."""
    entries = {}
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        parts = line.split(None, 5)
        mode, owner, name = parts[0], parts[1], parts[5]
        if mode.startswith("d"):
            continue
        target = None
        if " -> " in name:
            name, target = name.split(" -> ", 1)
        entries[name.removeprefix("./")] = (mode, owner, target)
    return entries


def depends_names(value):
    return {re.split(r"[\s(]", alternative.strip())[0] for item in value.split(",") for alternative in item.split("|")}


def check_control(main, mta):
    arch = run(["dpkg", "--print-architecture"]).strip()
    version = main.get("Version", "")
    check(re.fullmatch(r"\d+\.\d+\.\d+\.\d+", version), f"parcelwick's Version is '{version}'")
    check(main.get("Package") == "parcelwick", f"Package: {main.get('Package')}")
    check(main.get("Architecture") == arch, f"parcelwick's Architecture is {main.get('Architecture')}, not {arch}")
    depends = depends_names(main.get("Depends", ""))
    # libqt6core6 and libc6 come from dpkg-shlibdeps; the others are named by hand.
    for needed in ("libc6", "libqt6core6", "libqt6dbus6", "libqt6widgets6", "libdbus-1-3", "libqt6sql6-sqlite", "dbus"):
        check(needed in depends, f"parcelwick does not depend on {needed}: {main.get('Depends')}")
    check(main.get("Section") == "mail", f"Section: {main.get('Section')}")
    check("@" in main.get("Maintainer", ""), f"Maintainer: {main.get('Maintainer')}")
    check(main.get("Description", "").startswith("local message-dispatch server"), "parcelwick's Description")
    check("parcelwick" not in depends_names(main.get("Conflicts", "")), "parcelwick conflicts")
    check("mail-transport-agent" not in main.get("Provides", ""), "parcelwick provides an MTA")

    check(mta.get("Package") == "parcelwick-mta", f"Package: {mta.get('Package')}")
    check(mta.get("Version") == version, f"parcelwick-mta's Version {mta.get('Version')} is not {version}")
    check(mta.get("Description", "").startswith("Parcelwick as the machine's sendmail"), "parcelwick-mta's Description")
    check(mta.get("Architecture") == "all", f"parcelwick-mta's Architecture is {mta.get('Architecture')}")
    check(mta.get("Depends") == f"parcelwick (= {version})", f"parcelwick-mta Depends: {mta.get('Depends')}")
    for field in ("Provides", "Conflicts", "Replaces"):
        check(mta.get(field) == "mail-transport-agent", f"parcelwick-mta {field}: {mta.get(field)}")
    return version


def check_files(deb, expected):
    found = contents(deb)
    name = os.path.basename(deb)
    check(set(found) == set(expected),
          f"{name}: missing {sorted(set(expected) - set(found))}, unexpected {sorted(set(found) - set(expected))}")
    for path, (mode, owner, target) in found.items():
        check(owner == "root/root", f"{name}: {path} belongs to {owner}")
        if path in expected and expected[path] is not None:
            check(mode.startswith("l") and target == expected[path], f"{name}: {path} -> {target}, not {expected[path]}")
            continue
        executable = path.startswith("usr/bin/")
        wanted = "-rwxr-xr-x" if executable else "-rw-r--r--"
        check(mode == wanted, f"{name}: {path} has mode {mode}, not {wanted}")


def check_extracted(root, version):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PARCELWICK_HEADLESS="1")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    # mailq and newaliases are modes of their own (-bp, -bi): only where they lead is checked.
    names = [f"usr/bin/{program}" for program in PROGRAMS] + ["usr/sbin/sendmail", "usr/lib/sendmail"]
    for name in names:
        path = os.path.join(root, name)
        if not check(os.path.exists(path), f"{name} leads nowhere in the extracted root"):
            continue
        result = subprocess.run([path, "--version"], env=env, capture_output=True, text=True, check=False, timeout=60)
        program = os.path.basename(os.path.realpath(path))
        check(result.returncode == 0 and result.stdout.strip() == f"{program} {version}",
              f"{name} --version: exit {result.returncode}, [{result.stdout.strip()}] {result.stderr.strip()}")
    for name in ("usr/sbin/sendmail", "usr/lib/sendmail", "usr/bin/mailq", "usr/bin/newaliases", "usr/sbin/newaliases"):
        check(os.path.realpath(os.path.join(root, name)) == os.path.join(os.path.realpath(root),
                                                                         "usr/bin/parcelwick-sendmail"),
              f"{name} does not lead to parcelwick-sendmail")
    # What the packaging files start names the packaged programs.
    starts = {
        "usr/share/applications/parcelwick.desktop": r"^Exec=(\S+)$",
        "usr/share/applications/parcelwick-enroller.desktop": r"^Exec=(\S+)$",
        "usr/lib/systemd/user/parcelwick.service": r"^ExecStart=(\S+)$",
        "usr/lib/systemd/system/parcelwick-system.service": r"^ExecStart=(\S+) --system$",
    }
    for name, pattern in starts.items():
        with open(os.path.join(root, name), encoding="utf-8") as file:
            match = re.search(pattern, file.read(), re.MULTILINE)
        check(match and match.group(1).startswith("/usr/bin/") and os.path.isfile(root + match.group(1)),
              f"{name} starts {match.group(1) if match else 'nothing'}")
    for page in [os.path.join(root, "usr/share/man", page) for page in PAGES]:
        warnings = manpages.render_warnings(page)
        check(not warnings, f"{page} renders with warnings:\n{warnings}")
    text = manpages.render_text(os.path.join(root, "usr/share/man/man1/mailq.1.gz"))
    check("-bp" in text, "mailq(1) does not show the sendmail page")


def check_maintainer_scripts(deb, work):
    """The scripts with stand-ins for every tool they may call: what they ask for is recorded,
    nothing of the machine is touched. Run twice, as dpkg may, and for an upgrade."""
    control = os.path.join(work, "control")
    run(["dpkg-deb", "-e", deb, control])
    check(not os.path.exists(os.path.join(control, "preinst")), "parcelwick has a preinst")
    for script in ("postinst", "prerm", "postrm"):
        path = os.path.join(control, script)
        if check(os.path.exists(path), f"parcelwick has no {script}"):
            check(os.stat(path).st_mode & stat.S_IXUSR, f"{script} is not executable")
            check(subprocess.run(["sh", "-n", path], check=False).returncode == 0, f"{script} is not valid sh")
    stubs = os.path.join(work, "stubs")
    os.mkdir(stubs)
    record = os.path.join(work, "calls")
    for tool in ("systemd-sysusers", "systemctl", "deb-systemd-invoke", "deb-systemd-helper", "dbus-send",
                 "adduser", "useradd", "invoke-rc.d", "service"):
        with open(os.path.join(stubs, tool), "w", encoding="utf-8") as file:
            file.write(f'#!/bin/sh\necho "{tool} $*" >> "{record}"\n')
        os.chmod(os.path.join(stubs, tool), 0o755)
    env = dict(os.environ, PATH=f"{stubs}:/usr/bin:/bin")
    postinst = os.path.join(control, "postinst")
    for arguments in (["configure"], ["configure"], ["configure", "0.0.0.1"]):
        result = subprocess.run([postinst, *arguments], env=env, capture_output=True, text=True, check=False)
        check(result.returncode == 0, f"postinst {' '.join(arguments)} ended with {result.returncode}: {result.stderr}")
    with open(record, encoding="utf-8") as file:
        calls = file.read().splitlines()
    check(calls.count("systemd-sysusers parcelwick.conf") == 3, f"postinst does not make the user: {calls}")
    for call in calls:
        words = call.split()
        check(not {"start", "restart", "enable", "reload-or-restart"} & set(words),
              f"postinst starts or enables something: {call}")


def check_lintian(debs):
    if shutil.which("lintian") is None:
        print("lintian is not installed: skipped")
        return
    result = subprocess.run(["lintian", "--tag-display-limit", "0", *debs], capture_output=True,
                            text=True, check=False)
    print(result.stdout, end="")
    for line in result.stdout.splitlines():
        match = re.match(r"([EW]): (\S+): (\S+)", line)
        if not match:
            continue
        kind, package, tag = match.groups()
        check(kind == "W" and tag in ACCEPTED_LINTIAN_WARNINGS, f"lintian: {line}")
    check(result.returncode in (0, 1, 2) and "internal error" not in result.stderr.lower(),
          f"lintian ended with {result.returncode}: {result.stderr}")


def main(cmake, source, build_dir):
    main_deb, mta_deb = build(cmake, source, build_dir)
    version = check_control(fields(main_deb), fields(mta_deb))
    check_files(main_deb, PARCELWICK_FILES)
    check_files(mta_deb, MTA_FILES)
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "root")
        for deb in (main_deb, mta_deb):
            run(["dpkg-deb", "-x", deb, root])
        check_extracted(root, version)
        check_maintainer_scripts(main_deb, work)
    check_lintian([main_deb, mta_deb])
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    if not failures:
        print(f"packages: {os.path.basename(main_deb)} and {os.path.basename(mta_deb)} checked")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
