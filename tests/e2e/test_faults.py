"""Faults on the real system: saves that cannot be made, and signals at every
kind of wait. Each time the old file keeps its bytes unless a save completed,
no temporary file stays behind, and the terminal is given back as it was."""

import errno
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from telk import BINARY, CFG, HIT_ANY_KEY, LOCK, REPORT, TelkCase, board_files, has_box, needs_root
from tmuxterm import TmuxTerm

SGR = re.compile(rb"\x1b\[([0-9;:]*)m")
DECSCUSR = re.compile(rb"\x1b\[(\d*) q")

# Mounts a tiny file system over the work directory in a mount namespace of its own, fills it
# up behind the settings file, runs the program there and copies out what it left.
FULL_DISK_SCRIPT = r'''
set -e
work="$1"; out="$2"; program="$3"
mount -t tmpfs -o size=64k,mode=755 telk-full "$work"
cd "$work"
cp "$out/cfg.in" TELK_12.CFG
mkdir .fill
dd if=/dev/zero of=.fill/zeros bs=4096 2>/dev/null || true
set +e
"$program"
status=$?
ls -A > "$out/listing"
cp TELK_12.CFG "$out/cfg.out"
exit $status
'''


def full_disk_unavailable():
    """Why a tiny tmpfs cannot be mounted here, or None."""
    if shutil.which("unshare") is None:
        return "unshare is not installed"
    probe = tempfile.mkdtemp(prefix="telk-probe-")
    try:
        res = subprocess.run(["unshare", "-m", "sh", "-c",
                              'mount -t tmpfs -o size=8k probe "$0"', probe],
                             capture_output=True, text=True, timeout=20)
        if res.returncode != 0:
            return "no tmpfs in a private mount namespace: %s" % res.stderr.strip()
        return None
    finally:
        os.rmdir(probe)


def stray_files(directory, expected):
    """Names in the directory other than the expected ones (temporary files)."""
    return sorted(set(board_files(directory)) - set(expected))


def unnamed_file_open(pid, directory):
    """Whether the process holds a file made in the directory without a name."""
    fds = "/proc/%d/fd" % pid
    for fd in os.listdir(fds):
        try:
            aim = os.readlink(os.path.join(fds, fd))
        except OSError:
            continue
        if aim.startswith(directory + "/#") and aim.endswith("(deleted)"):
            return True
    return False


class FaultCase(TelkCase):
    def assert_colours_reset(self, t):
        sgrs = SGR.findall(t.raw())
        self.assertTrue(sgrs, "no colours were ever sent")
        self.assertIn(sgrs[-1], (b"", b"0"), "the last colour change is %r, not a reset" % sgrs[-1])

    def assert_given_back(self, t):
        self.assert_restored(t)
        self.assert_colours_reset(t)
        shapes = DECSCUSR.findall(t.raw())
        if shapes:
            self.assertIn(shapes[-1], (b"", b"0"), "the cursor shape was not put back")

    def failed_save(self, t, words):
        """Esc, Y, and the report with these words; the program ends at a key."""
        t.send("Escape")
        self.wait_box(t)
        t.type("Y")
        self.assertEqual(self.wait_report(t, 17)[1], words)
        self.assertEqual(self.finish_report(t), {"code": 1, "signal": None})
        self.assertTrue(t.screen().text(19).startswith(HIT_ANY_KEY), "the closing screen was shown")
        self.assert_given_back(t)


