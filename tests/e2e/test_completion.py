"""The bash completion in a real interactive bash: Tab after -C goes on into directories."""

import os
import shutil
import unittest

from telk import HERE, TelkCase
from tmuxterm import TmuxTerm

COMPLETION = os.path.join(HERE, "..", "..", "completion", "telk-cfg.bash")


class CompletionTest(TelkCase):
    def shell(self):
        if shutil.which("bash") is None:
            self.skipTest("bash is not installed")
        t = TmuxTerm(env={"TERM": "xterm-256color", "PS1": "shell$ ", "INPUTRC": "/dev/null"},
                     unset=["COLORTERM"])
        self.addCleanup(t.close)
        t.start(["bash", "--norc", "--noprofile", "-i"])
        t.wait_for(lambda s: s.contains("shell$"), "the shell's prompt")
        t.type(". %s; cd %s; clear\n" % (os.path.abspath(COMPLETION), t.workdir))
        t.wait_for(lambda s: s.row(1).startswith("shell$") and not s.contains("clear"),
                   "the cleared shell")
        return t

    def line(self, t, typed, expected):
        t.type(typed)
        t.send("Tab")
        # The cursor's column tells a trailing space, which the row's text cannot.
        s = t.wait_for(lambda s: s.row(1).rstrip() == ("shell$ " + expected).rstrip() and
                       s.cursor[1] == len("shell$ " + expected) + 1,
                       "the line completed to %r" % expected)
        t.send("C-u")
        return s

    def test_directories_after_dash_c_end_in_a_slash_and_go_on(self):
        t = self.shell()
        os.makedirs(os.path.join(t.workdir, "boards", "night owl"))
        os.makedirs(os.path.join(t.workdir, "boards", "nexus"))
        with open(os.path.join(t.workdir, "bogus"), "w"):
            pass
        # One directory: its slash and no space, the cursor right behind it.
        self.line(t, "telk-cfg -C bo", "telk-cfg -C boards/")
        # Into it, where two share a beginning and a blank is quoted.
        self.line(t, "telk-cfg -C boards/ni", "telk-cfg -C boards/night\\ owl/")
        # The options still complete, each with its space.
        self.line(t, "telk-cfg --pr", "telk-cfg --print ")


if __name__ == "__main__":
    unittest.main()
