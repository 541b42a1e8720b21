#!/usr/bin/env python3
"""The tune as a sound server hears it: per fresh server, the notes recorded from its null
sink, the first note's length, Esc to the save box on the terminal, and Esc to the first
note heard.

    bench/tune_heard.py [--runs N] [--server pulse|pipewire] [--burn N] [--long-running]
                        [BINARY]

--long-running starts one server for all runs and leaves the editor to find it through the
system's ALSA configuration, as on a desktop whose server has been up for hours. Otherwise
each run starts a private server, reached through an ALSA configuration of our own.
Each run runs the editor in a pseudo-terminal in a temp directory,
waits for its first frame and a moment for the sound device to open, sends Esc and reads
the terminal's bytes with their times. The recording's clock is tied to ours by the latest
sample each poll of the file shows, so Esc-to-heard is an upper bound by the recorder's
delivery delay (a few ms). --burn N keeps N busy loops running beside it, as a loaded host
would.
"""

import argparse
import os
import pty
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import soundserver  # noqa: E402

BOX = "SAVE CHANGES".encode()


def _stop(server):
    server.signal(signal.SIGSTOP)


# Faults of the server, and when they strike.
FAULTS = {
    "stop-before": {"before": _stop},
    "stop-during": {"during": _stop},
    "stop-at-exit": {"exit": _stop},
    "kill-during": {"during": lambda s: s.signal(signal.SIGKILL)},
    "socket-removed": {"before": lambda s: os.unlink(s.socket)},
}


def start_server(server_kind):
    return (soundserver.PulseServer if server_kind == "pulse" else soundserver.PipeWireServer)()


def run_once(binary, server, settle, starve=0.0, fault=None, system_alsa=False):
    act = FAULTS.get(fault, {})
    work = None
    try:
        work = tempfile.mkdtemp(prefix="telk-heard-")
        rec_path = os.path.join(work, "rec.raw")
        rec = server.record(rec_path)
        if "before" in act:
            act["before"](server)
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        for name in ("ALSA_CONFIG_PATH", "PULSE_SERVER"):
            env.pop(name, None)
        env.update(server.client_env(system_alsa))
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(work)
            os.execve(binary, [binary], env)
        import fcntl
        import struct
        import termios
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        out = b""
        # Ties sample numbers of the recording to our clock: the smallest (now - samples/rate).
        offset = [float("inf")]

        def poll_recording():
            size = os.path.getsize(rec_path) // 2
            offset[0] = min(offset[0], time.monotonic() - size / soundserver.RATE)

        def pump(until, stop=None):
            nonlocal out
            while time.monotonic() < until:
                poll_recording()
                r, _, _ = select.select([fd], [], [], 0.001)
                if r:
                    try:
                        data = os.read(fd, 65536)
                    except OSError:
                        return None
                    if not data:
                        return None
                    out += data
                    if stop and stop in out:
                        return time.monotonic()
            return None

        pump(time.monotonic() + 5, b"CONFIGURATION PROGRAM")
        # A server that has been up a while hands a new recorder a backlog at once; the tie to
        # our clock is taken from the steady flow after it.
        offset[0] = float("inf")
        pump(time.monotonic() + settle)
        if starve:
            # The whole program held up, as a loaded machine may: its stream runs dry.
            os.kill(pid, signal.SIGSTOP)
            time.sleep(starve)
            os.kill(pid, signal.SIGCONT)
            pump(time.monotonic() + 0.2)
        out = b""
        esc = time.monotonic()
        os.write(fd, b"\x1b")
        if "during" in act:
            act["during"](server)
        box = pump(esc + 5, BOX)
        pump(time.monotonic() + 0.4)
        if "exit" in act:
            act["exit"](server)
        n_at = time.monotonic()
        os.write(fd, b"n")
        pump(time.monotonic() + 3)
        os.waitpid(pid, 0)
        exit_after = time.monotonic() - n_at
        os.close(fd)
        samples = rec.stop()
        notes = soundserver.find_notes(samples)
        heard = offset[0] + notes[0].start - esc if notes else None
        return {"notes": notes, "box": None if box is None else box - esc, "heard": heard,
                "exit": exit_after}
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=os.path.join(HERE, "..", "build", "telk-cfg"))
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--server", default="pulse", choices=("pulse", "pipewire"))
    ap.add_argument("--starve", type=float, default=0.0,
                    help="seconds the program is stopped before Esc")
    ap.add_argument("--fault", choices=sorted(FAULTS))
    ap.add_argument("--settle", type=float, default=0.5, help="seconds from frame to Esc")
    ap.add_argument("--burn", type=int, default=0, help="busy loops running beside it")
    ap.add_argument("--long-running", action="store_true",
                    help="one server for all runs, found through the system's ALSA configuration")
    args = ap.parse_args()
    if args.long_running and args.fault:
        ap.error("--fault needs a server of each run's own")
    burners = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.burn)]
    try:
        report(args)
    finally:
        for b in burners:
            b.kill()
            b.wait()


def report(args):
    rows = []
    shared = start_server(args.server) if args.long_running else None
    try:
        print("run  notes  first note ms  Esc->box ms  Esc->first heard ms  N->exit ms  faults")
        for k in range(args.runs):
            server = shared or start_server(args.server)
            try:
                r = run_once(os.path.abspath(args.binary), server, args.settle, args.starve,
                             args.fault, system_alsa=bool(shared))
            finally:
                if not shared:
                    server.close()
            rows.append(show_run(k, r))
    finally:
        if shared:
            shared.close()
    summary(args, rows)


def show_run(k, r):
    notes = r["notes"]
    faults = soundserver.tune_faults(notes)
    first = notes[0].length * 1e3 if notes else float("nan")
    print("%3d  %5d  %13.2f  %11.2f  %19s  %10.1f  %s" % (
        k + 1, len(notes), first, (r["box"] or float("nan")) * 1e3,
        "%.1f" % (r["heard"] * 1e3) if r["heard"] is not None else "-", r["exit"] * 1e3,
        "; ".join(faults[:2]) or "none"), flush=True)
    return (not faults, first, r["box"], r["heard"])


def summary(args, rows):
    whole = sum(1 for ok, _, _, _ in rows if ok)
    print("%d/%d whole (%s, %s, %d busy loops)" % (
        whole, len(rows), args.server,
        "one long-running server, the system's ALSA configuration" if args.long_running
        else "a fresh server each run", args.burn))
    boxes = [b for _, _, b, _ in rows if b is not None]
    heard = [h for _, _, _, h in rows if h is not None]
    if boxes:
        print("Esc->box median %.2f ms; Esc->heard median %s ms" % (
            statistics.median(boxes) * 1e3,
            "%.1f" % (statistics.median(heard) * 1e3) if heard else "-"))


if __name__ == "__main__":
    main()
