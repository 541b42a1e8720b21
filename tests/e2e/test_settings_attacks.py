"""The settings file under attack, on a real terminal: faults injected into the system calls
that touch it, read errors that say nothing of its bytes, pipes in its place, links planted by
another user, and the backups of starts that find it damaged. Each time what the operator sees is
the failure report with its words, or the editor, and no file is cut or lost."""

import os
import shutil
import stat
import subprocess
import sys
import unittest

from telk import CFG, DEFAULT_LINE, HIT_ANY_KEY, NOBODY, REPORT, TelkCase

GOOD = b'"JOHN SMITH","THE BOARD",0,7,1\r\n'
AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


def strace_on(fault):
    """A wrapper that runs the program with one fault injected into the calls on the settings
    file in the directory it starts in."""
    return ["sh", "-c", 'exec strace -qq -o /dev/null -P %s -P "$PWD/%s" -e inject=%s "$@"'
            % (CFG, CFG, fault), "sh"]


@unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
class InjectedFaultTest(TelkCase):
    def start_report(self, t):
        """The report at start, before the editor screen: its words."""
        s = t.wait_for(lambda s: s.text(4).startswith(HIT_ANY_KEY), "the failure report")
        m = REPORT.fullmatch(s.text(2).rstrip())
        self.assertTrue(m, s.dump())
        self.assertNotIn("█".encode(), t.raw(), "the editor screen was drawn")
        self.finish_report(t)
        return m.group("words")

    def test_a_read_error_at_start_is_reported_and_the_file_stays(self):
        for fault, words in (("pread64:error=EIO:when=1", "Device I/O error"),
                             ("pread64:error=ENOMEM:when=1", "Device I/O error"),
                             ("openat:error=ENFILE:when=1", "Too many files"),
                             ("close:error=EIO:when=1", "Device I/O error")):
            with self.subTest(fault=fault):
                t = self.launch(cfg=GOOD, wrapper=strace_on(fault))
                self.assertEqual(self.start_report(t), words)
                self.assertEqual(self.read_cfg(t), GOOD)
                self.assertEqual(sorted(os.listdir(t.workdir)), [CFG])
                t.close()

    def test_few_free_handles_at_start_are_reported_and_the_file_stays(self):
        """However few handles are free, a good file is never taken for a damaged one: the
        terminal cannot be taken (said on standard error), or the load reports "Too many
        files", or the editor shows the file. Some limit reaches the load."""
        reached_load = False
        for handles in range(4, 24):
            with self.subTest(handles=handles):
                t = self.launch(cfg=GOOD, wrapper=["sh", "-c", 'ulimit -n %d && exec "$@"'
                                                   % handles, "sh"])
                s = t.wait_for(lambda s: t.finished() or s.text(4).startswith(HIT_ANY_KEY)
                               or "JOHN SMITH" in s.text(12), "an end, a report or the editor")
                if s.text(4).startswith(HIT_ANY_KEY):
                    m = REPORT.fullmatch(s.text(2).rstrip())
                    self.assertTrue(m, s.dump())
                    self.assertEqual(m.group("words"), "Too many files")
                    self.finish_report(t)
                    reached_load = True
                elif t.finished():
                    self.assertEqual(t.wait_exit()["code"], 1)
                    self.assertIn(b"the terminal cannot be taken: Too many open files", t.raw())
                else:
                    self.assertNotIn("UNKNOWN", s.text(12))
                    t.send("Escape")
                    self.wait_box(t)
                    t.type("N")
                    t.wait_exit()
                self.assertEqual(self.read_cfg(t), GOOD)
                self.assertEqual(sorted(os.listdir(t.workdir)), [CFG])
                t.close()
                if "JOHN SMITH" in s.text(12):
                    break
        self.assertTrue(reached_load, "no limit let the terminal be taken and the load fail")

    def test_fsync_failing_after_the_cut_puts_the_whole_file_back(self):
        """Two hard links, so the save writes in place; the second flush comes after the cut."""
        old = b'"JOHN SMITH","THE BOARD",0,7,1\r\n' + b"a line the editor never reads\r\n"
        t = self.launch(cfg=old, prepare=lambda d: os.link(os.path.join(d, CFG),
                                                            os.path.join(d, "other.cfg")),
                        wrapper=strace_on("fsync:error=EIO:when=2"))
        self.wait_editor(t)
        t.send("Escape")
        self.wait_box(t)
        t.type("Y")
        self.assertEqual(self.wait_report(t, 17)[1], "Device I/O error")
        self.finish_report(t)
        self.assertEqual(self.read_cfg(t), old)
        with open(os.path.join(t.workdir, "other.cfg"), "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(sorted(os.listdir(t.workdir)), [CFG, "other.cfg"])


class HostileFileTest(TelkCase):
    def start_report(self, t):
        s = t.wait_for(lambda s: s.text(4).startswith(HIT_ANY_KEY), "the failure report")
        m = REPORT.fullmatch(s.text(2).rstrip())
        self.assertTrue(m, s.dump())
        self.finish_report(t)
        return m.group("words")

    def test_a_pipe_in_the_files_place_is_refused_at_once(self):
        t = self.launch(prepare=lambda d: os.mkfifo(os.path.join(d, CFG)))
        self.assertEqual(self.start_report(t), "Path/File access error")
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.cfg_path(t)).st_mode))
        self.assertEqual(os.listdir(t.workdir), [CFG])

    def test_a_link_planted_in_a_board_directory_of_another_user(self):
        """Root starts in a directory another user owns, where that user linked the file to one
        of root's, or linked a directory on the way to /etc-like ground."""
        for planted in ("file", "directory"):
            with self.subTest(planted=planted):
                base = self.scratch_directory("telk-planted-")
                os.chmod(base, 0o755)
                victim_dir = os.path.join(base, "etc")
                os.mkdir(victim_dir)
                victim = os.path.join(victim_dir, "settings")
                with open(victim, "wb") as f:
                    f.write(b"root:x:0:0\n")

                def prepare(d):
                    os.chown(d, NOBODY, NOBODY)
                    os.chmod(d, 0o755)
                    if planted == "file":
                        link = ["ln", "-s", victim, CFG]
                    else:
                        link = ["ln", "-s", victim_dir, "board"]
                        os.symlink("board/settings", os.path.join(d, CFG))
                    subprocess.run(AS_NOBODY + link, cwd=d, check=True)

                t = self.launch(prepare=prepare)
                self.assertEqual(self.start_report(t), "Path/File access error")
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), b"root:x:0:0\n")
                self.assertEqual(os.listdir(victim_dir), ["settings"])
                t.close()

    def test_our_own_dangling_link_makes_its_file_at_start(self):
        def prepare(d):
            os.mkdir(os.path.join(d, "..", "elsewhere"))
            os.symlink("../elsewhere/real.cfg", os.path.join(d, CFG))

        t = self.launch(prepare=prepare)
        self.wait_editor(t)
        self.assertEqual(self.save_and_quit(t, "n"), {"code": 0, "signal": None})
        self.assertEqual(os.readlink(self.cfg_path(t)), "../elsewhere/real.cfg")
        with open(os.path.join(t.base, "elsewhere", "real.cfg"), "rb") as f:
            self.assertEqual(f.read(), DEFAULT_LINE)

    def test_quitting_at_the_size_notice_says_what_the_start_wrote(self):
        damaged = b'"A","B",0,1'
        t = self.launch(cfg=damaged, width=60, height=20)
        t.wait_for(lambda s: s.contains("80x24") and s.contains("Ctrl-C"), "the size notice")
        t.send("C-c")
        t.wait_exit()
        said = "".join(t.screen().lines())  # one message, wrapped at the window's width
        self.assertIn("your changes were not saved; at start the defaults were written to "
                      "TELK_12.CFG and the old file kept as TELK_12.BAK", said)
        self.assertEqual(self.read_cfg(t), DEFAULT_LINE)
        with open(os.path.join(t.workdir, "TELK_12.BAK"), "rb") as f:
            self.assertEqual(f.read(), damaged)

    def test_starts_on_a_file_it_may_not_read_keep_the_first_backup(self):
        """A file of another user, write-only: the first start keeps it as the backup and writes
        the defaults in its mode; the second cannot read those either and sets nothing aside."""
        t = self.launch(cfg=GOOD, cfg_mode=0o200, as_nobody=True)
        self.wait_editor(t)
        self.assertEqual(self.save_and_quit(t, "n"), {"code": 0, "signal": None})
        workdir = t.workdir
        self.assertEqual(sorted(os.listdir(workdir)), ["TELK_12.BAK", CFG])
        t2 = self.launch(prepare=lambda d: None, as_nobody=True,
                         wrapper=["sh", "-c", 'cd "$0" && exec "$@"', workdir])
        self.wait_editor(t2)
        self.assertEqual(self.save_and_quit(t2, "n"), {"code": 0, "signal": None})
        with open(os.path.join(workdir, "TELK_12.BAK"), "rb") as f:
            self.assertEqual(f.read(), GOOD)
        self.assertEqual(sorted(os.listdir(workdir)), ["TELK_12.BAK", CFG])


if __name__ == "__main__":
    unittest.main()
