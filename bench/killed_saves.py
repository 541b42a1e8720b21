#!/usr/bin/python3
"""SIGKILL at random moments of --set and of the editor's save: is any file cut or left behind?

    killed_saves.py [--bin build/telk-cfg] [--kills 500]

Each round starts a --set, or the editor in a pseudo-terminal answering Esc and Y, on a board
directory (every other round the file has a second hard link, so the save writes in place), and
kills it at a random moment of its save. Afterwards the file must hold the old line or the new
one whole, every backup a whole line; after the next start (a --set of an unchanged value) no
temporary file may be left (the hold's lock file stays, as it is meant to). Prints the counts
and "RESULT cut N left M of K"; exit 0 when both are 0.
"""
import argparse
import os
import pty
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

OLD = b'"OLD SYSOP","OLD BOARD",0,7,1\r\n'
NEW = b'"OLD SYSOP","OLD BOARD",0,7,0\r\n'


def read(path):
    with open(path, "rb") as f:
        return f.read()


def wait_for(fd, needle, seconds):
    seen = b""
    end = time.monotonic() + seconds
    while needle not in seen and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                seen += os.read(fd, 65536)
            except OSError:
                break
    return needle in seen


def start_editor(binary, directory):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(directory)
        env = dict(os.environ, TERM="xterm", LC_ALL="C.UTF-8", COLUMNS="80", LINES="25")
        os.execve(binary, [binary], env)
    import fcntl
    import struct
    import termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    return pid, fd


def editor_round(binary, directory, delay):
    pid, fd = start_editor(binary, directory)
    try:
        if not wait_for(fd, b"CONFIGURATION", 10):
            return False
        # Up to the sounds switch and Enter turns it off; then Esc and the question.
        os.write(fd, b"\x1b[A")
        time.sleep(0.05)
        os.write(fd, b"\r")
        time.sleep(0.05)
        os.write(fd, b"\x1b")
        if not wait_for(fd, b"(Y/N)", 10):
            return False
        os.write(fd, b"y")
        time.sleep(delay)
        os.kill(pid, signal.SIGKILL)
        return True
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        os.close(fd)


def set_round(binary, directory, delay):
    p = subprocess.Popen([binary, "-C", directory, "--set", "sounds=off"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    time.sleep(delay)
    p.send_signal(signal.SIGKILL)
    p.wait()
    return True


def whole(data):
    return data in (OLD, NEW)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", default="build/telk-cfg")
    ap.add_argument("--kills", type=int, default=500)
    ap.add_argument("--seed", type=int, default=None)
    a = ap.parse_args()
    binary = os.path.abspath(a.bin)
    rng = random.Random(a.seed)
    work = tempfile.mkdtemp(prefix="telk-killed-")
    # How long one --set takes here, to spread the kills over it.
    probe = os.path.join(work, "probe")
    os.makedirs(probe)
    with open(os.path.join(probe, "TELK_12.CFG"), "wb") as f:
        f.write(OLD)
    begun = time.monotonic()
    for _ in range(20):
        subprocess.run([binary, "-C", probe, "--set", "sounds=off"], check=False,
                       stderr=subprocess.DEVNULL)
    set_time = (time.monotonic() - begun) / 20
    counts = {"set": 0, "editor": 0}
    cut = left = skipped = 0
    try:
        for k in range(a.kills):
            d = os.path.join(work, "b%d" % k)
            os.makedirs(d)
            cfg = os.path.join(d, "TELK_12.CFG")
            with open(cfg, "wb") as f:
                f.write(OLD)
            if k % 2:
                os.link(cfg, os.path.join(d, "other.cfg"))
            kind = "editor" if k % 4 >= 2 else "set"
            delay = rng.uniform(0, set_time * 1.5)
            ran = editor_round(binary, d, delay) if kind == "editor" else set_round(binary, d, delay)
            if not ran:
                skipped += 1
                continue
            counts[kind] += 1
            names = os.listdir(d)
            bad = [n for n in names
                   if (n == "TELK_12.CFG" or n.startswith("TELK_12.B") or n == "other.cfg")
                   and not whole(read(os.path.join(d, n)))]
            if "TELK_12.CFG" not in names or bad:
                cut += 1
                print("cut in %s: %s" % (d, bad), flush=True)
                continue
            # The next start tidies what the killed one left.
            subprocess.run([binary, "-C", d, "--set", "bbs_name=OLD BOARD"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            extra = [n for n in os.listdir(d)
                     if n not in ("TELK_12.CFG", "other.cfg", ".TELK_12.CFG.lock")
                     and not n.startswith("TELK_12.B")]
            if extra:
                left += 1
                print("left in %s: %s" % (d, extra), flush=True)
                continue
            shutil.rmtree(d)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("kills: %d of --set, %d of the editor's save (%d rounds could not start); one --set "
          "takes %.1f ms here" % (counts["set"], counts["editor"], skipped, set_time * 1000))
    print("RESULT cut %d left %d of %d" % (cut, left, counts["set"] + counts["editor"]))
    return 0 if cut == 0 and left == 0 and skipped == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
