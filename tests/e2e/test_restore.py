"""The terminal is given back as found when the program is ended from
outside, and the line entry's cursor shapes are put back too."""

import os
import re
import signal
import subprocess
import time
import unittest

from telk import BINARY, TelkCase
from tmuxterm import TmuxTerm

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


class BackgroundTest(TelkCase):
    def test_continued_in_the_background_it_waits_for_the_foreground(self):
        t = TmuxTerm(env={"TERM": "xterm-256color", "PS1": "shell$ "}, unset=["COLORTERM"])
        self.addCleanup(t.close)
        t.start(["bash", "--norc", "--noprofile", "-i"])
        t.wait_for(lambda s: s.contains("shell$"), "the shell's prompt")
        t.type(BINARY)
        t.send("Enter")
        self.wait_editor(t)
        with open("/proc/%d/task/%d/children" % (t.pid(), t.pid())) as f:
            editor = int(f.read().split()[0])
        os.kill(editor, signal.SIGTSTP)
        t.wait_until(lambda: process_state(editor) == "T", "the editor stopped")
        t.send("C-l")
        t.wait_for(lambda s: not s.contains("█"), "the shell's cleared screen")
        t.type("bg")
        t.send("Enter")
        t.wait_until(lambda: process_state(editor) != "T", "the editor continued")
        t.type("echo still-the-shell")
        t.send("Enter")
        s = t.wait_for(lambda s: s.contains("still-the-shell") and
                       s.text(s.cursor[0]).startswith("shell$"), "the shell at work")
        time.sleep(0.5)
        s = t.screen()
        self.assertFalse(s.contains("█"), "the editor painted over the shell\n%s" % s.dump())
        t.type("fg")
        t.send("Enter")
        s = self.wait_editor(t)
        self.check_editor_screen(s)
        t.send("Escape")
        self.wait_box(t)
        t.type("n")
        t.wait_for(lambda s: s.text(1, 1, 2) == "╔═", "the closing box")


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


def fill(fd):
    """Writes to a non-blocking fd until it takes no more; returns the bytes written."""
    written = 0
    for size in (4096, 256, 16, 1):
        try:
            while True:
                written += os.write(fd, b"." * size)
        except BlockingIOError:
            pass
    return written


class DeadlySignalTest(TelkCase):
    CFG = b'"A","B",0,1,0\r\n'

    def check_end(self, t, sig):
        self.assertEqual(t.wait_exit(), {"code": None, "signal": int(sig)})
        self.assert_restored(t)
        self.assertEqual(self.read_cfg(t), self.CFG)

    def test_each_signal_that_ends_the_program_gives_a_fresh_line(self):
        # Below the editor's rows: on row 26 of a taller window; a 25-row one scrolls by one.
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGUSR2,
                    signal.SIGALRM, signal.SIGXCPU, signal.SIGSEGV, signal.SIGRTMIN + 3):
            for height, title_row in ((30, 19), (25, 18)):
                with self.subTest(signal=sig, height=height):
                    t = self.launch(cfg=self.CFG, height=height)
                    self.wait_editor(t)
                    t.kill(sig)
                    self.check_end(t, sig)
                    s = t.screen()
                    self.assertEqual(s.cursor, (min(height, 26), 1, True), s.dump())
                    self.assertEqual(s.text(s.cursor[0]).strip(), "", s.dump())
                    self.assertIn("THE TELK GENERATOR", s.text(title_row), s.dump())
                    t.close()

    def test_a_thousand_sigterms_in_a_row(self):
        for run in range(4):
            with self.subTest(run=run):
                t = self.launch(cfg=self.CFG)
                self.wait_editor(t)
                pid = t.pid()
                for _ in range(1000):
                    try:
                        os.kill(pid, signal.SIGTERM)
                    except ProcessLookupError:
                        break
                self.check_end(t, signal.SIGTERM)
                t.close()

    def test_a_second_signal_during_the_restore_waits_for_its_end(self):
        # tmux stopped and the terminal's output full: the restore's write waits until tmux
        # goes on, and the second signal lands in the middle of it.
        for second in (signal.SIGHUP, signal.SIGSEGV, signal.SIGTERM):
            with self.subTest(second=second.name):
                t = self.launch(cfg=self.CFG)
                self.wait_editor(t)
                server = int(t.display("#{pid}"))
                tty = os.open(t.display("#{pane_tty}"), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
                os.kill(server, signal.SIGSTOP)
                try:
                    t.wait_until(lambda: process_state(server) == "T", "tmux stopped")
                    # The kernel moves output on into tmux's side in the background: fill
                    # until a round takes nothing more.
                    for _ in range(50):
                        if fill(tty) == 0:
                            break
                        time.sleep(0.02)
                    os.close(tty)
                    t.kill(signal.SIGTERM)
                    time.sleep(0.15)
                    t.kill(second)
                    time.sleep(0.15)
                finally:
                    os.kill(server, signal.SIGCONT)
                self.check_end(t, signal.SIGTERM)
                t.close()


if __name__ == "__main__":
    unittest.main()
