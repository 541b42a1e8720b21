"""An Esc joined to the next key inside a multiplexer (tmux's escape-time, GNU screen's
maptimeout) gets one line at the end, on the shell's side of the restore, saying what to set;
nothing of it outside a multiplexer or where no Esc came joined."""

import os
import time
import unittest

from telk import BINARY, TelkCase, has_box
from tmuxterm import TmuxTerm, in_gnu_screen

TMUX_NOTE = "telk-cfg: tmux may join Esc to a key; set -sg escape-time 25 in ~/.tmux.conf"
SCREEN_NOTE = "telk-cfg: GNU screen may join Esc to a key; maptimeout 10 in ~/.screenrc"
NOTES = (TMUX_NOTE, SCREEN_NOTE)


class WaitNoteTest(TelkCase):
    def run_to_the_end(self, t, glued):
        """At the pointer, Esc and y in one write as a multiplexer sends them (an Alt chord,
        which beeps) or not at all; then Esc, n and the closing screen."""
        self.wait_editor(t)
        # Keys whose sequences start with Esc are no joined Esc. Sent as bytes: GNU screen
        # turns the outer terminal's arrow keys into its own `stuff` command, which its
        # access lists refuse to a user named nobody; these forms it passes on as they are.
        t.send_bytes(b"\x1b[B")
        self.wait_pointer(t, 13)
        t.send_bytes(b"\x1b[A")
        self.wait_pointer(t, 12)
        if glued:
            t.send_bytes(b"\x1by")
            # Its beep: a bell, or GNU screen's flash in its stead.
            t.wait_until(lambda: t.bell_count() or b"\x1b[?5h" in t.raw(), "the chord's beep")
        t.send("Escape")
        t.wait_for(has_box, "the SAVE CHANGES box")
        t.type("n")

    def notes_shown(self, s):
        return [r for r in range(1, 26) if s.text(r).rstrip() in NOTES]

    def test_in_tmux_only_after_a_joined_esc(self):
        for glued in (True, False):
            with self.subTest(glued=glued):
                t = self.launch()
                self.run_to_the_end(t, glued)
                self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
                s = t.screen()
                # Below the closing box, where the cursor was left.
                self.assertEqual(self.notes_shown(s), [9] if glued else [], s.dump())
                if glued:
                    self.assertEqual(s.text(9).rstrip(), TMUX_NOTE)
                self.assert_restored(t)
                t.close()

    def test_outside_a_multiplexer_nothing(self):
        # TMUX and STY unset, or empty as a script may leave them.
        for env, unset in (({}, ["TMUX", "STY"]), ({"TMUX": "", "STY": ""}, [])):
            with self.subTest(env=env):
                t = TmuxTerm(env=dict(env, TERM="xterm-256color"), unset=["COLORTERM"] + unset)
                self.addCleanup(t.close)
                t.start([BINARY])
                self.run_to_the_end(t, glued=True)
                self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
                s = t.screen()
                self.assertEqual(self.notes_shown(s), [], s.dump())
                t.close()

    def test_in_gnu_screen(self):
        t = in_gnu_screen(self, '"$0"; echo $? > ../status.screen; exec sleep 600', BINARY)
        status = os.path.join(t.base, "status.screen")
        self.run_to_the_end(t, glued=True)
        t.wait_until(lambda: os.path.exists(status), "the end")
        s = t.wait_for(lambda s: self.notes_shown(s), "the note")
        self.assertEqual([s.text(r).rstrip() for r in self.notes_shown(s)], [SCREEN_NOTE],
                         s.dump())


if __name__ == "__main__":
    unittest.main()
