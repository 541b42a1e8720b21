"""The tmux harness against small shell scripts whose output is known."""

import os
import signal
import subprocess
import time
import unittest

from telk import TelkCase
from tmuxterm import TmuxTerm, own_tmux_servers, parse_capture


class HarnessCase(unittest.TestCase):
    def term(self, script, width=80, height=25, env=None):
        t = TmuxTerm(width=width, height=height, env=env)
        self.addCleanup(t.close)
        t.start(["sh", "-c", script])
        return t


class ParserTest(unittest.TestCase):
    def test_state_carries_across_lines_and_short_lines_are_padded(self):
        cells = parse_capture("\x1b[31;44mAB\n\x1b[49mC\n", 4, 3)
        self.assertEqual([c.ch for c in cells[0]], ["A", "B", " ", " "])
        self.assertEqual((cells[0][0].fg, cells[0][0].bg), (4, 1))
        self.assertEqual((cells[1][0].fg, cells[1][0].bg), (4, None))
        self.assertEqual((cells[0][2].fg, cells[0][2].bg), (None, None))
        self.assertEqual(len(cells), 3)

    def test_colour_forms(self):
        cases = [
            ("\x1b[30;40m", 0, 0, False),
            ("\x1b[34;41m", 1, 4, False),
            ("\x1b[33;46m", 6, 3, False),
            ("\x1b[90;47m", 8, 7, False),
            ("\x1b[97;100m", 15, 8, False),
            ("\x1b[38;5;9;48;5;4m", 12, 1, False),
            ("\x1b[38;2;170;85;0;48;2;0;0;170m", 6, 1, True),
            ("\x1b[38:2::85:255:85m", 10, None, True),
            ("\x1b[38;2;1;2;3m", "rgb(1,2,3)", None, True),
            ("\x1b[31m\x1b[39;49m", None, None, False),
        ]
        for sgr, fg, bg, rgb in cases:
            with self.subTest(sgr=repr(sgr)):
                cell = parse_capture(sgr + "X", 1, 1)[0][0]
                self.assertEqual((cell.fg, cell.bg, cell.fg_rgb), (fg, bg, rgb))

    def test_attributes_and_reset(self):
        cells = parse_capture("\x1b[1;5;32mA\x1b[25mB\x1b[0mC", 3, 1)[0]
        self.assertTrue(cells[0].blink and cells[0].bold)
        self.assertFalse(cells[1].blink)
        self.assertTrue(cells[1].bold)
        self.assertEqual((cells[2].fg, cells[2].bold), (None, False))


