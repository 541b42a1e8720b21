"""Hostile settings files on a real terminal: names holding every byte,
escape sequences and overlong lines show as glyphs, and nothing else about
the terminal changes: its title, colours and modes stay, and nothing of the
names reaches it as a control byte."""

import re
import unittest

from telk import DEFAULT_LINE, TelkCase, glyphs

# Every sequence the renderer itself sends: cursor moves, clears, colours, repeats, the
# cursor's visibility and shapes, and autowrap.
OWN_SEQUENCE = re.compile(rb"\x1b\[(?:\?(?:25|7|1)[hl]|\?[024]c|[0-6] q|[0-9;]*[HJmABCDGXb])"
                          rb"|\x1b\]12;\?\x1b\\")  # the question for the cursor's colour
# Cursor motion the renderer makes with single bytes.
OWN_CONTROLS = {0x08, 0x0A, 0x0D}

MODE_FLAGS = ("alternate_on", "cursor_flag", "insert_flag", "keypad_cursor_flag", "keypad_flag",
              "mouse_any_flag", "mouse_button_flag", "mouse_standard_flag", "mouse_sgr_flag",
              "mouse_utf8_flag", "mouse_all_flag", "origin_flag", "wrap_flag",
              "scroll_region_upper", "scroll_region_lower", "pane_in_mode", "pane_title")

# Names that would act on a terminal that took them raw, each short enough for its field.
SEQUENCES = (
    b"\x1b]0;PWNED\x07\x1b]2;TITLE\x1b\\",       # window title, BEL and ST forms
    b"\x1b[?1049h\x1b[?25h\x1b[?7h\x1b[?6h",      # alternate screen, cursor, wrap, origin
    b"\x1bc\x1b[0m\x1b[5;7;4;8m\x1b[38;2;1;2;3m",  # full reset, attributes, 24-bit colour
    b"\x1b[6n\x1b[c\x1b[>c\x1b[18t",              # reports the terminal would answer as keys
    b"\x1bP+q544e\x1b\\\x1b_APC\x1b\\\x1b^PM\x1b\\",  # DCS, APC, PM strings
    b"\x1b[?1000h\x1b[?1006h\x1b[?2004h\x1b=",    # mouse, bracketed paste, keypad
    b"\x1b]52;c;SGVsbG8=\x07\x1b]8;;x\x1b\\",     # clipboard, hyperlink
    b"\x1b[2J\x1b[H\x1b[3J\x1b[1;5r\x1b#8",       # clears, scroll region, screen alignment
    b"\x1b(0lqqk\x1b)0\x0e\x0f\x1b(B",           # line-drawing character sets, SO and SI
    b"\x9b2J\x9d0;C1\x9c\x90q\x9c\x85\x8d",       # the same as 8-bit C1 controls
    b"\b\x7f\x00\x01\x1b\x1b[",                      # written controls, a cut-off sequence
)
# The bytes a text acts on rather than writes (the bell, tab, line ends, home, clear, moves).
ACTED_ON = (7, 9, 10, 11, 12, 13, 28, 29, 30, 31)


def chunks(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)]


