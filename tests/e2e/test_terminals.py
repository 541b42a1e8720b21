"""The terminals sysops really have: 80x24 windows, windows too small, keys whose
bytes arrive apart."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from telk import BINARY, DEFAULT_LINE, TelkCase, has_box, pointer_rows
from tmuxterm import TmuxTerm, in_gnu_screen


class WindowTest(TelkCase):
    def test_a_whole_editing_run_with_save_in_80x24(self):
        t = self.launch(width=80, height=24)
        s = self.wait_editor(t)
        self.check_editor_screen(s)
        t.send("Enter")
        self.wait_entry(t, 12, 28)
        t.type("ann")
        t.send("Enter")
        self.wait_pointer(t, 12)
        t.send("Down", "Down")
        self.wait_pointer(t, 15)
        t.send("Enter")
        self.wait_entry(t, 15, 53)
        t.type("12")
        t.send("Enter")
        s = self.wait_pointer(t, 15)
        self.check_editor_screen(s, sysop="ANN", number=" 12 ", pointer=15)
        banners = (s.text(20, 5, 72), s.text(21, 5, 72))
        self.assertEqual(self.save_and_quit(t, "y"), {"code": 0, "signal": None})
        self.check_closing_screen(t.screen(), banners)
        self.assertEqual(self.read_cfg(t), b'"ANN","UNKNOWN",0,12,0\r\n')
        self.assert_restored(t)

    def test_ctrl_c_at_the_notice_ends_without_saving(self):
        cfg = b'"A","B",0,1,0\r\n'
        t = self.launch(cfg=cfg, width=60, height=20)
        t.wait_for(lambda s: s.contains("80x24") and s.contains("Ctrl-C"), "the size notice")
        t.send("Down", "C-c")
        status = t.wait_exit()
        self.assertNotEqual(status["code"], 0, status)
        self.assertIsNone(status["signal"])
        s = t.screen()
        self.assertIn("nothing was saved", "\n".join(s.lines()), s.dump())
        self.assertFalse(s.contains("80x24"), "the notice stayed\n%s" % s.dump())
        self.assertEqual(self.read_cfg(t), cfg)
        self.assert_restored(t)

    def test_keys_queued_at_the_notice_keep_their_timing(self):
        # Esc then a letter, typed apart: after the resize an Esc and a refused key at the
        # question, not one Alt chord.
        t = self.launch(width=80, height=20)
        t.wait_for(lambda s: s.contains("80x24"), "the size notice")
        t.send("Escape")
        time.sleep(0.3)
        t.type("x")
        time.sleep(0.3)
        t.resize(80, 24)
        self.wait_box(t)
        t.wait_bells(1)
        t.type("n")
        self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
        self.assertEqual(self.read_cfg(t), DEFAULT_LINE)


# The editor's wait for the rest of a sequence (the terminal runs at 38400 baud or more).
ESC_WAIT = 0.025
# With -f each line starts with the thread's id: the keys are read on a thread of their own.
READ = re.compile(r'^\d+ +(\d+\.\d+) read\(0, "((?:[^"\\]|\\.)*)"')
ATTEMPTS = 5


def key_reads(log):
    """(time, bytes) of each read of the keyboard, from strace's log."""
    reads = []
    with open(log) as f:
        for line in f:
            m = READ.match(line)
            if m:
                reads.append((float(m.group(1)), m.group(2).encode().decode("unicode_escape")))
    return reads


