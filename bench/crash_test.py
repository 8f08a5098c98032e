"""Queues messages over D-Bus from several clients while parcelwick is killed with SIGKILL at
random moments and started again; at the end every message whose call got a reply must be in the
queue exactly once. Run it through run-crash-test.sh.

With --deliver the messages are also sent while the kills go on: each to five recipients, half
through a named account (QueueMailVia), half through the default one (PutMail), to an SMTP sink
on loopback that takes two recipients per transaction, so a message goes in three transactions.
At the end every acknowledged message must have reached each of its recipients, no message may
have been stored twice (the log's outcomes), and a recipient may have a second copy only from the
window the README names: the transaction whose answer the program had not yet recorded, the last
one of its session. A copy from a transaction followed by another MAIL FROM in the same session
must never come again."""

import argparse
import collections
import email.parser
import itertools
import os
import random
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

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


def client(number, count, bus, acknowledged, failures, call_for):
    """Queues count messages, each until a call is acknowledged; call_for(i, key) is the call."""
    for i in range(count):
        attempt = 0
        while True:
            # Every attempt has a text of its own: a call that got no reply may still have been
            # stored, and its retry must not look like a duplicate of it.
            key = f"c{number}m{i}a{attempt}"
            result = subprocess.run(
                ["dbus-send", "--bus=" + bus.address, "--print-reply", "--reply-timeout=60000",
                 "--dest=" + SERVICE, "/MessageSender"] + call_for(i, key),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if result.returncode == 0:
                acknowledged.append(key)
                break
            failures[number] += 1
            attempt += 1
            time.sleep(0.02)


def start_clients(args, bus, call_for):
    """The clients' threads, sharing the messages between them, and the lists they fill."""
    acknowledged = []
    failures = [0] * args.clients
    share = [args.messages // args.clients + (1 if c < args.messages % args.clients else 0)
             for c in range(args.clients)]
    threads = [threading.Thread(target=client, args=(c, share[c], bus, acknowledged, failures, call_for))
               for c in range(args.clients)]
    for t in threads:
        t.start()
    return threads, acknowledged, failures


def stored_call(i, key):
    return ["Parcelwick.IMessageSender.PutMail", f"string:{key}@example.com", "string:" + key,
            "string:<p>crash test</p>"]


class Sink:
    """An SMTP server (aiosmtpd) that takes `limit` recipients per transaction and keeps, for each
    copy it takes, the session and the number of its transaction."""

    def __init__(self, limit):
        self.limit = limit
        self.lock = threading.Lock()
        self.copies = collections.defaultdict(list)  # (subject, recipient) -> [(session, transaction)]
        self.transactions = collections.Counter()  # session -> MAIL FROMs seen
        self.sessions = itertools.count(1)

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        with self.lock:
            if not hasattr(session, "number"):
                session.number = next(self.sessions)
            self.transactions[session.number] += 1
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if len(envelope.rcpt_tos) >= self.limit:
            return "452 4.5.3 Too many recipients"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        subject = email.parser.BytesHeaderParser().parsebytes(envelope.content).get("Subject", "")
        with self.lock:
            for recipient in envelope.rcpt_tos:
                self.copies[(subject, recipient.lower())].append((session.number,
                                                                 self.transactions[session.number]))
        return "250 OK"

    def received(self, subject, recipient):
        with self.lock:
            return len(self.copies.get((subject, recipient.lower()), ()))

    def copies_outside_the_window(self):
        """Second copies whose first one came from a transaction that another MAIL FROM of the
        same session followed: its recipients were to be on disk before that one began."""
        with self.lock:
            return sum(1 for copies in self.copies.values() if len(copies) > 1
                       and copies[0][1] < self.transactions[copies[0][0]])

    def second_copies(self):
        with self.lock:
            return sum(len(copies) - 1 for copies in self.copies.values())


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_sink(limit):
    from aiosmtpd.controller import Controller  # Debian's python3-aiosmtpd
    sink = Sink(limit)
    controller = Controller(sink, hostname="127.0.0.1", port=free_port())
    controller.start()
    return sink, controller


def recipients_of(key):
    return [f"{key}.r{j}@ex.test" for j in range(5)]


def sending_call(i, key):
    """Half through the named account, half through the default one."""
    to = ", ".join(recipients_of(key))
    if i % 2:
        return ["Parcelwick.IMessageQueue.QueueMailVia", "string:work", f"string:{to}", "string:" + key,
                "string:<p>crash test</p>", "array:string:"]
    return ["Parcelwick.IMessageSender.PutMail", f"string:{to}", "string:" + key, "string:<p>crash test</p>"]


def release_held(bus, home):
    """Releases every held message (ListQueue, then Release); how many."""
    listed = subprocess.run(
        ["dbus-send", "--bus=" + bus.address, "--print-reply", "--dest=" + SERVICE, "/MessageSender",
         "Parcelwick.IMessageQueue.ListQueue"], capture_output=True, text=True).stdout
    ids = [int(found) for found in re.findall(r"int64 (\d+)", listed)]
    released = 0
    for message_id in ids:
        result = subprocess.run(
            ["dbus-send", "--bus=" + bus.address, "--print-reply", "--dest=" + SERVICE, "/MessageSender",
             "Parcelwick.IMessageQueue.Release", f"int64:{message_id}"], capture_output=True, text=True)
        released += result.returncode == 0
    return released


def stored_twice(home):
    """Messages whose subject more than one message ID carried to its end."""
    with sqlite3.connect(os.path.join(home, "parcelwick.sqlite")) as db:
        rows = db.execute("SELECT SUBJECT, COUNT(*) FROM MESSAGE_OUTCOMES GROUP BY SUBJECT HAVING COUNT(*) > 1")
        return len(rows.fetchall())


def deliver_main(args, rng, seed):
    home = os.path.join(args.run_folder, "home")
    os.makedirs(home)
    sink, controller = start_sink(2)
    port = controller.port
    # The default account and a named one, both on the sink (a relay without a login), and a
    # short interval; the named account is the default one's fallback, so every message goes by
    # a route of accounts.
    with open(os.path.join(home, "parcelwick.ini"), "w") as f:
        f.write(f"""[MainTimer]
TimerInterval=50
MaxRetryDelay=0
HoldAfterPermanent=0
[MAILCONF]
MailChannel=1
FallbackAccounts=work
[SMTP]
ServerName=127.0.0.1
ServerPort={port}
PersonalEmail=sender@ex.test
[SMTP:work]
ServerName=127.0.0.1
ServerPort={port}
PersonalEmail=work@ex.test
""")

    began = time.monotonic()
    with tempfile.TemporaryDirectory() as bus_folder:
        bus = Bus(bus_folder)
        server = Server(args.server, home, bus, os.path.join(args.run_folder, "server.log"))
        server.start()
        threads, acknowledged, failures = start_clients(args, bus, sending_call)

        def all_delivered():
            return all(sink.received(key, r) > 0 for key in list(acknowledged) for r in recipients_of(key))

        deadline_all = time.monotonic() + args.deliver_timeout
        released = 0
        while (any(t.is_alive() for t in threads) or not all_delivered()) and time.monotonic() < deadline_all:
            deadline = time.monotonic() + rng.uniform(args.min_life, args.max_life)
            while time.monotonic() < deadline:
                time.sleep(0.01)
            server.kill()
            log(f"killed {server.kills}: {len(acknowledged)} acknowledged so far")
            server.start()
            # A message the program died in twice is held by design; once the calls are done,
            # each life lets the held ones go again, so that sending goes on.
            if not any(t.is_alive() for t in threads):
                started = time.monotonic()
                while not bus.name_owned() and time.monotonic() < started + 10:
                    time.sleep(0.02)
                released += release_held(bus, home)
        for t in threads:
            t.join()
        while not bus.name_owned():
            time.sleep(0.05)
        released += release_held(bus, home)
        # A last life, long enough for what waits, that ends cleanly.
        settle = time.monotonic() + 60
        while not all_delivered() and time.monotonic() < settle and server.process.poll() is None:
            time.sleep(0.1)
        end_code = server.terminate() if server.process.poll() is None else server.process.returncode
        # What the clean end left is what the next start reads (the journal, replayed).
        queued, second_end = queue_after_restart(server, bus)
        end_code = end_code or second_end
        bus.stop()
    controller.stop()

    acked = set(acknowledged)
    lost = sum(1 for key in acked if any(sink.received(key, r) == 0 for r in recipients_of(key)))
    duplicated = stored_twice(home)
    outside = sink.copies_outside_the_window()
    left = len(queued)
    seconds = time.monotonic() - began

    print(f"| crash test while sending (seed {seed}) | |")
    print("|---|---|")
    print(f"| clients, messages (5 recipients each, 2 per transaction) | {args.clients}, {args.messages} |")
    print(f"| SIGKILLs, unexpected ends | {server.kills}, {len(server.unexpected)} {server.unexpected or ''} |")
    print(f"| calls acknowledged | {len(acked)} |")
    print(f"| acknowledged and not delivered to every recipient | {lost} |")
    print(f"| stored more than once | {duplicated} |")
    print(f"| second copies, all / outside the documented window | {sink.second_copies()} / {outside} |")
    print(f"| held after two deaths in their attempt, released | {released} |")
    print(f"| rows in the queue at the end (held or waiting) | {left} |")
    print(f"| clean end exit code, duration | {end_code}, {seconds:.0f} s |")
    ok = (lost == 0 and duplicated == 0 and outside == 0 and end_code == 0 and not server.unexpected
          and len(acked) == args.messages)
    return 0 if ok else 1


QUEUE_ROW = re.compile(r'struct \{\s*int64 (\d+)\s*int32 -?\d+\s*string "([^"]*)"\s*string "([^"]*)"\s*int32 -?\d+\s*\}')


def list_queue(bus):
    """The queue as the running server lists it (ListQueue): (message ID, subject) pairs in order."""
    listed = subprocess.run(
        ["dbus-send", "--bus=" + bus.address, "--print-reply", "--reply-timeout=120000", "--dest=" + SERVICE,
         "/MessageSender", "Parcelwick.IMessageQueue.ListQueue"], capture_output=True, text=True)
    if listed.returncode != 0:
        raise SystemExit("ListQueue failed: " + listed.stderr)
    return [(int(found.group(1)), found.group(3)) for found in QUEUE_ROW.finditer(listed.stdout)]


def wait_for_name(server, bus, seconds=120):
    deadline = time.monotonic() + seconds
    while not bus.name_owned():
        if server.process.poll() is not None:
            raise SystemExit(f"parcelwick ended with exit code {server.process.returncode} at start")
        if time.monotonic() > deadline:
            raise SystemExit(f"parcelwick did not take its bus name within {seconds} s")
        time.sleep(0.02)


def queue_after_restart(server, bus):
    """What the next start finds in the queue (after the clean end that came before), and the exit
    code of a second clean end."""
    server.start()
    wait_for_name(server, bus)
    rows = list_queue(bus)
    return rows, server.terminate()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True)
    parser.add_argument("--run-folder", required=True)
    parser.add_argument("--messages", type=int, default=10000)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--min-life", type=float, default=0.2, help="shortest life of a server, seconds")
    parser.add_argument("--max-life", type=float, default=3.0, help="longest life of a server, seconds")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--deliver", action="store_true", help="send while killing (see above)")
    parser.add_argument("--deliver-timeout", type=float, default=900.0,
                        help="seconds the kills go on at most while messages wait to be sent")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    if args.deliver:
        return deliver_main(args, rng, seed)

    home = os.path.join(args.run_folder, "home")
    os.makedirs(home)
    # No channel (the default) and an hour between send ticks: nothing leaves the queue.
    with open(os.path.join(home, "parcelwick.ini"), "w") as f:
        f.write("[MainTimer]\nTimerInterval=3600000\n")

    began = time.monotonic()
    with tempfile.TemporaryDirectory() as bus_folder:
        bus = Bus(bus_folder)
        server = Server(args.server, home, bus, os.path.join(args.run_folder, "server.log"))
        server.start()
        threads, acknowledged, failures = start_clients(args, bus, stored_call)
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
        # A last life that ends cleanly; the queue is read as the start after it finds it.
        wait_for_name(server, bus)
        end_code = server.terminate()
        queued, second_end = queue_after_restart(server, bus)
        end_code = end_code or second_end
        bus.stop()

    subjects = [subject for _, subject in queued]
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
