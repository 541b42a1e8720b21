#!/usr/bin/env python3
"""What the editor costs while it waits for the operator, with a private PulseAudio server
running: wake-ups a second (context switches of all its threads) and CPU, for the editor and
for the server, at the pointer, in an entry and at the question after the tune.

    bench/idle_cost.py [--seconds S] [BINARY]
"""

import argparse
import fcntl
import os
import pty
import select
import shutil
import struct
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import soundserver  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def counters(pid):
    """Context switches of every thread, and CPU seconds, of one process."""
    switches = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return switches, (int(fields[11]) + int(fields[12])) / TICK


def measure(pids, seconds):
    before = [counters(p) for p in pids]
    time.sleep(seconds)
    after = [counters(p) for p in pids]
    return [((a[0] - b[0]) / seconds, (a[1] - b[1]) / seconds * 100)
            for a, b in zip(after, before)]


class Editor:
    def __init__(self, binary, server):
        self.work = tempfile.mkdtemp(prefix="telk-idle-")
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   HOME=server.home)
        env.update(server.client_env())
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(self.work)
            os.execve(binary, [binary], env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.out = b""

    def read_until(self, text, timeout=5):
        deadline = time.monotonic() + timeout
        while text not in self.out and time.monotonic() < deadline:
            if select.select([self.fd], [], [], 0.05)[0]:
                self.out += os.read(self.fd, 65536)
        self.out = b""

    def send(self, data):
        os.write(self.fd, data)

    def drain(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if select.select([self.fd], [], [], 0.05)[0]:
                os.read(self.fd, 65536)

    def close(self):
        try:
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=os.path.join(HERE, "..", "build", "telk-cfg"))
    ap.add_argument("--seconds", type=float, default=10)
    args = ap.parse_args()
    if soundserver.missing_programs(["pulseaudio", "pactl"]):
        print("idle cost: no PulseAudio here, not measured")
        return
    binary = os.path.abspath(args.binary)
    with soundserver.PulseServer() as server:
        alone = measure([server.pid], args.seconds)[0]
        print("idle cost over %g s (wake-ups/s, %% of a core)" % args.seconds)
        print("  %-34s %29s  server %6.1f/s %5.2f%%" % ("no editor", "", *alone))
        editor = Editor(binary, server)
        try:
            editor.read_until(b"CONFIGURATION PROGRAM")
            editor.drain(1)
            steps = [
                ("at the pointer", None, 0),
                ("in an entry", b"\r", 0),
                # The device is given back a few seconds after the tune.
                ("at the question after the tune", b"\r\x1b", 5),
            ]
            for what, keys, settle in steps:
                if keys:
                    editor.send(keys)
                editor.drain(1 + settle)
                (e_wake, e_cpu), (s_wake, s_cpu) = measure([editor.pid, server.pid], args.seconds)
                print("  %-34s editor %6.1f/s %5.2f%%  server %6.1f/s %5.2f%%" % (
                    what, e_wake, e_cpu, s_wake, s_cpu))
        finally:
            editor.close()


if __name__ == "__main__":
    main()
