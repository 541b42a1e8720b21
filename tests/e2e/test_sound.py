"""The tune as a desktop's sound server hears it, and the editor when that server fails.

Each case starts a private server (PulseAudio, or PipeWire with its pulse server) with a null
sink, routes ALSA's default device to it through the pulse plugin, runs the editor in tmux and
records the sink's monitor."""

import glob
import os
import signal
import subprocess
import sys
import time
import unittest
from unittest import mock

import soundserver
from soundserver import PipeWireServer, PulseServer
from telk import BOX, TelkCase

PULSE_PLUGIN = glob.glob("/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so")
MISSING = soundserver.missing_programs(["pulseaudio", "pactl", "parecord"])
# Words of the sound libraries that must never reach the screen.
FOREIGN = (b"ALSA", b"Failed", b"secure directory", b"pulse", b"Pulse", b"PipeWire",
           b"Connection", b"refused", b"denied")
RUNS = 3
# Runs the server itself spoils (its reference is cut too) that may be replaced by new ones.
SPOILED_RUNS = 4
# The tune and the box take under 0.3 s; the screen is left alone meanwhile, so the test does
# not load the machine whose timing it checks.
TUNE_SECONDS = 1.0


def needs_pulse(cls):
    if MISSING or not PULSE_PLUGIN:
        return unittest.skip("needs %s" % (", ".join(MISSING) or "ALSA's pulse plugin"))(cls)
    return cls


@needs_pulse
class SoundCase(TelkCase):

    def start_server(self, kind=PulseServer, **kw):
        server = kind(**kw)
        self.addCleanup(server.close)
        return server

    def launch_against(self, server, home=None, **kw):
        env = server.client_env()
        # The sound library keeps a cookie under HOME: the server's, not the tester's own.
        env["HOME"] = home or server.home
        with mock.patch.dict(os.environ, env):
            return self.launch(**kw)

    def streams(self, server):
        return server.pactl("list", "short", "sink-inputs").stdout.strip()

    def sound_library_loaded(self, t):
        with open("/proc/%d/maps" % t.pid()) as f:
            return "libasound" in f.read()

    def escape_and_box(self, t):
        t.send("Escape")
        time.sleep(TUNE_SECONDS)
        return self.wait_box(t)

    def assert_nothing_foreign(self, t):
        raw = t.raw()
        if isinstance(raw, str):
            raw = raw.encode("utf-8", "surrogateescape")
        for word in FOREIGN:
            self.assertNotIn(word, raw, "a library's words in the terminal output")

    def check_box(self, s):
        self.assert_cells(s, 13, 30, BOX[0], 15, 4, "box top")
        self.assert_cells(s, 14, 32, "SAVE CHANGES (Y/N)?", 14, 4, "question")
        self.assert_cells(s, 15, 30, BOX[2], 15, 4, "box bottom")

    def play_and_record(self, server, **launch):
        """One run: first frame, Esc, the box, N, the exit; the notes heard."""
        recorder = server.record(os.path.join(server.base, "tune.raw"))
        t = self.launch_against(server, **launch)
        self.check_editor_screen(self.wait_editor(t))
        self.escape_and_box(t)
        t.type("n")
        self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
        self.assert_nothing_foreign(t)
        return soundserver.find_notes(recorder.stop())


