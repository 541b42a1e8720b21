"""The program's start: the editor screen, the settings file it creates or
reads, hostile bytes in that file, a file it cannot use, and the window size."""

import os
import re
import time
import unittest

from telk import DEFAULT_LINE, HIT_ANY_KEY, TelkCase, board_files, glyphs


class StartScreenTest(TelkCase):
    def test_editor_screen_in_each_terminal(self):
        for term, truecolor in (("xterm-256color", True), ("xterm-256color", False),
                                ("tmux-256color", True), ("tmux-256color", False),
                                ("screen", False)):
            with self.subTest(term=term, truecolor=truecolor):
                t = self.launch(term=term, truecolor=truecolor)
                s = self.wait_editor(t)
                self.check_editor_screen(s, truecolor=truecolor)
                self.assert_clears_in_black(t)
                self.assertFalse(s.cursor[2], "cursor shown while the pointer waits\n%s" % s.dump())
                # A missing file is created with the defaults, silently.
                self.assertEqual(self.read_cfg(t), DEFAULT_LINE)
                self.assertEqual(t.bell_count(), 0, "sound at start")
                t.close()

    def test_values_from_the_file(self):
        t = self.launch(cfg=b'"JOHN","THE BOARD",-2147483648,40,5\r\n')
        s = self.wait_editor(t)
        self.check_editor_screen(s, sysop="JOHN", bbs="THE BOARD", number=" 40 ", sounds=" ON")
        self.assertEqual(self.read_cfg(t), b'"JOHN","THE BOARD",-2147483648,40,5\r\n')

    def test_unreadable_file_is_replaced_by_the_defaults(self):
        for cfg in (b"", b'"ONLY","FOUR",0,1\r\n', b'"A","B",0,99999,0\r\n'):
            with self.subTest(cfg=cfg):
                t = self.launch(cfg=cfg)
                s = self.wait_editor(t)
                self.check_editor_screen(s)
                self.assertEqual(self.read_cfg(t), DEFAULT_LINE)
                t.close()

    def test_unloadable_file_is_kept_as_the_backup_after_n(self):
        for cfg, nobody in ((b'"JOHN SMITH","THE BOARD",0,7.5%,1\r\n', False),
                            (b'"JOHN SMITH","THE BOARD",0', False), (b"hello world", False),
                            (b'"JOHN SMITH","THE BOARD",0,7,1\r\n', True)):
            with self.subTest(cfg=cfg, nobody=nobody):
                # The last one the user may write but not read.
                t = self.launch(cfg=cfg, as_nobody=nobody, cfg_mode=0o200 if nobody else None)
                s = self.wait_editor(t)
                shown = "\n".join(s.text(row) for row in range(1, 26))
                self.assertEqual(shown.count("UNKNOWN"), 2, s.dump())
                self.assertEqual(self.save_and_quit(t, "n"), {"code": 0, "signal": None})
                self.assertEqual(self.read_cfg(t), DEFAULT_LINE)
                with open(os.path.join(t.workdir, "TELK_12.BAK"), "rb") as f:
                    self.assertEqual(f.read(), cfg)
                self.assertEqual(board_files(t.workdir), ["TELK_12.BAK", "TELK_12.CFG"])
                t.close()

    def test_escape_sequences_in_names_show_as_glyphs(self):
        sysop = b"\x1b]0;PWNED\x07X\x1b[2J"
        bbs = b"\x1b[31mRED\x1b[5m"
        cfg = b'"' + sysop + b'","' + bbs + b'",0,1,0\r\n'
        t = self.launch(cfg=cfg)
        s = self.wait_editor(t)
        # Byte 7 inside a text rings the bell and takes no cell; ESC is a glyph.
        shown = glyphs(sysop).replace("•", "")
        self.assertEqual(shown, "←]0;PWNEDX←[2J")
        self.check_editor_screen(s, sysop=shown, bbs=glyphs(bbs))
        self.assertEqual(t.display("#{pane_title}"), t.initial_title, "the names changed the title")
        raw = t.raw()
        for seq in (b"\x1b]0;PWNED", b"\x1b[31mRED", b"X\x1b[2J"):
            self.assertNotIn(seq, raw, "a name reached the terminal raw")
        t.wait_bells(1)
        self.assertEqual(t.bell_count(), 1, "the BEL in the name rings once")
        self.assertEqual(self.read_cfg(t), cfg)


class FileFailureTest(TelkCase):
    def test_directory_named_like_the_file_ends_with_the_report(self):
        t = self.launch(prepare=lambda d: os.mkdir(os.path.join(d, "TELK_12.CFG")))
        s, words = self.wait_report(t, 2)
        # The screen was cleared first; the report starts with a line end.
        self.assertEqual(s.text(1).strip(), "", s.dump())
        self.assertEqual(words, "Path/File access error")
        self.assertEqual(s.text(3).strip(), "", s.dump())
        self.assertEqual(s.text(4).rstrip(), HIT_ANY_KEY, s.dump())
        self.assertNotIn("█".encode(), t.raw(), "the editor screen was drawn")
        time.sleep(1.0)
        self.assertFalse(t.finished(), "ended without waiting for a key")
        self.assertEqual(self.finish_report(t), {"code": 1, "signal": None})
        s = t.screen()
        self.assertEqual(s.text(4).rstrip(), HIT_ANY_KEY, "screen changed at the end\n%s" % s.dump())
        self.assertTrue(os.path.isdir(self.cfg_path(t)))
        self.assert_restored(t)


class WindowSizeTest(TelkCase):
    def test_small_window_shows_a_notice_until_resized(self):
        t = self.launch(width=80, height=20)
        size = re.compile(r"80\s*[x×X]\s*(24|20)")
        s = t.wait_for(lambda s: {m.group(1) for m in size.finditer("\n".join(s.lines()))} == {"24", "20"},
                       "a notice naming 80x24 and 80x20")
        self.assertIn("Ctrl-C", "\n".join(s.lines()), "the notice does not say how to leave")
        # Keys wait in their queue while the window is too small.
        t.send("Down")
        t.resize(80, 25)
        s = self.wait_editor(t, pointer=13)
        self.check_editor_screen(s, pointer=13)
        self.assertEqual(self.read_cfg(t), DEFAULT_LINE)

    def test_a_window_one_cell_narrow_or_low_is_too_small(self):
        # The size the terminal gives, not the 80 x 25 guessed where it gives none.
        for width, height in ((1, 25), (80, 1)):
            with self.subTest(width=width, height=height):
                t = self.launch(width=width, height=height)
                t.wait_for(lambda s: s.text(1).strip() != "", "the notice's first row")
                self.assertNotIn("█".encode(), t.raw(), "the editor was drawn")
                t.resize(80, 25)
                self.check_editor_screen(self.wait_editor(t))
                t.close()


if __name__ == "__main__":
    unittest.main()
