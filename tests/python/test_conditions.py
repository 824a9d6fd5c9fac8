"""Env: partitions, packings, switch and interval conditions and bool."""
import io
import random
import unittest
from contextlib import redirect_stdout

from uptarvik import Env, IntervalCondition, Partition, PyExp, SwitchCondition
from support import EnvTestCase, values

CASE_BEYOND = ("Conditional aggregator tied to a case of a switch condition that exceeds the number of cases for "
               "that condition!\n")
INIT_COUNT = "Error in Partition Initialization!\nNumber of initial values must match number of items\n"
INIT_RANGE = ("Error in Partition Initialization!\nInitial values must be in [0,numberPartitions-1] or "
              "[0,numberPackings]\n")
NO_RANGE = "Decision variable declared with no range for making decisions\n"
FOREIGN = "Bool operator on terms that do not share the same environment!\n"


class PartitionTest(EnvTestCase):
    def test_items_start_in_part_zero_or_at_init(self):
        e = self.env
        p = e.partition(3, 4)
        self.assertIsInstance(p, Partition)
        self.assertEqual(values(p.get_variables()), [0, 0, 0, 0])
        self.assertEqual(e.get_number_variables(), 4)
        q = e.partition(numberOfPartitions=3, numberOfItems=4, init=[2, 0, 1, 0])
        self.assertEqual(values(q.get_variables()), [2, 0, 1, 0])
        self.assertEqual(q.get_variable(2).get_value(), 1)
        # New handles on every call, always agreeing.
        a, b = q.get_variables(), q.get_variables()
        self.assertIsNot(a[0], b[0])
        a[3].set_value(2)
        self.assertEqual(b[3].get_value(), 2)
        self.assertEqual(e.bool(q, 3, 2).get_value(), 1)

    def test_packing_has_one_more_part(self):
        e = self.env
        p = e.packing(2, 5, [0, 2, 1, 2, 0])
        self.assertEqual(values(p.get_variables()), [0, 2, 1, 2, 0])
        self.assertEqual(e.bool(p, 1, 2).get_value(), 1)
        p = e.packing(numberOfSets=2, numberOfItems=5)
        for t in p.get_variables():
            t.set_value(2)
            self.assertEqual(t.get_value(), 2)

    def test_refusals_leave_the_environment_as_it_was(self):
        e = self.env
        cases = [
            (lambda: e.partition(3, 4, [0, 1]), INIT_COUNT),
            (lambda: e.partition(2, 5, [0, 2, 1, 2, 0]), INIT_RANGE),
            (lambda: e.partition(3, 3, [0, 5, 1]), INIT_RANGE),
            (lambda: e.packing(2, 3, [0, 3, 0]), INIT_RANGE),
            (lambda: e.packing(1, 2, [-1, 0]), INIT_RANGE),
            (lambda: e.partition(1, 2), NO_RANGE),
            (lambda: e.packing(0, 2), NO_RANGE),
            (lambda: e.partition(-3, 2), NO_RANGE),
        ]
        for call, message in cases:
            with self.assertRaises(PyExp) as caught:
                call()
            self.assertEqual(str(caught.exception), message)
            self.assertEqual(e.get_number_variables(), 0)
        # Without items nothing is decided, also with one part or none.
        self.assertEqual(e.partition(1, 0).get_variables(), [])
        self.assertEqual(e.get_number_variables(), 0)

    def test_accessor_and_bool_indices_are_checked(self):
        e = self.env
        p = e.partition(3, 4)
        for index in [-1, 4, 2**31 - 1]:
            with self.assertRaises(PyExp):
                p.get_variable(index)
            with self.assertRaises(PyExp):
                e.bool(p, index, 0)
        for part in [-1, 3]:
            with self.assertRaisesRegex(PyExp, "exceeds the number of cases"):
                e.bool(p, 0, part)
        self.assertEqual(e.bool(e.packing(3, 4), 0, 3).get_value(), 0)


class SwitchConditionTest(EnvTestCase):
    def test_cases_hold_while_the_condition_equals_their_match(self):
        e = self.env
        x = e.ordinal(0, 10)
        s = e.switch_condition(condition=x, matches=[e.ordinal(5, 5), x + 0 * x + 7 - x])
        self.assertIsInstance(s, SwitchCondition)
        five, seven = e.bool(s, 0), e.bool(switchCondition=s, index=1)
        for v, expected in [(7, (0, 1)), (5, (1, 0)), (3, (0, 0)), (7, (0, 1))]:
            x.set_value(v)
            self.assertEqual((five.get_value(), seven.get_value()), expected, v)
        for bad in [2, -1, 2**31 - 1]:
            with self.assertRaisesRegex(PyExp, "exceeds the number of cases") as caught:
                e.bool(s, bad)
            self.assertEqual(str(caught.exception), CASE_BEYOND)

    def test_the_count_form_takes_the_integers_as_matches(self):
        e = self.env
        x = e.ordinal(0, 3)
        s = e.switch_condition(x, match_index=4)
        cases = [e.bool(s, c) for c in range(4)]
        for v in range(4):
            x.set_value(v)
            self.assertEqual(values(cases), [1 if c == v else 0 for c in range(4)])
        # Without matches the cases follow the condition's range.
        empty = e.switch_condition(x, 0)
        two = e.bool(empty, 2)
        x.set_value(2)
        self.assertEqual(two.get_value(), 1)
        # A general condition without matches has no case at all.
        with self.assertRaises(PyExp):
            e.bool(e.switch_condition(e.continuous(0, 1), 0), 0)

    def test_random_moves_agree_with_the_matches(self):
        e = self.env
        rng = random.Random(4)
        x = e.ordinal(-2, 6)
        ys = [e.ordinal(-2, 6) for _ in range(5)]
        s = e.switch_condition(x, ys + [e.ordinal(1, 1), e.continuous(2.5, 2.5)])
        cases = [e.bool(s, c) for c in range(7)]
        for _ in range(300):
            t = rng.choice([x] + ys)
            t.set_value(rng.randint(-2, 6))
            got = values(cases)
            matches = values(ys) + [1, 2.5]
            self.assertEqual(got, [1 if m == x.get_value() else 0 for m in matches])


