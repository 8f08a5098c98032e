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


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                key, value = line.split(":", 1)
                values[key] = int(value.split()[0]) * 1024
    return values


def mib(n):
    return "%.0f MiB" % (n / 2**20)


class Run:
    """One data folder and the server on it; every start and end is timed."""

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
        self.rows = []
        self.failures = []

    def start(self):
        """Seconds from the start of the process until its bus name is taken."""
        began = time.monotonic()
        self.server.start()
        wait_for_name(self.server, self.bus, seconds=600)
        return time.monotonic() - began

    def folding(self):
        """Whether a fold of the queue file is under way (its temporary file is there)."""
        return bool(glob.glob(os.path.join(self.home, ".PWTable.dat.*")))

    def stop(self):
        """Seconds from SIGTERM until the process has ended, whether a fold ran then, the exit code."""
        folding = self.folding()
        began = time.monotonic()
        self.server.process.send_signal(signal.SIGTERM)
        code = self.server.process.wait(timeout=600)
        return time.monotonic() - began, folding, code

    def check(self, when):
        """Every message queued is listed, with the IDs it had."""
        listed = list_queue(self.bus)
        if listed != self.rows:
            self.failures.append(f"{when}: {len(listed)} messages listed, {len(self.rows)} queued"
                                 + ("" if len(listed) != len(self.rows) else " (other IDs or order)"))

    def files(self):
        sizes = {}
        for name in ("PWTable.dat", "PWTable.journal", "PWTable.journal.old"):
            path = os.path.join(self.home, name)
            if os.path.exists(path):
                sizes[name] = os.path.getsize(path)
        return ", ".join(f"{name} {mib(size)}" for name, size in sizes.items()) or "none"

    def wait_for_fold(self, seconds=600):
        """Until the journal a start found has been folded into the queue file."""
        deadline = time.monotonic() + seconds
        journal = os.path.join(self.home, "PWTable.journal")
        old = os.path.join(self.home, "PWTable.journal.old")
        began = time.monotonic()
        while (os.path.exists(old) or self.folding() or
               (os.path.exists(journal) and os.path.getsize(journal) > 2**20)):
            if time.monotonic() > deadline:
                raise SystemExit("the fold did not end within %d s: %s" % (seconds, self.files()))
            time.sleep(0.05)
        return time.monotonic() - began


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
    table = []
    try:
        table.append(("start, empty queue", "%.2f s" % run.start()))
        line = b"x" * 76 + b"\n"
        body = line * (args.message_kib * 1024 // len(line))
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=run.bus.address, PARCELWICK_BUS="session")
        count = args.total_mib * 1024 // args.message_kib
        payload = 0
        began = time.monotonic()
        for i in range(count):
            message = b"Subject: Large %d\n\n" % i + body
            payload += len(message)
            done = subprocess.run([os.path.join(args.bin, "parcelwick-sendmail"), "-i", "ann@example.com"],
                                  input=message, env=env, capture_output=True)
            if done.returncode != 0:
                raise SystemExit("parcelwick-sendmail: " + done.stderr.decode(errors="replace"))
            if (i + 1) % 128 == 0:
                log(f"{i + 1} of {count} queued")
        queued_in = time.monotonic() - began
        run.rows = list_queue(run.bus)
        if len(run.rows) != count:
            raise SystemExit(f"{len(run.rows)} messages listed after queueing {count}")
        table.append(("messages queued", "%d of %d KiB (payload %s) in %.0f s"
                      % (count, args.message_kib, mib(payload), queued_in)))
        rss = memory(run.server.process.pid)
        table.append(("resident memory with the queue (VmRSS, VmHWM)", "%s, %s" % (mib(rss["VmRSS"]), mib(rss["VmHWM"]))))

        def stop(what):
            seconds, folding, code = run.stop()
            table.append((what, "%.2f s (a fold was %s; exit code %d); left: %s"
                          % (seconds, "running" if folding else "not running", code, run.files())))
            if code != 0:
                run.failures.append(f"{what}: exit code {code}")

        stop("SIGTERM right after the queueing")
        table.append(("start, the queue in the journal", "%.2f s" % run.start()))
        run.check("after the first end")
        rss = memory(run.server.process.pid)
        table.append(("resident memory after that start (VmRSS, VmHWM)", "%s, %s" % (mib(rss["VmRSS"]), mib(rss["VmHWM"]))))
        # The start folds the long journal in the background once it serves callers.
        deadline = time.monotonic() + 30
        while not run.folding() and time.monotonic() < deadline:
            time.sleep(0.01)
        stop("SIGTERM during the fold that start began")
        table.append(("start again", "%.2f s" % run.start()))
        run.check("after the end during the fold")
        table.append(("that start's fold, until the journals are gone", "%.1f s" % run.wait_for_fold()))
        stop("SIGTERM with the queue folded")
        table.append(("start, the queue in the queue file", "%.2f s" % run.start()))
        run.check("after the end with the queue folded")
        rss = memory(run.server.process.pid)
        table.append(("resident memory after that start (VmRSS, VmHWM)", "%s, %s" % (mib(rss["VmRSS"]), mib(rss["VmHWM"]))))
        stop("SIGTERM again, nothing changed")
    finally:
        if run.server.process and run.server.process.poll() is None:
            run.server.process.kill()
            run.server.process.wait()
        run.bus.stop()

    print("| stop and start with a large queue | |")
    print("|---|---|")
    for what, result in table:
        print(f"| {what} | {result} |")
    print(f"| messages missing or changed after a start | {'; '.join(run.failures) or 'none'} |")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
