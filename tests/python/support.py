"""What the Python tests share: an environment per test, term values, and
the engine's output on file descriptor 1."""
import contextlib
import os
import tempfile
import unittest

from uptarvik import Env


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


def native_output(call):
    """What the call writes to file descriptor 1, and the exception it raises."""
    with tempfile.TemporaryFile() as out:
        saved = os.dup(1)
        os.dup2(out.fileno(), 1)
        try:
            call()
            raised = None
        except Exception as e:
            raised = e
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        out.seek(0)
        return out.read().decode(), raised