class IntervalConditionTest(EnvTestCase):
    def test_closed_ranges_and_empty_ones(self):
        e = self.env
        x = e.continuous(-10, 10, 0.0)
        i = e.interval_condition(x)
        self.assertIsInstance(i, IntervalCondition)
        inside = e.bool(i, 1.0, 2.0)
        empty = e.bool(intervalCondition=i, low=3.0, high=2.0)
        for v, expected in [(1.0, 1), (2.0, 1), (0.5, 0), (2.5, 0), (1.5, 1), (-10.0, 0)]:
            x.set_value(v)
            self.assertEqual(inside.get_value(), expected, v)
            self.assertEqual(empty.get_value(), 0)
        # A bound that is not a number holds nothing; infinite bounds hold everything.
        never, always = e.bool(i, float("nan"), 5.0), e.bool(i, float("-inf"), float("inf"))
        for v in [-10.0, 0.0, 10.0]:
            x.set_value(v)
            self.assertEqual((never.get_value(), always.get_value()), (0, 1), v)
        with self.assertRaises(TypeError):
            e.interval_condition(term=x)

    def test_bool_after_an_optimisation_takes_part(self):
        e = self.env
        x = e.continuous(0, 10, 0.0)
        i = e.interval_condition(x)
        first = e.bool(i, 4.0, 6.0)
        with redirect_stdout(io.StringIO()):
            e.minimize_det((x - 5) * (x - 5) + 0 * first, 500)
        later = e.bool(i, 0.0, 1.0)
        x.set_value(0.5)
        self.assertEqual((first.get_value(), later.get_value()), (0, 1))
        x.set_value(5.0)
        self.assertEqual((first.get_value(), later.get_value()), (1, 0))


class ForeignAndEndedTest(unittest.TestCase):
    def test_structures_of_another_or_an_ended_environment_are_refused(self):
        a, b = Env(), Env()
        p = a.partition(2, 2)
        s = a.switch_condition(a.ordinal(0, 2), 2)
        i = a.interval_condition(a.continuous(0, 1))
        for call in [lambda: b.bool(p, 0, 0), lambda: b.bool(s, 0), lambda: b.bool(i, 0.0, 1.0)]:
            with self.assertRaises(PyExp) as caught:
                call()
            self.assertEqual(str(caught.exception), FOREIGN)
        with self.assertRaises(PyExp):
            b.switch_condition(a.ordinal(0, 2), 2)
        with self.assertRaises(PyExp):
            b.interval_condition(a.continuous(0, 1))
        a.end()
        for call in [lambda: b.bool(p, 0, 0), lambda: p.get_variables(), lambda: b.bool(i, 0.0, 1.0)]:
            with self.assertRaises(PyExp):
                call()
        b.end()

    def test_stochastic_copies(self):
        e = Env(stochastic=True)
        p = e.partition(3, 2, [1, 2])
        b = e.bool(p, 1, 2)
        self.assertTrue(b.is_deterministic())
        self.assertEqual(b.get_value(), 1)
        x = e.ordinal(0, 4)
        s = e.switch_condition(x, 5)
        b = e.bool(s, 0)
        self.assertTrue(b.is_deterministic())
        e.end()


class SwitchTieTest(EnvTestCase):
    """Cases of equal match reach a conditional aggregate in case order, so a
    tie goes to the lowest position, in every kind of switch condition."""

    def test_a_tie_goes_to_the_first_case(self):
        e = self.env
        one = e.convert(1)
        kinds = [
            # (what, condition, matches, cases the three terms are tied to)
            ("cases 0, 1, 2", e.ordinal(0, 3, 0), 3, [1, 1, 1]),
            ("a table", e.ordinal(0, 3, 0), [one, one, one], [0, 1, 2]),
            ("an ordered map", e.ordinal(-1, 3, 0), [one, one, one], [0, 1, 2]),
            ("reals", e.continuous(0, 3, 0), [one, one, one], [0, 1, 2]),
        ]
        for what, x, matches, cases in kinds:
            with self.subTest(what):
                sc = e.switch_condition(x, matches)
                t = [e.convert(5) for _ in range(3)]
                argmax = e.argmax_if(t, [sc] * 3, cases)
                argmin = e.argmin_if(t, [sc] * 3, cases)
                e.evaluate()
                self.assertEqual(argmax.get_value(), -1)
                x.set_value(1)
                self.assertEqual((argmax.get_value(), argmin.get_value()), (0, 0))


if __name__ == "__main__":
    unittest.main()
