"""The points a search visits and leaves: inside every bound, and, when the call fails, the point it started from."""
import io
import itertools
import os
import tempfile
import unittest
from contextlib import redirect_stdout

from uptarvik import Env, PyExp, UserEvalTerm


class Recorder(UserEvalTerm):
    """Reads the variables at every evaluation and keeps the extremes seen; adds nothing."""

    def __init__(self, count):
        super().__init__()
        self.low = [float("inf")] * count
        self.high = [float("-inf")] * count

    def evaluate(self, values):
        for i, v in enumerate(values):
            self.low[i] = min(self.low[i], v)
            self.high[i] = max(self.high[i], v)
        return 0.0

    def incremental(self):
        return False


class Points(UserEvalTerm):
    """Keeps every point it is evaluated at."""

    def __init__(self):
        super().__init__()
        self.seen = []

    def evaluate(self, values):
        self.seen.append(list(values))
        return 0.0

    def incremental(self):
        return False


class FailsAfter(UserEvalTerm):
    """x squared, until a number of evaluations has passed."""

    def __init__(self, calls):
        super().__init__()
        self.left = calls

    def evaluate(self, values):
        self.left -= 1
        if self.left < 0:
            raise ValueError("the evaluator gives up")
        return values[0] * values[0]

    def incremental(self):
        return False


class PointsWithinBoundsTest(unittest.TestCase):
    # Brackets whose two ends differ in magnitude: the line searches' walks
    # end just past lambda 1 and the golden sections just past their
    # brackets, by a share of the width.
    SHAPES = [(-1.0, 0.5), (-1.0 / 3.0, 1.0), (0.1, 1.0), (-1.0, -0.2)]

    def test_every_point_visited_and_installed_lies_within_the_bounds_and_reads_back(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "point.bin")
            for magnitude, (a, b), maximise, steps in itertools.product(
                    (1.0, 1e6, 1e15), self.SHAPES, (True, False), (50, 400)):
                lo, hi = a * magnitude, b * magnitude
                with self.subTest(bounds=(lo, hi), maximise=maximise, steps=steps):
                    env = Env()
                    x = env.continuous(lo, hi, lo + 0.5 * (hi - lo))
                    y = env.continuous(-hi, -lo, -lo)
                    recorder = Recorder(2)
                    seen = env.user_defined_term([x, y], recorder)
                    # ceil pushes against the upper bound from below: the last
                    # step over it would look like a gain.
                    objective = env.ceil(x) - env.ceil(y) + seen
                    with redirect_stdout(io.StringIO()):
                        best = (env.maximize_det if maximise else env.minimize_det)(objective, steps)
                    for i, (low, high) in enumerate([(lo, hi), (-hi, -lo)]):
                        self.assertGreaterEqual(recorder.low[i], low, f"variable {i} evaluated below its bound")
                        self.assertLessEqual(recorder.high[i], high, f"variable {i} evaluated above its bound")
                    point = [x.get_value(), y.get_value()]
                    self.assertTrue(lo <= point[0] <= hi and -hi <= point[1] <= -lo, point)
                    self.assertEqual(best, objective.get_value())
                    # The model reads its own best point back.
                    env.write_solution(path)
                    env.initialize_solution(path)
                    env.end()


