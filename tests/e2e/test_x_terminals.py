"""The editor in real X terminals under Xvfb, keys typed with xdotool: the keys whose bytes
differ between emulators (st's Ins, Del and Ctrl-End, rxvt's Esc-prefixed Alt-Left, keypad
Enter, PuTTY's Ctrl-Up and Ctrl-Down) edit a name, Y saves it, and the file holds exactly the
edit; and mlterm's overwrite cursor, read from the window's pixels, shows."""

import os
import shutil
import tempfile
import unittest

import xsession
from telk import BINARY, CFG

# Emulators tested, each skipped alone when it cannot run here.
EMULATORS = ["xterm", "st", "rxvt-unicode", "mlterm", "pterm"]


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
                                          env={"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
                                               # st hands its children the login shell,
                                               # which runs nothing for a service account.
                                               "SHELL": "/bin/sh"},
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

    def start_on_screen(self, name):
        terminal, workdir, log, status = self.run_editor(name)
        xsession.wait_until(lambda: self.output_holds(log, "CONFIGURATION"),
                            xsession.START_SECONDS, "the editor screen in " + name)
        return terminal, workdir, log, status

    def save_and_check(self, terminal, workdir, log, status, line):
        terminal.key("Escape")
        # Typed at once, Esc and y would arrive together: one Alt chord.
        xsession.wait_until(lambda: self.output_holds(log, "SAVE CHANGES"),
                            xsession.START_SECONDS, "the save question")
        terminal.type("y")
        xsession.wait_until(lambda: self.read_status(status), xsession.START_SECONDS,
                            "the editor's end")
        with open(status) as f:
            self.assertEqual(f.read().strip(), "0")
        with open(os.path.join(workdir, CFG), "rb") as f:
            self.assertEqual(f.read(), line)

    def test_ctrl_up_and_down_are_dropped_silently_in_pterm(self):
        # pterm sends them as ESC O A and ESC O B. Taken as Down, they would move the pointer
        # to the BBS name, which the Enter would then open; in the entry, Up beeps.
        terminal, workdir, log, status = self.start_on_screen("pterm")
        terminal.key("ctrl+Down", "ctrl+Down", "Return")
        terminal.type("ab")
        terminal.key("ctrl+Up", "ctrl+Down", "Return")
        self.save_and_check(terminal, workdir, log, status, b'"AB","UNKNOWN",0,1,0\r\n')
        with open(log, "rb") as f:
            self.assertNotIn(b"\a", f.read(), "a bell rang")

    def test_the_overwrite_cursor_shows_in_mlterm(self):
        # mlterm ignores the cursor's colour and draws its underline in its own black, on the
        # entry's black cells. The cursor shows if moving it changes the picture.
        terminal, workdir, log, status = self.start_on_screen("mlterm")
        at_pointer = xsession.settled_picture(self.server, terminal.window)
        terminal.key("Return")
        xsession.wait_until(lambda: self.output_holds(log, "\x1b[4 q"), xsession.STEP_SECONDS,
                            "the entry's underline cursor")
        at_start = xsession.settled_picture(self.server, terminal.window, unlike=at_pointer,
                                            what="the entry to open")
        terminal.key("Right")  # types a blank over a blank: only the cursor moves
        one_on = xsession.settled_picture(self.server, terminal.window, unlike=at_start,
                                          what="the cursor's move to show")
        box = one_on.changed_box(at_start)
        self.assertIsNotNone(box)
        cell_width, cell_height = one_on.width / 80, one_on.height / 25
        # Two cells side by side changed: the one the cursor left and the one it reached.
        self.assertLess(box[2] - box[0], 3 * cell_width, box)
        self.assertLess(box[3] - box[1], 1.5 * cell_height, box)
        if os.environ.get("TELK_SCREENSHOT"):  # xwd's dump of the overwrite cursor, to look at
            with open(os.environ["TELK_SCREENSHOT"], "wb") as f:
                f.write(one_on.data)
        # Insert mode's cursor looks otherwise.
        terminal.key("Insert")
        inserting = xsession.settled_picture(self.server, terminal.window, unlike=one_on,
                                             what="insert mode's cursor to show")
        self.assertIsNotNone(inserting.changed_box(one_on))
        terminal.type("q")
        terminal.key("Return")
        self.save_and_check(terminal, workdir, log, status, b'"Q","UNKNOWN",0,1,0\r\n')

    def test_an_edit_saved_in_xterm(self):
        self.edit_and_save("xterm")

    def test_an_edit_saved_in_st(self):
        self.edit_and_save("st")

    def test_an_edit_saved_in_rxvt_unicode(self):
        self.edit_and_save("rxvt-unicode")


if __name__ == "__main__":
    unittest.main()
