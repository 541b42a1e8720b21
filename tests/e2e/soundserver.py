"""A private PulseAudio or PipeWire server with a null sink, a recorder on its monitor, and
the analysis that turns a recording into notes.

ALSA's default device is routed to the server through Debian's pulse plugin (a config file
named by ALSA_CONFIG_PATH), so the program under test plays exactly as it would on a desktop.
"""

import array
import math
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

RATE = 48000
ASOUND_CONF = "pcm.!default { type pulse }\nctl.!default { type pulse }\n"
TIMER_HZ = 1193180
TICK_SECONDS = 2048 / TIMER_HZ
HERE = os.path.dirname(os.path.abspath(__file__))


def _tune_notes_program():
    """The build's tune-notes, which prints the editor's tune from its one home."""
    if os.environ.get("TELK_TUNE_NOTES"):
        return os.environ["TELK_TUNE_NOTES"]
    build = os.path.dirname(os.environ["TELK_BINARY"]) if os.environ.get("TELK_BINARY") else \
        os.path.join(HERE, "..", "..", "build")
    return os.path.join(build, "tests", "tune-notes")


def _editor_tune():
    """The tune's notes from the build: (frequency in whole hertz, ticks) of each."""
    program = _tune_notes_program()
    try:
        lines = subprocess.run([program], capture_output=True, text=True, timeout=10,
                               check=True).stdout.split("\n")
    except (OSError, subprocess.SubprocessError) as e:
        raise RuntimeError("cannot read the editor's tune from %s (build the tests first, or "
                           "set TELK_TUNE_NOTES): %s" % (program, e)) from e
    return [(int(f), int(ticks)) for f, ticks, kind in (line.split() for line in lines if line)
            if kind == "note"]


_EDITOR = {}