class SaveFaultTest(FaultCase):
    def test_full_disk_keeps_the_old_file(self):
        reason = full_disk_unavailable()
        if reason:
            print("skipped: %s" % reason, file=sys.stderr)
            self.skipTest(reason)
        cfg = b'"FULL","DISK",0,4,0\r\n'
        out = self.scratch_directory("telk-full-")
        with open(os.path.join(out, "cfg.in"), "wb") as f:
            f.write(cfg)
        t = self.launch_script(FULL_DISK_SCRIPT, out)
        self.wait_editor(t)
        self.toggle_sounds(t, " ON")
        self.failed_save(t, "Disk full")
        with open(os.path.join(out, "cfg.out"), "rb") as f:
            self.assertEqual(f.read(), cfg)
        with open(os.path.join(out, "listing")) as f:
            self.assertEqual(sorted(set(f.read().split()) - {LOCK}), [".fill", CFG],
                             "a temporary file was left")

    def launch_script(self, script, out):
        t = TmuxTerm(env={"TERM": "xterm-256color"}, unset=["COLORTERM"])
        self.addCleanup(t.close)
        t.start(["unshare", "-m", "sh", "-c", script, "sh", t.workdir, out, BINARY])
        return t

    def test_full_device_in_the_files_place_ends_before_the_screen(self):
        def prepare(d):
            os.mknod(os.path.join(d, "full"), 0o20666, os.makedev(1, 7))
            os.symlink("full", os.path.join(d, CFG))

        probe = self.scratch_directory("telk-probe-")
        try:
            prepare(probe)
            fd = os.open(os.path.join(probe, CFG), os.O_WRONLY)
            try:
                os.write(fd, b"x")
                reason = "the device node does not report a full disk"
            except OSError as e:
                reason = None if e.errno == errno.ENOSPC else "the device node gives %s" % e
            finally:
                os.close(fd)
        except OSError as e:
            reason = "no device node can be made or opened here: %s" % e
        if reason:
            print("skipped: %s" % reason, file=sys.stderr)
            self.skipTest(reason)

        t = self.launch(prepare=prepare)
        # At start nothing is written through a link into a device.
        self.assertEqual(self.wait_report(t, 2)[1], "Path/File access error")
        self.assertNotIn("█".encode(), t.raw(), "the editor screen was drawn")
        self.assertEqual(self.finish_report(t), {"code": 1, "signal": None})
        self.assertEqual(os.readlink(self.cfg_path(t)), "full")
        self.assertEqual(stray_files(t.workdir, ["full", CFG]), [])
        self.assert_given_back(t)

    def test_read_only_file_as_another_user(self):
        cfg = b'"READ","ONLY",0,6,1\r\n'
        t = self.launch(cfg=cfg, cfg_mode=0o444, as_nobody=True)
        self.wait_editor(t)
        self.failed_save(t, "Path/File access error")
        self.assertEqual(self.read_cfg(t), cfg)
        self.assertEqual(stray_files(t.workdir, [CFG]), [])

    def test_directory_without_write_permission_is_saved_in_place(self):
        cfg = b'"IN","PLACE",0,6,1\r\n'

        t = self.launch(cfg=cfg, as_nobody=True)
        # The directory takes no new file, so no temporary one beside the settings.
        os.chmod(t.workdir, 0o555)
        self.addCleanup(os.chmod, t.workdir, 0o755)
        self.wait_editor(t, pointer=12)
        self.toggle_sounds(t, "OFF")
        self.save_and_quit(t, "y")
        self.assertEqual(self.read_cfg(t), b'"IN","PLACE",0,6,0\r\n')
        self.assertEqual(stray_files(t.workdir, [CFG]), [])
        self.assert_given_back(t)

    def test_directory_put_in_the_files_place_after_the_start(self):
        t = self.launch(cfg=b'"A","B",0,1,0\r\n')
        self.wait_editor(t)
        os.unlink(self.cfg_path(t))
        os.mkdir(self.cfg_path(t))
        self.failed_save(t, "Path/File access error")
        self.assertTrue(os.path.isdir(self.cfg_path(t)))
        self.assertEqual(os.listdir(self.cfg_path(t)), [])
        self.assertEqual(stray_files(t.workdir, [CFG]), [])

    def test_current_directory_removed(self):
        t = self.launch(cfg=b'"A","B",0,1,0\r\n')
        self.wait_editor(t)
        shutil.rmtree(t.workdir)
        self.failed_save(t, "Path not found")
        self.assertFalse(os.path.exists(t.workdir), "something made the directory again")
        self.assertEqual(sorted(os.listdir(t.base)), ["meta"])

    def test_symbolic_links_stay_links(self):
        cfg = b' "LINKED" , "BOARD" , 9 , 3 , 0 \r\n'
        for answer in ("y", "n"):
            with self.subTest(answer=answer):
                self.run_linked(cfg, answer)

    @needs_root("plants the links as another user (uid 65534)")
    def test_links_planted_by_another_user_are_not_followed(self):
        """In a shared sticky directory another user's link to root's file or to nowhere ends
        the start with the report; neither target is touched."""
        for dangling in (False, True):
            with self.subTest(dangling=dangling):
                t = TmuxTerm(env={"TERM": "xterm-256color"}, unset=["COLORTERM"])
                self.addCleanup(t.close)
                os.chmod(t.workdir, 0o1777)
                victim = os.path.join(t.base, "victim")
                if not dangling:
                    with open(victim, "wb") as f:
                        f.write(b"root:x:0:0\n")
                subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                "ln", "-s", victim, os.path.join(t.workdir, CFG)], check=True)
                t.start([BINARY])
                s = t.wait_for(lambda s: s.text(4).startswith(HIT_ANY_KEY), "the failure report")
                self.assertEqual(REPORT.fullmatch(s.text(2).rstrip()).group("words"),
                                 "Path/File access error", s.dump())
                self.assertNotIn("█".encode(), t.raw(), "the editor screen was drawn")
                self.finish_report(t)
                if dangling:
                    self.assertFalse(os.path.lexists(victim), "a file was made through the link")
                else:
                    with open(victim, "rb") as f:
                        self.assertEqual(f.read(), b"root:x:0:0\n")
                self.assertEqual(stray_files(t.workdir, [CFG]), [])
                t.close()

    def test_terminal_as_the_file_is_neither_read_nor_written(self):
        for aim in ("/dev/tty", "/proc/self/fd/0"):
            with self.subTest(aim=aim):
                t = TmuxTerm(env={"TERM": "xterm-256color"}, unset=["COLORTERM"])
                self.addCleanup(t.close)
                os.symlink(aim, os.path.join(t.workdir, CFG))
                t.start([BINARY])
                s = t.wait_for(lambda s: s.text(4).startswith(HIT_ANY_KEY), "the failure report")
                self.assertEqual(REPORT.fullmatch(s.text(2).rstrip()).group("words"),
                                 "Path/File access error", s.dump())
                self.assertNotIn(b"UNKNOWN", t.raw(), "the defaults were written to the terminal")
                # Keys still reach the program: the report's wait ends it.
                self.finish_report(t)
                self.assert_given_back(t)
                t.close()

    def run_linked(self, cfg, answer):
        def prepare(workdir):
            os.mkdir(os.path.join(workdir, "..", "elsewhere"))
            with open(os.path.join(workdir, "..", "elsewhere", "real.cfg"), "wb") as f:
                f.write(cfg)
            os.symlink("../elsewhere/real.cfg", os.path.join(workdir, CFG))

        t = self.launch(prepare=prepare)
        elsewhere = os.path.join(t.base, "elsewhere")
        real = os.path.join(elsewhere, "real.cfg")
        link = self.cfg_path(t)
        s = self.wait_editor(t)
        self.check_editor_screen(s, sysop="LINKED", bbs="BOARD", number=" 3 ")
        self.assertEqual(self.save_and_quit(t, answer), {"code": 0, "signal": None})
        self.assertTrue(os.path.islink(link), "the link was replaced")
        self.assertEqual(os.readlink(link), "../elsewhere/real.cfg")
        with open(real, "rb") as f:
            saved = f.read()
        if answer == "y":
            self.assertEqual(saved, b'"LINKED","BOARD",9,3,0\r\n')
        else:
            self.assertEqual(saved, cfg)
        self.assertEqual(stray_files(elsewhere, ["real.cfg"]), [])
        self.assertEqual(stray_files(t.workdir, [CFG]), [])
        self.assert_given_back(t)


    def test_file_size_limit_fails_the_save_like_a_full_disk(self):
        cfg = b'"SIZE","LIMIT",0,2,0\r\n'
        # A login shell leaves SIGXFSZ at its default; Python, which runs the pane, ignores it.
        t = self.launch(cfg=cfg, wrapper=[
            sys.executable, "-c",
            "import os, resource, signal, sys\n"
            "signal.signal(signal.SIGXFSZ, signal.SIG_DFL)\n"
            "resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))\n"
            "os.execv(sys.argv[1], sys.argv[1:])"])
        self.wait_editor(t)
        self.failed_save(t, "Disk full")
        self.assertEqual(self.read_cfg(t), cfg)
        self.assertEqual(stray_files(t.workdir, [CFG]), [])


