"""Putting a kept version back while an editor has the file open is refused, as a second editor
is: nothing is written and no backup is made; once the editor has ended, the restore goes
through."""

import os
import subprocess
import unittest

from telk import BINARY, CFG, TelkCase

BOARD = b'"JOHN","THE BOARD",0,7,1\r\n'
KEPT = b'"JOHN","OLD BOARD",0,3,1\r\n'


class RestoreWhileHeldTest(TelkCase):
    def restore(self, workdir, *more):
        return subprocess.run([BINARY, "--restore", "TELK_12.BAK", *more], cwd=workdir,
                              capture_output=True, timeout=20)

    def test_a_restore_is_refused_while_an_editor_has_the_file(self):
        t = self.launch(cfg=BOARD)
        self.wait_editor(t)
        with open(os.path.join(t.workdir, "TELK_12.BAK"), "wb") as f:
            f.write(KEPT)
        refused = self.restore(t.workdir)
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertEqual(refused.stdout, b"")
        self.assertIn(b"TELK_12.CFG is already open in process %d" % t.pid(), refused.stderr)
        self.assertEqual(self.read_cfg(t), BOARD)
        self.assertEqual(sorted(n for n in os.listdir(t.workdir) if n.startswith("TELK_12.")),
                         ["TELK_12.BAK", CFG])
        # The editor is untouched by it, and saves nothing on N.
        self.assertEqual(self.save_and_quit(t, "n"), {"code": 0, "signal": None})
        done = self.restore(t.workdir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.read_cfg(t), KEPT)
        with open(os.path.join(t.workdir, "TELK_12.B01"), "rb") as f:
            self.assertEqual(f.read(), BOARD)


if __name__ == "__main__":
    unittest.main()
