"""Real X terminals under Xvfb, driven with xdotool: a private X server, a terminal window
found by its title, keys sent through XTEST to the focused window. Every wait is for a
condition, with a generous deadline, so a loaded machine only makes it slower."""

import itertools
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time

import tmuxterm

# Every process a window runs carries this in its environment.
MARK = "TELK_X_MARK"

# Deadlines, not pauses: each wait ends as soon as its condition holds.
START_SECONDS = 60
STEP_SECONDS = 20


class XUnavailable(Exception):
    """This machine cannot run the X server or the terminal: the caller skips."""


def wait_until(condition, seconds, what, poll=0.02):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(poll)


def missing_programs(*names):
    return [name for name in names if shutil.which(name) is None]


class XServer:
    """Xvfb on a display number it picks itself (-displayfd), so parallel runs never clash."""

    def __init__(self):
        missing = missing_programs("Xvfb", "xdotool")
        if missing:
            raise XUnavailable("not installed: " + ", ".join(missing))
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as answer:
            # Xvfb writes the number once it accepts clients; EOF means it died.
            while not number.endswith(b"\n"):
                chunk = answer.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.close()
            raise XUnavailable("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.manager = None

    def start_window_manager(self):
        """twm, for toolkits that take the keyboard focus only from a window manager."""
        if shutil.which("twm") is None:
            raise XUnavailable("twm is not installed")
        rc = tempfile.NamedTemporaryFile("w", prefix="telk-twmrc-", delete=False)
        rc.write("RandomPlacement\nNoTitle\nNoGrabServer\n")
        rc.close()
        self.manager = subprocess.Popen(["twm", "-f", rc.name], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)

    def xdotool(self, *arguments, check=True):
        result = subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True,
                                text=True, timeout=STEP_SECONDS)
        if check and result.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (" ".join(arguments), result.stderr))
        return result.stdout

    def window_titled(self, title):
        out = self.xdotool("search", "--name", title, check=False).split()
        return out[0] if out else None

    def close(self):
        if self.manager:
            stop_group(self.manager)
        stop_group(self.process)


