"""The editor in real X terminals under Xvfb, keys typed with xdotool: the keys whose bytes
differ between emulators (st's Ins, Del and Ctrl-End, rxvt's Esc-prefixed Alt-Left, keypad
Enter) edit a name, Y saves it, and the file holds exactly the edit."""

import os
import shutil
import tempfile
import unittest

import xsession
from telk import BINARY, CFG

# Emulators tested, each skipped alone when it cannot run here.
EMULATORS = ["xterm", "st", "rxvt-unicode"]


class RealTerminalEditTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = None
        try:
            cls.server = xsession.XServer()
        except xsession.XUnavailable as error:
            cls.unavailable = str(error)
        else:
            cls.unavailable = None

    @classmethod
    def tearDownClass(cls):
        if cls.server:
            cls.server.close()

    def run_editor(self, name):
        """Starts the editor in emulator `name`; returns (terminal, workdir, output log, status
        file). The editor runs under script(1), whose log is the program's output: the screen
        is waited for there, never by a pause."""
        if self.unavailable:
            self.skipTest("%s: no X server here: %s" % (name, self.unavailable))
        package, launch = xsession.EMULATORS[name]
        if xsession.package_version(package) is None:
            self.skipTest("%s: not installed (Debian package %s)" % (name, package))
        if xsession.missing_programs("script"):
            self.skipTest("script(1) is missing")
        workdir = tempfile.mkdtemp(prefix="telk-x-")
        self.addCleanup(shutil.rmtree, workdir, True)
        log = os.path.join(workdir, "output")
        status = os.path.join(workdir, "status")
        title = "telk-x-%s-%d" % (name, os.getpid())
        shell = ('printf "\\033]2;%s\\007" "$3"; script -q -f -e -c "$0" "$1"; '
                 'echo $? > "$2"; sleep 600')
        command = ["sh", "-c", shell, BINARY, log, status, title]
        try:
            terminal = xsession.XTerminal(self.server, launch, command, title,
                                          env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"},
                                          cwd=workdir)
        except xsession.XUnavailable as error:
            self.skipTest("%s cannot run here: %s" % (name, error))
        self.addCleanup(terminal.close)
        return terminal, workdir, log, status

    def read_status(self, path):
        try:
            with open(path) as f:
                return f.read().strip()
        except FileNotFoundError:
            return ""

    def output_holds(self, log, text):
        try:
            with open(log, "rb") as f:
                return text.encode() in f.read()
        except FileNotFoundError:
            return False

    def edit_and_save(self, name):
        terminal, workdir, log, status = self.run_editor(name)
        xsession.wait_until(lambda: self.output_holds(log, "CONFIGURATION"),
                            xsession.START_SECONDS, "the editor screen in " + name)
        # On the sysop name: keypad Enter opens it; "ABCD"; Home, Ins, "X" makes XABCD; Del
        # takes the A; Alt-Left does nothing (as Esc it would clear the line); Right, then
        # Ctrl-End cuts to XB; "Q"; Enter. The keys queue, in order, while the editor works.
        terminal.key("KP_Enter")
        terminal.type("ABCD")
        terminal.key("Home", "Insert", "x")
        terminal.key("Delete", "alt+Left", "Right", "ctrl+End")
        terminal.type("Q")
        terminal.key("Return", "Escape")
        xsession.wait_until(lambda: self.output_holds(log, "SAVE CHANGES"),
                            xsession.START_SECONDS, "the save question in " + name)
        terminal.type("y")
        xsession.wait_until(lambda: self.read_status(status), xsession.START_SECONDS,
                            "the editor's end in " + name)
        with open(status) as f:
            self.assertEqual(f.read().strip(), "0")
        with open(os.path.join(workdir, CFG), "rb") as f:
            self.assertEqual(f.read(), b'"XBQ","UNKNOWN",0,1,0\r\n')

    def test_an_edit_saved_in_xterm(self):
        self.edit_and_save("xterm")

    def test_an_edit_saved_in_st(self):
        self.edit_and_save("st")

    def test_an_edit_saved_in_rxvt_unicode(self):
        self.edit_and_save("rxvt-unicode")


if __name__ == "__main__":
    unittest.main()
