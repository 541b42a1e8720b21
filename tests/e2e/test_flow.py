"""Keys that arrive together, and the failure report's end: what the
operator sees on a real terminal."""

import time
import unittest

from telk import HIT_ANY_KEY, REPORT, TelkCase, pointer_rows

DOWN = b"\x1b[B"
UP = b"\x1b[A"
F1 = b"\x1bOP"
# Pointer moves, beeps of the key loop, of a refused name character and of a refused number,
# both entries and the sounds switch. Five bells.
SCRIPT = [DOWN, UP, UP, F1, b"\x03", DOWN, b"\r", b"Ann", b'"', b"e", b"\r", DOWN, DOWN,
          b"\r", b"99", b"\r", b"7", b"\r", DOWN, b"\r", UP, b"q"]
SCRIPT_BELLS = 5


def look(screen):
    """The cells as seen, colours included (a blank's foreground cannot be seen), and the cursor
    where it shows."""
    cells = tuple((c.ch, None if c.ch == " " else c.fg, c.bg or 0)
                  for row in screen.cells for c in row)
    return cells, screen.cursor if screen.cursor[2] else None


class FlowCase(TelkCase):
    def wait_quiet(self, t, since, quiet=0.15, timeout=10):
        """Waits for output beyond `since` bytes, then for the output to rest."""
        t.wait_until(lambda: len(t.raw()) > since, "output after byte %d" % since, timeout)
        last, rested = len(t.raw()), time.monotonic()
        while time.monotonic() - rested < quiet:
            time.sleep(0.03)
            now = len(t.raw())
            if now != last:
                last, rested = now, time.monotonic()
        return last


class BurstTest(FlowCase):
    def test_a_burst_shows_what_the_same_keys_show_one_by_one(self):
        t = self.launch()
        self.wait_editor(t)
        for key in SCRIPT:
            before = len(t.raw())
            t.send_bytes(key)
            self.wait_quiet(t, before)
        self.assertEqual(t.bell_count(), SCRIPT_BELLS)
        typed = look(t.screen())
        self.assertEqual(self.save_and_quit(t, "n")["code"], 0)

        t = self.launch()
        self.wait_editor(t)
        t.send_bytes(b"".join(SCRIPT))
        t.wait_bells(SCRIPT_BELLS)
        t.wait_for(lambda s: look(s) == typed, "the screen of the keys typed one by one")
        time.sleep(0.3)
        self.assertEqual(t.bell_count(), SCRIPT_BELLS)
        self.assertEqual(look(t.screen()), typed)
        self.assertEqual(self.save_and_quit(t, "n")["code"], 0)

    def test_forty_one_downs_in_one_write_send_what_one_down_sends(self):
        t = self.launch()
        self.wait_editor(t)
        start = len(t.raw())
        t.send_bytes(DOWN)
        self.wait_pointer(t, 13)
        after_one = self.wait_quiet(t, start)
        t.send_bytes(UP)
        self.wait_pointer(t, 12)
        back = self.wait_quiet(t, after_one)
        t.send_bytes(DOWN * 41)
        self.wait_pointer(t, 13)
        after_many = self.wait_quiet(t, back)
        one, many = after_one - start, after_many - back
        # A frame for each key sends 41 times as much. A loaded machine that holds the program
        # past the frame interval adds a frame each time, so ten are allowed: far from 41.
        self.assertLessEqual(many, 10 * one, "one Down sent %d bytes, 41 sent %d" % (one, many))
        self.assertEqual(pointer_rows(t.screen()), [13])


class ReportTest(FlowCase):
    def assert_colours_kept(self, before, after, row, col, text):
        """The text stands at (row, col) in the colours the cells had before it came."""
        self.assertEqual(after.text(row, col, len(text)), text, after.dump())
        bad = []
        for i, ch in enumerate(text):
            # Under the entry's cursor the terminal showed the cursor's mark, not the cell.
            if before.cursor == (row, col + i, True):
                continue
            was, now = before.cell(row, col + i), after.cell(row, col + i)
            if (now.bg or 0) != (was.bg or 0) or (ch != " " and was.ch != " " and now.fg != was.fg):
                bad.append("col %d: %r %s/%s over %r %s/%s" % (
                    col + i, now.ch, now.fg, now.bg, was.ch, was.fg, was.bg))
        if bad:
            self.fail("row %d: %d cells changed colour:\n  %s\n%s" % (
                row, len(bad), "\n  ".join(bad[:12]), after.dump()))

    def test_failed_save_report_keeps_the_colours_and_ends_with_status_1(self):
        t = self.launch(cfg=b'"RO","FILE",0,5,1\r\n', cfg_mode=0o444, as_nobody=True)
        self.wait_editor(t)
        before = t.screen()
        t.send("Escape")
        self.wait_box(t)
        t.type("Y")
        s = t.wait_for(lambda s: s.text(19).startswith(HIT_ANY_KEY), "the failure report")
        report = REPORT.match(s.text(17)).group(0)
        self.assert_colours_kept(before, s, 17, 1, report)
        self.assert_colours_kept(before, s, 19, 1, HIT_ANY_KEY)
        self.assertEqual(self.finish_report(t), {"code": 1, "signal": None})

    def break_in_the_name(self):
        t = self.launch()
        self.wait_editor(t)
        t.send("Enter")
        self.wait_entry(t, 12, 28)
        t.type("half")
        before = t.wait_for(lambda s: s.text(12, 28, 5) == "half ", "the name being typed")
        t.send("C-c")
        s = t.wait_for(lambda s: s.text(13).startswith(HIT_ANY_KEY), "the Hit any key wait")
        return t, before, s

    def test_break_prompt_keeps_the_colours_and_ends_with_status_0(self):
        t, before, s = self.break_in_the_name()
        self.assert_colours_kept(before, s, 12, 32, "*Break*")
        self.assert_colours_kept(before, s, 13, 1, HIT_ANY_KEY)
        self.assertEqual(self.finish_report(t), {"code": 0, "signal": None})

    def test_any_key_ends_the_wait_even_one_the_key_poll_drops(self):
        for name, press in (("Ctrl-Up", lambda t: t.send("C-Up")),
                            ("euro sign", lambda t: t.type("\u20ac")),
                            ("Ctrl-Alt-F1", lambda t: t.send("C-M-F1"))):
            with self.subTest(key=name):
                t, _, _ = self.break_in_the_name()
                # Keys during the report's pause are discarded: press until the wait ends.
                deadline = time.monotonic() + 10
                while not t.finished() and time.monotonic() < deadline:
                    press(t)
                    time.sleep(0.3)
                self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
                self.assert_restored(t)
                t.close()


if __name__ == "__main__":
    unittest.main()
