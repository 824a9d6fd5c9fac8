"""Env.multi_objective and Env.multi_objective_det: several objectives traded against each other."""
import io
import math
import unittest
from contextlib import redirect_stdout

from uptarvik import Env, PyExp
from support import EnvTestCase

HALF_WAY = 500 * (math.sqrt(0.5) + 0.5)


def balance(factors, steps=3000):
    """Where x in [0, 10] settles between maximising x and minimising x under the factors, and what
    the search printed."""
    env = Env()
    try:
        x = env.continuous(0, 10, 5.0)
        env.seed(7)
        output = io.StringIO()
        with redirect_stdout(output):
            if factors is None:
                env.multi_objective_det([x, x], [0, 10], [10, 0], [True, False], steps)
            else:
                env.multi_objective_det([x, x], [0, 10], [10, 0], [True, False], factors, steps)
        return x.get_value(), output.getvalue()
    finally:
        env.end()


class MultiObjectiveTest(EnvTestCase):
    def constants(self, *values):
        return [self.env.continuous(v, v) for v in values]

    def test_half_way_objectives_without_search(self):
        e = self.env
        objectives = self.constants(15, 3)
        self.assertAlmostEqual(e.multi_objective_det(objectives, [10, 5], [20, 1], [True, False], 10), HALF_WAY,
                               places=9)
        self.assertAlmostEqual(e.multi_objective(objectives, [10.0, 5.0], [20.0, 1.0], [True, False], 1.0), HALF_WAY,
                               places=9)
        self.assertAlmostEqual(e.multi_objective_det(self.constants(20, 1), [10, 5], [20, 1], [True, False], 10),
                               1000.0, places=9)

    def test_factors_select_the_weighted_form(self):
        e = self.env
        objectives = self.constants(10, 2.5)  # measures 1 and 0.25
        plain = 500 * (0.5 + 0.5 * 0.5 + 0.25)
        weighted = 500 * (0.25 + 0.75 * 0.5 + 0.1875)
        self.assertAlmostEqual(e.multi_objective_det(objectives, [0, 0], [10, 10], [True, True], 5), plain)
        self.assertAlmostEqual(e.multi_objective_det(objectives, [0, 0], [10, 10], [True, True], [1, 3], 5), weighted)
        self.assertAlmostEqual(e.multi_objective(objectives, [0, 0], [10, 10], [True, True], factors=(1.0, 3.0),
                                                 timeLimit=0.5), weighted)
        self.assertAlmostEqual(e.multi_objective_det(objectives=objectives, fair=[0, 0], excellent=[10, 10],
                                                     directionMax=[True, True], stepLimit=5), plain)

    def test_the_balance_moves_with_the_weights(self):
        toward_min, _ = balance([1.0, 3.0])
        even, _ = balance(None)
        toward_max, printed = balance([3.0, 1.0])
        # The search's progress lines reach Python's sys.stdout.
        self.assertIn("Objective = ", printed)
        # The optima are about 3.5, 5 and 6.5.
        self.assertLess(toward_min, even - 0.5)
        self.assertLess(even, toward_max - 0.5)
        self.assertAlmostEqual(even, 5.0, delta=0.5)

    def test_the_search_improves_a_bad_start(self):
        e = self.env
        x = e.continuous(0, 10, 0.0)
        y = e.ordinal(0, 20, 20)
        e.enforce_leq(x + y, 15)
        with redirect_stdout(io.StringIO()):
            value = e.multi_objective_det([x, y], [0, 20], [10, 5], [True, False], 3000)
        # Both excellent (x = 10, y <= 5) fits the constraint.
        self.assertGreater(value, 990)
        self.assertGreater(x.get_value(), 9.5)
        self.assertLessEqual(y.get_value(), 5)

    def test_refusals(self):
        e = self.env
        a, b = self.constants(1.0, 2.0)
        sizes = "Multi-objective optimization input vectors differ in size.\nPlease make sure all vectors are of " \
                "the same size\n"
        ranges = "Multi-objective optimization quality range is inverted or too small.\nPlease make sure that " \
                 "your targets for 'fair' and 'excellent' performance are correct\n"
        cases = [
            (([a, b], [0, 0], [1], [True, True], 5), sizes),
            (([a, b], [0, 0], [1, 1], [True, True], [1.0], 5), sizes),
            (([], [], [], [], 5), "Multi-objective optimization requires at least one objective!"),
            (([a, b], [0, 0], [1, 1], [True, True], [1.0, 0.0], 5),
             "Multi-Objective optimization requires positive scaling factors!"),
            (([a], [math.nan], [1], [True], 5),
             "Multi-objective optimization levels and scaling factors must be finite numbers!"),
            (([a], [1], [1], [True], 5), ranges),
            (([a], [0], [1], [False], 5), ranges),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments), self.assertRaises(PyExp) as caught:
                e.multi_objective_det(*arguments)
            self.assertEqual(str(caught.exception), message)
        with self.assertRaises(TypeError):
            e.multi_objective_det([a, None], [0, 0], [1, 1], [True, True], 5)
        with self.assertRaises(TypeError):
            e.multi_objective([a], [0], [1], [True], None)
        other = Env()
        try:
            with self.assertRaises(PyExp):
                e.multi_objective_det([a, other.continuous(1, 2)], [0, 0], [1, 1], [True, True], 5)
        finally:
            other.end()


if __name__ == "__main__":
    unittest.main()
