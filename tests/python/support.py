"""What the Python tests share: an environment per test, term values, and
the engine's output on file descriptor 1."""
import contextlib
import os
import tempfile
import unittest

from uptarvik import Env


# Set when the module is a sanitizer build, run with the sanitizer runtimes
# preloaded: the sanitizer's allocator ends the process on an allocation it
# cannot serve rather than raising std::bad_alloc, so the tests that run out
# of memory on purpose do not apply.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
# The sanitized build runs several times slower: the limits of tests that
# measure wall-clock time (how soon Ctrl-C is answered, how long a child may
# take) are multiplied by this.
SLOWDOWN = 4 if SANITIZED else 1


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