class SplitKeyTest(TelkCase):
    """Each piece must reach the editor well inside its Esc wait, which a loaded machine may
    not grant: strace's log of the editor's reads tells whether it did. A run where the pieces
    came too far apart, or together, proves nothing and is made again."""

    def split_once(self, first, rest, row):
        log = os.path.join(self.scratch_directory("telk-reads-"), "reads")
        t = self.launch(wrapper=("strace", "-f", "-qq", "-ttt", "-e", "trace=read", "-e",
                                 "signal=none", "-o", log))
        self.wait_editor(t)
        # Two clients, one after the other: tmux writes one command sequence to the pane at
        # once, so a delay inside it never splits the bytes.
        t.tmux("send-keys", "-t", t.target, "-H", *("%02x" % b for b in first))
        t.tmux("send-keys", "-t", t.target, "-H", *("%02x" % b for b in rest))
        t.wait_for(lambda s: pointer_rows(s) == [row] or has_box(s) or t.bell_count(),
                   "the pointer on row %d, a box or a bell" % row)
        time.sleep(0.2)
        screen, bells = t.screen(), t.bell_count()
        t.type("n" if has_box(screen) else "\x1b")
        if not has_box(screen):
            self.wait_box(t)
            t.type("n")
        self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
        self.assert_restored(t)
        reads = [(at, data) for at, data in key_reads(log)]
        sent = (first + rest).decode()
        at = [k for k, (_, data) in enumerate(reads) if data == first.decode()]
        split = bool(at) and at[0] + 1 < len(reads) and reads[at[0] + 1][1].startswith(rest.decode())
        gap = reads[at[0] + 1][0] - reads[at[0]][0] if split else None
        whole = pointer_rows(screen) == [row] and not has_box(screen) and bells == 0
        return whole, split, gap, sent

    def test_a_key_written_in_two_pieces_is_one_key(self):
        for first, rest, row in ((b"\x1b", b"[B", 13), (b"\x1b[", b"B", 13), (b"\x1b[1;", b"2B", 13)):
            with self.subTest(first=first, rest=rest):
                spoiled = []
                for _ in range(ATTEMPTS):
                    whole, split, gap, sent = self.split_once(first, rest, row)
                    if split and gap < ESC_WAIT * 0.8:
                        self.assertTrue(whole, "%r in two reads %.1f ms apart was not one key"
                                        % (sent, gap * 1e3))
                        break
                    spoiled.append("together" if not split else "%.1f ms apart" % (gap * 1e3))
                else:
                    self.skipTest("the pieces never reached the editor well inside its wait: %s"
                                  % ", ".join(spoiled))


class KeysTest(TelkCase):
    def test_cursor_keys_in_normal_mode_and_puttys_ctrl_arrows(self):
        # An earlier program left the cursor keys in application mode, where tmux sends SS3 D
        # for Left: the editor puts them back in normal mode, so Left stays Left.
        t = TmuxTerm(env={"TERM": "xterm-256color"}, unset=["COLORTERM"])
        self.addCleanup(t.close)
        t.start(["sh", "-c", 'printf "\\033[?1h"; exec "$0"', BINARY])
        self.wait_editor(t)
        self.assertEqual(t.display("#{keypad_cursor_flag}"), "0", "application mode left on")
        t.send("Enter")
        self.wait_entry(t, 12, 28)
        t.type("one two")
        self.wait_entry(t, 12, 35)
        t.send("Left")
        self.wait_entry(t, 12, 34)
        # PuTTY's Ctrl-Left and Ctrl-Right in normal mode: word moves.
        t.send_bytes(b"\x1bOD")
        self.wait_entry(t, 12, 32)
        t.send_bytes(b"\x1bOD")
        self.wait_entry(t, 12, 28)
        t.send_bytes(b"\x1bOC")
        self.wait_entry(t, 12, 32)
        t.type("X")
        t.send("Enter")
        t.wait_for(lambda s: s.text(12, 28, 8) == "ONE XWO ", "the edited name")
        self.save_and_quit(t, "y")
        self.assertEqual(self.read_cfg(t), b'"ONE XWO","UNKNOWN",0,1,0\r\n')
        self.assertEqual(t.display("#{keypad_cursor_flag}"), "0", "application mode at the end")
        self.assert_restored(t)

    def test_a_character_code_page_437_lacks_beeps(self):
        t = self.launch()
        self.wait_editor(t)
        t.type("€")
        t.wait_bells(1)
        t.send("Enter")
        self.wait_entry(t, 12, 28)
        t.type("a€日b")
        t.wait_for(lambda s: s.text(12, 28, 3) == "ab ", "the typed name")
        t.wait_bells(3)
        t.send("Enter")
        self.save_and_quit(t, "y")
        self.assertEqual(t.bell_count(), 3)
        self.assertEqual(self.read_cfg(t), b'"AB","UNKNOWN",0,1,0\r\n')


