"""What the editor's own tests share: where the binary is, its screen
layout, and a unittest base class that runs it in tmux."""

import itertools
import os
import re
import shutil
import tempfile
import time
import unittest

from tmuxterm import TmuxTerm, left_behind

HERE = os.path.dirname(os.path.abspath(__file__))


def find_binary():
    """TELK_BINARY, else the build folder at the root of this checkout. Absolute, since each
    run starts in a directory of its own."""
    return os.path.abspath(os.environ.get("TELK_BINARY") or
                           os.path.join(HERE, "..", "..", "build", "telk-cfg"))


BINARY = find_binary()
CFG = "TELK_12.CFG"
DEFAULT_LINE = b'"UNKNOWN","UNKNOWN",0,1,0\r\n'
NOBODY = 65534

# Code page 437 as the terminal shows it (the control codes as pictures).
_LOW = ("\u0020\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A"
        "\u266B\u263C\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190"
        "\u221F\u2194\u25B2\u25BC")
CP437 = _LOW + "".join(chr(c) for c in range(32, 127)) + "\u2302" + bytes(range(128, 256)).decode("cp437")


def glyphs(data):
    return "".join(CP437[b] for b in data)


BLOCK = "█"
TITLE = "              THE TELK GENERATOR V1.2 CONFIGURATION PROGRAM             "
POINTER = "════►"


def _screen_entries():
    """The entries the screen shows, as the settings table in the sources has them: each
    row's label; the value is written right behind it, from column 15."""
    table = open(os.path.join(HERE, "..", "..", "src", "settings", "fields.hpp"),
                 encoding="utf-8").read()
    rows = re.findall(r'entry_kind::(?:text|number|on_off), (\d+), "([^"]*)"', table)
    assert rows, "the settings table's screen entries were not found"
    return {int(row): label for row, label in rows}


LABELS = _screen_entries()
FIELD_ROWS = tuple(LABELS)
VALUE_COLUMN = {row: 15 + len(label) for row, label in LABELS.items()}
BOX = ("╔" + "═" * 21 + "╗", "║ SAVE CHANGES (Y/N)? ║", "╚" + "═" * 21 + "╝")
HIT_ANY_KEY = "Hit any key to return to system"
REPORT = re.compile(r"(?P<words>.+?) in line 0 of module TELK_CFG at address [0-9A-F]{4}:[0-9A-F]{4}")

# Columns of the logo's glyphs (first, last): T E L K, then 1 . 2.
LOGO_GLYPHS = ((7, 15), (17, 25), (27, 35), (37, 45), (53, 61), (63, 65), (67, 75))
LOGO_CHARS = set(" █┐│┘└─┌")


def pointer_rows(screen):
    return [r for r in range(11, 18) if screen.text(r, 9, 5) == POINTER]


def has_box(screen):
    return all(screen.text(13 + i, 30, 23) == line for i, line in enumerate(BOX))


def banners_of(screen):
    """The two banner lines under the title, which the closing box shows again."""
    return (screen.text(20, 5, 72), screen.text(21, 5, 72))


CASE_MARK = "TELK_E2E_CASE"
_cases = itertools.count()


