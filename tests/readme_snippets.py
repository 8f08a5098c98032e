#!/usr/bin/env python3
"""The README's first-mail, sendmail and OAuth 2.0 snippets, run as a new user runs them.

The snippets are taken from README.md and run with bash, unchanged, in a folder that looks like
this checkout after ./run.sh (build/release/bin holds the programs under test), with a home
folder, a session bus and the README's mail sink of their own. The sink's port 2525 becomes a
free one (a reader's own sink may hold 2525), and the OAuth 2.0 snippet's provider keys name a
stand-in on loopback instead of Google's servers.

Usage: readme_snippets.py README BIN_DIR
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import time


def fail(text):
    print("FAIL:", text, file=sys.stderr)
    sys.exit(1)


def blocks(readme, heading, language="sh"):
    """The fenced code blocks of one section (up to the next heading of the same level)."""
    level = heading.split(" ")[0]
    start = readme.index(heading + "\n")
    end = readme.find("\n" + level + " ", start + len(heading))
    section = readme[start:end if end >= 0 else len(readme)]
    # A snippet in a list item is indented as the item is; it is copied without that.
    return [textwrap.dedent(b) for b in re.findall(r"^ *```" + language + r"\n(.*?)^ *```", section, re.S | re.M)]


LOGS = []  # files whose content a failure shows


def wait_for(predicate, seconds, what):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    for path in LOGS:
        print("--- %s:\n%s" % (os.path.basename(path), open(path, errors="replace").read()), file=sys.stderr)
    fail("waited %d s for %s" % (seconds, what() if callable(what) else what))


def sample_output(readme):
    """The lines the README shows Parcelwick printing for the first mail: the plain fenced block
    that follows the first-mail snippet."""
    section = readme[readme.index("## Your first mail\n"):]
    found = re.search(r"Within five seconds.*?:\n\n```\n(.*?)^```", section, re.S | re.M)
    if not found:
        fail("the first-mail section shows no output after its snippet")
    return [line for line in found.group(1).splitlines() if line.strip()]


def matches_output(sample, printed, home):
    """The first line of the README's sample that does not stand in what Parcelwick printed (in
    order), or None; the time, the process ID and the home folder are the reader's own."""
    variable = {"\x01": r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", "\x02": r"process \d+", "\x03": re.escape(home + "/")}
    lines = printed.splitlines()
    at = 0
    for line in sample:
        marked = re.sub(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", "\x01", line)
        marked = re.sub(r"process \d+", "\x02", marked).replace("/root/", "\x03")
        pattern = "".join(variable.get(c, re.escape(c)) for c in marked)
        while at < len(lines) and not re.fullmatch(pattern, lines[at]):
            at += 1
        if at == len(lines):
            return line
        at += 1
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(snippet, cwd, env, what):
    done = subprocess.run(["bash", "-e", "-c", snippet], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=120)
    if done.returncode != 0:
        fail("%s exited with %d:\n%s\n%s" % (what, done.returncode, done.stdout, done.stderr))
    return done


def main():
    readme_path, bin_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    readme = open(readme_path, encoding="utf-8").read()
    first = blocks(readme, "## Your first mail")
    if len(first) < 3:
        fail("the first-mail section has %d shell snippets" % len(first))
    sink_command, _run_sh, first_mail = first[0], first[1], first[2]
    # The README's port may be taken by a sink its reader started: the snippets run on a free one.
    port = free_port()
    if "127.0.0.1:2525" not in sink_command or "ServerPort=2525" not in first_mail:
        fail("the first-mail snippets no longer name the sink at 127.0.0.1:2525")
    sink_command = sink_command.replace("127.0.0.1:2525", "127.0.0.1:%d" % port)
    first_mail = first_mail.replace("ServerPort=2525", "ServerPort=%d" % port)
    server_part = blocks(readme, "## On a server: cron and daemons")
    door = [b for b in server_part if "parcelwick-sendmail -i" in b][0]
    aliases = [b for b in server_part if "aliases <<" in b][0]
    oauth = [b for b in blocks(readme, "### OAuth 2.0: Gmail, Microsoft 365, Outlook.com")
             if "/oauth2login" in b and "cat >>" in b][0]
    sample = sample_output(readme)

    with tempfile.TemporaryDirectory() as root:
        checkout = os.path.join(root, "checkout")
        os.makedirs(os.path.join(checkout, "build", "release"))
        os.symlink(bin_dir, os.path.join(checkout, "build", "release", "bin"))
        home = os.path.join(root, "home")
        os.makedirs(home)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "PARCELWICK_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                            "DBUS_SESSION_BUS_ADDRESS", "JOURNAL_STREAM")}
        env["HOME"] = home
        # The README's locale: its sample output is what Parcelwick prints under it.
        for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            env.pop(name, None)
        env["LANG"] = "C.UTF-8"
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        sink_out = open(os.path.join(root, "sink.txt"), "w")
        LOGS.extend([os.path.join(root, "sink.txt"), os.path.join(root, "parcelwick.txt")])
        sink = subprocess.Popen(["bash", "-c", "exec " + sink_command.strip()], cwd=checkout, env=env,
                                stdout=sink_out, stderr=subprocess.STDOUT)
        server = None
        try:
            def sink_listens():
                with socket.socket() as s:
                    return s.connect_ex(("127.0.0.1", port)) == 0
            wait_for(sink_listens, 60, "the mail sink")

            # What ./run.sh does once it has built: parcelwick, headless without a display.
            server_err = open(os.path.join(root, "parcelwick.txt"), "w")
            server = subprocess.Popen([os.path.join(checkout, "build/release/bin/parcelwick")], cwd=checkout,
                                      env=env, stderr=server_err)
            # The user reads its start line (data folder, process ID) before editing the settings:
            # until then Parcelwick is still writing the file's defaults.
            started = lambda: "data folder" in open(os.path.join(root, "parcelwick.txt"), errors="replace").read()
            wait_for(started, 60, "parcelwick to start")

            received = lambda text: text in open(os.path.join(root, "sink.txt"), errors="replace").read()
            run(first_mail, checkout, env, "the first-mail snippet")
            wait_for(lambda: received("My first mail"), 60, "the first mail at the sink")
            printed = lambda: open(os.path.join(root, "parcelwick.txt"), errors="replace").read()
            wait_for(lambda: matches_output(sample, printed(), home) is None, 60,
                     lambda: "Parcelwick to print the README's sample output (missing: %r)"
                     % matches_output(sample, printed(), home))

            # The sendmail door's examples, with the programs on PATH as the README says.
            path_env = dict(env, PATH=os.path.join(checkout, "build/release/bin") + ":" + env["PATH"])
            with open(os.path.join(checkout, "message.eml"), "w") as message:
                message.write("To: bob@example.com\nSubject: From a file\n\nSent by -t.\n")
            run(aliases, checkout, path_env, "the aliases snippet")
            run(door, checkout, path_env, "the sendmail snippet")
            wait_for(lambda: received("All done.") and received("Sent by -t."), 60, "the sendmail door's mail")

            # The OAuth 2.0 snippet appends a second [SMTP] to the file that has one: its keys
            # count. A stand-in of the provider on loopback instead of Google's servers.
            stand_in = oauth.replace("OAuth2Provider=google",
                                     "OAuth2Provider=custom\nOAuth2AuthURL=http://127.0.0.1:9/authorize\n"
                                     "OAuth2TokenURL=http://127.0.0.1:9/token")
            stand_in = stand_in.replace("parcelwick /oauth2login", "timeout 5 parcelwick /oauth2login < /dev/null || true")
            signed = run(stand_in, checkout, path_env, "the OAuth 2.0 snippet")
            printed = signed.stdout + signed.stderr
            if "http://127.0.0.1:9/authorize?" not in printed or "client_id=1234-abc.apps.googleusercontent.com" not in printed:
                fail("/oauth2login did not offer the stand-in's sign-in:\n" + printed)
        finally:
            for process in (server, sink, bus):
                if process and process.poll() is None:
                    process.send_signal(signal.SIGTERM)
                    try:
                        process.wait(60)
                    except subprocess.TimeoutExpired:
                        process.kill()
    print("the README's snippets ran as written")


if __name__ == "__main__":
    main()