class HostileCase(TelkCase):
    def flags(self, t):
        return {name: t.display("#{%s}" % name) for name in MODE_FLAGS}

    def baseline(self):
        """The terminal's modes with the editor waiting on plain names and after it, and the
        characters of its screen."""
        if not hasattr(HostileCase, "_baseline"):
            t = self.launch(cfg=b'"PLAIN","NAMES",0,1,0\r\n')
            s = self.wait_editor(t)
            waiting = self.flags(t)
            self.save_and_quit(t, "n")
            HostileCase._baseline = (waiting, self.flags(t), set("".join(s.lines())))
            t.close()
        return HostileCase._baseline

    def assert_clean_output(self, t, bells):
        """Nothing but the renderer's own sequences and motion, and the bells that rang."""
        raw = t.raw()
        rest = OWN_SEQUENCE.sub(b"", raw)
        stray = sorted({b for b in rest if (b < 0x20 and b not in OWN_CONTROLS and b != 7) or b == 0x7F})
        self.assertEqual(stray, [], "control bytes beyond the program's own: %r" % bytes(stray))
        self.assertNotIn(b"\x1b", rest, "an escape sequence the renderer never sends: %r" %
                         rest[max(0, rest.find(b"\x1b") - 10):rest.find(b"\x1b") + 20])
        text = rest.decode("utf-8")  # fails on anything but whole UTF-8 glyphs
        c1 = sorted({hex(ord(c)) for c in text if 0x80 <= ord(c) <= 0x9F})
        self.assertEqual(c1, [], "C1 controls in the output")
        self.assertEqual(raw.count(b"\x07"), bells, "bells rung")

    def assert_plain_cells(self, s):
        """No cell underlined, reversed, blinking or otherwise dressed up."""
        dressed = [(attr, r, c) for r, row in enumerate(s.cells, 1) for c, cell in enumerate(row, 1)
                   for attr in ("underline", "reverse", "italic", "hidden", "strike", "blink", "dim")
                   if getattr(cell, attr)]
        if dressed:
            self.fail("attributes the program never sets: %s\n%s" % (dressed[:8], s.dump()))

    def show_names(self, sysop, bbs, answer="n"):
        """Runs with the two names; checks the screen, the output and the terminal after."""
        waiting, after, _ = self.baseline()
        cfg = b'"' + sysop + b'","' + bbs + b'",0,1,0\r\n'
        t = self.launch(cfg=cfg)
        s = self.wait_editor(t)
        # NUL is lost on reading; byte 7 rings and takes no cell.
        shown = [glyphs(n.replace(b"\x00", b"").replace(b"\x07", b"")) for n in (sysop, bbs)]
        self.check_editor_screen(s, sysop=shown[0], bbs=shown[1])
        self.assert_plain_cells(s)
        bells = sysop.count(7) + bbs.count(7)
        if bells:
            t.wait_bells(bells)
        self.assertEqual(self.flags(t), waiting, "the names changed the terminal's modes")
        # A report the terminal was made to send would have come back as keys.
        t.send("Down")
        self.wait_pointer(t, 13)
        self.assertEqual(t.bell_count(), bells, "keys arrived that nobody typed")
        self.assertEqual(self.save_and_quit(t, answer), {"code": 0, "signal": None})
        self.assertEqual(self.flags(t), after, "the terminal's modes after the run")
        self.assert_restored(t)
        self.assert_clean_output(t, bells)
        return t, cfg

    def show_wild_name(self, name, bells):
        """Runs with a sysop name that acts on or runs over the screen: only its glyphs and the
        editor's own characters show, the terminal's modes stay, and the keys still work."""
        waiting, _, screen_characters = self.baseline()
        cfg = b'"' + name + b'","B",0,1,0\r\n'
        t = self.launch(cfg=cfg)
        s = self.wait_pointer(t, 12)
        if bells:
            t.wait_bells(bells)
        self.assertEqual(self.flags(t), waiting, "the name changed the terminal's modes")
        self.assert_plain_cells(s)
        self.assertLessEqual(set("".join(s.lines())), set(glyphs(name)) | screen_characters,
                             s.dump())
        t.send("Down")
        self.wait_pointer(t, 13)
        self.assertEqual(t.bell_count(), bells, "keys arrived that nobody typed")
        return t, cfg


