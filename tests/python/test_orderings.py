"""Env: sortings, order statistics and CVaR over lists of terms."""
import contextlib
import io
import unittest

from uptarvik import Env, PyExp, Sorting, Term
from support import EnvTestCase, values


class OrderStatisticTest(EnvTestCase):
    def variables(self, values):
        return [self.env.continuous(-100, 100, float(v)) for v in values]

    def test_constant_and_term_rank(self):
        e = self.env
        xs = self.variables([5, 3, 9])
        index = e.continuous(-10, 10, 0.0)
        cases = [
            (e.ith_smallest_value(0, xs), 3, 1),
            (e.ith_smallest_value(2 ** 40, xs), 9, 2),   # the 64-bit form, clamped
            (e.ith_largest_value(index=0, terms=xs), 9, 2),
            (e.ith_largest_value(-7, xs), 9, 2),
        ]
        for i, ((value, position), expected, where) in enumerate(cases):
            self.assertEqual((value.get_value(), position.get_value()), (expected, where), f"case {i}")
        value, position = e.ith_smallest_value(index, xs)
        for rank, expected, where in [(1.6, 9, 2), (-2, 3, 1), (7, 9, 2), (0.4, 3, 1), (1.0, 5, 0)]:
            index.set_value(rank)
            self.assertEqual((value.get_value(), position.get_value()), (expected, where), f"rank {rank}")
        # The terms follow their operands.
        xs[2].set_value(-50.0)
        index.set_value(0.0)
        self.assertEqual((value.get_value(), position.get_value()), (-50, 2))

    def test_cvar(self):
        e = self.env
        xs = self.variables([4, 1, 3, 2])
        percent = e.continuous(-10, 20, 1.0)
        low, low_position = e.cvar(xs, percent, False)
        high, high_position = e.cvar(terms=xs, percent=percent, maximize=True)
        for tail, lower, where, upper in [(1, 1.5, 3, 3.5), (0, 1.5, 3, 3.5), (-5, 1.5, 3, 3.5), (2, 2.0, 2, 3.0),
                                          (10, 2.5, 0, 2.5)]:
            percent.set_value(float(tail))
            self.assertEqual((low.get_value(), low_position.get_value(), high.get_value()), (lower, where, upper),
                             f"tail {tail}")
        self.assertEqual(high_position.get_value(), 1)    # the boundary of all four from above: the least

    def test_refused_calls(self):
        e = self.env
        x = e.continuous(0, 1)
        other = Env()
        try:
            for call in [lambda: e.ith_smallest_value(0, []), lambda: e.ith_largest_value(x, []),
                         lambda: e.cvar([], x, True), lambda: e.ith_smallest_value(0, [x, other.continuous(0, 1)]),
                         lambda: e.cvar([x], Term(), False)]:
                with self.assertRaises(PyExp):
                    call()
            for call in [lambda: e.ith_smallest_value(None, [x]), lambda: e.ith_largest_value(0, [x, None]),
                         lambda: e.ith_smallest_value(0.5, [x]), lambda: e.cvar([x], 1, False)]:
                with self.assertRaises(TypeError):
                    call()
        finally:
            other.end()
        self.assertEqual(e.ith_smallest_value(0, [x])[0].get_value(), 0.0)   # still usable

    def test_minimises_the_second_largest(self):
        # Four integers in [0, 10] summing to at least 14: one takes 10, the
        # other three share 4, so the second largest is at least 2.
        e = self.env
        xs = [e.ordinal(0, 10, 5) for _ in range(4)]
        value, position = e.ith_largest_value(1, xs)
        e.enforce_geq(xs[0] + xs[1] + xs[2] + xs[3], 14, "total")
        with contextlib.redirect_stdout(io.StringIO()):
            best = e.minimize_det(value, 3000)
        self.assertEqual(best, 2.0)
        self.assertEqual(xs[int(position.get_value())].get_value(), 2.0)


class SortingTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.xs = [self.env.continuous(-10, 10, v) for v in (2.5, 7.0, -1.0)]

    def tearDown(self):
        self.env.end()

    def test_accessors(self):
        s = self.env.float_sorting(self.xs)
        self.assertEqual(values(s.get()), [-1, 2.5, 7])
        self.assertEqual(values(s.get_permutation()), [2, 0, 1])
        self.assertEqual(values(s.get_permutation_inverse()), [1, 2, 0])
        self.assertEqual((s.get_original_position(0).get_value(), s.get_position(0).get_value()), (2, 1))
        for k in range(3):
            self.assertEqual(s.get(k).get_value(), s.get()[k].get_value())
        # The outputs follow the operands.
        self.xs[0].set_value(9.0)
        self.assertEqual(values(s.get()), [-1, 7, 9])
        self.assertEqual(values(s.get_permutation_inverse()), [2, 1, 0])

    def test_kinds(self):
        e = self.env
        ys = [e.continuous(-10, 10, v) for v in (3, -1, 2.5, -2.5)]
        s = e.int_sorting(ys)
        self.assertEqual((values(s.get()), values(s.get_permutation())), ([-3, -1, 3, 3], [3, 1, 0, 2]))
        zs = [e.continuous(-10, 10, v) for v in (1, 5, 3, 5)]
        top = e.partial_sorting(terms=zs, topNumber=2, maximize=True)
        self.assertEqual((values(top.get()), values(top.get_permutation())), ([5, 5, 3, 1], [1, 3, 2, 0]))
        least = e.partial_sorting(zs, 1, False)
        self.assertEqual(least.get(0).get_value(), 1)
        for number in (-4, 99):    # kept within [0, n]
            self.assertEqual(sorted(values(e.partial_sorting(zs, number, True).get())), [1, 3, 5, 5])

    def test_refused_calls(self):
        e = self.env
        s = e.float_sorting(self.xs)
        for call in [lambda: s.get(3), lambda: s.get(-1), lambda: s.get_position(3),
                     lambda: s.get_original_position(-1), lambda: e.float_sorting([]).get(0)]:
            with self.assertRaises(PyExp):
                call()
        self.assertEqual(e.int_sorting([]).get(), [])
        self.assertEqual(e.partial_sorting([], 3, True).get_permutation_inverse(), [])
        for call in [lambda: Sorting(), lambda: e.float_sorting(terms=self.xs), lambda: e.int_sorting([None]),
                     lambda: e.partial_sorting(self.xs, 1.5, True), lambda: s.get(2 ** 40),
                     lambda: s.get(index=0)]:
            with self.assertRaises(TypeError):
                call()

    def test_minimises_the_spread_of_spaced_values(self):
        # Five integers in [0, 20], neighbours in sorted order at least 2
        # apart: the spread is at least 8.
        e = self.env
        xs = [e.ordinal(0, 20, v) for v in (20, 0, 13, 7, 2)]
        s = e.int_sorting(xs)
        ranked = s.get()
        spread = ranked[4] - ranked[0]
        for a, b in zip(ranked, ranked[1:]):
            e.enforce_geq(b - a, 2, "gap")
        with contextlib.redirect_stdout(io.StringIO()):
            best = e.minimize_det(spread, 3000)
        self.assertEqual(best, 8.0)
        self.assertEqual(sorted(values(s.get_permutation())), [0, 1, 2, 3, 4])


class MoveBelowThresholdTest(unittest.TestCase):
    """x ^ -2.58e-9 equals x at x = 1 and moves by less than the notification
    threshold when x moves, so it does not tell its parents: an ordering that
    ranked it tied with x must still place x where a fresh build does once x
    moves away. Values and the values at the named positions are compared."""

    FORMS = {
        "ith_largest_value": lambda e, ops: list(e.ith_largest_value(1, ops)),
        "ith_smallest_value": lambda e, ops: list(e.ith_smallest_value(1, ops)),
        "float_sorting": lambda e, ops: (lambda s: s.get() + s.get_permutation())(e.float_sorting(ops)),
        "partial_sorting": lambda e, ops: (lambda s: s.get()[:2] + s.get_permutation()[:2])(
            e.partial_sorting(ops, 2, True)),
        "cvar": lambda e, ops: list(e.cvar(ops, e.convert(1.0), True)),
        "max_if": lambda e, ops: [e.max_if(ops, [e.switch_condition(e.convert(0), 1)] * 3, 0)],
        "min_if": lambda e, ops: [e.min_if(ops, [e.switch_condition(e.convert(0), 1)] * 3, 0)],
        "argmax_if": lambda e, ops: [e.argmax_if(ops, [e.switch_condition(e.convert(0), 1)] * 3, 0)],
    }
    # Whether each output is a position (compared by the value found there).
    POSITIONS = {"ith_largest_value": [1], "ith_smallest_value": [1], "float_sorting": [3, 4, 5],
                 "partial_sorting": [2, 3], "cvar": [1], "argmax_if": [0]}

    @staticmethod
    def build(x_value, form, third):
        e = Env()
        x = e.continuous(-10.0, 10.0, x_value)
        ops = [x ^ e.convert(-2.58e-9), x, e.convert(third)]
        return e, x, ops, MoveBelowThresholdTest.FORMS[form](e, ops)

    def test_orderings_rank_the_values_they_ranked(self):
        for form in self.FORMS:
            for third, moved in [(5.0, 2.0), (-5.0, 0.5), (5.0, 0.5), (-5.0, 2.0)]:
                with self.subTest(form=form, third=third, moved=moved):
                    e, x, _, outputs = self.build(1.0, form, third)
                    e.evaluate()
                    x.set_value(moved)
                    fresh_env, _, fresh_ops, fresh = self.build(moved, form, third)
                    at = [op.get_value() for op in fresh_ops]
                    try:
                        for i, (got, want) in enumerate(zip(values(outputs), values(fresh))):
                            if i in self.POSITIONS.get(form, []):
                                got, want = at[int(got)], at[int(want)]
                            self.assertAlmostEqual(got, want, delta=1e-7, msg=f"output {i}")
                    finally:
                        fresh_env.end()
                        e.end()


if __name__ == "__main__":
    unittest.main()
