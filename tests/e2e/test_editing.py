"""The key loop: moving the pointer, keys that only beep, and editing the
four entries through the line entry."""

import time
import unittest

from telk import HIT_ANY_KEY, LABELS, POINTER, TelkCase, pointer_rows


class PointerTest(TelkCase):
    def test_up_and_down_walk_the_entries_with_wrap_around(self):
        t = self.launch()
        self.wait_editor(t)
        walk = [("Up", 16), ("Up", 15), ("Up", 13), ("Up", 12),
                ("Down", 13), ("Down", 15), ("Down", 16), ("Down", 12)]
        for key, row in walk:
            t.send(key)
            self.wait_pointer(t, row)
        self.assertEqual(t.bell_count(), 0)
        s = t.screen()
        self.check_editor_screen(s)

    def test_keys_without_meaning_only_beep(self):
        t = self.launch()
        self.wait_editor(t)
        t.send("Down")
        self.wait_pointer(t, 13)
        keys = [("Left", lambda: t.send("Left")), ("F1", lambda: t.send("F1")),
                ("x", lambda: t.type("x")), ("Ctrl-C", lambda: t.send("C-c")),
                ("Right", lambda: t.send("Right"))]
        for n, (name, press) in enumerate(keys, 1):
            with self.subTest(key=name):
                press()
                t.wait_bells(n)
                s = t.screen()
                self.assertEqual(pointer_rows(s), [13], "pointer moved\n%s" % s.dump())
                self.assertFalse(t.finished())
        self.check_editor_screen(t.screen(), pointer=13)
        self.assertEqual(t.bell_count(), len(keys))


class NameEntryTest(TelkCase):
    def test_names_are_upper_cased_trimmed_and_saved(self):
        t = self.launch()
        self.wait_editor(t)
        t.send("Enter")
        s = self.wait_entry(t, 12, 28)
        self.assert_cursor_mark(s, 12, 28)
        self.assert_cells(s, 12, 29, " " * 48, 1, 0, "blanked sysop field")
        self.assertEqual(s.text(12, 9, 5), " " * 5, "pointer shown during the entry")
        t.type("  john é  ")
        t.wait_for(lambda s: s.text(12, 28, 10) == "  john é  " and s.cursor == (12, 38, True),
                   "the typed text echoed")
        self.assert_cells(t.screen(), 12, 30, "john é", 1, 0, "echo")
        t.send("Enter")
        s = self.wait_pointer(t, 12)
        self.check_editor_screen(s, sysop="JOHN é")

        t.send("Down", "Enter")
        self.wait_entry(t, 13, 26)
        # Tab at index 4 types four blanks, up to index 8.
        t.type(" the")
        t.send("Tab")
        t.type("board ")
        t.send("Enter")
        s = self.wait_pointer(t, 13)
        self.check_editor_screen(s, sysop="JOHN é", bbs="THE    BOARD", pointer=13)

        self.assertEqual(self.save_and_quit(t), {"code": 0, "signal": None})
        self.assertEqual(self.read_cfg(t), b'"JOHN \x82","THE    BOARD",0,1,0\r\n')

    def test_enter_alone_empties_a_name(self):
        t = self.launch()
        self.wait_editor(t)
        t.send("Down", "Enter")
        self.wait_entry(t, 13, 26)
        t.send("Enter")
        s = self.wait_pointer(t, 13)
        self.check_editor_screen(s, bbs="", pointer=13)
        self.save_and_quit(t)
        self.assertEqual(self.read_cfg(t), b'"UNKNOWN","",0,1,0\r\n')

    def test_long_name_runs_on_past_column_80(self):
        t = self.launch()
        self.wait_editor(t)
        t.send("Enter")
        self.wait_entry(t, 12, 28)
        name = "abcdefghij" * 6
        t.type(name)
        # 53 cells to column 80, then on at column 1 of the next row.
        s = t.wait_for(lambda s: s.text(13, 1, 7) == name[53:], "the echo running on to row 13")
        self.assert_cells(s, 12, 28, name[:53], 1, 0, "echo on row 12")
        self.assert_cells(s, 13, 1, name[53:], 1, 0, "echo on row 13")
        t.send("Enter")
        s = self.wait_pointer(t, 12)
        upper = name.upper()
        # Only the name's own field is blanked; the stored name does not fit
        # behind its label, so it is written whole from column 1 of row 13.
        self.assert_cells(s, 12, 15, LABELS[12], 2, 0, "label")
        self.assert_cells(s, 12, 28, " " * 49, 1, 0, "own row blank behind the label")
        self.assert_cells(s, 12, 77, name[49:53], 1, 0, "echo left beyond the field")
        self.assert_cells(s, 13, 1, upper, 1, 0, "name redrawn on the next row")
        self.assert_cells(s, 13, 61, " " * 16, 0, 0, "rest of row 13")
        self.assert_cells(s, 13, 77, "██  ", 8, 0, "frame after the name")
        self.assertEqual(s.text(12, 9, 5), POINTER)
        self.save_and_quit(t)
        self.assertEqual(self.read_cfg(t), b'"' + upper.encode() + b'","UNKNOWN",0,1,0\r\n')