class FailedSearchTest(unittest.TestCase):
    """A search that ends in an error leaves every variable where the call found it, the model evaluated there."""

    def check_untouched(self, env, variables, start, objective, expected):
        self.assertEqual([v.get_value() for v in variables], start)
        self.assertAlmostEqual(objective.get_value(), expected, delta=1e-9)

    def test_an_undefined_objective_met_during_the_search(self):
        calls = [("minimize_det", 50), ("maximize_det", 50), ("minimize", 0.5), ("maximize", 0.5)]
        for (call, limit), constrained in itertools.product(calls, (False, True)):
            with self.subTest(call=call, constrained=constrained):
                env = Env()
                x = env.continuous(-1, 1, 0.5)
                y = env.continuous(0, 10, 5.0)
                z = env.ordinal(0, 9, 4)
                objective = env.log(x) + y + z
                if constrained:
                    env.enforce_leq(y + z, 20, "loose")
                with redirect_stdout(io.StringIO()), self.assertRaisesRegex(PyExp, "Term value is undefined"):
                    getattr(env, call)(objective if call.startswith("min") else -objective, limit)
                self.check_untouched(env, [x, y, z], [0.5, 5.0, 4.0], objective, -0.6931471805599453 + 9.0)
                # Nothing of the failed call is in the way of the next one.
                x.set_value(0.75)
                y.set_value(1.0)
                env.evaluate()
                self.assertAlmostEqual(objective.get_value(), -0.2876820724517809 + 5.0, delta=1e-12)
                env.end()

    def test_a_user_callback_that_raises_during_the_search(self):
        for call, limit in [("minimize_det", 200), ("minimize", 0.5)]:
            with self.subTest(call=call):
                env = Env()
                x = env.continuous(-5, 5, 3.0)
                y = env.ordinal(0, 20, 12)
                square = FailsAfter(40)
                objective = env.user_defined_term([x], square) + y
                with redirect_stdout(io.StringIO()), self.assertRaisesRegex(ValueError, "gives up"):
                    getattr(env, call)(objective, limit)
                self.assertEqual([x.get_value(), y.get_value()], [3.0, 12.0])
                env.end()

    def test_a_failed_multi_objective_search(self):
        env = Env()
        x = env.continuous(-1, 1, 0.5)
        y = env.continuous(0, 10, 5.0)
        with redirect_stdout(io.StringIO()), self.assertRaisesRegex(PyExp, "Term value is undefined"):
            env.multi_objective_det([env.log(x), y], [-3.0, 10.0], [0.0, 0.0], [True, False], 200)
        self.assertEqual([x.get_value(), y.get_value()], [0.5, 5.0])
        env.end()

    def test_a_start_point_read_from_a_file_waits_for_the_next_call(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = Env()
            x = env.continuous(-1, 1, 0.5)
            y = env.continuous(0, 10, 5.0)
            points = Points()
            seen = env.user_defined_term([x, y], points)
            path = os.path.join(tmp, "start.bin")
            x.set_value(0.25)
            y.set_value(2.0)
            env.write_solution(path)
            x.set_value(0.5)
            y.set_value(5.0)
            env.initialize_solution(path)
            objective = env.log(x) + y
            with redirect_stdout(io.StringIO()), self.assertRaises(PyExp):
                env.minimize_det(objective + seen, 50)
            self.check_untouched(env, [x, y], [0.5, 5.0], objective, -0.6931471805599453 + 5.0)
            # The next call starts from the file's point.
            points.seen.clear()
            with redirect_stdout(io.StringIO()):
                env.minimize_det(x * x + y + seen, 10)
            self.assertEqual(points.seen[0], [0.25, 2.0])
            env.end()

class StartOutsideTheDomainTest(unittest.TestCase):
    """set_value does not test the range; an optimisation starts from the nearest point of the domain."""

    LISTED = [1, 3, 4, 8]
    # (kind, build arguments, the domain's values or None for [0, 1], value
    # set, the start the search takes). The objective is the distance to the
    # value set: the start is a best point, and a search may move only to
    # one as near (a tie).
    CASES = [
        ("continuous", (0.0, 1.0, 0.5), None, 5.0, 1.0),
        ("continuous", (0.0, 1.0, 0.5), None, -3.0, 0.0),
        ("ordinal", (0, 3, 1), [0, 1, 2, 3], 7, 3.0),
        ("ordinal", (0, 3, 1), [0, 1, 2, 3], -2, 0.0),
        ("ordinal", (0, 3, 1), [0, 1, 2, 3], 2.5, 3.0),   # rounded half away from zero
        ("categorical", (0, 9, LISTED), LISTED, 6, 4.0),   # a tie takes the lower value
        ("categorical", (0, 9, LISTED), LISTED, 2, 1.0),
        ("categorical", (0, 9, LISTED), LISTED, 9, 8.0),
        ("categorical", (0, 9, LISTED), LISTED, 20, 8.0),
        ("categorical", (0, 9, LISTED), LISTED, 3.4, 3.0),
    ]
    ENTRIES = ["minimize_det", "minimize", "multi_objective_det", "multi_objective"]

    def optimise(self, env, entry, objective):
        limit = 0.1 if entry in ("minimize", "multi_objective") else 100
        with redirect_stdout(io.StringIO()):
            if entry.startswith("multi"):
                return getattr(env, entry)([objective], [10.0], [0.0], [False], limit)
            return getattr(env, entry)(objective, limit)

    def test_the_search_starts_and_ends_inside_the_domain(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "point.bin")
            for (kind, args, domain, given, start), entry, constrained in itertools.product(
                    self.CASES, self.ENTRIES, (False, True)):
                with self.subTest(kind=kind, given=given, entry=entry, constrained=constrained):
                    env = Env()
                    v = getattr(env, kind)(*args)
                    y = env.continuous(0.0, 10.0, 5.0)
                    if constrained:
                        env.enforce_leq(y, 4.0, "violated at the start")
                    points = Points()
                    objective = env.abs(v - env.convert(float(given))) + env.user_defined_term([v], points)
                    v.set_value(given)
                    points.seen.clear()
                    best = self.optimise(env, entry, objective)
                    self.assertEqual(points.seen[:1], [[start]])
                    value = v.get_value()
                    self.assertTrue(0.0 <= value <= 1.0 if domain is None else value in domain, value)
                    self.assertEqual(abs(value - given), abs(start - given))
                    if not entry.startswith("multi"):
                        self.assertEqual(best, objective.get_value())
                    if constrained:
                        self.assertLessEqual(y.get_value(), 4.0 + 1e-8)
                    env.write_solution(path)
                    env.initialize_solution(path)
                    env.end()

    def test_a_failed_call_puts_back_the_value_given(self):
        env = Env()
        x = env.continuous(0.0, 1.0, 0.5)
        x.set_value(5.0)
        distance = env.abs(x - env.convert(5.0))
        failing = FailsAfter(20)
        env.user_defined_term([x], failing)
        with redirect_stdout(io.StringIO()), self.assertRaisesRegex(ValueError, "gives up"):
            env.minimize_det(distance, 200)
        self.assertEqual(x.get_value(), 5.0)
        failing.left = 10 ** 9
        with redirect_stdout(io.StringIO()):
            self.assertEqual(env.minimize_det(distance, 200), 4.0)
        self.assertEqual(x.get_value(), 1.0)
        env.end()

    def test_a_loaded_point_within_the_tolerance_starts_on_the_bound(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "point.bin")
            env = Env()
            x = env.continuous(0.0, 1.0, 0.5)
            n = env.ordinal(0, 5, 2)
            x.set_value(1.0 + 5e-8)
            env.write_solution(path)
            env.initialize_solution(path)
            objective = env.abs(x - env.convert(2.0)) + n
            with redirect_stdout(io.StringIO()):
                self.assertEqual(env.minimize_det(objective, 100), 1.0)
            self.assertEqual([x.get_value(), n.get_value()], [1.0, 0.0])
            env.end()

    def test_a_point_holding_a_removed_value_reads_back_and_starts_at_an_allowed_one(self):
        with tempfile.TemporaryDirectory() as tmp:
            p = os.path.join(tmp, "p.bin")
            env = Env()
            c = env.categorical(0, 3, 3)
            x = env.continuous(0.0, 10.0, 5.0)
            env.remove_categorical(env.convert(0.0), c, 3)
            obj = env.sqr(c - env.convert(3.0)) + env.sqr(x - env.convert(2.0))
            with redirect_stdout(io.StringIO()):
                env.minimize_det(obj, 200)
                # The search never leaves the start value of c; the removal
                # took it out of the domain at the first best point.
                self.assertEqual(c.get_value(), 3.0)
                env.write_solution(p)
                env.initialize_solution(p)
                written = x.get_value()
                x.set_value(9.0)
                points = Points()
                seen = env.user_defined_term([c, x], points)
                points.seen.clear()
                env.minimize_det(obj + seen, 10)
            # The loaded point, with the removed value moved to the nearest one allowed.
            self.assertEqual(points.seen[0], [2.0, written])
            self.assertIn(c.get_value(), (0.0, 1.0, 2.0))
            env.end()


if __name__ == "__main__":
    unittest.main()
