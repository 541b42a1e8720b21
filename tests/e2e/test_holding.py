"""One editor per settings file, and no save that silently writes over another's: a second
editor or --set on the same file, by whatever name and from whatever network, is turned away
naming the first one's process; the hold goes with a process killed outright; a user who may not
write the file cannot block it; and a file rewritten while the editor is open is kept as the
backup when Y saves."""

import os
import pwd
import signal
import subprocess
import unittest

from telk import BINARY, CFG, LOCK, NOBODY, TelkCase, board_files

BOARD = b'"JOHN","THE BOARD",0,7,1\r\n'


class HoldCase(TelkCase):
    def launch_in(self, directory, **kwargs):
        """The editor started from another pane, on the settings file of `directory`."""
        return self.launch(wrapper=["sh", "-c", 'cd "$1" && exec "$2"', "sh", directory],
                           **kwargs)

    def names(self, directory):
        return sorted(os.listdir(directory))

    def refusal(self, pid):
        return "TELK_12.CFG is already open in process %d (user %s)" % (
            pid, pwd.getpwuid(os.geteuid()).pw_name)


class HoldTest(HoldCase):
    def test_a_second_editor_is_refused_and_the_first_saves(self):
        first = self.launch(cfg=BOARD)
        self.wait_editor(first)
        second = self.launch_in(first.workdir)
        self.assertEqual(second.wait_exit(), {"code": 1, "signal": None})
        shown = second.screen()
        expected = "telk-cfg: " + self.refusal(first.pid())
        text = shown.row(1).rstrip()
        self.assertEqual(text, expected, shown.dump())
        # Nothing of the editor was drawn, and the terminal is as it was.
        self.assertEqual(shown.text(2).strip(), "")
        self.assertFalse(shown.contains("TELK GENERATOR"))
        self.assert_restored(second)
        # A --set is turned away the same way, before it writes.
        setting = subprocess.run([BINARY, "--set", "sounds=off"], cwd=first.workdir,
                                 capture_output=True, timeout=20)
        self.assertEqual(setting.returncode, 1)
        self.assertIn(b"process %d" % first.pid(), setting.stderr)
        self.assertEqual(self.read_cfg(first), BOARD)
        # The first one is untouched by all this and saves its edit.
        first.send("Down", "Down", "Enter")
        self.wait_entry(first, 15, 53)
        first.type("12")
        first.send("Enter")
        self.wait_pointer(first, 15)
        self.assertEqual(self.save_and_quit(first), {"code": 0, "signal": None})
        self.assertEqual(self.read_cfg(first), b'"JOHN","THE BOARD",0,12,1\r\n')
        # The hold's lock file stays beside the settings file, and nothing else.
        self.assertEqual(self.names(first.workdir), [LOCK, CFG])
        # Once it has ended, the next one starts.
        third = self.launch_in(first.workdir)
        self.wait_editor(third)
        self.assertEqual(self.save_and_quit(third, "n"), {"code": 0, "signal": None})

    def test_a_hold_ends_with_an_editor_killed_outright(self):
        first = self.launch(cfg=BOARD)
        self.wait_editor(first)
        first.kill(signal.SIGKILL)
        self.assertEqual(first.wait_exit(), {"code": None, "signal": signal.SIGKILL})
        # Nothing but the lock file, which the next one takes up.
        self.assertEqual(self.names(first.workdir), [LOCK, CFG])
        second = self.launch_in(first.workdir)
        self.wait_editor(second)
        self.assertEqual(self.save_and_quit(second), {"code": 0, "signal": None})
        self.assertEqual(self.read_cfg(first), BOARD)

    def test_a_file_rewritten_meanwhile_is_kept_as_the_backup(self):
        t = self.launch(cfg=BOARD)
        self.wait_editor(t)
        board_version = b'"JOHN","THE BOARD",0,7,1\r\n"written by the board"\r\n'
        # Another process writes the file while the editor has it open.
        subprocess.run(["sh", "-c", 'printf "%s" "$1" > TELK_12.CFG', "sh",
                        board_version.decode()], cwd=t.workdir, check=True, timeout=20)
        self.toggle_sounds(t, "OFF")
        self.assertEqual(self.save_and_quit(t), {"code": 0, "signal": None})
        self.assertEqual(self.read_cfg(t), b'"JOHN","THE BOARD",0,7,0\r\n')
        with open(os.path.join(t.workdir, "TELK_12.BAK"), "rb") as f:
            self.assertEqual(f.read(), board_version)
        # Said on the terminal once the closing box is drawn and the terminal given back.
        s = t.screen()
        self.assertEqual(s.text(1, 1, 1), "╔")
        self.assertEqual(s.row(9).rstrip(), "telk-cfg: TELK_12.CFG changed while open; that "
                         "version is kept as TELK_12.BAK", s.dump())
        self.assertEqual(s.row(10).strip(), "")
        self.assert_restored(t)

    def test_an_unchanged_file_keeps_no_backup(self):
        t = self.launch(cfg=BOARD)
        self.wait_editor(t)
        self.assertEqual(self.save_and_quit(t), {"code": 0, "signal": None})
        self.assertEqual(board_files(t.workdir), [CFG])
        self.assertEqual(t.screen().row(9).strip(), "")


