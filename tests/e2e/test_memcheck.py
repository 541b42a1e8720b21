"""The signal and exit paths under valgrind's memcheck, which sees a read of memory never
written (a signal mask, a restore buffer) and a system call handed one: each way out of a run
in a real terminal, and the options with standard input closed."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from telk import BINARY, HIT_ANY_KEY, TelkCase

VALGRIND = shutil.which("valgrind")
# Started under valgrind the program takes seconds, not milliseconds, to draw.
SLOW = 60
SUMMARY = re.compile(r"ERROR SUMMARY: (\d+) errors")
CFG = b'"A","B",0,1,0\r\n'


def memcheck(log):
    return [VALGRIND, "--tool=memcheck", "--track-origins=yes", "--error-limit=no",
            "--log-file=" + log]


def unreadable_build():
    """Why valgrind cannot check this build (an older valgrind gives up on clang's DWARF 5
    debug information), or None."""
    with tempfile.TemporaryDirectory(prefix="telk-memcheck-") as work:
        log = os.path.join(work, "memcheck.log")
        subprocess.run(memcheck(log) + [BINARY, "--version"], capture_output=True, timeout=SLOW)
        with open(log) as f:
            text = f.read()
    return "valgrind cannot read the debug information of %s" % BINARY \
        if "can't recover" in text else None


@unittest.skipUnless(VALGRIND, "valgrind is not installed")
class MemcheckTest(TelkCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        why = unreadable_build()
        if why:
            raise unittest.SkipTest(why)
    def check_log(self, log):
        with open(log) as f:
            text = f.read()
        counts = [int(n) for n in SUMMARY.findall(text)]
        self.assertTrue(counts, "valgrind wrote no summary:\n" + text)
        self.assertEqual(sum(counts), 0, text)

    def run_editor(self, drive):
        """Runs the editor under memcheck, lets drive(t) end it, and reads the log."""
        log_dir = self.scratch_directory("telk-memcheck-")
        log = os.path.join(log_dir, "memcheck.log")
        t = self.launch(cfg=CFG, wrapper=memcheck(log))
        self.wait_editor(t, timeout=SLOW)
        drive(t)
        t.wait_exit(timeout=SLOW)
        self.assert_restored(t)
        self.assertEqual(self.read_cfg(t), CFG)
        self.check_log(log)
        return t

    def test_a_signal_at_the_pointer(self):
        def drive(t):
            t.kill(signal.SIGTERM)
        t = self.run_editor(drive)
        self.assertEqual(t.status(), {"code": None, "signal": signal.SIGTERM})

    def test_a_stop_a_continue_and_a_hang_up(self):
        def drive(t):
            t.kill(signal.SIGTSTP)
            t.wait_until(lambda: t.stty("before") == tty_settings(t), "the terminal given back",
                         timeout=SLOW)
            t.kill(signal.SIGCONT)
            t.wait_until(lambda: t.stty("before") != tty_settings(t), "the terminal taken back",
                         timeout=SLOW)
            t.kill(signal.SIGHUP)
        t = self.run_editor(drive)
        self.assertEqual(t.status(), {"code": None, "signal": signal.SIGHUP})

    def test_a_break_in_an_entry(self):
        def drive(t):
            t.send("Enter")
            t.wait_for(lambda s: s.cursor == (12, 28, True), "the entry", timeout=SLOW)
            t.type("AB")
            t.send("C-c")
            t.wait_for(lambda s: s.contains(HIT_ANY_KEY), "the any-key wait", timeout=SLOW)
            self.finish_report(t, timeout=SLOW)
        t = self.run_editor(drive)
        self.assertEqual(t.status(), {"code": 0, "signal": None})

    def test_the_closing_screen(self):
        def drive(t):
            t.send("Escape")
            t.wait_for(lambda s: s.contains("SAVE CHANGES"), "the save box", timeout=SLOW)
            t.type("n")
        t = self.run_editor(drive)
        self.assertEqual(t.status(), {"code": 0, "signal": None})

    def test_options_with_standard_input_closed(self):
        work = self.scratch_directory("telk-memcheck-")
        log = os.path.join(work, "memcheck.log")
        with open(os.path.join(work, "TELK_12.CFG"), "wb") as f:
            f.write(CFG)
        for args, out in ((["--print"], "sysop_name='A'\n"), (["--check"], ""),
                          (["--set", "sysop_name=Z"], ""), (["--get", "sysop_name"], "Z\n")):
            with self.subTest(args=args):
                run = subprocess.run(memcheck(log) + [BINARY] + args, cwd=work, stdin=None,
                                     capture_output=True, text=True, timeout=SLOW,
                                     preexec_fn=lambda: os.close(0))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertTrue(run.stdout.startswith(out), run.stdout)
                self.check_log(log)
        with open(os.path.join(work, "TELK_12.CFG"), "rb") as f:
            self.assertEqual(f.read(), b'"Z","B",0,1,0\r\n')


def tty_settings(t):
    with open(t.display("#{pane_tty}")) as f:
        return subprocess.run(["stty", "-g"], stdin=f, capture_output=True, text=True,
                              check=True).stdout.strip()


if __name__ == "__main__":
    unittest.main()
