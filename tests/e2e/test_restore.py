"""The terminal is given back as found when the program is ended from
outside, and the line entry's cursor shapes are put back too."""

import re
import signal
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