def reference_faults(server):
    """The same tune played by the system's own player through the same server, the way the
    editor plays it (50 ms of silence first, a buffer that holds it all, 10 ms periods): when
    this is cut too, the server (or the machine under it) spoiled the run, not the editor.
    Without the player there is no reference, and every fault counts as the editor's."""
    if soundserver.missing_programs(["aplay"]):
        return []
    samples = square_tune(soundserver.EDITOR_DIVISORS, lead=soundserver.RATE // 20)
    path = os.path.join(server.base, "reference.raw")
    with open(path, "wb") as f:
        f.write(b"".join(int(x).to_bytes(2, "little", signed=True) for x in samples))
    recorder = server.record(os.path.join(server.base, "reference-heard.raw"))
    played = subprocess.run(
        ["aplay", "-q", "-t", "raw", "-f", "S16_LE", "-c", "1", "-r", str(soundserver.RATE),
         "--buffer-time=500000", "--period-time=10000", path], env=server.tool_env(),
        capture_output=True, timeout=30)
    time.sleep(0.3)
    faults = soundserver.tune_faults(soundserver.find_notes(recorder.stop()))
    return faults if played.returncode == 0 else ["aplay: %s" % played.stderr[-200:]]


class TuneHeard(SoundCase):

    def check_runs(self, kind):
        """RUNS runs, each heard whole. A run whose server also cuts the reference is the
        server's fault, not the editor's: it is said on standard error and another run takes
        its place; when the server spoils SPOILED_RUNS of them the case is skipped with their
        faults, since it then cannot tell whether the editor plays whole."""
        spoiled = []
        whole = 0
        while whole < RUNS:
            server = self.start_server(kind)
            notes = self.play_and_record(server)
            faults = soundserver.tune_faults(notes)
            reference = reference_faults(server) if faults else []
            server.close()
            if faults:
                if not reference:
                    self.fail("%s: the editor's tune is cut, a reference played the same way "
                              "is not: %s; %r" % (server.kind, "; ".join(faults[:3]), notes))
                spoiled.append("%s (the reference: %s)" % ("; ".join(faults[:2]),
                                                           "; ".join(reference[:2])))
                sys.stderr.write("%s spoiled a run, its reference cut too: %s\n"
                                 % (server.kind, spoiled[-1]))
                if len(spoiled) >= SPOILED_RUNS:
                    self.skipTest("%s cut a reference played the same way in %d runs, so this "
                                  "machine cannot show whether the tune is whole: %s"
                                  % (server.kind, len(spoiled), spoiled[0]))
                continue
            whole += 1

    def test_the_device_is_held_only_around_the_tune(self):
        """Nothing of the sound library is loaded, and no stream open, until an Esc comes in;
        the stream goes a few seconds after the tune, while the question waits."""
        server = self.start_server()
        # A home of the editor's own, so what the library makes there is its alone.
        home = self.scratch_directory("telk-home-")
        cookie = os.path.join(server.home, ".config", "pulse", "cookie")
        with mock.patch.dict(os.environ, {"PULSE_COOKIE": cookie}):
            t = self.launch_against(server, home=home)
        self.check_editor_screen(self.wait_editor(t))
        time.sleep(0.5)
        self.assertEqual(self.streams(server), "", "a stream before any Esc")
        self.assertFalse(self.sound_library_loaded(t), "the sound library loaded before any Esc")
        self.assertEqual(os.listdir(home), [],
                         "the sound library's directory made before any Esc")
        recorder = server.record(os.path.join(server.base, "tune.raw"))
        self.escape_and_box(t)
        self.assertTrue(self.sound_library_loaded(t))
        t.wait_until(lambda: not self.streams(server), "the stream given back", timeout=20)
        t.type("n")
        self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
        self.assertEqual(soundserver.tune_faults(soundserver.find_notes(recorder.stop())), [])

    def test_every_note_through_pulseaudio(self):
        self.check_runs(PulseServer)

    def test_every_note_through_pipewire(self):
        missing = soundserver.missing_programs(
            ["pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon"])
        if missing:
            self.skipTest("needs " + ", ".join(missing))
        try:
            PipeWireServer().close()
        except (RuntimeError, OSError) as e:
            self.skipTest("PipeWire does not start here: %s" % str(e).splitlines()[0])
        self.check_runs(PipeWireServer)

    def test_service_user_without_home_sees_only_the_editor(self):
        """uid 65534 with HOME=/nonexistent: the sound library complains on standard error,
        which must not reach the screen; the tune is still heard."""
        server = self.start_server(shared=True)
        notes = self.play_and_record(server, home="/nonexistent", as_nobody=True)
        self.assertEqual(soundserver.tune_faults(notes), [])


class ServerFaults(SoundCase):
    """A server that stops, dies, vanishes or refuses: the editor runs as if there were no
    sound, with nothing on the screen but its own."""

    def run_fault(self, server, before=None, during=None, at_exit=None, **launch):
        if before:
            before(server)
        t = self.launch_against(server, **launch)
        s = self.wait_editor(t)
        self.check_editor_screen(s)
        if during:
            # The stream opens at the Esc: the fault strikes once it goes.
            t.send("Down")
            self.wait_pointer(t, 13)
            t.wait_until(lambda: self.streams(server), "the editor's stream", timeout=20)
            during(server)
        t.send("Escape")
        # A box that waited on the server would never come while the server stays down.
        time.sleep(TUNE_SECONDS)
        s = self.wait_box(t)
        self.check_box(s)
        banners = (s.text(20, 5, 72), s.text(21, 5, 72))
        if at_exit:
            at_exit(server)
        t.type("n")
        self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
        self.check_closing_screen(t.screen(), banners)
        self.assert_restored(t)
        self.assert_nothing_foreign(t)

    def stop(self, server):
        server.signal(signal.SIGSTOP)

    def test_server_stopped_before_start(self):
        self.run_fault(self.start_server(), before=self.stop)

    def test_server_stopped_during_the_tune(self):
        self.run_fault(self.start_server(), during=self.stop)

    def test_server_stopped_at_exit(self):
        self.run_fault(self.start_server(), at_exit=self.stop)

    def test_server_killed_during_the_tune(self):
        self.run_fault(self.start_server(), during=lambda s: s.signal(signal.SIGKILL))

    def test_socket_removed(self):
        self.run_fault(self.start_server(), before=lambda s: os.unlink(s.socket))

    def test_client_refused(self):
        # Reachable by uid 65534, but it holds no cookie the server takes.
        server = self.start_server(shared=True, anonymous=False)
        self.run_fault(server, as_nobody=True, home="/nonexistent")
        self.assertIn("Denied access", server.log_text())


def square_tune(divisors, ticks=None, lead=1000, rate=soundserver.RATE):
    """The samples the editor writes for notes of the given speaker divisors, of the editor's
    tune's ticks unless told, behind `lead` samples of silence."""
    ticks = ticks or soundserver.EDITOR_TICKS
    out = [0] * lead
    at = 0
    for divisor, n in zip(divisors, ticks):
        first, end = (t * 2048 * rate // 1193180 for t in (at, at + n))
        for k in range(end - first):
            phase = (k * 1193180) % (rate * divisor)
            out.append(6000 if 2 * phase < rate * divisor else -6000)
        at += n
    return out + [0] * 1000


class ToneAnalysis(unittest.TestCase):
    """The recording analysis tells a whole tune from one cut, off pitch or off length."""


    def test_the_whole_tune_at_any_offset(self):
        for lead in range(0, 60, 7):
            notes = soundserver.find_notes(
                square_tune(soundserver.EDITOR_DIVISORS, lead=1000 + lead))
            self.assertEqual(soundserver.tune_faults(notes), [], lead)
            for note, length in zip(notes, soundserver.EDITOR_LENGTHS):
                self.assertAlmostEqual(note.length, length, delta=5e-5)

    def test_faults_are_found(self):
        cut = square_tune(soundserver.EDITOR_DIVISORS)
        del cut[1000:1450]  # the first 9.4 ms lost, as a stream's start can lose them
        off_pitch = list(soundserver.EDITOR_DIVISORS)
        off_pitch[4] = 910  # 0.66 % low
        long_note = list(soundserver.EDITOR_TICKS)
        long_note[9] += 1
        cases = [
            (cut, "note 1:", "ms"),
            (square_tune(soundserver.EDITOR_DIVISORS[2:]), "16 notes heard", ""),
            (square_tune(off_pitch), "note 5:", "Hz"),
            (square_tune(soundserver.EDITOR_DIVISORS, long_note), "note 10:", "ms"),
        ]
        for samples, fault, unit in cases:
            faults = soundserver.tune_faults(soundserver.find_notes(samples))
            self.assertTrue(any(f.startswith(fault) and unit in f for f in faults),
                            (fault, faults))


if __name__ == "__main__":
    unittest.main()