class CharsetAndTermTest(TelkCase):
    def run_with(self, env, unset=()):
        t = TmuxTerm(env=env, unset=["COLORTERM"] + list(unset))
        self.addCleanup(t.close)
        for name in unset:
            t.env.pop(name, None)
        t.start([BINARY])
        return t

    def test_a_locale_this_machine_lacks_is_read_by_its_name(self):
        t = self.run_with({"TERM": "xterm-256color", "LANG": "xx_YY.UTF-8"},
                          unset=("LC_ALL", "LC_CTYPE"))
        s = self.wait_editor(t)
        self.check_editor_screen(s)
        self.save_and_quit(t, "n")

    def test_refused_charset_and_terminal_types_end_before_anything(self):
        cases = (({"TERM": "xterm-256color", "TELK_CHARSET": "latin1"}, (), "TELK_CHARSET=latin1"),
                 ({"TERM": "dumb"}, (), "TERM=dumb"),
                 ({}, ("TERM",), "TERM is not set"))
        for env, unset, says in cases:
            for cfg in (None, b'"A","B",0,1,0\r\n'):
                with self.subTest(says=says, cfg=cfg):
                    t = TmuxTerm(env=env, unset=["COLORTERM"] + list(unset))
                    path = os.path.join(t.workdir, "TELK_12.CFG")
                    if cfg is not None:
                        with open(path, "wb") as f:
                            f.write(cfg)
                    t.start([BINARY])
                    self.assertEqual(t.wait_exit(), {"code": 2, "signal": None})
                    raw = t.raw()
                    self.assertEqual(raw.count(b"\n"), 1, raw)
                    self.assertTrue(raw.endswith(b"\n"), raw)
                    self.assertIn(says.encode(), raw)
                    self.assertIn(b"set", raw)
                    self.assertNotIn(b"\x1b", raw, "the terminal was drawn on")
                    if cfg is None:
                        self.assertFalse(os.path.exists(path), "the settings file was created")
                    else:
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), cfg)
                    self.assertEqual(t.stty("before"), t.stty("after"))
                    t.close()


class GnuScreenTest(TelkCase):
    """Real GNU screen in the pane: its terminal (TERM=screen) has no back-colour erase, so
    every erase there gives the default colours."""

    def launch_in_screen(self, cfg=None, program_env=""):
        # The shell waits on after the program, silent, so its last screen stays.
        return in_gnu_screen(
            self, program_env + ' "$0"; echo $? > ../status.screen; exec sleep 600', BINARY,
            cfg=cfg)

    def assert_all_black(self, s, rows, what):
        default = [(r, c) for r in rows for c in range(1, 81) if s.cell(r, c).bg is None]
        self.assertEqual(default, [], "%s: cells in the default colours\n%s" % (what, s.dump()))

    def test_cleared_cells_are_black(self):
        self.check_cleared_cells(self.launch_in_screen(cfg=b'"A LONG SYSOP NAME","B",0,1,0\r\n'))

    def test_cleared_cells_are_black_where_only_the_library_knows_the_terminal(self):
        # A terminal type with no entry file we read: its capabilities come from the terminfo
        # library, here a stand-in that says the terminal erases in the default colours.
        if shutil.which("cc") is None:
            self.skipTest("no C compiler for the stand-in terminfo library")
        lib = tempfile.mkdtemp(prefix="telk-tinfo-")
        self.addCleanup(shutil.rmtree, lib)
        os.chmod(lib, 0o755)
        source = os.path.join(lib, "tinfo.c")
        with open(source, "w") as f:
            f.write('#include <string.h>\n'
                    'int setupterm(const char *t, int fd, int *e) { if (e) *e = 1; return 0; }\n'
                    'char *tigetstr(const char *n) { return strcmp(n, "ech") ? 0 : "\\033[%p1%dX"; }\n'
                    'int tigetflag(const char *n) { return 0; }\n')
        subprocess.run(["cc", "-shared", "-fPIC", "-Wl,-soname,libtinfo.so.6", "-o",
                        os.path.join(lib, "libtinfo.so.6"), source], check=True)
        t = self.launch_in_screen(cfg=b'"A LONG SYSOP NAME","B",0,1,0\r\n',
                                  program_env="TERM=telk-no-entry LD_LIBRARY_PATH=" + lib)
        self.check_cleared_cells(t)

    def check_cleared_cells(self, t):
        s = self.wait_editor(t)
        self.check_editor_screen(s, sysop="A LONG SYSOP NAME", bbs="B")
        banners = (s.text(20, 5, 72), s.text(21, 5, 72))
        self.assert_all_black(s, range(1, 26), "start screen")
        t.send("Enter")
        self.wait_entry(t, 12, 28)
        t.type("ab")
        t.send("Enter")
        s = t.wait_for(lambda s: s.text(12, 28, 3) == "AB " and pointer_rows_of(s) == [12],
                       "the shortened name")
        self.check_editor_screen(s, sysop="AB", bbs="B")
        self.assert_all_black(s, range(1, 26), "after a shorter name")
        t.send("Escape")
        self.wait_box(t)
        t.type("n")
        t.wait_until(lambda: os.path.exists(os.path.join(t.base, "status.screen")), "the end")
        time.sleep(0.3)
        s = t.screen()
        self.check_closing_screen(s, banners)
        self.assert_all_black(s, range(1, 26), "closing screen")


def pointer_rows_of(s):
    from telk import pointer_rows
    return pointer_rows(s)


if __name__ == "__main__":
    unittest.main()
