"""The closing screen starts from a cleared terminal: text that another program wrote on the
terminal (a wall message, a background job) is gone from it, also outside the editor's 80 x 25
cells in a larger window."""

import os
import unittest

from telk import TelkCase, banners_of


class ClosingScreenTest(TelkCase):
    def test_closing_screen_clears_what_others_wrote(self):
        t = self.launch(width=100, height=30)
        s = self.wait_editor(t)
        banners = banners_of(s)
        # Inside the editor's cells, right of them and below them.
        tty = os.open(t.display("#{pane_tty}"), os.O_WRONLY | os.O_NOCTTY)
        try:
            os.write(tty, b"\x1b[23;3HWALL MESSAGE\x1b[10;85HJOB OUTPUT\x1b[28;3HLATE LINE")
        finally:
            os.close(tty)
        words = ("WALL MESSAGE", "JOB OUTPUT", "LATE LINE")
        t.wait_for(lambda s: all(s.contains(w) for w in words),
                   "the other program's words on the screen")
        self.assertEqual(self.save_and_quit(t, "n")["code"], 0)
        s = t.screen()
        self.assertFalse(any(s.contains(w) for w in words), s.dump())
        self.check_closing_screen(s, banners)


if __name__ == "__main__":
    unittest.main()
