"""Runs inside a tmux pane: records the tty settings around one program run.

Usage: python3 pane_wrapper.py META_DIR

META_DIR/launch.json names argv, cwd and the environment changes. The wrapper
writes stty.before, waits for META_DIR/go (so the harness can attach its
output recorder first), runs the program as its child, writes pid, then
stty.after and status, and then stays alive: a pane that dies makes tmux
print its "Pane is dead" line, which scrolls the last screen away.
"""

import json
import os
import signal
import subprocess
import sys
import time


def write(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.rename(tmp, path)


def record_stty(meta, name):
    for flag, suffix in (("-g", ""), ("-a", ".a")):
        out = subprocess.run(["stty", flag], stdin=0, capture_output=True, text=True)
        write(os.path.join(meta, name + suffix), out.stdout + out.stderr)


def main():
    meta = sys.argv[1]
    with open(os.path.join(meta, "launch.json")) as f:
        launch = json.load(f)
    env = dict(os.environ)
    for key in launch.get("unset", []):
        env.pop(key, None)
    env.update(launch.get("env", {}))

    record_stty(meta, "stty.before")
    write(os.path.join(meta, "ready"), "")
    go = os.path.join(meta, "go")
    while not os.path.exists(go):
        time.sleep(0.005)

    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(launch["cwd"])
            os.execvpe(launch["argv"][0], launch["argv"], env)
        finally:
            os._exit(127)

    # Only the wrapper ignores these; the child was forked with the defaults.
    for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP, signal.SIGTTOU):
        signal.signal(sig, signal.SIG_IGN)
    write(os.path.join(meta, "pid"), str(pid))
    _, status = os.waitpid(pid, 0)
    record_stty(meta, "stty.after")
    result = {
        "code": os.WEXITSTATUS(status) if os.WIFEXITED(status) else None,
        "signal": os.WTERMSIG(status) if os.WIFSIGNALED(status) else None,
    }
    write(os.path.join(meta, "status"), json.dumps(result))
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
