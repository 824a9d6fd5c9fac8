"""What the Python tests share: an environment per test, term values, the
engine's output on file descriptor 1, and Ctrl-C from another process."""
import contextlib
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from uptarvik import Env


# Set when the module is a sanitizer build, run with the sanitizer runtimes
# preloaded: the sanitizer's allocator ends the process on an allocation it
# cannot serve rather than raising std::bad_alloc, so the tests that run out
# of memory on purpose do not apply.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
# The sanitized build runs several times slower: the limits of tests that
# measure time (how soon Ctrl-C is answered, how long a child may take) are
# multiplied by this.
SLOWDOWN = 4 if SANITIZED else 1


# Another process that acts on process PID once PID has spent DUE seconds of
# CPU time in all: it sends SIGINT ("interrupt"), as Ctrl-C from a terminal
# would, or takes the spare address space away ("cut"). Counted in the work's
# own CPU time, it comes while the work is under way however loaded the
# machine is, where a sleep of fixed wall time may outlast the work. It prints
# PID's CPU time and time.monotonic() of when it acted, and ends without
# acting once its standard input closes or PID has ended.
ACTOR = r"""
import os, resource, select, signal, sys, time
pid, due, action = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
tick = os.sysconf("SC_CLK_TCK")

def spent():
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

try:
    while spent() < due:
        if select.select([sys.stdin], [], [], 0.005)[0]:
            sys.exit(0)
    cpu, wall = spent(), time.monotonic()
    if action == "interrupt":
        os.kill(pid, signal.SIGINT)
    else:
        size = next(int(l.split()[1]) for l in open("/proc/%d/status" % pid) if l.startswith("VmSize:"))
        resource.prlimit(pid, resource.RLIMIT_AS, (size * 1024, resource.prlimit(pid, resource.RLIMIT_AS)[1]))
    print(cpu, wall, flush=True)
except (OSError, StopIteration):
    pass  # the process has ended
"""


def start_actor(cpu, action="interrupt"):
    """ACTOR for this process, due once it has spent `cpu` more seconds of CPU
    time. Close its standard input, then read what it printed."""
    return subprocess.Popen([sys.executable, "-c", ACTOR, str(os.getpid()), repr(time.process_time() + cpu), action],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def stopped_call(call, cpu, action="interrupt"):
    """Runs call() while another process interrupts it (or cuts its address
    space) once this process has spent `cpu` more seconds of CPU time.
    Returns what call() raised (None when it returned) and, when the other
    process acted, the CPU and wall seconds from then until the call ended:
    this process's own CPU time does not stretch when others share the cores.
    From the call's end on, this process ignores SIGINT, so a signal that
    comes after a call that ended first ends nothing else."""
    # Python's own handler, as at a terminal: a process started in the
    # background by a shell without job control inherits SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    actor = start_actor(cpu, action)
    raised = ended = None
    try:
        try:
            call()
        finally:
            ended = time.process_time(), time.monotonic()
            signal.signal(signal.SIGINT, lambda *_: None)
    except (KeyboardInterrupt, Exception) as e:
        raised = e
    if ended is None:  # the signal came as the call returned
        ended = time.process_time(), time.monotonic()
    signal.signal(signal.SIGINT, lambda *_: None)
    actor.stdin.close()
    acted = actor.stdout.read().split()
    actor.wait()
    if not acted:
        return raised, None
    return raised, {"cpu": ended[0] - float(acted[0]), "wall": ended[1] - float(acted[1])}


def values(terms):
    return [t.get_value() for t in terms]


class EnvTestCase(unittest.TestCase):
    """A fresh environment per test in self.env, ended after it."""

    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.end()


@contextlib.contextmanager
def quiet():
    """Silences the search's progress lines, which go to file descriptor 1."""
    saved = os.dup(1)
    try:
        with open(os.devnull, "w") as null:
            os.dup2(null.fileno(), 1)
            yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)


@contextlib.contextmanager
def captured_fd1(lines, keepends=False):
    """Collects the lines written to file descriptor 1, where the engine writes."""
    saved = os.dup(1)
    with tempfile.TemporaryFile(mode="w+") as sink:
        try:
            os.dup2(sink.fileno(), 1)
            yield
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        sink.seek(0)
        lines.extend(sink.read().splitlines(keepends))


def native_output(call):
    """What the call writes to file descriptor 1, and the exception it raises."""
    lines = []
    raised = None
    with captured_fd1(lines, keepends=True):
        try:
            call()
        except Exception as e:
            raised = e
    return "".join(lines), raised
