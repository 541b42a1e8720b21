"""The terminal is given back as found when the program is ended from
outside, and the line entry's cursor shapes are put back too."""

import re
import signal
import subprocess
import unittest

from telk import TelkCase

DECSCUSR = re.compile(rb"\x1b\[(\d*) q")


class SignalTest(TelkCase):
    def test_sigterm_and_sighup_restore_the_terminal(self):
        cfg = b'"A","B",0,1,0\r\n'
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                t = self.launch(cfg=cfg)
                self.wait_editor(t)
                t.kill(sig)
                status = t.wait_exit()
                self.assertIsNotNone(status)
                self.assert_restored(t)
                self.assertEqual(self.read_cfg(t), cfg)
                t.close()


def process_state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def tty_settings(t):
    tty = t.display("#{pane_tty}")
    with open(tty) as f:
        return subprocess.run(["stty", "-g"], stdin=f, capture_output=True, text=True,
                              check=True).stdout.strip()


class SuspendTest(TelkCase):
    def test_a_stop_from_outside_gives_the_terminal_back_and_continue_repaints(self):
        t = self.launch()
        self.wait_editor(t)
        t.send("Down")
        self.wait_pointer(t, 13)
        t.kill(signal.SIGTSTP)
        t.wait_until(lambda: process_state(t.pid()) == "T", "the program stopped")
        self.assertEqual(tty_settings(t), t.stty("before"), "terminal still raw while stopped")
        self.assertEqual(t.display("#{cursor_flag}"), "1", "cursor hidden while stopped")
        # Something else writes to the terminal meanwhile; the continue repaints it all.
        with open(t.display("#{pane_tty}"), "w") as tty:
            tty.write("\x1b[2J\x1b[5;5HSCRIBBLE")
        t.wait_until(lambda: t.screen().contains("SCRIBBLE"), "the scribble shown")
        t.kill(signal.SIGCONT)
        t.wait_until(lambda: not t.screen().contains("SCRIBBLE"), "a full repaint")
        s = self.wait_pointer(t, 13)
        self.check_editor_screen(s, pointer=13)
        self.assertNotEqual(tty_settings(t), t.stty("before"), "raw mode not taken back")
        t.send("Down")
        self.wait_pointer(t, 15)
        self.save_and_quit(t, "n")
        self.assert_restored(t)


class CursorShapeTest(TelkCase):
    def test_entry_shapes_and_their_restore(self):
        t = self.launch()
        self.wait_editor(t)
        t.send("Enter")
        self.wait_entry(t, 12, 28)
        t.wait_until(lambda: DECSCUSR.findall(t.raw())[-1:] in ([b"3"], [b"4"]),
                     "an underline cursor in overwrite mode")
        t.send("Insert")
        t.wait_until(lambda: DECSCUSR.findall(t.raw())[-1:] in ([b"1"], [b"2"]),
                     "a block cursor in insert mode")
        t.send("Left")
        t.wait_until(lambda: DECSCUSR.findall(t.raw())[-1:] in ([b"3"], [b"4"]),
                     "Left ends insert mode: underline again")
        t.send("Enter")
        self.wait_pointer(t, 12)
        self.save_and_quit(t, "n")
        self.assertIn(DECSCUSR.findall(t.raw())[-1], (b"", b"0"), "cursor shape not restored")
        self.assert_restored(t)


if __name__ == "__main__":
    unittest.main()
