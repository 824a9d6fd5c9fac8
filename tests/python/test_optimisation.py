"""The optimisation calls: the main road end to end, determinism, status and progress output."""
import io
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import textwrap
import unittest
from contextlib import redirect_stdout
from decimal import Decimal

import uptarvik
from uptarvik import Env, PyExp


def small_model(env):
    """min x - y  s.t.  x + y <= 8, y <= 6, over x in [0, 10], y in {0..10}: optimum -6 at (0, 6)."""
    x = env.continuous(0, 10, 5.0)
    y = env.ordinal(0, 10, 3)
    env.enforce_leq(x + y, 8, "total")
    env.enforce_leq(y, 6, "cap")
    return x, y, x - y


def rugged_model(env, n=12):
    """Many variables, a bumpy objective and two constraints: a short search ends in different places."""
    xs = [env.continuous(-5, 5, 4.0) for _ in range(n)]
    ks = [env.ordinal(-20, 20, 15) for _ in range(n)]
    objective = sum(((x - 0.3 * i) ^ 2) + 0.1 * ((k - i) ^ 2) + (x * k % 3) for i, (x, k) in enumerate(zip(xs, ks)))
    env.enforce_leq(sum(xs), 3.0, "sum x")
    env.enforce_geq(sum(ks), 5, "sum k")
    return xs + ks, objective


class MainRoadTest(unittest.TestCase):
    def test_minimize(self):
        env = Env()
        x, y, difference = small_model(env)
        with redirect_stdout(io.StringIO()):
            result = env.minimize(difference, 2.0, lowerBound=-6)
        self.assertIsInstance(result, float)
        self.assertAlmostEqual(result, -6.0, places=6)
        self.assertEqual(env.get_status(), uptarvik.bounded)
        # The best point is installed in the model.
        self.assertAlmostEqual(x.get_value() - y.get_value(), result, places=9)
        self.assertAlmostEqual(difference.get_value(), result, places=9)
        self.assertEqual(env.infeasbility().get_value(), 0.0)
        self.assertLessEqual(y.get_value(), 6)
        env.end()

    def test_timeout_and_maximize(self):
        env = Env()
        x, y, difference = small_model(env)
        with redirect_stdout(io.StringIO()):
            result = env.maximize(difference, 1)          # an int time limit is taken as a float
        self.assertIn(env.get_status(), (uptarvik.timeout, uptarvik.bounded))
        self.assertEqual(env.get_status(), uptarvik.timeout)   # the default bound 1e20 is never reached
        self.assertAlmostEqual(result, 8.0, places=4)       # x = 8, y = 0
        self.assertAlmostEqual(difference.get_value(), result, places=9)
        env.end()

    def test_step_limited_forms(self):
        env = Env()
        x, y, difference = small_model(env)
        with redirect_stdout(io.StringIO()):
            low = env.minimize_det(difference, 3000, -6)
            self.assertEqual(env.get_status(), uptarvik.bounded)
            # The maximum 8 is approached within the constraint tolerance; 7.9 is reached.
            high = env.maximize_det(target=difference, stepLimit=3000, upperBound=7.9)
            self.assertEqual(env.get_status(), uptarvik.bounded)
        self.assertAlmostEqual(low, -6.0, places=6)
        self.assertGreaterEqual(high, 7.9)
        self.assertEqual(difference.get_value(), high)      # the second target's point
        with self.assertRaises(TypeError):
            env.minimize_det(difference, 100.0)
        with self.assertRaises(TypeError):
            env.minimize_det(difference, Decimal("100"))
        env.end()

    def test_stochastic_environment(self):
        env = Env(stochastic=True)          # variables and their copies in the twin
        x, y, difference = small_model(env)
        x.set_value(1.0)
        self.assertEqual(difference.get_value(), -2.0)
        env.evaluate()
        with redirect_stdout(io.StringIO()):
            self.assertEqual(env.minimize_det(difference, 3000, -6), -6.0)
        self.assertEqual(env.get_status(), uptarvik.bounded)
        self.assertEqual((x.get_value(), y.get_value()), (0.0, 6.0))
        env.end()

    def test_no_variables_and_undefined_objective(self):
        env = Env()
        constant = env.continuous(2, 2)
        with redirect_stdout(io.StringIO()):
            self.assertEqual(env.minimize_det(constant * 3, 10), 6.0)
        self.assertEqual(env.get_status(), uptarvik.optimal)
        x = env.continuous(0, 1, 0.0)
        malformed = ("Term value is undefined!\nAn objective or constraint is malformed and cannot be "
                     "evaluated for all allowed variable settings\n")
        # Without constraints the objective is the score, checked at the start point (S3);
        # with one, the objective is read on its own (S1).
        for code in ("S3", "S1"):
            with self.subTest(code=code):
                if code == "S1":
                    env.enforce_leq(x, 1)
                with redirect_stdout(io.StringIO()):
                    with self.assertRaises(PyExp) as caught:
                        env.minimize_det(1 / x, 100)
                self.assertEqual(str(caught.exception), code + ": " + malformed)
                self.assertEqual(env.get_status(), uptarvik.malformed)
        env.end()