class HostileNamesTest(HostileCase):
    def test_names_with_every_written_byte_show_their_glyphs_and_save_back(self):
        every = bytes(b for b in range(256) if b not in (0x22, 0x1A) + ACTED_ON)
        names = chunks(every, 46)
        for i in range(0, len(names), 2):
            sysop, bbs = names[i], names[i + 1] if i + 1 < len(names) else b"LAST"
            with self.subTest(first=sysop[0]):
                t, cfg = self.show_names(sysop, bbs, answer="y")
                self.assertEqual(self.read_cfg(t), cfg.replace(b"\x00", b""))
                t.close()

    def test_escape_sequences_show_as_glyphs(self):
        for i in range(0, len(SEQUENCES), 2):
            sysop = SEQUENCES[i]
            bbs = SEQUENCES[i + 1] if i + 1 < len(SEQUENCES) else b"END"
            with self.subTest(sysop=sysop):
                t, cfg = self.show_names(sysop, bbs)
                self.assertEqual(self.read_cfg(t), cfg)
                t.close()


    def test_a_name_with_every_byte_acts_only_on_the_grid(self):
        # The bytes a text acts on move the cursor, clear rows and ring inside the grid; the
        # terminal shows the outcome and learns nothing else.
        after = self.baseline()[1]
        t, cfg = self.show_wild_name(bytes(b for b in range(256) if b not in (0x22, 0x1A)), 1)
        self.assertEqual(self.save_and_quit(t, "y"), {"code": 0, "signal": None})
        self.assertEqual(self.read_cfg(t), cfg.replace(b"\x00", b""))
        self.assertEqual(self.flags(t), after)
        self.assert_restored(t)
        self.assert_clean_output(t, 1)

    def test_ascii_look_alikes_send_nothing_but_printable_ascii(self):
        name = bytes(b for b in range(256) if b not in (0x22, 0x1A))
        cfg = b'"' + name[:128] + b'","' + name[128:] + b'",0,1,0\r\n'
        t = self.launch(cfg=cfg, env={"TELK_CHARSET": "ascii"})
        t.wait_for(lambda s: s.text(12, 9, 5) == "====>", "the pointer in look-alikes on row 12")
        t.wait_bells(1)
        self.assertEqual(t.display("#{pane_title}"), t.initial_title)
        t.send("Escape")
        t.wait_for(lambda s: "SAVE CHANGES (Y/N)?" in s.text(14), "the question")
        t.type("n")
        self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
        self.assert_restored(t)
        self.assert_clean_output(t, 1)
        self.assertEqual([b for b in OWN_SEQUENCE.sub(b"", t.raw()) if b >= 0x80], [],
                         "bytes beyond ASCII in look-alike mode")
        self.assertEqual(self.read_cfg(t), cfg)

    def test_the_bytes_a_text_acts_on_show_their_effect(self):
        cases = (
            # tab to column 33; right twice, then left and a character over the last one
            (b"AB\tC", b"D\x1c\x1cE\x1dF",
             ((12, 28, "AB   C"), (13, 26, "D  F"))),
            # a line end, then up twice; home, then a line feed
            (b"UP\rDN\x1e\x1eX", b"\x0bHM\nL",
             ((12, 28, "UP"), (13, 1, "DN"), (11, 3, "X"), (1, 1, "HM"), (2, 1, "L"))),
        )
        for sysop, bbs, expected in cases:
            with self.subTest(sysop=sysop, bbs=bbs):
                t = self.launch(cfg=b'"' + sysop + b'","' + bbs + b'",0,1,0\r\n')
                s = self.wait_pointer(t, 12)
                for row, col, text in expected:
                    self.assert_cells(s, row, col, text, 1, 0, "what the control bytes left")
                self.assert_plain_cells(s)
                self.assertEqual(self.save_and_quit(t, "n"), {"code": 0, "signal": None})
                self.assert_restored(t)
                self.assert_clean_output(t, 0)
                t.close()

class OverlongLineTest(HostileCase):
    def test_a_name_longer_than_the_screen(self):
        # 3000 glyphs run over the whole screen and scroll it; the editor still works.
        after = self.baseline()[1]
        name = bytes(0x21 + i % 94 if i % 7 else 0x1B for i in range(3000))
        t, cfg = self.show_wild_name(name, 0)
        self.assertEqual(self.save_and_quit(t, "n"), {"code": 0, "signal": None})
        self.assertEqual(self.read_cfg(t), cfg)
        self.assertEqual(self.flags(t), after)
        self.assert_restored(t)
        self.assert_clean_output(t, 0)

    def test_overlong_fields_and_lines(self):
        cases = (
            # a sixth value of 100000 digits is never read; Y writes the single line
            (b'"A","B",0,7,1,' + b"9" * 100000 + b"\r\n", ("A", "B", " 7 ", " ON"),
             b'"A","B",0,7,1\r\n'),
            # a number of 5000 digits overflows: the defaults are written
            (b'"A","B",' + b"1" * 5000 + b",7,1\r\n", ("UNKNOWN", "UNKNOWN", " 1 ", "OFF"),
             DEFAULT_LINE),
            # a quoted name never closed takes the rest of a long file: the defaults
            (b'"' + b"X,0,7,1\r\n" * 20000, ("UNKNOWN", "UNKNOWN", " 1 ", "OFF"), DEFAULT_LINE),
            # a long run of lines behind the fifth value
            (b'"A","B",0,7,1\r\n' + b'"C","D",1,2,3\r\n' * 20000, ("A", "B", " 7 ", " ON"),
             b'"A","B",0,7,1\r\n'),
        )
        for cfg, shown, saved in cases:
            with self.subTest(length=len(cfg), start=cfg[:12]):
                t = self.launch(cfg=cfg)
                s = self.wait_editor(t)
                self.check_editor_screen(s, sysop=shown[0], bbs=shown[1], number=shown[2],
                                         sounds=shown[3])
                self.assertEqual(self.save_and_quit(t, "y"), {"code": 0, "signal": None})
                self.assertEqual(self.read_cfg(t), saved)
                self.assert_restored(t)
                self.assert_clean_output(t, 0)
                t.close()


if __name__ == "__main__":
    unittest.main()
