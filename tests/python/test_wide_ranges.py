"""Variables whose range is wider than the largest double, or at its edges.

Bounds such as [-1e308, 1e308] are finite, but their distance overflows to
infinity. Every optimise entry must still end promptly with a point inside
the bounds whose objective equals a fresh build of the model there, and a
search over such a range must answer Ctrl-C at once. Each search runs in a
child interpreter with a timeout, so that a hang fails instead of stalling.
"""
import json
import math
import os
import subprocess
import sys
import textwrap
import unittest

from support import SLOWDOWN

HERE = os.path.dirname(os.path.abspath(__file__))
MAX = sys.float_info.max

# Two variables of one kind and range, both starting at `init`; the weights
# keep the objective finite at every point of the widest ranges.
SEARCH = textwrap.dedent("""
    import json, math, os, sys
    import uptarvik

    kind, lower, upper, init = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])

    def model(values=None):
        env = uptarvik.Env()
        xs = [getattr(env, kind)(lower, upper, init if values is None else v) for v in (values or [0, 0])]
        objective = env.abs(xs[0] - env.convert(12345.0)) * 0.25 + env.abs(xs[1] + env.convert(54321.0)) * 0.25
        return env, xs, objective

    saved = os.dup(1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    for entry in ("minimize_det", "minimize", "maximize_det"):
        env, xs, objective = model()
        limit = 0.2 if entry == "minimize" else 20
        result = getattr(env, entry)(objective, limit)
        point = [x.get_value() for x in xs]
        _, _, fresh = model(point)
        print(json.dumps({"entry": entry, "result": result, "point": point, "held": objective.get_value(),
                          "fresh": fresh.get_value(), "status": env.get_status().name}), file=sys.stderr, flush=True)
    os.dup2(saved, 1)
""")

CASES = [
    # kind, lower, upper, start
    ("continuous", -1e308, 1e308, 0.0),
    ("continuous", -9e307, 9e307, 0.0),
    ("continuous", -1e307, 1.79e308, 0.0),
    ("continuous", -MAX, MAX, 0.0),
    ("continuous", -MAX, MAX, MAX),
    ("continuous", -1e308, 1e308, -1e308),
    ("continuous", 0.0, MAX, 0.0),
    ("continuous", 1.0, 1.0000000000000002, 1.0),   # one step of a double wide
    ("continuous", 1e300, 1e308, 1e300),
    ("ordinal", -1e308, 1e308, 0.0),
    ("ordinal", -MAX, MAX, 0.0),
    ("ordinal", -1e10, 1e10, 5.0),                   # beyond the range of a 32-bit draw
]


class WideRangeTest(unittest.TestCase):
    def test_every_entry_ends_inside_the_bounds_at_a_consistent_point(self):
        timeout = 30 * SLOWDOWN
        for kind, lower, upper, init in CASES:
            with self.subTest(kind=kind, lower=lower, upper=upper, init=init):
                args = [sys.executable, "-c", SEARCH, kind, repr(lower), repr(upper), repr(init)]
                try:
                    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
                except subprocess.TimeoutExpired as e:
                    done = e
                if isinstance(done, subprocess.TimeoutExpired):
                    partial = done.stderr.decode() if isinstance(done.stderr, bytes) else done.stderr or ""
                    self.fail(f"still running after {timeout} s, {partial.count('entry')} of 3 entries done")
                self.assertEqual(done.returncode, 0, done.stderr[-3000:])
                runs = [json.loads(line) for line in done.stderr.splitlines() if line.startswith("{")]
                self.assertEqual([r["entry"] for r in runs], ["minimize_det", "minimize", "maximize_det"])
                for r in runs:
                    label = r["entry"]
                    for v in r["point"]:
                        self.assertTrue(lower <= v <= upper, (label, v))
                    self.assertEqual(r["result"], r["held"], label)
                    # A change below 1e-8 is not passed on: each variable may drift that far unannounced.
                    self.assertTrue(math.isclose(r["result"], r["fresh"], rel_tol=1e-12, abs_tol=1e-8),
                                    (label, r["result"], r["fresh"]))
                    self.assertIn(r["status"], ("timeout", "bounded", "optimal"), label)


# A continuous variable over the widest range, seen by 20,000 terms: one
# golden-section step over such a range takes hundreds of evaluations of
# about a millisecond each. The signal comes 0.3 s of CPU time into the
# search. maximize_det ends by itself after about 1,500 evaluations: it runs
# once uninterrupted first, and the signal comes a quarter of the CPU time of
# that whole search into the second run.
INTERRUPTED = textwrap.dedent("""
    import json, os, sys, time
    import uptarvik
    from support import stopped_call

    def search(limit):
        env = uptarvik.Env()
        x = env.continuous(-1e308, 1e308, 0.0)
        objective = env.sum([env.abs(x * 1e-5 - env.convert(float(k))) for k in range(20000)])
        entry = getattr(env, sys.argv[1])
        return env, x, lambda: entry(objective, limit)

    saved = os.dup(1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    whole = None
    if sys.argv[1] == "maximize_det":
        env, x, call = search(10**6)
        start = time.process_time()
        call()
        whole = time.process_time() - start
    env, x, call = search(60.0 if sys.argv[1] == "minimize" else 10**6)
    raised, answer = stopped_call(call, 0.3 if whole is None else whole / 4)
    os.dup2(saved, 1)
    print(json.dumps({"interrupted": isinstance(raised, KeyboardInterrupt), "answer": answer, "whole": whole,
                      "x": x.get_value(), "status": env.get_status().name}))
""")


class WideRangeInterruptTest(unittest.TestCase):
    def test_ctrl_c_is_answered_within_half_a_second(self):
        for entry in ("minimize", "minimize_det", "maximize_det"):
            with self.subTest(entry=entry):
                try:
                    done = subprocess.run([sys.executable, "-c", INTERRUPTED, entry], capture_output=True, text=True,
                                          timeout=120 * SLOWDOWN, cwd=HERE)
                except subprocess.TimeoutExpired:
                    done = None
                if done is None:
                    self.fail("the search did not answer Ctrl-C within two minutes")
                self.assertEqual(done.returncode, 0, done.stderr[-3000:])
                r = json.loads(done.stdout.strip().splitlines()[-1])
                self.assertTrue(r["interrupted"], ("the search ended before the signal came", r))
                # In CPU time, which other processes on the cores do not
                # stretch: the searches without an end of their own would go
                # on for a minute or more; maximize_det's would take three
                # quarters of its whole search.
                self.assertLess(r["answer"]["cpu"], 0.5 * SLOWDOWN if r["whole"] is None else r["whole"] / 4, r)
                self.assertTrue(-1e308 <= r["x"] <= 1e308, r["x"])
                # A maximum this large may read as an unbounded objective.
                self.assertIn(r["status"], ("timeout", "bounded"))


if __name__ == "__main__":
    unittest.main()