class DeterminismTest(unittest.TestCase):
    def run_once(self, seed=None, steps=400):
        env = Env()
        if seed is not None:
            env.seed(seed)
        variables, objective = rugged_model(env)
        with redirect_stdout(io.StringIO()):
            result = env.minimize_det(objective, steps)
        point = [v.get_value() for v in variables]
        evaluations = env.get_number_evaluations()
        env.end()
        return result, point, evaluations

    def test_same_seed_same_run(self):
        first = self.run_once()
        self.assertEqual(self.run_once(), first)
        self.assertEqual(self.run_once(seed=12177), first)   # the default seed
        self.assertEqual(self.run_once(seed=99), self.run_once(seed=99))

    def test_seed_changes_the_run(self):
        runs = {seed: self.run_once(seed=seed) for seed in (1, 2, 3)}
        self.assertGreater(len({(r, tuple(p)) for r, p, _ in runs.values()}), 1)


class OutputTest(unittest.TestCase):
    """Progress lines reach a replaced sys.stdout during the optimisation calls."""

    def capture(self, call):
        buffer = io.StringIO()
        with redirect_stdout(buffer):
            result = call()
        return result, buffer.getvalue()

    def test_progress_lines(self):
        env = Env()
        variables, objective = rugged_model(env)
        env.set_report(50, [objective], ["obj"])
        _, text = self.capture(lambda: env.minimize_det(objective, 2000))
        lines = re.findall(r"^At step \d+: Objective = -?\d+\.\d{6}; Status = [^;]+; Evaluations = \d+$", text, re.M)
        self.assertGreater(len(lines), 1)
        self.assertIn("\tobj = ", text)
        env.set_report(0.02)
        _, text = self.capture(lambda: env.minimize(objective, 0.3))
        self.assertRegex(text, r"(?m)^At time \d+\.\d{6}: Objective = ")
        env.end()

    def test_infeasible_model_lists_its_violated_constraints(self):
        env = Env()
        x = env.continuous(0, 10)
        env.enforce_leq(x, 10, "fine")
        env.enforce_geq(x, 20, "too big")
        env.enforce_leq(x, -5)                      # unnamed: its position, 2
        _, text = self.capture(lambda: env.minimize_det(x, 500))
        self.assertEqual(env.get_status(), uptarvik.infeasibleSolution)
        self.assertIn("The following constraints are infeasible:\n", text)
        listed = text.split("The following constraints are infeasible:\n", 1)[1].splitlines()
        self.assertIn("too big", listed)
        self.assertIn("2", listed)
        self.assertNotIn("fine", listed)
        env.end()

    def test_only_the_listed_calls_redirect(self):
        # Run in a child so that its process output can be told apart from sys.stdout.
        script = textwrap.dedent("""
            import io, sys, uptarvik
            buffer = io.StringIO()
            real, sys.stdout = sys.stdout, buffer
            env = uptarvik.Env()
            x = env.continuous(0, 1, 0.5)
            env.get_parameters()
            try:
                env.initialize_solution("/nonexistent/point.bin")
            except uptarvik.PyExp:
                pass
            env.set_report(10)
            env.minimize_det(x * x, 200)
            x.set_value(0.25)
            env.evaluate()
            sys.stdout = real
            sys.stderr.write("BUFFER=" + repr(buffer.getvalue()))
        """)
        child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                               env=dict(os.environ))
        self.assertEqual(child.returncode, 0, child.stderr)
        buffered = eval(child.stderr.split("BUFFER=", 1)[1])
        self.assertIn("11:206(1.7346,0.15) 23:0(-100,1) ", child.stdout)
        self.assertIn("reading initial solution\nREADING INITIAL FROM /nonexistent/point.bin\n"
                      "could not read initial solution!\n", child.stdout)
        self.assertNotIn("At step", child.stdout)
        self.assertIn("At step", buffered)
        self.assertNotIn("11:206", buffered)
        self.assertNotIn("reading initial solution", buffered)


