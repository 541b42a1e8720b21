"""Keys typed while the editor is busy or not yet started keep what they were, and the cursor's
colour is set while an entry waits and reset on every way out."""

import signal
import time
import unittest

from telk import DEFAULT_LINE, TelkCase

SET_BLUE_CURSOR = b"\x1b]12;#0000aa\x1b\\"
RESET_CURSOR_COLOUR = b"\x1b]112\x1b\\"


class TypedWhileBusyTest(TelkCase):
    def test_esc_then_a_key_typed_apart_during_the_tune_stay_two_keys(self):
        t = self.launch()
        self.wait_editor(t)
        t.send("Escape")
        # Typed while the tune plays: the pauses between them are the point, and a slow
        # machine only makes them longer. Read late, they must still count as typed.
        time.sleep(0.1)
        t.send("Escape")
        time.sleep(0.06)
        t.send("Escape")
        time.sleep(0.1)
        t.type("n")
        self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
        self.assertEqual(t.bell_count(), 2)  # the two Escs at the question
        self.assertEqual(self.read_cfg(t), DEFAULT_LINE)

    def test_enter_typed_before_the_start_opens_the_entry(self):
        # The terminal's line mode turns that Enter into a line feed before the editor runs.
        t = self.launch(wrapper=["sh", "-c", 'sleep 0.5; exec "$0"'])
        t.send("Enter")
        self.wait_entry(t, 12, 28)
        self.assertEqual(t.bell_count(), 0)
        t.type("ann")
        t.send("Enter")
        self.wait_pointer(t, 12)
        self.assertEqual(self.save_and_quit(t, "y"), {"code": 0, "signal": None})
        self.assertEqual(self.read_cfg(t), b'"ANN","UNKNOWN",0,1,0\r\n')


class KeypadEnterInTmuxTest(TelkCase):
    def test_keypad_enter_opens_and_ends_an_entry(self):
        # tmux sends keypad Enter as a line feed.
        t = self.launch()
        self.wait_editor(t)
        t.send("KPEnter")
        self.wait_entry(t, 12, 28)
        t.type("kp")
        t.send("KPEnter")
        self.wait_pointer(t, 12)
        self.assertEqual(t.bell_count(), 0)
        self.assertEqual(self.save_and_quit(t, "y"), {"code": 0, "signal": None})
        self.assertEqual(self.read_cfg(t), b'"KP","UNKNOWN",0,1,0\r\n')


class CursorColourTest(TelkCase):
    def test_set_while_an_entry_waits_and_reset_at_the_end(self):
        t = self.launch()
        self.wait_editor(t)
        self.assertNotIn(SET_BLUE_CURSOR, t.raw())
        t.send("Enter")
        self.wait_entry(t, 12, 28)
        t.wait_until(lambda: SET_BLUE_CURSOR in t.raw(), "the cursor's colour set")
        t.send("Enter")
        self.wait_pointer(t, 12)
        self.assertEqual(self.save_and_quit(t, "n"), {"code": 0, "signal": None})
        raw = t.raw()
        self.assertGreater(raw.rfind(RESET_CURSOR_COLOUR), raw.rfind(SET_BLUE_CURSOR))
        self.assert_restored(t)

    def test_reset_when_a_signal_ends_the_run(self):
        t = self.launch()
        self.wait_editor(t)
        t.send("Enter")
        self.wait_entry(t, 12, 28)
        t.wait_until(lambda: SET_BLUE_CURSOR in t.raw(), "the cursor's colour set")
        t.kill(signal.SIGTERM)
        self.assertEqual(t.wait_exit(), {"code": None, "signal": int(signal.SIGTERM)})
        t.wait_until(lambda: RESET_CURSOR_COLOUR in t.raw(), "the cursor's colour reset")
        self.assert_restored(t)

    def test_gnu_screen_gets_it_to_pass_on(self):
        t = self.launch(term="screen")
        self.wait_editor(t)
        t.send("Enter")
        self.wait_entry(t, 12, 28)
        t.wait_until(lambda: b"\x1bP\x1b]12;#0000aa\x07\x1b\\" in t.raw(),
                     "the cursor's colour set through screen")
        t.send("Enter")
        self.wait_pointer(t, 12)
        self.save_and_quit(t, "n")
        self.assertIn(b"\x1bP\x1b]112\x07\x1b\\", t.raw())

    def test_not_sent_to_the_linux_console(self):
        t = self.launch(term="linux")
        self.wait_editor(t)
        t.send("Enter")
        self.wait_entry(t, 12, 28)
        t.send("Enter")
        self.wait_pointer(t, 12)
        self.save_and_quit(t, "n")
        self.assertNotIn(b"\x1b]", t.raw())


if __name__ == "__main__":
    unittest.main()
