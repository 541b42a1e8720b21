"""One editor per settings file, and no save that silently writes over another's: a second
editor in the same directory is turned away naming the first one's process, the hold goes with
a process killed outright, and a file rewritten while the editor is open is kept as the backup
when Y saves."""

import os
import signal
import subprocess
import unittest

from telk import BINARY, CFG, USER_NAME, TelkCase

BOARD = b'"JOHN","THE BOARD",0,7,1\r\n'


class HoldTest(TelkCase):
    def launch_in(self, directory, **kwargs):
        """The editor started from another pane, on the settings file of `directory`."""
        return self.launch(wrapper=["sh", "-c", 'cd "$1" && exec "$2"', "sh", directory],
                           **kwargs)

    def names(self, directory):
        return sorted(os.listdir(directory))

    def test_a_second_editor_is_refused_and_the_first_saves(self):
        first = self.launch(cfg=BOARD)
        self.wait_editor(first)
        second = self.launch_in(first.workdir)
        self.assertEqual(second.wait_exit(), {"code": 1, "signal": None})
        shown = second.screen()
        expected = "telk-cfg: TELK_12.CFG is already open in process %d (user %s)" % (
            first.pid(), USER_NAME)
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
        self.assertEqual(self.names(first.workdir), [CFG])
        # Once it has ended, the next one starts.
        third = self.launch_in(first.workdir)
        self.wait_editor(third)
        self.assertEqual(self.save_and_quit(third, "n"), {"code": 0, "signal": None})

    def test_a_hold_ends_with_an_editor_killed_outright(self):
        first = self.launch(cfg=BOARD)
        self.wait_editor(first)
        first.kill(signal.SIGKILL)
        self.assertEqual(first.wait_exit(), {"code": None, "signal": signal.SIGKILL})
        # No lock file or other leftover in the board's directory.
        self.assertEqual(self.names(first.workdir), [CFG])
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
        self.assertEqual(self.names(t.workdir), [CFG])
        self.assertEqual(t.screen().row(9).strip(), "")


if __name__ == "__main__":
    unittest.main()
