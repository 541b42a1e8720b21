"""Runs inside a terminal: takes it as the editor does (raw mode, cursor keys in normal mode,
autowrap off), names the window, and appends every byte the terminal sends to a file."""

import os
import sys
import termios
import tty


def main(log_path, title):
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    os.write(sys.stdout.fileno(), b"\x1b[?1l\x1b[?7l\x1b]2;" + title.encode() + b"\x07")
    with open(log_path, "ab", buffering=0) as log:
        try:
            while True:
                data = os.read(fd, 4096)
                if not data:
                    break
                log.write(data)
        finally:
            termios.tcsetattr(fd, termios.TCSANOW, saved)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