class CoverPolishTest(unittest.TestCase):
    """A set cover from every column at 1: a short search leaves columns whose rows are all covered
    twice, which the passes of the improvement loop, a few random columns each, need not reach."""

    ROWS, COLUMNS, STEPS = 40, 400, 1000

    def cover(self, clean):
        rng = random.Random(3)
        cost = [rng.randint(1, 100) for _ in range(self.COLUMNS)]
        rows = [[j for j in range(self.COLUMNS) if rng.random() < 0.05] for _ in range(self.ROWS)]
        env = Env()
        x = [env.ordinal(0, 1, 1) for _ in range(self.COLUMNS)]
        for members in rows:
            env.enforce_geq(env.sum([x[j] for j in members]), 1)
        if clean:
            env.clean_solution(2)
        with redirect_stdout(io.StringIO()):
            result = env.minimize_det(env.sum([c * v for c, v in zip(cost, x)]), self.STEPS)
        chosen = [round(v.get_value()) for v in x]
        status = env.get_status().name
        env.end()
        covered = [sum(chosen[j] for j in members) for members in rows]
        self.assertGreaterEqual(min(covered), 1)
        self.assertEqual(result, sum(c * v for c, v in zip(cost, chosen)))
        self.assertEqual(status, "timeout")
        twice = [j for j in range(self.COLUMNS)
                 if chosen[j] and all(covered[i] >= 2 for i, members in enumerate(rows) if j in members)]
        return result, twice

    def test_clean_solution_leaves_no_column_that_one_flip_removes(self):
        searched, left = self.cover(clean=False)
        self.assertNotEqual(left, [])   # work for the polish
        polished, none = self.cover(clean=True)
        self.assertEqual(none, [])
        self.assertLess(polished, searched)


