"""How long parcelwick takes to stop and to start with a large queue: queues --total-mib of raw
messages of --message-kib each through parcelwick-sendmail into a headless parcelwick with no
channel (nothing leaves the queue), ends it with SIGTERM and times the end, starts it again and
times the start, and checks after every start that the queue holds every message (count and IDs,
through ListQueue). The ends come at different moments: right after the queueing, during the fold
the start after a long journal begins, and once that fold is done; the last start reads the queue
file alone. Run it through run-stop-bench.sh, which builds the release programs first."""

import argparse
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crash_test import Bus, Server, list_queue, log, wait_for_name  # noqa: E402
from queue_memory import memory  # noqa: E402


def mib(n):
    return "%.0f MiB" % (n / 2**20)


class Run:
    """One data folder and the server on it; every start and end is timed into the table."""

    def __init__(self, args):
        self.args = args
        self.home = os.path.join(args.run_folder, "home")
        os.makedirs(self.home)
        # No channel (the default) and an hour between send ticks: nothing leaves the queue.
        with open(os.path.join(self.home, "parcelwick.ini"), "w") as f:
            f.write("[MainTimer]\nTimerInterval=3600000\n")
        self.bus = Bus(tempfile.mkdtemp(dir=args.run_folder))
        self.server = Server(os.path.join(args.bin, "parcelwick"), self.home, self.bus,
                             os.path.join(args.run_folder, "server.log"))
        self.rows = []  # (ID, subject) of every message queued
        self.table = []
        self.failures = []

    def start(self, what):
        """Times the start until the bus name is taken, then checks the queue."""
        began = time.monotonic()
        self.server.start()
        wait_for_name(self.server, self.bus, seconds=600)
        self.table.append((what, "%.2f s" % (time.monotonic() - began)))
        listed = list_queue(self.bus)
        if listed != self.rows:
            self.failures.append(f"{what}: {len(listed)} messages listed, {len(self.rows)} queued"
                                 + ("" if len(listed) != len(self.rows) else " (other IDs or order)"))

    def stop(self, what):
        """Times SIGTERM until the process has ended; notes whether a fold ran then."""
        folding = self.folding()
        began = time.monotonic()
        self.server.process.send_signal(signal.SIGTERM)
        code = self.server.process.wait(timeout=600)
        self.table.append((what, "%.2f s (a fold was %s; exit code %d); left: %s"
                           % (time.monotonic() - began, "running" if folding else "not running", code, self.files())))
        if code != 0:
            self.failures.append(f"{what}: exit code {code}")

    def resident(self, what):
        rss = memory(self.server.process.pid)
        self.table.append((what + " (VmRSS, VmHWM)", "%s, %s" % (mib(rss["VmRSS"]), mib(rss["VmHWM"]))))

    def folding(self):
        """Whether a fold of the queue file is under way (its temporary file is there)."""
        return bool(glob.glob(os.path.join(self.home, ".PWTable.dat.*")))

    def files(self):
        sizes = {}
        for name in ("PWTable.dat", "PWTable.journal", "PWTable.journal.old"):
            path = os.path.join(self.home, name)
            if os.path.exists(path):
                sizes[name] = os.path.getsize(path)
        return ", ".join(f"{name} {mib(size)}" for name, size in sizes.items()) or "none"

    def queue(self):
        """Queues the messages through parcelwick-sendmail, each acknowledged once it is on disk."""
        line = b"x" * 76 + b"\n"
        body = line * (self.args.message_kib * 1024 // len(line))
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address, PARCELWICK_BUS="session")
        count = self.args.total_mib * 1024 // self.args.message_kib
        payload = 0
        began = time.monotonic()
        for i in range(count):
            message = b"Subject: Large %d\n\n" % i + body
            payload += len(message)
            done = subprocess.run([os.path.join(self.args.bin, "parcelwick-sendmail"), "-i", "ann@example.com"],
                                  input=message, env=env, capture_output=True)
            if done.returncode != 0:
                raise SystemExit("parcelwick-sendmail: " + done.stderr.decode(errors="replace"))
            if (i + 1) % 128 == 0:
                log(f"{i + 1} of {count} queued")
        seconds = time.monotonic() - began
        self.rows = list_queue(self.bus)
        if len(self.rows) != count:
            raise SystemExit(f"{len(self.rows)} messages listed after queueing {count}")
        self.table.append(("messages queued", "%d of %d KiB (payload %s) in %.0f s"
                           % (count, self.args.message_kib, mib(payload), seconds)))

    def wait_for_fold(self, seconds=600):
        """Until the fold the start began, if any, is over: no moved-aside journal and no temporary
        file for two seconds on end."""
        deadline = time.monotonic() + seconds
        began = time.monotonic()
        last_seen = began
        while time.monotonic() - last_seen < 2:
            if self.folding() or os.path.exists(os.path.join(self.home, "PWTable.journal.old")):
                last_seen = time.monotonic()
            if time.monotonic() > deadline:
                raise SystemExit("the fold did not end within %d s: %s" % (seconds, self.files()))
            time.sleep(0.05)
        self.table.append(("that start's fold, until the journals are gone", "%.1f s" % (last_seen - began)))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, help="folder of parcelwick and parcelwick-sendmail")
    parser.add_argument("--total-mib", type=int, default=1024)
    parser.add_argument("--message-kib", type=int, default=1024)
    parser.add_argument("--run-folder", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.run_folder, ignore_errors=True)
    os.makedirs(args.run_folder)
    run = Run(args)
    try:
        run.start("start, empty queue")
        run.queue()
        run.resident("resident memory with the queue")
        run.stop("SIGTERM right after the queueing")
        run.start("start, the queue in the journal")
        run.resident("resident memory after that start")
        # That start folds the long journal in the background once it serves callers.
        deadline = time.monotonic() + 30
        while not run.folding() and time.monotonic() < deadline:
            time.sleep(0.01)
        run.stop("SIGTERM during the fold that start began")
        run.start("start again")
        run.wait_for_fold()
        run.stop("SIGTERM with the queue folded")
        run.start("start, the queue in the queue file")
        run.resident("resident memory after that start")
        run.stop("SIGTERM again, nothing changed")
    finally:
        if run.server.process and run.server.process.poll() is None:
            run.server.process.kill()
            run.server.process.wait()
        run.bus.stop()

    print("| stop and start with a large queue | |")
    print("|---|---|")
    for what, result in run.table:
        print(f"| {what} | {result} |")
    print(f"| messages missing or changed after a start | {'; '.join(run.failures) or 'none'} |")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
