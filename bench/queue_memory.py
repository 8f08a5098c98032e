"""Resident memory per queued byte: starts a headless parcelwick with no channel on a private bus,
queues --messages raw messages of --bytes each through parcelwick-sendmail (as a user's large
mail arrives), and compares the server's VmRSS and VmHWM with the payload. Run it through
run-queue-memory.sh, which builds the release programs first."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crash_test import Bus, Server, log  # noqa: E402


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                key, value = line.split(":", 1)
                values[key] = int(value.split()[0]) * 1024
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, help="folder of parcelwick and parcelwick-sendmail")
    parser.add_argument("--messages", type=int, default=40)
    parser.add_argument("--bytes", type=int, default=5 * 1024 * 1024)
    parser.add_argument("--run-folder", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.run_folder, ignore_errors=True)
    os.makedirs(args.run_folder)
    home = os.path.join(args.run_folder, "home")
    os.makedirs(home)
    bus = Bus(tempfile.mkdtemp(dir=args.run_folder))
    server = Server(os.path.join(args.bin, "parcelwick"), home, bus, os.path.join(args.run_folder, "server.log"))
    server.start()
    try:
        deadline = time.monotonic() + 60
        while not bus.name_owned():
            if time.monotonic() > deadline:
                raise SystemExit("parcelwick did not take its bus name within 60 s")
            time.sleep(0.1)
        idle = memory(server.process.pid)
        line = b"x" * 76 + b"\n"
        body = line * (args.bytes // len(line))
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address, PARCELWICK_BUS="session")
        payload = 0
        for i in range(args.messages):
            message = b"Subject: Large %d\n\n" % i + body
            payload += len(message)
            done = subprocess.run([os.path.join(args.bin, "parcelwick-sendmail"), "-i", "ann@example.com"],
                                  input=message, env=env, capture_output=True)
            if done.returncode != 0:
                raise SystemExit("parcelwick-sendmail: " + done.stderr.decode(errors="replace"))
        time.sleep(2)  # the journal's fold and the freed buffers settle
        full = memory(server.process.pid)
        print("| messages queued | %d of %.1f MiB (payload %.1f MiB) |" % (
            args.messages, args.bytes / 2**20, payload / 2**20))
        print("| VmRSS idle | %.1f MiB |" % (idle["VmRSS"] / 2**20))
        print("| VmRSS with the queue | %.1f MiB |" % (full["VmRSS"] / 2**20))
        print("| (VmRSS with the queue - idle) / payload | %.2f |" % ((full["VmRSS"] - idle["VmRSS"]) / payload))
        print("| VmHWM / payload | %.2f |" % (full["VmHWM"] / payload))
    finally:
        code = server.terminate()
        bus.stop()
        log("server ended with %s" % code)


if __name__ == "__main__":
    main()