class InitialPointTest(unittest.TestCase):
    def test_round_trip(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "best.bin")
            env = Env()
            x, y, difference = small_model(env)
            with redirect_stdout(io.StringIO()):
                env.minimize_det(difference, 3000, -6)
            env.write_solution(path)
            with open(path, "rb") as f:
                self.assertEqual(struct.unpack("=dd", f.read()), (x.get_value(), y.get_value()))
            best = (x.get_value(), y.get_value())
            env.end()

            other = Env()
            x, y, difference = small_model(other)
            with redirect_stdout(io.StringIO()):
                other.initialize_solution(path)
                with self.assertRaises(PyExp):
                    other.initialize_solution(os.path.join(tmp, "missing.bin"))   # keeps the loaded point
                # A bound every point meets: the search stops at its start point.
                result = other.minimize_det(difference, 1000, 1e20)
            self.assertEqual((x.get_value(), y.get_value()), best)
            self.assertEqual(result, best[0] - best[1])
            other.end()

    def test_each_value_goes_to_its_variable_after_the_search_order_changed(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "point.bin")
            # Each unfrozen variable comes back last in the search order.
            for frozen in ("a", "ba"):
                with self.subTest(frozen=frozen):
                    env = Env()
                    a = env.ordinal(0, 9, 3)
                    b = env.continuous(0.0, 1.0, 0.5)
                    c = env.ordinal(-5, 5, 5)
                    env.write_solution(path)
                    with redirect_stdout(io.StringIO()):
                        env.initialize_solution(path)
                    for v, value in ((a, 7), (b, 0.25), (c, -2)):
                        v.set_value(value)
                    terms = [{"a": a, "b": b}[name] for name in frozen]
                    env.freeze_terms(terms)
                    env.unfreeze_terms(terms)
                    with redirect_stdout(io.StringIO()):
                        env.minimize_det(env.convert(0.0), 10, 1e20)   # stops at its start point
                    self.assertEqual((a.get_value(), b.get_value(), c.get_value()), (3.0, 0.5, 5.0))
                    env.end()

            # Another variable in place of a frozen one: the point no longer fits the model.
            env = Env()
            a = env.ordinal(0, 9, 3)
            b = env.continuous(0.0, 1.0, 0.5)
            env.write_solution(path)
            with redirect_stdout(io.StringIO()):
                env.initialize_solution(path)
            env.freeze_term(a)
            env.continuous(0.0, 1.0, 0.75)
            with redirect_stdout(io.StringIO()), self.assertRaises(PyExp) as caught:
                env.minimize_det(b, 10)
            self.assertEqual(str(caught.exception), "The initial solution was read for other decision variables "
                                                    "than the model has now; read it again.\n")
            self.assertEqual(b.get_value(), 0.5)
            env.end()


class TargetErrorsTest(unittest.TestCase):
    def test_target_checks(self):
        env = Env()
        other = Env()
        foreign = other.continuous(0, 1)
        cases = [
            (lambda: env.minimize(foreign, 1.0), "Error in Env::minimize: Term belongs to another environment!\n"),
            (lambda: env.maximize(uptarvik.Term(), 1.0), "Error in Env::maximize: Term is empty!\n"),
        ]
        for build, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(PyExp) as caught:
                    build()
                self.assertEqual(str(caught.exception), text)
        for bad in [lambda: env.minimize(None, 1.0), lambda: env.minimize(foreign, "1"),
                    lambda: env.minimize(foreign), lambda: env.maximize(foreign, 1.0, lowerBound=0)]:
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    bad()
        other.end()
        env.end()

    def test_a_limit_or_bound_that_is_not_a_number_is_refused_before_anything_changes(self):
        nan = float("nan")
        limit = "The limit of an optimization must be a number.\n"
        bound = "The bound of an optimization must be a number.\n"
        calls = [
            ("minimize", lambda env, o: env.minimize(o, 0.2, nan), bound),
            ("maximize", lambda env, o: env.maximize(o, 0.2, nan), bound),
            ("minimize_det", lambda env, o: env.minimize_det(o, 200, nan), bound),
            ("maximize_det", lambda env, o: env.maximize_det(o, 200, nan), bound),
            ("minimize limit", lambda env, o: env.minimize(o, nan), limit),
            ("maximize limit", lambda env, o: env.maximize(o, nan, 5.0), limit),
        ]
        for constrained in (False, True):
            for name, call, text in calls:
                with self.subTest(call=name, constrained=constrained):
                    env = Env()
                    x, y, objective = small_model(env) if constrained else (
                        env.continuous(0, 10, 5.0), env.ordinal(0, 10, 3), None)
                    if objective is None:
                        objective = x - y
                    with redirect_stdout(io.StringIO()):
                        env.minimize_det(objective, 50)
                    status = env.get_status()
                    x.set_value(4.5)
                    y.set_value(2)
                    with self.assertRaises(PyExp) as caught:
                        call(env, objective)
                    self.assertEqual(str(caught.exception), text)
                    self.assertEqual((x.get_value(), y.get_value(), objective.get_value()), (4.5, 2, 2.5))
                    self.assertEqual(env.get_status(), status)
                    env.end()


if __name__ == "__main__":
    unittest.main()