class NumberEntryTest(TelkCase):
    def enter_number_field(self, t):
        self.wait_editor(t)
        t.send("Down", "Down")
        self.wait_pointer(t, 15)
        t.send("Enter")
        s = self.wait_entry(t, 15, 53)
        self.assert_cursor_mark(s, 15, 53)
        self.assert_cells(s, 15, 54, " " * 23, 1, 0, "blanked number field")

    def test_refused_numbers_beep_and_ask_again(self):
        t = self.launch()
        self.enter_number_field(t)
        for n, text in enumerate(("0", "41", "abc"), 1):
            with self.subTest(typed=text):
                t.type(text)
                t.send("Enter")
                t.wait_bells(n)
                s = self.wait_entry(t, 15, 53)
                self.assert_cursor_mark(s, 15, 53)
                self.assert_cells(s, 15, 54, " " * 23, 1, 0, "field blanked again")
        t.type("12")
        t.send("Enter")
        s = self.wait_pointer(t, 15)
        self.assertEqual(t.bell_count(), 3)
        self.check_editor_screen(s, number=" 12", pointer=15)
        self.save_and_quit(t)
        self.assertEqual(self.read_cfg(t), b'"UNKNOWN","UNKNOWN",0,12,0\r\n')

    def test_half_rounds_to_even_and_the_typed_text_stays(self):
        t = self.launch()
        self.enter_number_field(t)
        t.type("39.5")
        t.send("Enter")
        s = self.wait_pointer(t, 15)
        self.assertEqual(t.bell_count(), 0)
        self.check_editor_screen(s, number=" 39.5", pointer=15)
        self.save_and_quit(t)
        self.assertEqual(self.read_cfg(t), b'"UNKNOWN","UNKNOWN",0,40,0\r\n')


class SoundsSwitchTest(TelkCase):
    def test_enter_toggles_and_any_non_zero_is_on(self):
        t = self.launch(cfg=b'"A","B",0,1,5\r\n')
        self.wait_editor(t)
        t.send("Up")
        s = self.wait_pointer(t, 16)
        self.check_editor_screen(s, sysop="A", bbs="B", sounds=" ON", pointer=16)
        for shown in ("OFF", " ON", "OFF"):
            t.send("Enter")
            s = t.wait_for(lambda s: s.text(16, 24, 3) == shown and pointer_rows(s) == [16],
                           "sounds showing %r" % shown)
            self.check_editor_screen(s, sysop="A", bbs="B", sounds=shown, pointer=16)
        t.send("Enter")
        t.wait_for(lambda s: s.text(16, 24, 3) == " ON", "sounds on")
        self.save_and_quit(t)
        self.assertEqual(self.read_cfg(t), b'"A","B",0,1,1\r\n')


class BreakTest(TelkCase):
    def test_ctrl_c_in_an_entry_ends_without_saving(self):
        cfg = b'"SYSOP","BOARD",0,3,0\r\n'
        t = self.launch(cfg=cfg)
        self.wait_editor(t)
        t.send("Enter")
        self.wait_entry(t, 12, 28)
        t.type("hello")
        t.send("Home")
        t.wait_for(lambda s: s.text(12, 28, 5) == "hello" and s.cursor == (12, 28, True),
                   "hello typed, cursor back at its start")
        # The key behind Ctrl-C is waiting when the break comes: it is discarded.
        t.send("C-c", "z")
        s = t.wait_for(lambda s: s.text(13).startswith(HIT_ANY_KEY), "the Hit any key wait")
        self.assertEqual(s.text(12, 28, 13), "hello*Break* ", s.dump())
        time.sleep(1.5)
        self.assertFalse(t.finished(), "the key typed behind Ctrl-C was not discarded")
        self.assertEqual(self.finish_report(t), {"code": 0, "signal": None})
        self.assertEqual(self.read_cfg(t), cfg)
        self.assert_restored(t)


if __name__ == "__main__":
    unittest.main()
