"""A sound device that opens but refuses the tune's sample format is given back at once: the
editor runs on in silence without holding the sound server's connection."""

import os
import subprocess
import unittest

from test_sound import SoundCase
from soundserver import PulseServer

# The mu-law plugin takes only mu-law samples, so the tune's 16-bit ones are refused after the
# device, and with it the connection to the server, has opened.
MULAW_ONLY = ("pcm.!default { type mulaw slave { pcm { type pulse } format S16_LE } }\n"
              "ctl.!default { type pulse }\n")


class RefusedFormat(SoundCase):
    def test_device_that_refuses_the_format_is_closed_at_once(self):
        server = self.start_server(PulseServer)
        with open(server.asound, "w") as f:
            f.write(MULAW_ONLY)
        events_path = os.path.join(server.base, "events")
        events = open(events_path, "w")
        self.addCleanup(events.close)
        watcher = subprocess.Popen(["pactl", "subscribe"], env=server.tool_env(), stdout=events,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.addCleanup(watcher.wait)
        self.addCleanup(watcher.terminate)

        def seen(kind):
            with open(events_path) as f:
                return ("Event '%s' on client" % kind) in f.read()

        t = self.launch_against(server)
        self.wait_editor(t)
        # The device is opened when an Esc arrives.
        t.send("Escape")
        t.wait_until(lambda: seen("new"), "the editor's connection to the server", timeout=20)
        t.wait_until(lambda: seen("remove") or t.finished(),
                     "the refused device closed while the editor runs", timeout=20)
        self.assertFalse(t.finished(), "the editor ended")
        # It plays on in silence: the tune's wait, the box, the end.
        self.wait_box(t)
        t.type("n")
        self.assertEqual(t.wait_exit(), {"code": 0, "signal": None})
        self.assert_nothing_foreign(t)


if __name__ == "__main__":
    unittest.main()