def stop_group(process):
    """Ends a process we started and everything it started, and reaps it."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait(timeout=10)
    else:
        # The leader is gone; its group may not be.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


class XTerminal:
    """One terminal emulator window running `command`. `launch` builds the emulator's own
    command line around it. The command is expected to set the window title to `title`
    (with OSC 2) once it is ready, which is how the window is found: many emulators run one
    process for all their windows, so a process id would not do."""

    marks = itertools.count()

    def __init__(self, server, launch, command, title, env=None, cwd=None, window_name=None):
        self.server = server
        self.title = window_name or title
        environment = dict(server.env)
        environment.update(env or {})
        # What runs in the window leaves its own session: the mark finds it when the window
        # is gone and it is not.
        self.mark = "%d-%d" % (os.getpid(), next(XTerminal.marks))
        environment[MARK] = self.mark
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            launch(command), env=environment, cwd=cwd, stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=self.log, start_new_session=True)
        try:
            self.window = wait_until(lambda: self._window_or_death(), START_SECONDS,
                                     "the window titled " + title)
        except (TimeoutError, XUnavailable) as error:
            text = self.output()
            self.close()
            raise XUnavailable("%s; its output: %s" % (error, text[-600:] or "(none)"))
        # Focus by XSetInputFocus: there is no window manager to ask.
        self.server.xdotool("windowfocus", "--sync", self.window, check=False)
        self.server.xdotool("mousemove", "--window", self.window, "20", "20", check=False)
        self.focus()

    def _window_or_death(self):
        window = self.server.window_titled(self.title)
        if window:
            return window
        if self.process.poll() is not None and self.process.returncode != 0:
            raise XUnavailable("the terminal ended with status %d" % self.process.returncode)
        return None

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def focus(self):
        def focused():
            self.server.xdotool("windowfocus", self.window, check=False)
            return self.server.xdotool("getwindowfocus", check=False).strip() == self.window
        try:
            wait_until(focused, STEP_SECONDS, "the focus on the terminal", poll=0.1)
        except TimeoutError:
            # Some toolkits focus a child window of their own: keys reach it all the same.
            pass

    def key(self, *keys):
        self.server.xdotool("key", "--clearmodifiers", *keys)

    def type(self, text):
        self.server.xdotool("type", "--delay", "30", text)

    def close(self):
        stop_group(self.process)
        tmuxterm.left_behind(MARK, self.mark, grace=2.0)
        self.log.close()


class Picture:
    """A window's pixels, read from xwd's dump (ZPixmap, 24 or 32 bits a pixel): enough to
    compare two pictures and to read a pixel's colour."""

    def __init__(self, data):
        self.data = data  # the dump itself, for a look at it
        fields = struct.unpack(">25I", data[:100])
        header_size, self.width, self.height = fields[0], fields[4], fields[5]
        byte_order, bits_per_pixel, self.bytes_per_line = fields[7], fields[11], fields[12]
        self.masks = fields[14:17]
        if fields[2] != 2 or bits_per_pixel not in (24, 32):
            raise XUnavailable("xwd gave a picture of a form not read here")
        self.step = bits_per_pixel // 8
        self.order = "little" if byte_order == 0 else "big"
        self.pixels = data[header_size + fields[19] * 12:]

    def rgb(self, x, y):
        at = y * self.bytes_per_line + x * self.step
        value = int.from_bytes(self.pixels[at:at + self.step], self.order)
        out = []
        for mask in self.masks:
            shift = (mask & -mask).bit_length() - 1
            out.append((value & mask) >> shift)
        return tuple(out)

    def changed_box(self, other):
        """(left, top, right, bottom) of the pixels that differ from `other`; None if none do."""
        box = None
        for y in range(self.height):
            row = slice(y * self.bytes_per_line, y * self.bytes_per_line + self.width * self.step)
            if self.pixels[row] == other.pixels[row]:
                continue
            for x in range(self.width):
                if self.rgb(x, y) != other.rgb(x, y):
                    box = (x, y, x, y) if box is None else (
                        min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
        return box


def picture_of(server, window):
    """The window as it shows now, through xwd (Debian's x11-apps)."""
    if missing_programs("xwd"):
        raise XUnavailable("xwd is not installed (Debian package x11-apps)")
    result = subprocess.run(["xwd", "-silent", "-id", window], env=server.env,
                            capture_output=True, timeout=STEP_SECONDS)
    if result.returncode != 0:
        raise XUnavailable("xwd failed: " + result.stderr.decode(errors="replace"))
    return Picture(result.stdout)


def settled_picture(server, window, unlike=None, what="the window's picture to settle"):
    """The window once it has stopped changing (and, given `unlike`, once it differs from that
    picture): two pictures in a row alike."""
    def settled():
        first = picture_of(server, window)
        if unlike is not None and first.pixels == unlike.pixels:
            return None
        time.sleep(0.1)
        second = picture_of(server, window)
        return second if second.pixels == first.pixels else None
    return wait_until(settled, STEP_SECONDS, what, poll=0.05)


def _shell_line(command):
    return " ".join("'" + part.replace("'", "'\\''") + "'" for part in command)


# The terminal emulators Debian packages, each with the command line that runs one program in
# a new window of its own, and the package whose version names the emulator.
EMULATORS = {
    "xterm": ("xterm", lambda c: ["xterm", "-geometry", "80x25", "-e", *c]),
    "st": ("stterm", lambda c: ["stterm", "-g", "80x25", "-e", *c]),
    "rxvt-unicode": ("rxvt-unicode", lambda c: ["urxvt", "-geometry", "80x25", "-e", *c]),
    "mlterm": ("mlterm", lambda c: ["mlterm", "-g", "80x25", "-e", *c]),
    "xfce4-terminal": ("xfce4-terminal", lambda c: [
        "xfce4-terminal", "--disable-server", "--geometry", "80x25", "-x", *c]),
    "lxterminal": ("lxterminal", lambda c: [
        "lxterminal", "--no-remote", "--geometry=80x25", "-e", _shell_line(c)]),
    "qterminal": ("qterminal", lambda c: ["qterminal", "-e", _shell_line(c)]),
    "terminology": ("terminology", lambda c: [
        "terminology", "--geometry=80x25", "-e", _shell_line(c)]),
    "pterm": ("pterm", lambda c: ["pterm", "-geometry", "80x25", "-e", *c]),
    "kitty": ("kitty", lambda c: ["kitty", "-o", "initial_window_width=80c",
                                  "-o", "initial_window_height=25c", *c]),
    "alacritty": ("alacritty", lambda c: [
        "alacritty", "-o", "window.dimensions.columns=80", "-o", "window.dimensions.lines=25",
        "-e", *c]),
    "konsole": ("konsole", lambda c: ["konsole", "--nofork", "-e", *c]),
}

# Emulators that keep a window title of their own, whatever the program inside asks for: the
# window is found by the program's name in it.
OWN_TITLES = {"konsole": ": python3"}


def package_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                            capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else None