def __getattr__(name):
    """The editor's tune as the PC speaker sounds it, read from the build when first asked
    for: EDITOR_DIVISORS (the speaker's divisor of each note), EDITOR_TUNE (its pitch, 1193180
    Hz over that whole divisor), EDITOR_TICKS and EDITOR_LENGTHS (in seconds)."""
    if name not in ("EDITOR_DIVISORS", "EDITOR_TUNE", "EDITOR_TICKS", "EDITOR_LENGTHS"):
        raise AttributeError(name)
    if not _EDITOR:
        notes = _editor_tune()
        _EDITOR["EDITOR_DIVISORS"] = tuple(TIMER_HZ // f for f, _ in notes)
        _EDITOR["EDITOR_TUNE"] = tuple(TIMER_HZ / d for d in _EDITOR["EDITOR_DIVISORS"])
        _EDITOR["EDITOR_TICKS"] = tuple(ticks for _, ticks in notes)
        _EDITOR["EDITOR_LENGTHS"] = tuple(t * TICK_SECONDS for t in _EDITOR["EDITOR_TICKS"])
    return _EDITOR[name]


def missing_programs(names):
    return [n for n in names if shutil.which(n) is None]


# A server that is not up by then will not come up: the caller fails or skips at once.
START_SECONDS = 10


def _wait(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.02)


class SoundServer:
    """Base: a temp runtime dir, the ALSA config and the client environment."""

    kind = "server"

    def __init__(self, shared=False):
        # shared: the socket and configs readable by another uid (the service-user case).
        self.base = tempfile.mkdtemp(prefix="telk-sound-")
        self.runtime = os.path.join(self.base, "run")
        self.home = os.path.join(self.base, "home")
        os.mkdir(self.runtime, 0o755 if shared else 0o700)
        os.mkdir(self.home, 0o700)
        os.chmod(self.base, 0o755)
        self.asound = os.path.join(self.base, "asound.conf")
        with open(self.asound, "w") as f:
            f.write(ASOUND_CONF)
        os.chmod(self.asound, 0o644)
        self.shared = shared
        self.procs = []
        self.log = open(os.path.join(self.base, "server.log"), "wb")

    @property
    def socket(self):
        return os.path.join(self.runtime, "pulse", "native")

    def server_env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("PULSE_", "PIPEWIRE_"))}
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.update(XDG_RUNTIME_DIR=self.runtime, HOME=self.home)
        return env

    def client_env(self, system_alsa=False):
        """What the program under test needs to reach the server through ALSA: our own ALSA
        configuration naming the server, or (system_alsa) the system's, which finds a running
        server in XDG_RUNTIME_DIR as a desktop session's programs do."""
        if system_alsa:
            return {"XDG_RUNTIME_DIR": self.runtime, "HOME": self.home}
        return {"ALSA_CONFIG_PATH": self.asound, "PULSE_SERVER": "unix:" + self.socket}

    def tool_env(self):
        env = self.server_env()
        env.update(self.client_env())
        return env

    def spawn(self, argv, stdout=None):
        # A session of its own, so whatever it starts in turn (a bus activates services) is
        # ended with it.
        p = subprocess.Popen(argv, env=self.server_env(), stdout=stdout or self.log,
                             stderr=self.log, stdin=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(p)
        return p

    def start(self, steps):
        """Runs the start-up steps; on any failure every process started so far is ended and
        the failure raised, as RuntimeError."""
        try:
            steps()
        except BaseException as e:
            self.close()
            if isinstance(e, (OSError, subprocess.SubprocessError)):
                raise RuntimeError("%s did not start: %s" % (self.kind, e)) from e
            raise

    def pactl(self, *args, timeout=10):
        return subprocess.run(["pactl"] + list(args), env=self.tool_env(), capture_output=True,
                              text=True, timeout=timeout)

    def wait_ready(self, timeout=START_SECONDS):
        def up():
            if any(p.poll() is not None for p in self.procs):
                raise RuntimeError("%s ended at start:\n%s" % (self.kind, self.log_text()))
            try:
                return self.pactl("list", "short", "sinks", timeout=2).stdout.find("null") >= 0
            except subprocess.TimeoutExpired:
                return False
        _wait(up, timeout, "the %s to offer its null sink" % self.kind)
        if self.shared:
            os.chmod(os.path.dirname(self.socket), 0o755)

    def log_text(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read().decode(errors="replace")[-3000:]

    @property
    def pid(self):
        return self.procs[0].pid

    def signal(self, sig):
        # Every process of the server, so a stopped server is stopped whole.
        for p in self.procs:
            if p.poll() is None:
                os.kill(p.pid, sig)

    def _signal_groups(self, sig):
        for p in self.procs:
            try:
                os.killpg(p.pid, sig)
            except (ProcessLookupError, PermissionError):
                pass

    def record(self, path):
        return Recorder(self, path)

    def close(self):
        if self.log.closed:
            return
        self._signal_groups(signal.SIGCONT)
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        # What they started and left behind.
        self._signal_groups(signal.SIGKILL)
        for p in self.procs:
            if p.stdout:
                p.stdout.close()
        self.log.close()
        shutil.rmtree(self.base, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class PulseServer(SoundServer):
    kind = "PulseAudio"

    def __init__(self, shared=False, anonymous=None, extra=()):
        super().__init__(shared)
        anonymous = shared if anonymous is None else anonymous
        protocol = "module-native-protocol-unix" + (" auth-anonymous=1" if anonymous else "")

        def steps():
            self.spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                        "--disallow-exit", "--log-target=stderr",
                        "--load=module-null-sink sink_name=null rate=%d channels=1" % RATE,
                        "--load=" + protocol] + list(extra))
            self.wait_ready()
        self.start(steps)


class PipeWireServer(SoundServer):
    """pipewire, its session manager and its pulse server, all in a runtime dir of their own."""

    kind = "PipeWire"

    def __init__(self):
        super().__init__(False)
        env_dirs = os.path.join(self.base, "config")
        os.mkdir(env_dirs)
        self.config = env_dirs
        self.bus = None
        self.start(self._start_steps)

    def _start_steps(self):
        # Its session manager wants a session bus; a private one, since CI has none.
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                          "--address=unix:path=" + os.path.join(self.runtime, "bus")],
                         stdout=subprocess.PIPE)
        ready, _, _ = select.select([bus.stdout], [], [], START_SECONDS)
        self.bus = bus.stdout.readline().decode().strip() if ready else ""
        if not self.bus:
            raise RuntimeError("no session bus:\n" + self.log_text())
        self.spawn(["pipewire"])
        _wait(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), START_SECONDS,
              "PipeWire's socket")
        self.spawn(["wireplumber"])
        self.spawn(["pipewire-pulse"])
        _wait(lambda: os.path.exists(self.socket), START_SECONDS, "pipewire-pulse's socket")
        loaded = self.pactl("load-module", "module-null-sink", "sink_name=null",
                            "rate=%d" % RATE, "channels=1", timeout=START_SECONDS)
        if loaded.returncode != 0:
            raise RuntimeError("no null sink: " + loaded.stderr)
        self.pactl("set-default-sink", "null", timeout=START_SECONDS)
        self.wait_ready()

    def server_env(self):
        env = super().server_env()
        env.update(XDG_CONFIG_HOME=self.config, XDG_STATE_HOME=self.config,
                   DISABLE_RTKIT="1", PIPEWIRE_RUNTIME_DIR=self.runtime)
        if getattr(self, "bus", None):
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return env


