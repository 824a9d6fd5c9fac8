"""The engine's output during a call reaches whatever sys.stdout is when it is written."""
import io
import json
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

    def test_two_threads_hold_the_redirection_together(self):
        # The call on the main thread starts first and ends first (it returns,
        # raises, or meets Ctrl-C) while the other thread's call goes on: every
        # progress line of both reaches sys.stdout, none file descriptor 1, and
        # std::cout writes to file descriptor 1 again once both have ended.
        script = textwrap.dedent("""
            import ctypes, io, json, os, signal, sys, threading
            from uptarvik import Env, UserEvalTerm

            class Gate(UserEvalTerm):
                def __init__(self, on_first):
                    super().__init__()
                    self.on_first, self.armed = on_first, False
                def evaluate(self, values):
                    if self.armed:
                        self.armed, on_first = False, self.on_first
                        on_first()
                    return sum(v * v for v in values)
                def incremental(self):
                    return False

            def search(gate, steps):
                env = Env()
                xs = [env.continuous(-5, 5, 4.0) for _ in range(3)]
                env.set_report(10)
                objective = env.user_defined_term(xs, gate)
                gate.armed = True
                try:
                    env.minimize_det(objective, steps)
                finally:
                    env.end()

            ending = sys.argv[1]
            a_started, b_started, a_ended = threading.Event(), threading.Event(), threading.Event()

            def b_first():
                b_started.set()
                a_ended.wait(60)

            def b():
                a_started.wait(60)
                search(Gate(b_first), 400)

            def a_first():
                a_started.set()
                b_started.wait(60)  # releases the interpreter lock to the other call
                if ending == "raises":
                    raise ValueError("A fails")
                if ending == "interrupted":
                    os.kill(os.getpid(), signal.SIGINT)

            real, captured = sys.stdout, io.StringIO()
            sys.stdout = captured
            other = threading.Thread(target=b)
            other.start()
            try:
                search(Gate(a_first), 200)
                outcome = "returned"
            except (ValueError, KeyboardInterrupt) as e:
                outcome = type(e).__name__
            finally:
                print("A ENDED")
                a_ended.set()
            other.join(60)

            # std::cout itself, outside any call: the original buffer writes to fd 1.
            cxx = ctypes.CDLL("libstdc++.so.6")
            cout = ctypes.addressof(ctypes.c_char.in_dll(cxx, "_ZSt4cout"))
            cxx._ZNSo5writeEPKcl.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_long]
            cxx._ZNSo5flushEv.argtypes = [ctypes.c_void_p]
            cxx._ZNSo5writeEPKcl(cout, b"COUT AFTER\\n", 11)
            cxx._ZNSo5flushEv(cout)
            ctypes.CDLL(None).fflush(None)
            sys.stdout = real
            print("CAPTURED=" + json.dumps([outcome, other.is_alive(), captured.getvalue()]), flush=True)
        """)
        for ending, outcome in (("returns", "returned"), ("raises", "ValueError"),
                                ("interrupted", "KeyboardInterrupt")):
            with self.subTest(ending=ending):
                child = subprocess.run([sys.executable, "-c", script, ending], capture_output=True, text=True,
                                       env=dict(os.environ), timeout=120)
                self.assertEqual(child.returncode, 0, child.stderr)
                fd1 = child.stdout.splitlines()
                report = [line for line in fd1 if line.startswith("CAPTURED=")]
                self.assertEqual(len(report), 1, child.stdout + child.stderr)
                a_outcome, b_alive, text = json.loads(report[0][len("CAPTURED="):])
                self.assertEqual((a_outcome, b_alive), (outcome, False))
                lines = text.splitlines()
                self.assertIn("A ENDED", lines)
                before_a, after_a = lines[:lines.index("A ENDED")], lines[lines.index("A ENDED") + 1:]
                if outcome == "returned":  # the other call waits until then
                    self.assertTrue(before_a and all(line.startswith(PROGRESS) for line in before_a), text)
                # The other call's lines after the first call ended stay with sys.stdout.
                self.assertGreater(sum(line.startswith(PROGRESS) for line in after_a), 3, text)
                self.assertEqual([line for line in fd1 if line.startswith(PROGRESS)], [])
                self.assertIn("COUT AFTER", fd1)
                self.assertNotIn("COUT AFTER", text)


if __name__ == "__main__":
    unittest.main()
