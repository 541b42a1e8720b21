"""The options in a real terminal: they print like any command-line tool and
leave the terminal and the directory as they were."""

import os
import unittest

from telk import BINARY, CFG
from tmuxterm import TmuxTerm


class CommandLineTest(unittest.TestCase):
    def run_in_pane(self, *arguments):
        t = TmuxTerm()
        self.addCleanup(t.close)
        t.start([BINARY] + list(arguments))
        return t, t.wait_exit()

    def test_options_print_in_the_terminal_and_leave_it_alone(self):
        for option, first, last in (
                ("--help", b"Usage: telk-cfg [-C DIR]\r\n", b"TELK_CHARSET)\r\n"),
                ("-h", b"Usage: telk-cfg [-C DIR]\r\n", b"TELK_CHARSET)\r\n"),
                ("--version", b"telk-cfg 1.2\r\n", b"telk-cfg 1.2\r\n")):
            with self.subTest(option=option):
                t, status = self.run_in_pane(option)
                self.assertEqual(status, {"code": 0, "signal": None})
                raw = t.raw()
                if isinstance(raw, str):
                    raw = raw.encode("utf-8", "surrogateescape")
                # Plain lines, the terminal's own line ends: nothing of the editor's screen.
                self.assertTrue(raw.startswith(first) and raw.endswith(last), t.raw_tail())
                self.assertNotIn(b"\x1b", raw, "the options send no terminal controls")
                self.assertEqual(t.stty("before"), t.stty("after"))
                self.assertEqual(os.listdir(t.workdir), [])

    def test_a_file_name_is_refused_before_the_screen_starts(self):
        t = TmuxTerm()
        self.addCleanup(t.close)
        kept = b'"JOHN","THE BOARD",0,7' + b"\r\n"  # a short line: the editor would replace it
        with open(os.path.join(t.workdir, CFG), "wb") as f:
            f.write(kept)
        t.start([BINARY, CFG])
        self.assertEqual(t.wait_exit(), {"code": 2, "signal": None})
        s = t.screen()
        self.assertTrue(s.text(1).startswith("telk-cfg: takes no file name"), s.dump())
        self.assertIn("--help", s.text(1) + s.text(2), s.dump())
        with open(os.path.join(t.workdir, CFG), "rb") as f:
            self.assertEqual(f.read(), kept)
        self.assertEqual(t.stty("before"), t.stty("after"))


if __name__ == "__main__":
    unittest.main()
