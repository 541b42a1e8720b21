"""Raw mode marks what the line brings (so a serial line's BREAK can stand for Ctrl-Break):
a byte 0xFF typed on a code page 437 terminal then comes doubled, and is read as the one
character 255, which beeps, not as the start of a mark cut short, which would vanish."""

import unittest

from telk import TelkCase


class LineMarkTest(TelkCase):
    def test_byte_255_on_a_code_page_437_terminal_beeps(self):
        t = self.launch(env={"TELK_CHARSET": "cp437"})
        # The frame's glyphs are raw code page 437 bytes here; the title is plain ASCII.
        t.wait_for(lambda s: s.contains("THE TELK GENERATOR"), "the editor screen")
        t.send_bytes(b"\xff")
        t.wait_bells(1)
        t.send("Escape")
        t.wait_for(lambda s: s.contains("SAVE CHANGES (Y/N)?"), "the save question")
        # Still one: the 0xFF was one key, and the Esc after it no other.
        self.assertEqual(t.bell_count(), 1)
        t.type("n")
        self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
        self.assert_restored(t)


if __name__ == "__main__":
    unittest.main()