class Recorder:
    """parecord on the null sink's monitor, raw S16 mono, into a file."""

    def __init__(self, server, path):
        self.path = path
        self.proc = subprocess.Popen(
            ["parecord", "--device=null.monitor", "--raw", "--format=s16le", "--rate=%d" % RATE,
             "--channels=1", "--latency-msec=10", path],
            env=server.tool_env(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _wait(lambda: os.path.exists(path) and os.path.getsize(path) > RATE // 10 or
              self.proc.poll() is not None, START_SECONDS, "the recorder to run")
        if self.proc.poll() is not None:
            raise RuntimeError("parecord: " + self.proc.stderr.read().decode(errors="replace"))

    def seconds(self):
        return os.path.getsize(self.path) / 2 / RATE

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        return read_samples(self.path)


def read_samples(path):
    data = array.array("h")
    with open(path, "rb") as f:
        raw = f.read()
    data.frombytes(raw[:len(raw) // 2 * 2])
    return data


# --- From samples to notes ---

class Note:
    def __init__(self, frequency, start, length):
        self.frequency = frequency  # Hz
        self.start = start          # seconds into the recording
        self.length = length        # seconds

    def __repr__(self):
        return "Note(%.2f Hz at %.4f s, %.2f ms)" % (self.frequency, self.start, self.length * 1e3)


def _edges(samples, threshold):
    """Zero crossings as (time in samples, +1 rising or -1 falling), interpolated; a swing
    must pass the threshold to count (hysteresis), so ringing and silence make none. A step
    out of silence counts as a crossing half a sample before it, as between two full swings."""
    edges = []
    state = 0
    for i, x in enumerate(samples):
        sign = 1 if x > threshold else -1 if x < -threshold else 0
        if sign == 0 or sign == state:
            continue
        j = i
        while j > 0 and samples[j - 1] * sign > 0:
            j -= 1
        before = samples[j - 1] if j > 0 else 0
        at = j - 0.5 if before == 0 else j - 1 + before / (before - samples[j])
        edges.append((at, sign))
        state = sign
    return edges


def _on_grid(t, sign, origin, period, tolerance):
    # Rises of a note lie at origin + k * period, its falls half a period after them.
    offset = (t - origin - (0 if sign > 0 else period / 2)) % period
    return min(offset, period - offset) <= tolerance


def find_notes(samples, rate=RATE, candidates=None, min_periods=5, tolerance=1.5):
    """Square-wave notes in a recording, each starting on the high half of its wave.

    Runs of whole periods (rise to rise) that each fit one candidate pitch within 3% make the
    notes; each note's rises and falls then give it a grid of edges. A note begins at the
    last point of its grid at or before its first edge that does not fit the note before it;
    the last note ends where the sound does. Where two notes' waves run alike for a period
    the wave itself cannot tell the boundary closer than that period."""
    candidates = candidates or __getattr__("EDITOR_TUNE")
    peak = max((abs(x) for x in samples), default=0)
    if peak < 500:
        return []
    threshold = peak / 4
    edges = _edges(samples, threshold)
    rises = [t for t, sign in edges if sign > 0]
    pitches = sorted(set(candidates))

    def classify(period):
        f = rate / period
        best = min(pitches, key=lambda p: abs(p - f))
        return best if abs(best - f) / best < 0.03 else None

    groups = []  # [pitch, first rise index, last rise index]
    for k in range(1, len(rises)):
        pitch = classify(rises[k] - rises[k - 1])
        if groups and groups[-1][0] == pitch and groups[-1][2] == k - 1:
            groups[-1][2] = k
        else:
            groups.append([pitch, k - 1, k])
    groups = [g for g in groups if g[0] is not None and g[2] - g[1] >= min_periods]

    grids = []  # (origin, period, first rise, last rise) of each note
    for _, a, b in groups:
        period = (rises[b] - rises[a]) / (b - a)
        origin = sum(rises[k] - (k - a) * period for k in range(a, b + 1)) / (b - a + 1)
        grids.append((origin, period, rises[a], rises[b]))

    starts = []
    for n, (origin, period, first, _) in enumerate(grids):
        new_edge = first
        if n == 0:
            # Out of silence: the sound's first edge, which a blurred first period may leave
            # outside the run of whole periods.
            new_edge = min(first, edges[0][0])
        else:
            old_origin, old_period, _, old_last = grids[n - 1]
            for t, sign in edges:
                if t <= old_last or t >= first:
                    continue
                if not _on_grid(t, sign, old_origin, old_period, tolerance):
                    new_edge = t
                    break
        k = math.floor((new_edge + tolerance - origin) / period)
        starts.append(origin + k * period)
    last = max(i for i, x in enumerate(samples) if abs(x) > threshold) + 1
    result = []
    for n, (origin, period, _, _) in enumerate(grids):
        end = starts[n + 1] if n + 1 < len(starts) else last
        result.append(Note(rate / period, starts[n] / rate, (end - starts[n]) / rate))
    return result


def tune_faults(notes, tune=None, lengths=None, pitch_tolerance=0.005, length_tolerance=0.001):
    """What is wrong with the notes heard, as lines of text; empty when every note of the tune
    (the editor's unless told) was heard in order with its pitch and length."""
    tune = tune or __getattr__("EDITOR_TUNE")
    lengths = lengths or __getattr__("EDITOR_LENGTHS")
    faults = []
    if len(notes) != len(tune):
        faults.append("%d notes heard, %d in the tune" % (len(notes), len(tune)))
    for i, (note, want, length) in enumerate(zip(notes, tune, lengths), 1):
        if abs(note.frequency - want) / want > pitch_tolerance:
            faults.append("note %d: %.2f Hz, want %.2f" % (i, note.frequency, want))
        if abs(note.length - length) > length_tolerance:
            faults.append("note %d: %.2f ms, want %.2f" % (i, note.length * 1e3, length * 1e3))
    return faults
