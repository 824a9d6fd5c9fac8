"""The engine's output during a call reaches whatever sys.stdout is when it is written."""
import io
import os
import subprocess
import sys
import textwrap
import unittest

from uptarvik import Env, UserEvalTerm

PROGRESS = "At step "


class Squares(UserEvalTerm):
    """Sum of squares; `during` runs at the given evaluation, inside the search."""

    def __init__(self, at=None, during=None):
        super().__init__()
        self.at, self.during, self.count = at, during, 0

    def evaluate(self, values):
        self.count += 1
        if self.count == self.at:
            self.during()
        return sum(v * v for v in values)

    def incremental(self):
        return False


class RedirectTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.xs = [self.env.continuous(-5, 5, 4.0) for _ in range(3)]
        self.env.set_report(10)
        self.real = sys.stdout

    def tearDown(self):
        sys.stdout = self.real
        self.env.end()

    def test_stream_replaced_between_calls(self):
        objective = self.env.sum([x * x for x in self.xs])
        streams = [io.StringIO() for _ in range(3)]
        for k, stream in enumerate(streams):
            sys.stdout = stream
            self.xs[0].set_value(float(k))
            self.env.minimize_det(objective, 200)
            self.xs[1].set_value(1.5)
        sys.stdout = self.real
        self.assertTrue(all(PROGRESS in s.getvalue() for s in streams))

    def test_stream_replaced_inside_the_call(self):
        before, after = io.StringIO(), io.StringIO()

        def replace():
            sys.stdout = after

        squares = Squares(at=100, during=replace)
        objective = self.env.user_defined_term(self.xs, squares)
        sys.stdout = before
        self.env.minimize_det(objective, 2000)
        sys.stdout = self.real
        self.assertGreater(squares.count, 100)
        self.assertIn(PROGRESS, after.getvalue())
        # Nothing written after the switch stayed with the old stream.
        self.assertNotIn(after.getvalue().splitlines()[-1], before.getvalue())

    def test_no_stream(self):
        # As print does, a call drops its output when sys.stdout is None.
        sys.stdout = None
        self.xs[0].set_value(0.25)
        self.env.minimize_det(self.env.sum([x * x for x in self.xs]), 200)
        self.env.evaluate()
        sys.stdout = self.real
        self.assertLess(abs(self.xs[0].get_value()), 4.0)

    def test_a_failing_stream_does_not_end_the_process(self):
        # Run in a child: an error of the stream raised from inside the
        # engine's output would otherwise end the process.
        script = textwrap.dedent("""
            import io, sys, uptarvik

            class Broken:
                def write(self, text):
                    raise OSError("disk full")
                def flush(self):
                    pass

            env = uptarvik.Env()
            x = env.continuous(-5, 5, 4.0)
            env.set_report(10)
            real, sys.stdout = sys.stdout, Broken()
            env.minimize_det(x * x, 200)
            x.set_value(1.0)
            good = io.StringIO()
            sys.stdout = good
            env.minimize_det(x * x, 200)
            sys.stdout = real
            env.end()
            print("AFTER=" + repr(good.getvalue()))
        """)
        child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                               env=dict(os.environ), timeout=60)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertIn("AFTER='" + PROGRESS, child.stdout)
        self.assertIn("disk full", child.stderr)


if __name__ == "__main__":
    unittest.main()