class TmuxTermTest(HarnessCase):
    def test_colours_glyphs_cursor_and_status_after_exit(self):
        t = self.term(
            r"printf '\033[31;40mRED\033[0m'"
            r"; printf '\033[2;5H\033[94;47mBLU\033[5;97mK\033[0m'"
            r"; printf '\033[38;2;170;85;0;48;2;0;0;170m\342\225\220\342\226\272\342\226\210\033[0m'"
            r"; printf '\033[25;80H\033[32;40mZ\033[13;9H\033[?25l'; exit 3")
        self.assertEqual(t.wait_exit(), {"code": 3, "signal": None})
        s = t.screen()
        self.assertEqual(s.text(1, 1, 3), "RED")
        self.assertEqual({(s.cell(1, c).fg, s.cell(1, c).bg) for c in (1, 2, 3)}, {(4, 0)})
        self.assertEqual(s.text(2, 5, 7), "BLUK═►█")
        self.assertEqual((s.cell(2, 5).fg, s.cell(2, 5).bg, s.cell(2, 5).blink), (9, 7, False))
        self.assertEqual((s.cell(2, 8).fg, s.cell(2, 8).bg, s.cell(2, 8).blink), (15, 7, True))
        self.assertEqual((s.cell(2, 9).fg, s.cell(2, 9).bg, s.cell(2, 9).fg_rgb), (6, 1, True))
        self.assertEqual((s.cell(25, 80).ch, s.cell(25, 80).fg), ("Z", 2))
        self.assertEqual(s.cursor, (13, 9, False))
        self.assertEqual((s.height, s.width), (25, 80))

    def test_keys_by_name_literal_and_hex(self):
        out = os.path.join("keys.out")
        t = self.term("old=$(stty -g); stty raw -echo; printf ready; head -c 12 > %s; stty \"$old\"" % out)
        t.wait_for(lambda s: s.contains("ready"), "the reader in raw mode")
        t.send("Up", "Enter")
        t.type("aé")
        t.send_bytes(b"\x1b[7~\x03")
        status = t.wait_exit()
        self.assertEqual(status["code"], 0)
        with open(os.path.join(t.workdir, out), "rb") as f:
            self.assertEqual(f.read(), b"\x1b[A\r" + "aé".encode() + b"\x1b[7~\x03")
        self.assertEqual(t.stty("before"), t.stty("after"))

    def test_stty_change_is_seen(self):
        t = self.term("stty -echo raw")
        t.wait_exit()
        self.assertIsNotNone(t.stty("before"))
        self.assertNotEqual(t.stty("before"), t.stty("after"))

    def test_bells_are_counted_and_signals_reach_the_program(self):
        t = self.term(r"printf 'a\007b\007'; exec sleep 60")
        t.wait_bells(2)
        t.wait_for(lambda s: s.text(1, 1, 2) == "ab", "ab on row 1")
        self.assertFalse(t.finished())
        t.kill(signal.SIGTERM)
        self.assertEqual(t.wait_exit()["signal"], signal.SIGTERM)

    def test_wait_for_reports_the_screen(self):
        t = self.term("printf 'hello'; exec sleep 60")
        with self.assertRaises(AssertionError) as cm:
            t.wait_for(lambda s: s.contains("never"), "a text that never comes", timeout=0.5)
        self.assertIn("|hello", str(cm.exception))
        self.assertIn("timed out", str(cm.exception))

    def test_wait_for_gives_up_at_once_when_the_program_ended(self):
        t = self.term("printf 'bye'")
        with self.assertRaises(AssertionError) as cm:
            t.wait_for(lambda s: s.contains("never"), "a text that never comes", timeout=30)
        self.assertIn("program ended", str(cm.exception))

    def test_size_env_and_resize(self):
        t = self.term('printf "%s %s" "$TERM" "${COLORTERM:-none}"; exec sleep 60',
                      width=80, height=24, env={"TERM": "screen"})
        s = t.wait_for(lambda s: s.contains("screen none"), "TERM shown")
        self.assertEqual(s.height, 24)
        t.resize(80, 25)
        self.assertEqual(t.display("#{pane_width}x#{pane_height}"), "80x25")


class LeftoverTest(unittest.TestCase):
    def test_a_tmux_server_the_case_never_ended_fails_it_and_is_ended(self):
        # Started without any mark in its environment, as a server whose run broke off.
        socket = "telk-e2e-%d-forgotten" % os.getpid()
        env = {k: v for k, v in os.environ.items() if not k.startswith("TELK_E2E_")}
        env.pop("TMUX", None)
        # A shell that runs the command, whatever the user's login shell is.
        env["SHELL"] = "/bin/sh"
        subprocess.run(["tmux", "-L", socket, "-f", "/dev/null", "new-session", "-d", "sleep 60"],
                       env=env, check=True, timeout=20)
        self.addCleanup(subprocess.run, ["tmux", "-L", socket, "kill-server"], env=env,
                        capture_output=True, timeout=20)
        case = TelkCase()
        with self.assertRaises(AssertionError) as cm:
            case._nothing_left("no-such-mark")
        self.assertIn(socket, str(cm.exception))
        deadline = time.monotonic() + 5
        while own_tmux_servers() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(own_tmux_servers(), [])


if __name__ == "__main__":
    unittest.main()
