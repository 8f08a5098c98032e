"""Queues messages over D-Bus from several clients while parcelwick is killed with SIGKILL at
random moments and started again; at the end every message whose call got a reply must be in the
queue exactly once. Run it through run-crash-test.sh."""

import argparse
import collections
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

SERVICE = "Parcelwick.MessageSender"
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def log(text):
    print(text, file=sys.stderr, flush=True)


class Bus:
    def __init__(self, folder):
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(dir=folder))
        self.process = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise SystemExit("dbus-daemon printed no address")

    def name_owned(self):
        result = subprocess.run(
            ["dbus-send", "--bus=" + self.address, "--print-reply=literal", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + SERVICE],
            capture_output=True, text=True)
        return result.returncode == 0 and "true" in result.stdout

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Server:
    """The program under test, started again after every kill."""

    def __init__(self, binary, home, bus, log_path):
        self.binary = binary
        self.env = dict(os.environ, PARCELWICK_HOME=home, PARCELWICK_HEADLESS="1",
                        DBUS_SESSION_BUS_ADDRESS=bus.address)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.log = open(log_path, "ab")
        self.process = None
        self.kills = 0
        self.unexpected = []  # exit codes of ends that we did not cause

    def start(self):
        self.process = subprocess.Popen([self.binary], env=self.env, stdout=self.log, stderr=self.log)

    def kill(self):
        code = self.process.poll()
        if code is not None:
            self.unexpected.append(code)
        else:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
            self.kills += 1

    def terminate(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=120)


def client(number, count, bus, acknowledged, failures):
    for i in range(count):
        attempt = 0
        while True:
            # Every attempt has a text of its own: a call that got no reply may still have been
            # stored, and its retry must not look like a duplicate of it.
            key = f"c{number}-m{i}-a{attempt}"
            result = subprocess.run(
                ["dbus-send", "--bus=" + bus.address, "--print-reply", "--reply-timeout=60000",
                 "--dest=" + SERVICE, "/MessageSender", "Parcelwick.IMessageSender.PutMail",
                 f"string:{key}@example.com", "string:" + key, "string:<p>crash test</p>"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if result.returncode == 0:
                acknowledged.append(key)
                break
            failures[number] += 1
            attempt += 1
            time.sleep(0.02)


def stored_subjects(home):
    journal = os.path.join(home, "PWTable.journal")
    if os.path.exists(journal) and os.path.getsize(journal) > 0:
        raise SystemExit("the journal was not folded into PWTable.dat at the clean end")
    root = ET.parse(os.path.join(home, "PWTable.dat")).getroot()
    subjects = []
    for row in root.iter("Row"):
        temat = row.find("temat")
        subjects.append("" if temat is None else temat.text)
    return subjects


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True)
    parser.add_argument("--run-folder", required=True)
    parser.add_argument("--messages", type=int, default=10000)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--min-life", type=float, default=0.2, help="shortest life of a server, seconds")
    parser.add_argument("--max-life", type=float, default=3.0, help="longest life of a server, seconds")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)

    home = os.path.join(args.run_folder, "home")
    os.makedirs(home)
    # No channel (the default) and an hour between send ticks: nothing leaves the queue.
    with open(os.path.join(home, "parcelwick.ini"), "w") as f:
        f.write("[MainTimer]\nTimerInterval=3600000\n")

    began = time.monotonic()
    with tempfile.TemporaryDirectory() as bus_folder:
        bus = Bus(bus_folder)
        server = Server(args.server, home, bus, os.path.join(args.run_folder, "server.log"))
        acknowledged = []
        failures = [0] * args.clients
        share = [args.messages // args.clients + (1 if c < args.messages % args.clients else 0)
                 for c in range(args.clients)]
        threads = [threading.Thread(target=client, args=(c, share[c], bus, acknowledged, failures))
                   for c in range(args.clients)]
        server.start()
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            deadline = time.monotonic() + rng.uniform(args.min_life, args.max_life)
            while time.monotonic() < deadline and any(t.is_alive() for t in threads):
                time.sleep(0.01)
            if not any(t.is_alive() for t in threads):
                break
            server.kill()
            log(f"killed {server.kills}: {len(acknowledged)} acknowledged so far")
            server.start()
        for t in threads:
            t.join()
        # A last life that ends cleanly, so the queue file holds everything.
        while not bus.name_owned():
            if server.process.poll() is not None:
                raise SystemExit(f"parcelwick ended with exit code {server.process.returncode} at start")
            time.sleep(0.05)
        end_code = server.terminate()
        bus.stop()

    subjects = stored_subjects(home)
    counts = collections.Counter(subjects)
    acked = set(acknowledged)
    lost = sum(1 for key in acked if counts[key] == 0)
    duplicated = sum(1 for key, n in counts.items() if n > 1)
    unacknowledged_stored = sum(1 for key in counts if key not in acked)
    seconds = time.monotonic() - began

    print(f"| crash test (seed {seed}) | |")
    print("|---|---|")
    print(f"| clients, messages | {args.clients}, {args.messages} |")
    print(f"| SIGKILLs, unexpected ends | {server.kills}, {len(server.unexpected)} {server.unexpected or ''} |")
    print(f"| calls acknowledged | {len(acked)} |")
    print(f"| calls that failed (server down, retried) | {sum(failures)} |")
    print(f"| acknowledged and lost | {lost} |")
    print(f"| stored more than once | {duplicated} |")
    print(f"| stored without a reply (call cut by a kill) | {unacknowledged_stored} |")
    print(f"| rows in the queue at the end | {len(subjects)} |")
    print(f"| clean end exit code, duration | {end_code}, {seconds:.0f} s |")
    ok = (lost == 0 and duplicated == 0 and end_code == 0 and not server.unexpected
          and len(acked) == args.messages)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
