"""A real terminal for tests: one program run in a private tmux server.

The pane runs pane_wrapper.py, which records `stty -g` before and after the
program and keeps the pane alive afterwards, so the last screen, the cursor
and the exit status can be read once the program has ended. Screens are read
with `capture-pane -e` and parsed into cells whose colours are PC colour
numbers (0-15), whichever SGR form the program used.
"""

import itertools
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata
from dataclasses import dataclass, replace

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, "pane_wrapper.py")
DEFAULT_TIMEOUT = 10.0
RUN_MARK = "TELK_E2E_RUN"

# ANSI colour index -> PC colour number: ANSI 1 is red where PC 1 is blue.
ANSI_TO_PC = (0, 4, 2, 6, 1, 5, 3, 7)
# SGR numbers that set or clear one attribute (22 clears both bold and dim).
_SGR_SWITCHES = {
    1: {"bold": True}, 2: {"dim": True}, 3: {"italic": True}, 4: {"underline": True},
    5: {"blink": True}, 6: {"blink": True}, 7: {"reverse": True}, 8: {"hidden": True},
    9: {"strike": True}, 22: {"bold": False, "dim": False}, 23: {"italic": False},
    24: {"underline": False}, 25: {"blink": False}, 27: {"reverse": False},
    28: {"hidden": False}, 29: {"strike": False},
}

CGA_RGB = (
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
)
RGB_TO_PC = {rgb: pc for pc, rgb in enumerate(CGA_RGB)}

_counter = itertools.count()


@dataclass(frozen=True)
class Cell:
    ch: str = " "
    # PC colour 0-15, None for the terminal's default, or a string such as
    # "rgb(1,2,3)" / "idx(200)" for colours outside the PC palette.
    fg: object = None
    bg: object = None
    fg_rgb: bool = False  # the colour came as 38;2;r;g;b
    bg_rgb: bool = False
    bold: bool = False
    dim: bool = False
    italic: bool = False
    underline: bool = False
    blink: bool = False
    reverse: bool = False
    hidden: bool = False
    strike: bool = False


def _index_colour(n):
    if n < 8:
        return ANSI_TO_PC[n]
    if n < 16:
        return ANSI_TO_PC[n - 8] + 8
    return "idx(%d)" % n


def _rgb_colour(r, g, b):
    return RGB_TO_PC.get((r, g, b), "rgb(%d,%d,%d)" % (r, g, b))


def _apply_sgr(attrs, params):
    """Applies one SGR parameter list to the attribute dict."""
    if not params:
        params = ["0"]
    i = 0
    while i < len(params):
        p = params[i]
        if ":" in p:  # colon sub-parameters: 38:2::r:g:b, 4:3 ...
            sub = [s for s in p.split(":")]
            head = int(sub[0] or 0)
            if head in (38, 48, 58):
                nums = [int(s) if s else 0 for s in sub[1:]]
                if nums and nums[0] == 5 and len(nums) >= 2:
                    colour, rgb = _index_colour(nums[1]), False
                elif nums and nums[0] == 2 and len(nums) >= 4:
                    colour, rgb = _rgb_colour(*nums[-3:]), True
                else:
                    colour, rgb = None, False
                if head == 38:
                    attrs.update(fg=colour, fg_rgb=rgb)
                elif head == 48:
                    attrs.update(bg=colour, bg_rgb=rgb)
            elif head == 4:
                attrs["underline"] = int(sub[1] or 0) != 0 if len(sub) > 1 else True
            i += 1
            continue
        n = int(p or 0)
        if n == 0:
            attrs.clear()
            attrs.update(vars(Cell()))
            del attrs["ch"]
        elif n in _SGR_SWITCHES:
            attrs.update(_SGR_SWITCHES[n])
        elif 30 <= n <= 37:
            attrs.update(fg=ANSI_TO_PC[n - 30], fg_rgb=False)
        elif 40 <= n <= 47:
            attrs.update(bg=ANSI_TO_PC[n - 40], bg_rgb=False)
        elif 90 <= n <= 97:
            attrs.update(fg=ANSI_TO_PC[n - 90] + 8, fg_rgb=False)
        elif 100 <= n <= 107:
            attrs.update(bg=ANSI_TO_PC[n - 100] + 8, bg_rgb=False)
        elif n == 39:
            attrs.update(fg=None, fg_rgb=False)
        elif n == 49:
            attrs.update(bg=None, bg_rgb=False)
        elif n in (38, 48, 58):
            kind = int(params[i + 1]) if i + 1 < len(params) else None
            if kind == 5 and i + 2 < len(params):
                colour, rgb = _index_colour(int(params[i + 2])), False
                i += 2
            elif kind == 2 and i + 4 < len(params):
                colour = _rgb_colour(*(int(x or 0) for x in params[i + 2:i + 5]))
                rgb = True
                i += 4
            else:
                colour, rgb = None, False
                i += 1
            if n == 38:
                attrs.update(fg=colour, fg_rgb=rgb)
            elif n == 48:
                attrs.update(bg=colour, bg_rgb=rgb)
        i += 1


