"""Records the bytes real terminal emulators send for the editor's keys, for the decoder's
table test: python3 record_keys.py OUTPUT.inc [emulator...]. Each emulator runs key_logger.py
under a private Xvfb; each key is sent with xdotool and followed by Ctrl-] (0x1D), so the
bytes of one key are those before the next 0x1D. Emulators that cannot run are listed."""

import os
import sys
import tempfile

import xsession

# xdotool key names, and the names the decoder's test knows them by.
KEYS = [
    ("Up", "Up"), ("Down", "Down"), ("Left", "Left"), ("Right", "Right"),
    ("Home", "Home"), ("End", "End"), ("Insert", "Ins"), ("Delete", "Del"),
    ("KP_Delete", "keypad Del"), ("KP_Insert", "keypad Ins"),
    ("KP_Up", "keypad Up"), ("KP_Home", "keypad Home"), ("KP_End", "keypad End"),
    ("Return", "Enter"), ("KP_Enter", "keypad Enter"), ("Escape", "Esc"),
    ("BackSpace", "Backspace"), ("Tab", "Tab"), ("ctrl+Left", "Ctrl-Left"),
    ("ctrl+Right", "Ctrl-Right"), ("ctrl+End", "Ctrl-End"), ("ctrl+b", "Ctrl-B"),
    ("ctrl+f", "Ctrl-F"), ("ctrl+e", "Ctrl-E"), ("ctrl+u", "Ctrl-U"), ("ctrl+c", "Ctrl-C"),
    ("ctrl+j", "Ctrl-J"), ("y", "y"), ("Y", "Y"), ("n", "n"), ("N", "N"),
    ("alt+Left", "Alt-Left"), ("alt+Right", "Alt-Right"), ("alt+Up", "Alt-Up"),
    ("alt+Insert", "Alt-Ins"), ("alt+Delete", "Alt-Del"), ("alt+F1", "Alt-F1"),
    ("ctrl+Up", "Ctrl-Up"), ("ctrl+Down", "Ctrl-Down"), ("ctrl+Insert", "Ctrl-Ins"), ("ctrl+Delete", "Ctrl-Del"),
    ("Prior", "PgUp"), ("Next", "PgDn"), ("F1", "F1"), ("F5", "F5"), ("F10", "F10"),
    ("F12", "F12"), ("shift+Tab", "Shift-Tab"),
]
SYNC = "ctrl+bracketright"


def c_string(data):
    out = ""
    for byte in data:
        if byte == 0x1B:
            out += "\\x1b"
        elif 0x20 <= byte < 0x7F and chr(byte) not in '"\\?':
            out += chr(byte)
        else:
            out += "\\x%02x" % byte
    # A hex escape runs on into following hex digits: split the literal there.
    parts = out.split("\\x")
    fixed = parts[0]
    for part in parts[1:]:
        code, rest = part[:2], part[2:]
        fixed += "\\x" + code + ('" "' if rest[:1] and rest[0] in "0123456789abcdefABCDEF" else "") + rest
    return '"' + fixed + '"'


def record(server, name):
    package, launch = xsession.EMULATORS[name]
    with tempfile.NamedTemporaryFile(prefix="telk-keys-", delete=False) as log:
        path = log.name
    title = "telk-keys-%d" % os.getpid()
    logger = os.path.join(os.path.dirname(os.path.abspath(__file__)), "key_logger.py")
    terminal = xsession.XTerminal(server, launch, [sys.executable, logger, path, title], title,
                                  window_name=xsession.OWN_TITLES.get(name))
    recovered = set()
    try:
        # Keys reach the window only once it has the focus: Ctrl-] until one arrives.
        def warmed():
            terminal.focus()
            # terminology takes the keyboard only once clicked; a click sends no bytes.
            server.xdotool("mousemove", "--window", terminal.window, "40", "40", check=False)
            server.xdotool("click", "1", check=False)
            terminal.key(SYNC)
            try:
                xsession.wait_until(lambda: b"\x1d" in open(path, "rb").read(), 2, "a key")
                return True
            except TimeoutError:
                return False
        xsession.wait_until(warmed, xsession.START_SECONDS, "the first key in " + name)
        open(path, "wb").close()
        for count, (key, _) in enumerate(KEYS, 1):
            terminal.key(key)
            terminal.key(SYNC)
            synced = lambda: open(path, "rb").read().count(b"\x1d") >= count
            try:
                xsession.wait_until(synced, 5, "the bytes of " + key)
            except TimeoutError:
                # A key the emulator keeps may open a window or a menu of its own
                # (xfce4-terminal's F1 help, a GTK menu on F10): Esc closes it, focus goes back
                # to the terminal, and an Esc that reached the terminal instead is not the key's.
                terminal.key("Escape")
                terminal.focus()
                terminal.key(SYNC)
                xsession.wait_until(synced, xsession.STEP_SECONDS, "the bytes of " + key)
                recovered.add(count - 1)
        data = open(path, "rb").read().split(b"\x1d")
    finally:
        terminal.close()
        os.unlink(path)
    for i in recovered:
        if data[i].endswith(b"\x1b"):
            data[i] = data[i][:-1]
    return [(label, data[i]) for i, (_, label) in enumerate(KEYS)]


def main(output, names):
    blocks = []
    for name in names:
        package = xsession.EMULATORS[name][0]
        version = xsession.package_version(package)
        if version is None:
            print("%s: not installed (%s)" % (name, package))
            continue
        server = xsession.XServer()
        try:
            if os.environ.get("TELK_RECORD_WM"):
                server.start_window_manager()
            keys = record(server, name)
        except (xsession.XUnavailable, TimeoutError) as error:
            print("%s %s: cannot run here: %s" % (name, version, error))
            continue
        finally:
            server.close()
        print("%s %s: recorded" % (name, version))
        lines = ['    {"%s %s",\n     {' % (name, version)]
        lines += ['         {"%s", %s},\n' % (label, c_string(data)) for label, data in keys]
        lines.append("     }},\n")
        blocks.append("".join(lines))
    with open(output, "w") as out:
        out.write("// Recorded from the real emulators under Xvfb by tests/e2e/record_keys.py:\n")
        out.write("// the name and Debian version of each, then what each key sent.\n")
        out.writelines(blocks)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:] or list(xsession.EMULATORS))
