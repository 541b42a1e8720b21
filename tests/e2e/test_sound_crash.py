"""A sound plugin that crashes, or calls exit(), in the sounding thread: the terminal is given
back all the same (modes, cursor, autowrap), and the program ends by that fault or status."""

import os
import shutil
import signal
import subprocess
import unittest

from telk import BINARY, CFG, TelkCase
from tmuxterm import TmuxTerm

# An ALSA hook whose install, run when the sound device is opened in the sounding thread, waits
# until the test has seen the editor on the screen and then faults or exits.
PLUGIN = r'''
#include <stdlib.h>
#include <unistd.h>
char _telk_hook_install_dlsym_pcm_001;
int telk_hook_install(void *pcm, void *conf) {
    (void)pcm; (void)conf;
    const char *go = getenv("TELK_PLUGIN_GO");
    for (int i = 0; go && i < 3000 && access(go, F_OK) != 0; ++i) usleep(10000);
    if (getenv("TELK_PLUGIN_EXIT")) exit(3);
    *(volatile int *)0 = 1;
    return 0;
}
'''

CONFIG = '''pcm_hook_type.telk { install "telk_hook_install" lib "%s" }
pcm.!default { type hooks slave.pcm { type null } hooks.0 { type telk } }
'''


@unittest.skipIf(shutil.which("cc") is None, "no C compiler to build the plugin")
class SoundPluginCrashTest(TelkCase):
    def plugin_config(self):
        d = self.scratch_directory("telk-plugin-")
        source = os.path.join(d, "hook.c")
        with open(source, "w") as f:
            f.write(PLUGIN)
        library = os.path.join(d, "libtelkhook.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", library, source], check=True)
        config = os.path.join(d, "asound.conf")
        with open(config, "w") as f:
            f.write(CONFIG % library)
        return config

    def run_with_plugin(self, env):
        config = self.plugin_config()
        go = os.path.join(os.path.dirname(config), "go")
        t = TmuxTerm(env=dict(env, TERM="xterm-256color", ALSA_CONFIG_PATH=config,
                              TELK_PLUGIN_GO=go),
                     unset=["COLORTERM"])
        self.addCleanup(t.close)
        with open(os.path.join(t.workdir, CFG), "wb") as f:
            f.write(b'"CRASH","PLUGIN",0,3,1\r\n')
        t.start([BINARY])
        self.wait_editor(t)
        open(go, "w").close()
        # The device is opened when an Esc arrives.
        t.send("Escape")
        return t, t.wait_exit(timeout=40)

    def test_a_fault_in_the_sounding_thread_gives_the_terminal_back(self):
        t, status = self.run_with_plugin({})
        self.assertEqual(status, {"code": None, "signal": int(signal.SIGSEGV)})
        self.assert_restored(t)

    def test_exit_called_by_a_plugin_gives_the_terminal_back(self):
        t, status = self.run_with_plugin({"TELK_PLUGIN_EXIT": "1"})
        self.assertEqual(status, {"code": 3, "signal": None})
        self.assert_restored(t)


if __name__ == "__main__":
    unittest.main()