class TelkCase(unittest.TestCase):
    """Runs the program in a fresh tmux pane and temp directory per launch. Every process a
    case starts carries its mark; one still running after the case's own clean-up fails it."""

    maxDiff = None

    def setUp(self):
        super().setUp()
        mark = "%d-%d" % (os.getpid(), next(_cases))
        os.environ[CASE_MARK] = mark
        # Registered first, so it runs after every other clean-up of the case.
        self.addCleanup(self._nothing_left, mark)

    def _nothing_left(self, mark):
        os.environ.pop(CASE_MARK, None)
        left = left_behind(CASE_MARK, mark)
        if left:
            raise AssertionError("processes of the case outlived it: %s" % "; ".join(
                "%d %s" % (pid, command) for pid, command in left))

    def launch(self, cfg=None, term="xterm-256color", truecolor=False, width=80, height=25,
               as_nobody=False, cfg_mode=None, prepare=None, env=None, wrapper=()):
        """prepare(workdir) runs before the start; wrapper is a command that execs the
        program, which is appended to it."""
        if not os.path.exists(BINARY):
            raise FileNotFoundError("no program at %s: build it first or set TELK_BINARY" % BINARY)
        env = dict(env or {}, TERM=term)
        if truecolor:
            env["COLORTERM"] = "truecolor"
        t = TmuxTerm(width=width, height=height, env=env, unset=["COLORTERM"])
        self.addCleanup(t.close)
        path = os.path.join(t.workdir, CFG)
        if cfg is not None:
            with open(path, "wb") as f:
                f.write(cfg)
        if prepare:
            prepare(t.workdir)
        argv = list(wrapper) + [BINARY]
        if as_nobody:
            os.chown(t.workdir, NOBODY, NOBODY)
            if os.path.lexists(path):
                os.lchown(path, NOBODY, NOBODY)
            argv = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                    "--clear-groups"] + argv
        if cfg_mode is not None:
            os.chmod(path, cfg_mode)
        t.start(argv)
        return t

    # -- files -------------------------------------------------------------

    def scratch_directory(self, prefix):
        """A temporary directory beside the run's own, removed at the end of the test."""
        path = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def cfg_path(self, t):
        return os.path.join(t.workdir, CFG)

    def read_cfg(self, t):
        with open(self.cfg_path(t), "rb") as f:
            return f.read()

    # -- waiting -----------------------------------------------------------

    def wait_editor(self, t, pointer=12, timeout=10):
        return t.wait_for(
            lambda s: s.text(19, 5, 72) == TITLE and pointer_rows(s) == [pointer],
            "the editor screen with the pointer on row %d" % pointer, timeout)

    def wait_pointer(self, t, row):
        return t.wait_for(lambda s: pointer_rows(s) == [row], "the pointer on row %d" % row)

    def wait_entry(self, t, row, col):
        """Line entry waiting at (row, col): cursor shown there, pointer gone."""
        return t.wait_for(lambda s: s.cursor == (row, col, True) and not pointer_rows(s),
                          "line entry waiting at row %d column %d" % (row, col))

    def wait_box(self, t):
        return t.wait_for(has_box, "the SAVE CHANGES box")

    def finish_report(self, t, timeout=10):
        """Presses a key until the "Hit any key" wait ends the program.

        The report discards keys typed during its pause, so one key may be
        swallowed; the wait itself is the program's to end."""
        deadline = time.monotonic() + timeout
        while not t.finished():
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end after keys\n%s" % t.screen().dump())
            t.type("q")
            for _ in range(10):
                if t.finished():
                    break
                time.sleep(0.03)
        return t.wait_exit()

    def wait_report(self, t, row):
        """The failure report on this row and "Hit any key" two rows below: the screen and the
        report's words."""
        s = t.wait_for(lambda s: s.text(row + 2).startswith(HIT_ANY_KEY), "the failure report")
        m = REPORT.fullmatch(s.text(row, 1, 72).rstrip())
        self.assertTrue(m, "no report line on row %d:\n%s" % (row, s.dump()))
        return s, m.group("words")

    def toggle_sounds(self, t, shown):
        """From the first entry: up to the sounds switch and Enter, till it shows " ON" or
        "OFF"."""
        t.send("Up")
        self.wait_pointer(t, 16)
        t.send("Enter")
        t.wait_for(lambda s: s.text(16, 24, 3) == shown, "sounds switched to %r" % shown)

    def save_and_quit(self, t, answer="y"):
        t.send("Escape")
        self.wait_box(t)
        t.type(answer)
        return t.wait_exit()

    # -- assertions --------------------------------------------------------

    def assert_cells(self, screen, row, col, text, fg, bg, what=""):
        """Characters from (row, col) with their colours. A blank's foreground
        cannot be seen, so for blanks only the background is compared."""
        bad = []
        for i, ch in enumerate(text):
            c = screen.cell(row, col + i)
            want_fg = None if ch == " " else fg
            got_fg = None if ch == " " else c.fg
            got_bg = c.bg
            # tmux does not report the colour of cells that a clear left untouched; the clears
            # themselves are checked to be black in the raw output (assert_clears_in_black).
            if ch == " " and c.ch == " " and c.fg is None and c.bg is None and bg == 0:
                got_bg = 0
            if c.ch != ch or got_fg != want_fg or got_bg != bg:
                bad.append("col %d: %r %s/%s, want %r %s/%s" % (
                    col + i, c.ch, c.fg, c.bg, ch, fg, bg))
        if bad:
            self.fail("%s row %d col %d: %d cells differ:\n  %s\n%s" % (
                what, row, col, len(bad), "\n  ".join(bad[:12]), screen.dump()))

    def assert_cursor_mark(self, screen, row, col):
        """tmux does not say whether the terminal outside it takes the cursor's colour, so the
        cell under the overwrite cursor shows a light grey background there."""
        self.assertEqual(screen.cursor, (row, col, True), screen.dump())
        self.assertEqual(screen.cell(row, col).bg, 7, screen.dump())

    def assert_clears_in_black(self, t):
        """Every screen clear is sent with a black background in force, so cleared cells are
        black whatever the terminal's default colours are."""
        raw = t.raw()
        if isinstance(raw, str):
            raw = raw.encode("utf-8", "surrogateescape")
        clears = [m.start() for m in re.finditer(rb"\x1b\[2J", raw)]
        self.assertTrue(clears, "no screen clear in the output")
        for at in clears:
            sgrs = re.findall(rb"\x1b\[([0-9;]*)m", raw[:at])
            self.assertTrue(sgrs, "a clear before any colour was set")
            last = sgrs[-1].decode()
            self.assertTrue(re.search(r"(^|;)40(;|$)", last) or "48;2;0;0;0" in last,
                            "clear with SGR %r in force" % last)

    def assert_restored(self, t):
        """The terminal is as the program found it: tty modes, cursor, autowrap."""
        before, after = t.stty("before"), t.stty("after")
        self.assertIsNotNone(after, "no stty after the run")
        if before != after:
            self.fail("stty differs after the run\nbefore: %s\nafter:  %s" % (
                t.stty_long("before"), t.stty_long("after")))
        self.assertEqual(t.display("#{cursor_flag}"), "1", "cursor left hidden")
        self.assertEqual(t.display("#{wrap_flag}"), "1", "autowrap left off")

    def check_editor_screen(self, s, sysop="UNKNOWN", bbs="UNKNOWN", number=" 1 ",
                            sounds="OFF", pointer=12, truecolor=None):
        """The whole screen of the editor, given the values it shows."""
        frame_rows = (2, 10, 18, 23)
        for r in (1, 24):
            self.assert_cells(s, r, 1, " " * 80, 8, 0, "blank row")
        for r in frame_rows:
            self.assert_cells(s, r, 1, "  " + BLOCK * 76 + "  ", 8, 0, "frame bar")
        for r in range(3, 23):
            if r not in frame_rows:
                self.assert_cells(s, r, 1, "  ██", 8, 0, "left frame")
                self.assert_cells(s, r, 77, "██  ", 8, 0, "right frame")
        if s.height >= 25:  # an 80x24 window leaves out the unused row
            self.assert_cells(s, 25, 1, " " * 80, 7, 0, "unused row 25")

        self.assert_cells(s, 3, 5, " " * 72, 4, 0, "top panel")
        self.check_logo(s)
        self.assert_cells(s, 19, 5, TITLE, 4, 0, "title line")
        for r in (20, 21):
            banner = s.text(r, 5, 72)
            self.assert_cells(s, r, 5, banner, 4, 0, "banner line")
            body = banner.strip()
            if body:
                self.assertEqual(len(banner) - len(banner.lstrip()), (72 - len(body) + 1) // 2,
                                 "banner line %d not centred like the title:\n%s" % (r, s.dump()))
        self.assert_cells(s, 22, 5, " " * 72, 4, 0, "bottom panel")

        values = {12: sysop, 13: bbs, 15: number, 16: sounds}
        for r in range(11, 18):
            self.assert_cells(s, r, 5, " " * 4, 0, 0, "middle panel")
            self.assert_cells(s, r, 9, POINTER if r == pointer else " " * 5, 15, 0, "pointer")
            if r in LABELS:
                label, value = LABELS[r], values[r]
                self.assert_cells(s, r, 14, " ", 0, 0, "gap before label")
                self.assert_cells(s, r, 15, label, 2, 0, "label")
                self.assert_cells(s, r, VALUE_COLUMN[r], value, 1, 0, "value")
                rest = VALUE_COLUMN[r] + len(value)
                self.assert_cells(s, r, rest, " " * (77 - rest), 0, 0, "behind the value")
            else:
                self.assert_cells(s, r, 14, " " * 63, 0, 0, "empty middle row")

        if truecolor is not None:
            cells = [c for row in s.cells for c in row if c.ch not in (" ", "")]
            forms = {c.fg_rgb for c in cells}
            self.assertEqual(forms, {truecolor},
                             "colours sent as %s, want %s" % (
                                 forms, "24-bit" if truecolor else "16-colour SGR"))
            if not truecolor:
                self.assertFalse(any(c.bg_rgb for row in s.cells for c in row),
                                 "24-bit background without COLORTERM")

    def check_logo(self, s):
        for r in range(4, 10):
            line = s.text(r, 5, 72)
            self.assertTrue(set(line) <= LOGO_CHARS,
                            "row %d holds other characters than blocks and shadows:\n%s" % (r, s.dump()))
            for c, ch in enumerate(line, 5):
                if ch != " ":
                    self.assertEqual((s.cell(r, c).fg, s.cell(r, c).bg), (4, 0),
                                     "logo colour at row %d col %d\n%s" % (r, c, s.dump()))
        inside = set()
        for first, last in LOGO_GLYPHS:
            inside.update(range(first, last + 1))
            strokes = "".join(s.text(r, first, last - first) for r in range(4, 9))
            self.assertIn(BLOCK, strokes, "glyph at columns %d-%d has no strokes\n%s" % (
                first, last, s.dump()))
            shadow_col = "".join(s.cell(r, last).ch for r in range(4, 10))
            self.assertNotIn(BLOCK, shadow_col, "block in the shadow column %d\n%s" % (last, s.dump()))
        for c in range(5, 77):
            if c not in inside:
                column = "".join(s.cell(r, c).ch for r in range(4, 10))
                self.assertEqual(column.strip(), "", "logo spacing column %d not blank\n%s" % (c, s.dump()))
        self.assertNotIn(BLOCK, s.text(9, 5, 72), "sixth logo line holds strokes\n%s" % s.dump())
        self.assertTrue(set(s.text(9, 5, 72)) & set("─└┘"), "sixth logo line holds no shadow\n%s" % s.dump())

    def check_closing_screen(self, s, banners):
        """The closing box, left on screen, with the cursor shown at row 9."""
        self.assert_cells(s, 1, 1, "╔" + "═" * 78 + "╗", 7, 0, "closing box top")
        self.assert_cells(s, 7, 1, "╚" + "═" * 78 + "╝", 7, 0, "closing box bottom")
        inner = {3: TITLE, 4: banners[0], 5: banners[1]}
        for r in range(2, 7):
            text = inner.get(r, " " * 72)
            self.assert_cells(s, r, 1, "║   " + text + "   ║", 7, 0, "closing box row")
        for r in range(8, min(s.height, 25) + 1):
            self.assert_cells(s, r, 1, " " * 80, 7, 0, "below the closing box")
        self.assertEqual(s.cursor, (9, 1, True), "cursor after the closing screen\n%s" % s.dump())