class SignalTest(FaultCase):
    CFG_BYTES = b' "SIG" , "NAL" , 5 , 7 , 1 \r\n'

    def reach(self, t, phase):
        """Brings the program to the wait the signal is meant for."""
        self.wait_editor(t)
        if phase == "name":
            t.send("Enter")
            self.wait_entry(t, 12, 28)
            t.type("half")
            t.wait_for(lambda s: s.text(12, 28, 5) == "half ", "the name being typed")
        elif phase == "tune":
            t.send("Escape")
            # Past the lone-Esc wait, well inside the 0.26 s tune.
            time.sleep(0.12)

    def test_sigterm_and_sighup_end_at_once_without_a_trace(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            for phase in ("pointer", "name", "tune"):
                with self.subTest(signal=sig.name, phase=phase):
                    t = self.launch(cfg=self.CFG_BYTES)
                    self.reach(t, phase)
                    t.kill(sig)
                    self.assertEqual(t.wait_exit(), {"code": None, "signal": int(sig)})
                    if phase == "tune":
                        self.assertFalse(has_box(t.screen()), "the tune had ended before the signal")
                    self.assertEqual(self.read_cfg(t), self.CFG_BYTES)
                    self.assertEqual(stray_files(t.workdir, [CFG]), [])
                    self.assert_given_back(t)
                    t.close()

    def test_sigint_is_ignored_while_the_pointer_waits(self):
        t = self.launch(cfg=self.CFG_BYTES)
        self.reach(t, "pointer")
        t.kill(signal.SIGINT)
        time.sleep(0.5)
        self.assertFalse(t.finished(), "SIGINT ended the program at the pointer")
        t.send("Down")
        self.wait_pointer(t, 13)
        self.assertEqual(self.save_and_quit(t, "n"), {"code": 0, "signal": None})
        self.assertEqual(self.read_cfg(t), self.CFG_BYTES)
        self.assertEqual(stray_files(t.workdir, [CFG]), [])
        self.assert_given_back(t)

    def test_sigint_during_the_tune_is_ignored(self):
        t = self.launch(cfg=self.CFG_BYTES)
        self.reach(t, "tune")
        t.kill(signal.SIGINT)
        self.wait_box(t)
        time.sleep(0.3)
        self.assertFalse(t.finished(), "SIGINT ended the program during the tune")
        t.type("y")
        self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
        self.assertEqual(self.read_cfg(t), b'"SIG","NAL",5,7,1\r\n')
        self.assertEqual(stray_files(t.workdir, [CFG]), [])
        self.assert_given_back(t)

    def test_sigint_or_sigquit_during_a_name_is_a_break(self):
        # Both stand in for Ctrl-Break; SIGQUIT's own default would dump core with the line raw.
        for sig in (signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                t = self.launch(cfg=self.CFG_BYTES)
                self.reach(t, "name")
                t.kill(sig)
                s = t.wait_for(lambda s: s.text(13).startswith(HIT_ANY_KEY),
                               "the Hit any key wait")
                self.assertEqual(s.text(12, 28, 12), "half*Break* ", s.dump())
                self.assertEqual(self.finish_report(t), {"code": 0, "signal": None})
                self.assertEqual(self.read_cfg(t), self.CFG_BYTES)
                self.assertEqual(stray_files(t.workdir, [CFG]), [])
                self.assert_given_back(t)
                t.close()


    def test_deadly_signals_during_a_slow_save_wait_for_its_end(self):
        # strace holds every fsync for 1.5 s, so the signal lands while the unnamed temporary
        # file is written; a sound device keeps the sounding thread alive beside the save.
        if shutil.which("strace") is None:
            print("skipped: strace is not installed", file=sys.stderr)
            self.skipTest("strace is not installed")
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGALRM):
            with self.subTest(signal=sig.name):
                t = TmuxTerm(env={"TERM": "xterm-256color"}, unset=["COLORTERM"])
                self.addCleanup(t.close)
                alsa = os.path.join(t.base, "asound.conf")
                with open(alsa, "w") as f:
                    f.write('pcm.!default { type file slave.pcm { type null } '
                            'file "/dev/null" format "raw" }\n')
                t.env["ALSA_CONFIG_PATH"] = alsa
                with open(os.path.join(t.workdir, CFG), "wb") as f:
                    f.write(self.CFG_BYTES)
                t.start(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                         "-e", "inject=fsync:delay_enter=1500000", BINARY])
                self.wait_editor(t, timeout=20)
                with open("/proc/%d/task/%d/children" % (t.pid(), t.pid())) as f:
                    program = int(f.read().split()[0])
                t.send("Escape")
                self.wait_box(t)
                t.type("y")
                t.wait_until(lambda: unnamed_file_open(program, t.workdir),
                             "the unnamed temporary file")
                os.kill(program, sig)
                status = t.wait_exit(timeout=20)
                self.assertEqual(status, {"code": None, "signal": int(sig)})
                self.assertEqual(self.read_cfg(t), b'"SIG","NAL",5,7,1\r\n', "the save was cut short")
                self.assertEqual(stray_files(t.workdir, [CFG]), [])
                self.assert_given_back(t)
                t.close()


if __name__ == "__main__":
    unittest.main()
