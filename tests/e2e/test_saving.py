"""Esc: the save question, its answers, a save that fails, and the closing
screen that stays after the program has ended."""

import os
import stat
import time
import unittest

from telk import BOX, HIT_ANY_KEY, TelkCase, banners_of, has_box


class SaveQuestionTest(TelkCase):
    def check_box(self, s):
        self.assert_cells(s, 13, 30, BOX[0], 15, 4, "box top")
        self.assert_cells(s, 14, 30, "║ ", 15, 4, "box side")
        self.assert_cells(s, 14, 32, "SAVE CHANGES (Y/N)?", 14, 4, "question")
        self.assert_cells(s, 14, 51, " ║", 15, 4, "box side")
        self.assert_cells(s, 15, 30, BOX[2], 15, 4, "box bottom")

    def test_n_keeps_a_hand_edited_file_after_edits(self):
        cfg = b'"Jim Q" , "My Board",00, 007 ,5\n'
        t = self.launch(cfg=cfg)
        s = self.wait_editor(t)
        self.check_editor_screen(s, sysop="Jim Q", bbs="My Board", number=" 7 ", sounds=" ON")
        banners = banners_of(s)
        self.toggle_sounds(t, "OFF")
        t.send("Escape")
        s = self.wait_box(t)
        self.check_box(s)
        t.type("n")
        self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
        self.check_closing_screen(t.screen(), banners)
        self.assertEqual(self.read_cfg(t), cfg)
        self.assert_restored(t)

    def test_other_keys_at_the_question_beep(self):
        t = self.launch()
        s = self.wait_editor(t)
        banners = banners_of(s)
        t.send("Escape")
        self.wait_box(t)
        bells = t.bell_count()
        for n, key in enumerate(("Escape", "Enter", "Down"), 1):
            with self.subTest(key=key):
                t.send(key)
                t.wait_bells(bells + n)
                s = t.screen()
                self.assertTrue(has_box(s), "box gone after %s\n%s" % (key, s.dump()))
                self.check_box(s)
                self.assertFalse(t.finished())
        t.type("N")
        self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
        self.check_closing_screen(t.screen(), banners)
        self.assertEqual(t.bell_count(), bells + 3)

    def test_y_typed_during_the_tune_rewrites_the_file_in_normal_form(self):
        cfg = b' "Ann" ,"Her BBS" , 12 , 9 , 1 \r\n"more","lines",1,2,3\r\n'
        t = self.launch(cfg=cfg)
        s = self.wait_editor(t)
        self.check_editor_screen(s, sysop="Ann", bbs="Her BBS", number=" 9 ", sounds=" ON")
        banners = banners_of(s)
        t.send("Escape")
        # Past the lone-Esc wait, but well inside the tune: the key queues.
        time.sleep(0.12)
        t.type("y")
        self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
        self.check_closing_screen(t.screen(), banners)
        self.assertEqual(self.read_cfg(t), b'"Ann","Her BBS",12,9,1\r\n')
        self.assert_restored(t)


class FailedSaveTest(TelkCase):
    def test_y_over_a_read_only_file_ends_with_the_report(self):
        cfg = b'"RO","FILE",0,5,1\r\n'
        for nobody in (False, True):
            with self.subTest(user="nobody" if nobody else "root"):
                t = self.launch(cfg=cfg, cfg_mode=0o444, as_nobody=nobody)
                self.wait_editor(t)
                t.send("Escape")
                self.wait_box(t)
                t.type("Y")
                # The box ended with a line end at row 16; the report starts
                # with one more.
                self.assertEqual(self.wait_report(t, 17)[1], "Path/File access error")
                self.assertEqual(self.finish_report(t), {"code": 1, "signal": None})
                self.assertTrue(t.screen().text(19).startswith(HIT_ANY_KEY), "closing screen shown")
                self.assertEqual(self.read_cfg(t), cfg)
                self.assertEqual(stat.S_IMODE(os.stat(self.cfg_path(t)).st_mode), 0o444)
                self.assert_restored(t)
                t.close()


if __name__ == "__main__":
    unittest.main()