# Holds a lock file it planted and read locks on the settings file, as long as its input is open.
STRANGER = r"""
import fcntl, os, sys
planted = os.open(".TELK_12.CFG.lock", os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o666)
fcntl.lockf(planted, fcntl.LOCK_EX | fcntl.LOCK_NB)
reader = os.open("TELK_12.CFG", os.O_RDONLY)
fcntl.lockf(reader, fcntl.LOCK_SH | fcntl.LOCK_NB)
fcntl.flock(reader, fcntl.LOCK_SH | fcntl.LOCK_NB)
print("ready", flush=True)
sys.stdin.read()
"""


@unittest.skipUnless(os.geteuid() == 0, "needs root, for other networks, mounts and users")
class HoldAcrossNamesTest(HoldCase):
    def other_names(self, workdir):
        """Directories whose TELK_12.CFG is the file of `workdir`, each by another way."""
        base = self.scratch_directory("telk-names-")
        names = {}
        names["link to the file"] = os.path.join(base, "file-link")
        os.mkdir(names["link to the file"])
        os.symlink(os.path.join(workdir, CFG), os.path.join(names["link to the file"], CFG))
        names["hard link"] = os.path.join(base, "hard-link")
        os.mkdir(names["hard link"])
        os.link(os.path.join(workdir, CFG), os.path.join(names["hard link"], CFG))
        names["link to the directory"] = os.path.join(base, "directory-link")
        os.symlink(workdir, names["link to the directory"])
        return names

    def set_through(self, directory, value="sounds=off", network=True, mount=None):
        """--set in a network of its own (and, with `mount`, on another mount of the
        directory)."""
        command = [BINARY, "-C", directory, "--set", value]
        if mount:
            command = ["sh", "-c", 'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh",
                       mount, directory] + command
            command = ["unshare", "-m"] + command
        if network:
            command = ["unshare", "-n"] + command
        return subprocess.run(command, capture_output=True, timeout=20)

    def test_every_name_from_any_network_meets_the_one_hold(self):
        first = self.launch(cfg=BOARD, wrapper=["unshare", "-n"])
        self.wait_editor(first)
        names = self.other_names(first.workdir)
        refused = "telk-cfg: %s\n" % self.refusal(first.pid())
        for way, directory in sorted(names.items()) + [("the same directory", first.workdir)]:
            with self.subTest(way):
                run = self.set_through(directory)
                self.assertEqual((run.returncode, run.stderr.decode()), (1, refused))
        mount = self.scratch_directory("telk-mount-")
        run = self.set_through(mount, mount=first.workdir)
        self.assertEqual((run.returncode, run.stderr.decode()), (1, refused), "another mount")
        self.assertEqual(self.read_cfg(first), BOARD)
        self.toggle_sounds(first, "OFF")
        self.assertEqual(self.save_and_quit(first), {"code": 0, "signal": None})
        self.assertEqual(self.read_cfg(first), b'"JOHN","THE BOARD",0,7,0\r\n')
        for way, directory in sorted(names.items()):
            with self.subTest(way, after=True):
                self.assertEqual(self.set_through(directory, "bbs_name=" + way).returncode, 0)
        self.assertEqual(self.read_cfg(first), b'"JOHN","LINK TO THE FILE",0,7,0\r\n')

    def test_an_unprivileged_user_cannot_block_the_editor_or_set(self):
        workdir = self.scratch_directory("telk-shared-")
        os.chmod(workdir, 0o1777)  # anyone may make files here
        with open(os.path.join(workdir, CFG), "wb") as f:
            f.write(BOARD)
        stranger = subprocess.Popen(
            ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
             "python3", "-c", STRANGER], cwd=workdir, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(stranger.wait, 20)
        self.addCleanup(stranger.stdin.close)
        if stranger.stdout.readline() != b"ready\n":
            self.fail("the stranger's locks could not be set up: %r" % stranger.stderr.read())
        run = subprocess.run([BINARY, "-C", workdir, "--set", "bbs_name=ROOT"],
                             capture_output=True, timeout=20)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        t = self.launch_in(workdir)
        self.wait_editor(t)
        self.toggle_sounds(t, "OFF")
        self.assertEqual(self.save_and_quit(t), {"code": 0, "signal": None})
        with open(os.path.join(workdir, CFG), "rb") as f:
            self.assertEqual(f.read(), b'"JOHN","ROOT",0,7,0\r\n')


if __name__ == "__main__":
    unittest.main()
