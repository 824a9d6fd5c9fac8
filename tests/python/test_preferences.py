"""Env: priorities, blocks and preferred values of decision variables, and removals of categorical values."""
import io
import unittest
from contextlib import redirect_stdout

from uptarvik import Env, PyExp

NOT_A_VARIABLE = "Must provide a variable to set variable priority!"


def quietly(call, *arguments):
    with redirect_stdout(io.StringIO()):
        return call(*arguments)


def moved_by_a_short_run(prioritised, seed):
    """How many of the first 20 and of the other 180 variables a short run moves away from 0."""
    env = Env()
    try:
        env.seed(seed)
        xs = [env.continuous(0, 1, 0.0) for _ in range(200)]
        if prioritised:
            for x in xs[:20]:
                env.variable_priority(x, env.continuous(50, 50))
        quietly(env.maximize_det, sum(xs[1:], xs[0]), 2)
        values = [x.get_value() for x in xs]
        return sum(v != 0 for v in values[:20]), sum(v != 0 for v in values[20:])
    finally:
        env.end()


class PreferenceTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.end()

    def test_priorities_decide_which_variables_move_first(self):
        def shares(prioritised):
            counts = [moved_by_a_short_run(prioritised, seed) for seed in range(1, 6)]
            first = sum(c[0] for c in counts) / (20 * 5)
            rest = sum(c[1] for c in counts) / (180 * 5)
            return first, rest
        first, rest = shares(False)
        self.assertLess(abs(first - rest), 0.15)
        first, rest = shares(True)
        self.assertGreater(first, rest + 0.15)

    def test_a_blocked_variable_never_moves(self):
        e = self.env
        xs = [e.ordinal(0, 10, 0) for _ in range(5)]
        # Any number serves as a condition: not zero blocks.
        e.variable_block(xs[0], e.continuous(1, 1))
        e.variable_block(xs[1], e.ordinal(0, 0))
        e.variable_block(xs[2], xs[3] < 5)
        reached = quietly(e.maximize_det, sum(xs[1:], xs[0]), 200)
        self.assertEqual([x.get_value() for x in xs], [0, 10, 10, 10, 10])
        self.assertEqual(reached, 40)

    def test_a_removal_acts_at_best_points_while_its_condition_is_false(self):
        def settle(condition):
            env = Env()
            try:
                c = env.categorical(1, 5, 1)
                env.remove_categorical(env.continuous(condition, condition), c, 3)
                # The first run records best points; the second wants the value 3.
                self.assertEqual(quietly(env.maximize_det, c, 100), 5)
                return quietly(env.minimize_det, env.abs(c - 3), 500), c.get_value()
            finally:
                env.end()
        self.assertIn(settle(0), [(1.0, 2.0), (1.0, 4.0)])
        self.assertEqual(settle(1), (0.0, 3.0))

    def test_removal_lists(self):
        e = self.env
        c = e.categorical(1, 5, 1)
        no = e.continuous(0, 0)
        e.remove_categorical([no, no], [c, c], [1, 2])
        e.remove_categorical((), (), ())
        self.assertEqual(quietly(e.maximize_det, c, 100), 5)
        self.assertEqual(quietly(e.minimize_det, c, 500), 3)
        with self.assertRaises(PyExp) as caught:
            e.remove_categorical([no, no], [c, c], [1, 2, 3])
        self.assertEqual(str(caught.exception), "Error in Env::Remove_categorical!\nVector sizes do not match\n")
        with self.assertRaises(PyExp):
            e.remove_categorical(no, c + 1, 4)
        with self.assertRaises(TypeError):
            e.remove_categorical([no, None], [c, c], [1, 2])
        with self.assertRaises(TypeError):
            e.remove_categorical(no, c, 2.5)

    def test_only_variables_take_preferences(self):
        e = self.env
        x = e.continuous(0, 1)
        one = e.continuous(1, 1)
        for method, extra in ((e.variable_priority, ()), (e.variable_block, ()),
                              (e.variable_assignment_preference, (one,))):
            for target in (one, x + 1):
                with self.subTest(method=method.__name__), self.assertRaises(PyExp) as caught:
                    method(target, one, *extra)
                self.assertEqual(str(caught.exception), NOT_A_VARIABLE)
            with self.assertRaises(TypeError):
                method(x, None, *extra)
            with self.assertRaises(TypeError):
                method(variable=x, priority=one)


if __name__ == "__main__":
    unittest.main()