_ESCAPE = re.compile(r"\x1b\[([0-9;:?]*)([@-~])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b.")


def parse_capture(text, width, height):
    """Turns `capture-pane -p -e` output into rows of Cells.

    tmux carries the SGR state from one line into the next, so the state is
    kept across lines; short lines are padded with default cells.
    """
    attrs = dict(vars(Cell()))
    del attrs["ch"]
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    grid = []
    for line in lines[:height]:
        row = []
        pos = 0
        while pos < len(line):
            m = _ESCAPE.match(line, pos)
            if m:
                if m.group(2) == "m":
                    _apply_sgr(attrs, m.group(1).split(";") if m.group(1) else [])
                pos = m.end()
                continue
            ch = line[pos]
            pos += 1
            if unicodedata.combining(ch) and row:
                row[-1] = replace(row[-1], ch=row[-1].ch + ch)
                continue
            row.append(Cell(ch=ch, **attrs))
            if unicodedata.east_asian_width(ch) in ("W", "F"):
                row.append(Cell(ch="", **attrs))
        row = row[:width]
        row.extend(Cell() for _ in range(width - len(row)))
        grid.append(row)
    while len(grid) < height:
        grid.append([Cell() for _ in range(width)])
    return grid


class Screen:
    """A captured screen. Rows and columns count from 1, as on the PC."""

    def __init__(self, cells, cursor):
        self.cells = cells
        self.height = len(cells)
        self.width = len(cells[0]) if cells else 0
        self.cursor = cursor  # (row, column, visible)

    def cell(self, row, col):
        return self.cells[row - 1][col - 1]

    def text(self, row, col=1, length=None):
        cells = self.cells[row - 1][col - 1:]
        if length is not None:
            cells = cells[:length]
        return "".join(c.ch for c in cells)

    def row(self, row):
        return self.text(row)

    def lines(self):
        return [self.row(r) for r in range(1, self.height + 1)]

    def contains(self, needle):
        return any(needle in line for line in self.lines())

    def find(self, needle):
        """First (row, column) where needle starts, or None."""
        for r, line in enumerate(self.lines(), 1):
            c = line.find(needle)
            if c >= 0:
                return r, c + 1
        return None

    def dump(self, colours=True):
        def digit(colour):
            if colour is None:
                return "."
            if isinstance(colour, int):
                return "%x" % colour
            return "?"

        ruler = "".join(str(c // 10 % 10) if c % 10 == 0 else " " for c in range(1, self.width + 1))
        out = ["screen %dx%d, cursor row %d col %d %s" % (
            self.width, self.height, self.cursor[0], self.cursor[1],
            "visible" if self.cursor[2] else "hidden"),
            "      " + ruler]
        for r in range(1, self.height + 1):
            out.append("%2d    |%s|" % (r, self.row(r)))
        if colours:
            out.append("colours per cell: fg then bg as hex PC colour, '.' default, '?' other; "
                       "b = blink, B = bold")
            for r in range(1, self.height + 1):
                cells = self.cells[r - 1]
                out.append("%2d fg |%s|" % (r, "".join(digit(c.fg) for c in cells)))
                out.append("   bg |%s|" % "".join(digit(c.bg) for c in cells))
                flags = "".join("b" if c.blink else ("B" if c.bold else " ") for c in cells)
                if flags.strip():
                    out.append("   at |%s|" % flags)
        return "\n".join(out)

    def __str__(self):
        return self.dump()


def marked_processes(name, value):
    """(pid, command line) of every live process whose environment holds name=value."""
    mark = ("%s=%s" % (name, value)).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue  # gone meanwhile, or a zombie
        if command:
            found.append((int(entry), command))
    return found


def own_tmux_servers(socket_prefix=None):
    """(pid, command line) of every live tmux process of this user on a socket of this test
    process (`telk-e2e-<pid>-...`), or on the one socket named, found by its command line: what a run left behind even
    where its environment was never marked or cannot be read."""
    prefix = "telk-e2e-%d-" % os.getpid() if socket_prefix is None else socket_prefix
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.stat("/proc/" + entry).st_uid != os.geteuid():
                continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                words = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if len(words) > 2 and os.path.basename(words[0]) == "tmux" and words[1] == "-L" and (
                words[2] == prefix or (prefix.endswith("-") and words[2].startswith(prefix))):
            found.append((int(entry), " ".join(words).strip()))
    return found


def left_behind(name, value, grace=5.0, socket_prefix=None):
    """Waits a moment for the marked processes (and, given socket_prefix, the tmux servers on
    those sockets) to take their hang-up and end; kills and returns those that do not."""
    deadline = time.monotonic() + grace
    while True:
        left = marked_processes(name, value)
        if socket_prefix is not None:
            seen = {pid for pid, _ in left}
            left += [p for p in own_tmux_servers(socket_prefix) if p[0] not in seen]
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    for pid, _ in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return left


class TmuxError(RuntimeError):
    pass


class TmuxTerm:
    """One program in one pane of a private tmux server.

    Construct, put files into `workdir`, then `start(argv)`. Always `close()`
    (or use it as a context manager); the test fixtures register that as a
    cleanup.
    """

    def __init__(self, width=80, height=25, env=None, unset=("COLORTERM",)):
        self.width = width
        self.height = height
        self.env = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        self.env.update(env or {})
        self.unset = list(unset)
        self.base = tempfile.mkdtemp(prefix="telk-e2e-")
        os.chmod(self.base, 0o755)
        self.workdir = os.path.join(self.base, "work")
        self.meta = os.path.join(self.base, "meta")
        os.mkdir(self.workdir)
        os.mkdir(self.meta)
        self.socket = "telk-e2e-%d-%d" % (os.getpid(), next(_counter))
        self.target = "e2e"
        self.started = False
        self._pid = None
        tmux_env = {k: v for k, v in os.environ.items()
                    if k not in ("TMUX", "TMUX_PANE", "COLORTERM")}
        tmux_env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
        # Every process of the run inherits this mark, so close() can find any left behind.
        tmux_env[RUN_MARK] = self.socket
        self._tmux_env = tmux_env

    # -- lifecycle ---------------------------------------------------------

    def tmux(self, *args, check=True):
        cmd = ["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args)
        res = subprocess.run(cmd, capture_output=True, env=self._tmux_env, timeout=20)
        if check and res.returncode != 0:
            raise TmuxError("%s failed: %s" % (" ".join(cmd), res.stderr.decode(errors="replace")))
        return res.stdout.decode("utf-8", errors="replace")

    def start(self, argv, timeout=DEFAULT_TIMEOUT):
        launch = {"argv": list(argv), "cwd": self.workdir, "env": self.env, "unset": self.unset}
        with open(os.path.join(self.meta, "launch.json"), "w") as f:
            json.dump(launch, f)
        # exec: the wrapper itself leads the pane's session, so the hang-up of kill-server
        # reaches it even when a job-control shell in the pane holds the foreground.
        command = "exec %s %s %s" % (shlex.quote(sys.executable), shlex.quote(WRAPPER),
                                     shlex.quote(self.meta))
        # remain-on-exit only guards against a wrapper crash; the wrapper
        # itself outlives the program so the screen is never scrolled.
        # Started counts from here: a server whose first command fails or times out is ended too.
        self.started = True
        self.tmux("start-server", ";",
                  "set", "-g", "remain-on-exit", "on", ";",
                  "set", "-g", "status", "off", ";",
                  "set", "-g", "history-limit", "0", ";",
                  # The pane's command runs through this shell, not the user's login shell,
                  # which may be nologin (a service account running the tests).
                  "set", "-g", "default-shell", "/bin/sh", ";",
                  "new-session", "-d", "-s", self.target, "-x", str(self.width),
                  "-y", str(self.height), "-c", self.workdir, command)
        self._socket_path = self.display("#{socket_path}")
        self._wait_file("ready", timeout, "the pane wrapper to start")
        self.initial_title = self.display("#{pane_title}")
        self.tmux("pipe-pane", "-O", "-t", self.target,
                  "cat >> %s" % shlex.quote(os.path.join(self.meta, "raw")))
        with open(os.path.join(self.meta, "go"), "w"):
            pass
        self._wait_file("pid", timeout, "the program to start")

    def close(self):
        """Ends the run; fails if a process it started outlives it (after killing it)."""
        left = []
        if self.started:
            self.started = False
            try:
                self.tmux("kill-server", check=False)
            except subprocess.TimeoutExpired:
                pass  # a server too busy to answer is killed below with the rest of the run
            try:
                os.unlink(getattr(self, "_socket_path", ""))
            except OSError:
                pass
            left = left_behind(RUN_MARK, self.socket, socket_prefix=self.socket)
        shutil.rmtree(self.base, ignore_errors=True)
        if left:
            raise AssertionError("processes of the run outlived it: %s" % "; ".join(
                "%d %s" % (pid, command) for pid, command in left))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _wait_file(self, name, timeout, what):
        path = os.path.join(self.meta, name)
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise TmuxError("timed out waiting for %s" % what)
            time.sleep(0.01)

    # -- input -------------------------------------------------------------

    def send(self, *keys):
        """Keys by tmux name: send("Down", "Enter"), send("C-c")."""
        self.tmux("send-keys", "-t", self.target, *keys)

    def type(self, text):
        """Literal text, sent as UTF-8."""
        self.tmux("send-keys", "-t", self.target, "-l", text)

    def send_bytes(self, data):
        """Raw bytes: send_bytes(b"\\x1b[A")."""
        if isinstance(data, str):
            data = data.encode()
        self.tmux("send-keys", "-t", self.target, "-H", *("%02x" % b for b in data))

    def resize(self, width, height):
        self.tmux("resize-window", "-t", self.target, "-x", str(width), "-y", str(height))
        self.width, self.height = width, height

    # -- output ------------------------------------------------------------

    def display(self, fmt):
        return self.tmux("display", "-p", "-t", self.target, fmt).rstrip("\n")

    def cursor(self):
        """(row, column, visible), counted from 1."""
        x, y, flag = self.display("#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(y) + 1, int(x) + 1, flag == "1"

    def screen(self):
        # The cursor and the cells are read by separate calls; the program may draw between
        # them, so take a capture only when the cursor was the same before and after it.
        for _ in range(20):
            cursor = self.cursor()
            text = self.tmux("capture-pane", "-p", "-e", "-N", "-t", self.target)
            w, h = self.display("#{pane_width} #{pane_height}").split()
            if self.cursor() == cursor:
                break
        return Screen(parse_capture(text, int(w), int(h)), cursor)

    def raw(self):
        """Every byte the program wrote to the terminal so far."""
        try:
            with open(os.path.join(self.meta, "raw"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def bell_count(self):
        # A BEL that ends an OSC string (inside GNU screen's pass-through) is no bell.
        return re.sub(rb"\x1b\][^\x07\x1b]*\x07", b"", self.raw()).count(b"\x07")

    # -- the program -------------------------------------------------------

    def pid(self):
        if self._pid is None:
            with open(os.path.join(self.meta, "pid")) as f:
                self._pid = int(f.read())
        return self._pid

    def kill(self, sig):
        os.kill(self.pid(), sig)

    def finished(self):
        return os.path.exists(os.path.join(self.meta, "status"))

    def status(self):
        """{"code": exit status or None, "signal": signal or None}, or None while running."""
        try:
            with open(os.path.join(self.meta, "status")) as f:
                return json.load(f)
        except FileNotFoundError:
            return None

    def stty(self, when):
        """`stty -g` of the pane's tty "before" or "after" the program, or None."""
        try:
            with open(os.path.join(self.meta, "stty." + when)) as f:
                return f.read().strip()
        except FileNotFoundError:
            return None

    def stty_long(self, when):
        try:
            with open(os.path.join(self.meta, "stty.%s.a" % when)) as f:
                return f.read()
        except FileNotFoundError:
            return None

    # -- synchronisation -----------------------------------------------------

    def wait_for(self, predicate, what, timeout=DEFAULT_TIMEOUT, interval=0.03,
                 while_running=True):
        """Polls predicate(screen) until it is true and returns that screen.

        With while_running, a program that has ended fails the wait at once
        (after one last look), instead of after the whole timeout.
        On failure raises AssertionError with the last screen dump.
        """
        deadline = time.monotonic() + timeout
        last_error = None
        while True:
            ended = while_running and self.finished()
            if ended:
                time.sleep(0.2)  # let tmux take in the last output
            screen = self.screen()
            try:
                if predicate(screen):
                    return screen
            except (IndexError, ValueError) as e:
                last_error = e
            if ended:
                reason = "the program ended (%s)" % self.status()
                break
            if time.monotonic() > deadline:
                reason = "timed out after %.1f s" % timeout
                break
            time.sleep(interval)
        raise AssertionError("waiting for %s: %s%s\n%s\n%s" % (
            what, reason, " (last error: %r)" % last_error if last_error else "",
            screen.dump(), self.raw_tail()))

    def wait_until(self, condition, what, timeout=DEFAULT_TIMEOUT, interval=0.03):
        """Polls condition() (no screen) until true; dumps the screen on failure."""
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s\n%s\n%s" % (
                    what, self.screen().dump(), self.raw_tail()))
            time.sleep(interval)

    def wait_bells(self, count, timeout=DEFAULT_TIMEOUT):
        self.wait_until(lambda: self.bell_count() >= count,
                        "%d BEL bytes in the output (have %d)" % (count, self.bell_count()),
                        timeout)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        self.wait_until(self.finished, "the program to end", timeout)
        time.sleep(0.2)  # the last output may still be on its way into tmux
        return self.status()

    def raw_tail(self, n=400):
        data = self.raw()
        return "last %d of %d output bytes: %r" % (min(n, len(data)), len(data), data[-n:])


def end_screen(t, sockets):
    """Ends the GNU screen session of a run. An attached session takes no command from
    outside as an ordinary user, so tmux goes first and the session, detached, is told to quit."""
    env = dict(os.environ, SCREENDIR=sockets)
    t.tmux("kill-server", check=False)
    deadline = time.monotonic() + 10
    while os.listdir(sockets) and time.monotonic() < deadline:
        subprocess.run(["screen", "-S", "telk", "-X", "quit"], env=env, capture_output=True,
                       timeout=20)
        time.sleep(0.05)


def in_gnu_screen(case, program, binary, cfg=None):
    """A TmuxTerm whose pane runs `program` (a shell command; "$0" is `binary`) inside a real
    GNU screen, ended with the case; skips the case where screen is missing."""
    if shutil.which("screen") is None:
        case.skipTest("GNU screen is not installed")
    t = TmuxTerm(env={"TERM": "xterm-256color"}, unset=["COLORTERM", "STY", "TMUX"])
    case.addCleanup(t.close)
    sockets = os.path.join(t.base, "screen")
    os.mkdir(sockets, 0o700)
    rc = os.path.join(t.base, "screenrc")
    with open(rc, "w") as f:
        f.write("startup_message off\nterm screen\n")
    t.env["SCREENDIR"] = sockets
    # GNU screen detaches when tmux goes and would run on; its session is ended first.
    case.addCleanup(end_screen, t, sockets)
    if cfg is not None:
        with open(os.path.join(t.workdir, "TELK_12.CFG"), "wb") as f:
            f.write(cfg)
    t.start(["screen", "-S", "telk", "-c", rc, "sh", "-c", program, binary])
    return t
