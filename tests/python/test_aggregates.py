"""Env: the aggregates over lists of terms."""
import math
import random
import unittest

from support import captured_fd1
from uptarvik import Constraint, Env, PyExp, Term

WARNING = "Warning: Your model aggregates over an empty list using aggregator "


def truth(v):
    return abs(v) >= 1e-8


def variance(v):
    m = sum(v) / len(v)
    return sum((x - m) ** 2 for x in v) / len(v)


def geometric_mean(v):
    p = math.prod(v)
    return p ** (1 / len(v)) if p > 1e-7 else 0.0


# name: (aggregator name in the warning, constant of the empty list,
# reference over the operand values; None for the positions)
AGGREGATES = {
    "sum": ("Sum", 0, sum),
    "prod": ("Product", 1, math.prod),
    "min": ("Min", 1e20, min),
    "argmin": ("ArgMin", None, None),
    "max": ("Max", -1e20, max),
    "argmax": ("ArgMax", None, None),
    "and_": ("And", True, lambda v: all(truth(x) for x in v)),
    "or_": ("Or", False, lambda v: any(truth(x) for x in v)),
    "sample_variance": ("Sample_Variance", 0, lambda v: variance(v) * len(v) / (len(v) - 1)),
    "standard_deviation": ("STDEV", 0, lambda v: math.sqrt(variance(v))),
    "variance": ("Variance", 0, variance),
    "norm1": ("Norm_1", 0, lambda v: sum(abs(x) for x in v)),
    "norm2": ("Norm_2", 0, lambda v: math.sqrt(sum(x * x for x in v))),
    "mean": ("Mean", 0, lambda v: sum(v) / len(v)),
    "geometric_mean": ("Geometric_Mean", 1, geometric_mean),
    "rmsv": ("RMSV", 0, lambda v: math.sqrt(sum(x * x for x in v) / len(v))),
    "average_absolute_value": ("Average_Absolute_Value", 0, lambda v: sum(abs(x) for x in v) / len(v)),
}


class AggregateTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.end()

    def check_value(self, name, term, values, label):
        got = term.get_value()
        if AGGREGATES[name][2] is None:
            # A position: of an operand holding the extreme value (ties may name any).
            extreme = max(values) if name == "argmax" else min(values)
            self.assertEqual(got, int(got), label)
            self.assertEqual(values[int(got)], extreme, label)
        else:
            self.assertAlmostEqual(got, float(AGGREGATES[name][2](values)), places=9, msg=label)

    # Random moves of the operands: every aggregate built at the start
    # (updated incrementally), one built afresh after the moves and a
    # reference over the values agree; a term listed twice counts twice.
    def test_incremental_fresh_and_reference_agree(self):
        e = self.env
        rng = random.Random(7)
        xs = [e.ordinal(-5, 5, 1) for _ in range(3)] + [e.continuous(-5, 5, 0.5) for _ in range(3)]
        operands = xs + [xs[0]]
        built = {name: getattr(e, name)(operands) for name in AGGREGATES}
        values = [1, 1, 1, 0.5, 0.5, 0.5]
        for step in range(300):
            for _ in range(rng.choice((1, 1, 2, 6))):
                i = rng.randrange(6)
                values[i] = rng.randint(-5, 5) if i < 3 else rng.randint(-20, 20) / 4
                xs[i].set_value(values[i])
            listed = values + [values[0]]
            fresh = {name: getattr(e, name)(operands) for name in AGGREGATES} if step % 30 == 0 else {}
            for name in AGGREGATES:
                label = f"{name} at step {step} over {listed}"
                self.check_value(name, built[name], listed, label)
                if name in fresh:
                    self.check_value(name, fresh[name], listed, label + " (fresh)")
                    if AGGREGATES[name][2] is not None:
                        self.assertAlmostEqual(fresh[name].get_value(), built[name].get_value(), places=9, msg=label)

    def test_empty_list_warns_and_gives_the_constant(self):
        for name, (warned, constant, _) in AGGREGATES.items():
            lines = []
            with captured_fd1(lines):
                term = getattr(self.env, name)([]) if name not in ("and_", "or_") else None
            if term is None:
                continue
            self.assertEqual(lines, [WARNING + warned], name)
            if constant is None:
                self.assertFalse(term.status_ok(), name)
            else:
                self.assertTrue(term.status_ok(), name)
                self.assertEqual(term.get_value(), constant, name)

    def test_junctions_over_constraints_come_first(self):
        e = self.env
        x = e.ordinal(0, 3, 1)
        # An empty list converts to a list of constraints, whose overload is tried first.
        self.assertIsInstance(e.and_([]), Constraint)
        self.assertIsInstance(e.or_([]), Constraint)
        self.assertIsInstance(e.and_([x, x]), Term)
        with self.assertRaises(TypeError):
            e.or_([x, e.leq(x, 2)])

    def test_refusals(self):
        e = self.env
        x = e.ordinal(0, 3, 1)
        other = Env()
        try:
            y = other.ordinal(0, 3, 1)
            with self.assertRaises(PyExp) as caught:
                e.mean([x, y])
            self.assertEqual(str(caught.exception),
                             "Aggregate operator on terms that do not share the same environment!\n")
        finally:
            other.end()
        for call in (lambda: e.sum(terms=[x]), lambda: e.sum(x), lambda: e.sum([x, 1.5]), lambda: e.sum([None])):
            with self.assertRaises(TypeError):
                call()
        with self.assertRaises(PyExp):
            e.sum([x, Term()])
        ended = Env()
        ended.end()
        with self.assertRaises(PyExp):
            ended.sum([])

    # Integral sums, squares and products beyond 64 bits turn real instead
    # of wrapping around.
    def test_beyond_64_bits(self):
        e = self.env
        half = e.continuous(0, 2, 1.5)
        big = [e.ordinal(-2 ** 62, 2 ** 62, 2 ** 62) for _ in range(2)]
        cases = [
            ("sum", [half] + big, 1.5 + 2.0 ** 63),
            ("sum", big, 2.0 ** 63),
            ("prod", big, 2.0 ** 124),
            ("norm1", big, 2.0 ** 63),
            ("norm2", big, math.sqrt(2) * 2.0 ** 62),
            ("mean", big, 2.0 ** 62),
            ("rmsv", big, 2.0 ** 62),
            ("variance", big + [e.ordinal(-2 ** 62, 2 ** 62, -2 ** 62)], 2.0 ** 125 / 9 * 4),
        ]
        for name, operands, expected in cases:
            got = getattr(e, name)(operands).get_value()
            self.assertAlmostEqual(got / expected, 1.0, places=12, msg=name)

    def test_sum_in_a_model(self):
        e = self.env
        xs = [e.ordinal(0, 1) for _ in range(20)]
        weights = list(range(1, 21))
        e.enforce_leq(e.sum([w * x for w, x in zip(weights, xs)]), 50)
        with captured_fd1([]):
            best = e.maximize_det(e.sum(xs), 20000, 9)
        # At most the 9 lightest items fit (1 + ... + 9 = 45; 1 + ... + 10 = 55).
        self.assertEqual(best, 9)


class ConditionalAggregateTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.end()

    # Every _if method in its five forms follows random moves of its
    # operands and of its conditions: over the operands whose condition
    # holds it equals the reference (when any holds).
    def test_forms_follow_their_conditions(self):
        e = self.env
        rng = random.Random(11)
        xs = [e.ordinal(-5, 5, 1), e.ordinal(-5, 5, 2), e.continuous(-5, 5, 0.5), e.continuous(-5, 5, 3.5)]
        s = e.ordinal(0, 3, 1)
        v = e.continuous(-1, 5, 1.0)
        sc, ic = e.switch_condition(s, 3), e.interval_condition(v)
        parts = e.partition(3, 4, [1, 0, 1, 2])
        items = parts.get_variables()
        cases, lower, upper = [0, 1, 1, 2], [0, 1, -1, 2], [2, 3, 4, 1]
        forms = [
            ((parts, 1), lambda i: items[i].get_value() == 1),
            (([sc] * 4, cases), lambda i: s.get_value() == cases[i]),
            (([sc] * 4, 1), lambda i: s.get_value() == 1),
            (([ic] * 4, [float(b) for b in lower], [float(b) for b in upper]),
             lambda i: lower[i] <= v.get_value() <= upper[i]),
            (([ic] * 4, 0.5, 2.5), lambda i: 0.5 <= v.get_value() <= 2.5),
        ]
        built = {(name, f): getattr(e, name.rstrip("_") + "_if")(xs, *args)
                 for name in AGGREGATES for f, (args, _) in enumerate(forms)}
        for step in range(200):
            move = rng.randrange(4)
            if move == 0:
                xs[rng.randrange(2)].set_value(rng.randint(-5, 5))
                xs[2 + rng.randrange(2)].set_value(rng.randint(-20, 20) / 4)
            elif move == 1:
                s.set_value(rng.randrange(4))
            elif move == 2:
                v.set_value(rng.randint(-4, 20) / 4)
            else:
                items[rng.randrange(4)].set_value(rng.randrange(3))
            values = [x.get_value() for x in xs]
            for (name, f), term in built.items():
                counted = [i for i in range(4) if forms[f][1](i)]
                if not counted:
                    continue
                label = f"{name}_if form {f + 1} at step {step} over {[values[i] for i in counted]}"
                if name == "sample_variance" and len(counted) == 1:
                    self.assertEqual(term.get_value(), 0, label)
                elif AGGREGATES[name][2] is None:
                    extreme = (max if name == "argmax" else min)(values[i] for i in counted)
                    got = int(term.get_value())
                    self.assertIn(got, counted, label)
                    self.assertEqual(values[got], extreme, label)
                else:
                    self.assertAlmostEqual(term.get_value(), float(AGGREGATES[name][2]([values[i] for i in counted])),
                                           places=9, msg=label)

    def test_empty_lists_give_the_constant_silently(self):
        e = self.env
        for name, (_, constant, _) in AGGREGATES.items():
            lines = []
            with captured_fd1(lines):
                term = getattr(e, name.rstrip("_") + "_if")([], [], [])
            self.assertEqual(lines, [], name)
            if constant is not None:
                self.assertEqual(term.get_value(), constant, name)

    def test_refusals_and_overloads(self):
        e = self.env
        xs = [e.ordinal(0, 3, 1), e.ordinal(0, 3, 2)]
        sc = e.switch_condition(e.ordinal(0, 2, 1), 2)
        ic = e.interval_condition(e.continuous(0, 1, 0.5))
        cases = [
            (lambda: e.mean_if(xs, [sc], 1), "aggregate_if: Number of SwitchConditions must match number of Terms!\n"),
            (lambda: e.mean_if(xs, [sc, sc], [1, 1, 1]), "aggregate_if: Number of Cases must match number of Terms!\n"),
            (lambda: e.mean_if(xs, [ic, ic], [0.0], [1.0, 2.0, 3.0]),
             "aggregate_if: Number of Lower Bounds must match number of Terms!\n"),
            (lambda: e.mean_if(xs, [ic, ic], [0.0, 0.0], [1.0, 2.0, 3.0]),
             "aggregate_if: Number of Upper Bounds must match number of Terms!\n"),
            (lambda: e.mean_if(xs, [sc, sc], 7),
             "Conditional aggregator tied to a case of a switch condition that exceeds the number of cases for that "
             "condition!\n"),
        ]
        for call, message in cases:
            with self.assertRaises(PyExp) as caught:
                call()
            self.assertEqual(str(caught.exception), message)
        # Two ints as the one interval are bounds; a float case, a case beyond
        # 32 bits, None and keywords fit no overload.
        self.assertEqual(e.sum_if(xs, [ic, ic], 0, 1).get_value(), 3)
        for call in (lambda: e.mean_if(xs, [sc, sc], 1.0), lambda: e.mean_if(xs, [sc, sc], 2 ** 31),
                     lambda: e.sum_if(xs, None, 1), lambda: e.sum_if(terms=xs, partition=None, part=1)):
            with self.assertRaises(TypeError):
                call()

    def test_docstrings_name_the_condition_of_each_form(self):
        doc = Env.mean_if.__doc__
        wanted = ["partition", "switch conditions", "switch conditions", "interval conditions", "interval conditions"]
        found = [line.strip()[len("Compute the mean conditioned on "):] for line in doc.splitlines()
                 if line.strip().startswith("Compute the mean conditioned on ")]
        self.assertEqual(found, wanted)
        self.assertIn("Compute Boolean 'and' conditioned on partition", Env.and_if.__doc__)


if __name__ == "__main__":
    unittest.main()
