"""Env: terms and vectors computed by Python evaluators, and the subclassable interface classes."""
import gc
import itertools
import math
import random
import unittest

from uptarvik import (Env, PyExp, Term, UserDistribution, UserEvalTerm, UserEvalVector, UserStochTerm,
                      UserStochVector, UserTermFactory, UserVectorDistribution)
from support import quiet, values


class Sum(UserEvalTerm):
    """A sum that records how it was asked."""

    def __init__(self, incremental=True):
        super().__init__()
        self.can_increment = incremental
        self.calls = []
        self.total = 0.0

    def evaluate(self, values):
        self.calls.append(("full", list(values)))
        self.total = sum(values)
        return self.total

    def inc_evaluate(self, indices, old, new):
        self.calls.append(("inc", list(indices), list(old), list(new)))
        self.total += sum(new) - sum(old)
        return self.total

    def incremental(self):
        return self.can_increment


class SumAndMax(UserEvalVector):
    def __init__(self, outputs=2):
        super().__init__()
        self.outputs = outputs

    def recompute(self, values):
        return [sum(values), max(values)][:self.outputs] + [0.0] * (self.outputs - 2)

    def incremental(self):
        return 0


class EvaluatorTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.xs = [self.env.continuous(-100, 100, float(i)) for i in range(9)]

    def tearDown(self):
        self.env.end()

    def test_full_and_incremental_calls_follow_the_one_third_rule(self):
        s = Sum()
        t = self.env.user_defined_term(self.xs, s)
        self.assertEqual(t.get_value(), 36.0)
        self.assertEqual(s.calls, [("full", [float(i) for i in range(9)])])
        for i in range(3):
            self.xs[i].set_value(10.0 + i, False)
        self.env.evaluate()
        self.assertEqual(s.calls[-1], ("inc", [0, 1, 2], [0.0, 1.0, 2.0], [10.0, 11.0, 12.0]))
        self.assertEqual(t.get_value(), 66.0)
        for i in range(4):
            self.xs[i].set_value(1.0, False)
        self.env.evaluate()
        self.assertEqual(s.calls[-1][0], "full")
        self.assertEqual(len(s.calls[-1][1]), 9)
        self.assertEqual(t.get_value(), 4.0 + sum(range(4, 9)))

    def test_evaluator_made_inline_survives_collection(self):
        t = self.env.user_defined_term(self.xs[:2], Sum(incremental=False))
        factory_term = self.env.user_defined_term(self.xs[:2], SumFactory())
        vector = self.env.user_defined_vector(self.xs[:3], SumAndMax(), 2)
        gc.collect()
        self.xs[0].set_value(50.0)
        self.assertEqual(t.get_value(), 51.0)
        self.assertEqual(factory_term.get_value(), 51.0)
        self.assertEqual([v.get_value() for v in vector], [53.0, 50.0])

    def test_held_objects_go_with_the_environment(self):
        env = Env()
        x = env.continuous(0, 1, 0.5)
        released = []

        class Tracked(Sum):
            def __del__(self):
                released.append(True)

        env.user_defined_term([x], Tracked(incremental=False))
        gc.collect()
        self.assertEqual(released, [])
        env.end()
        gc.collect()
        self.assertEqual(released, [True])

    def test_python_exception_reaches_the_caller_and_the_environment_stays_usable(self):
        class Failing(Sum):
            fail = False

            def evaluate(self, values):
                if self.fail:
                    raise ValueError("no value here")
                return super().evaluate(values)

        s = Failing(incremental=False)
        t = self.env.user_defined_term(self.xs[:2], s)
        s.fail = True
        with self.assertRaises(ValueError) as caught:
            self.xs[0].set_value(5.0)
        self.assertEqual(str(caught.exception), "no value here")
        self.assertEqual(t.get_value(), 1.0)
        s.fail = False
        self.xs[1].set_value(2.0)
        self.assertEqual(t.get_value(), 7.0)
        s.fail = True
        with self.assertRaises(ValueError):
            self.env.user_defined_term(self.xs, s)
        s.fail = False
        self.xs[0].set_value(6.0)
        self.assertEqual(t.get_value(), 8.0)

    def test_environment_refuses_to_end_inside_a_callback(self):
        env = self.env
        ended = []

        class Ending(Sum):
            armed = False

            def evaluate(self, values):
                if self.armed:
                    try:
                        env.end()
                    except PyExp as e:
                        ended.append(str(e))
                return super().evaluate(values)

        s = Ending(incremental=False)
        t = env.user_defined_term(self.xs[:2], s)
        s.armed = True
        self.xs[0].set_value(4.0)
        self.assertEqual(ended, ["Env::end: the environment is busy (Term::set_value is running); a user callback "
                                 "or another thread cannot build, change, evaluate or optimize the model until it "
                                 "returns\n"])
        self.assertEqual(t.get_value(), 5.0)

    def test_wrong_results_raise_pyexp(self):
        class BadPosition(SumAndMax):
            def incremental(self):
                return True

            def inc_recompute(self, indices, old, new):
                return [5], [1.0]

        cases = [
            ("too few outputs", lambda: self.env.user_defined_vector(self.xs, SumAndMax(2), 3),
             "UserEvalVector.recompute returned 2 values; expected 3"),
            ("not a number", lambda: self.env.user_defined_term(self.xs, StrEvaluator()), "Unable to cast"),
        ]
        for label, call, message in cases:
            with self.subTest(label):
                with self.assertRaisesRegex(PyExp, message):
                    call()
        outputs = self.env.user_defined_vector(self.xs, BadPosition(), 2)
        with self.assertRaisesRegex(PyExp, r"returned output position 5; expected one in \[0, 2\)"):
            self.xs[0].set_value(3.0)
        self.assertEqual(outputs[0].get_value(), 36.0)

    def test_incremental_without_inc_evaluate_is_refused_at_the_update(self):
        class NoIncrement(UserEvalTerm):
            def evaluate(self, values):
                return sum(values)

            def incremental(self):
                return True

        t = self.env.user_defined_term(self.xs, NoIncrement())
        with self.assertRaisesRegex(PyExp, "defines no inc_evaluate"):
            self.xs[0].set_value(3.0)
        # The next update is a full one.
        self.xs[1].set_value(3.0)
        self.assertEqual(t.get_value(), 36.0 + 3 + 2)

    def _assert_updates_follow(self, t):
        """Updates touching one input (incremental) and four (full): t stays the sum of the inputs."""
        for step, count in enumerate([1, 4, 1, 1, 4, 2]):
            for i in range(count):
                self.xs[(step + i) % 9].set_value(float(step * 10 + i), False)
            self.env.evaluate()
            self.assertEqual(t.get_value(), sum(x.get_value() for x in self.xs))

    def test_argument_lists_kept_or_spoilt_by_the_evaluator(self):
        class Spoiling(Sum):
            def __init__(self, spoil):
                super().__init__(incremental=True)
                self.spoil = spoil

            def evaluate(self, values):
                total = super().evaluate(values)
                self.spoil(values)
                return total

            def inc_evaluate(self, indices, old, new):
                total = super().inc_evaluate(indices, old, new)
                for given in (indices, old, new):
                    self.spoil(given)
                return total

        spoilers = [
            ("cleared", lambda given: given.clear()),
            ("grown", lambda given: given.append(7.0)),
            ("item of another type", lambda given: given.__setitem__(0, "seven")),
            ("reversed", lambda given: given.reverse()),
            ("one object in two places", lambda given: given.__setitem__(0, given[-1])),
        ]
        for label, spoil in spoilers:
            with self.subTest(label):
                s = Spoiling(spoil)
                self._assert_updates_follow(self.env.user_defined_term(self.xs, s))
                self.assertEqual({call[0] for call in s.calls}, {"full", "inc"})

        class Keeping(Sum):
            """Keeps every other list it is given, with a copy of what it held."""

            def __init__(self):
                super().__init__(incremental=True)
                self.kept = []

            def _keep(self, *given):
                if len(self.calls) % 2:
                    self.kept += [(lst, list(lst), lst and lst[0]) for lst in given]

            def evaluate(self, values):
                self._keep(values)
                return super().evaluate(values)

            def inc_evaluate(self, indices, old, new):
                self._keep(indices, old, new)
                return super().inc_evaluate(indices, old, new)

        s = Keeping()
        self._assert_updates_follow(self.env.user_defined_term(self.xs, s))
        self.assertGreater(len(s.kept), 3)
        for lst, copy, first in s.kept:
            self.assertEqual(lst, copy)
            self.assertIs(lst and lst[0], first)

    def test_methods_replaced_after_registration_are_the_ones_called(self):
        class Local(Sum):
            pass

        s = Local(incremental=False)
        t = self.env.user_defined_term(self.xs, s)
        s.evaluate = lambda values: -1.0
        self.xs[0].set_value(5.0)
        self.assertEqual(t.get_value(), -1.0)
        del s.evaluate
        Local.evaluate = lambda self, values: 100.0 + sum(values)
        self.xs[0].set_value(6.0)
        self.assertEqual(t.get_value(), 142.0)
        del Local.evaluate
        s.incremental = lambda: True
        self.xs[0].set_value(7.0)
        self.assertEqual(s.calls[-1], ("inc", [0], [6.0], [7.0]))
        s.inc_evaluate = UserEvalTerm.inc_evaluate.__get__(s)
        with self.assertRaisesRegex(PyExp, "defines no inc_evaluate"):
            self.xs[0].set_value(8.0)
        s.incremental = UserEvalTerm.incremental.__get__(s)
        with self.assertRaisesRegex(PyExp, r'^Tried to call pure virtual function "UserEvalTerm::incremental": '
                                           r'the class \w+ must define incremental\(\)$'):
            self.xs[0].set_value(9.0)

    def test_vector_drops_empty_inputs_and_takes_truth_values(self):
        seen = []

        class Echo(SumAndMax):
            def recompute(self, values):
                seen.append(list(values))
                return super().recompute(values)

        outputs = self.env.user_defined_vector([self.xs[2], Term(), self.xs[3]], Echo(), 2)
        self.assertEqual(seen, [[2.0, 3.0]])
        self.assertEqual([o.get_value() for o in outputs], [5.0, 3.0])
        self.assertEqual(self.env.user_defined_vector(self.xs, SumAndMax(0), 0), [])
        with self.assertRaisesRegex(PyExp, "max_size"):
            self.env.user_defined_vector(self.xs, SumAndMax(), -1)

    def test_python_computed_objective_is_minimised(self):
        class Distance(UserEvalTerm):
            def evaluate(self, values):
                return (values[0] - 3.0) ** 2 + (values[1] + 2.0) ** 2

            def incremental(self):
                return False

        env = Env()
        x, y = env.continuous(-10, 10, 0.0), env.continuous(-10, 10, 0.0)
        objective = env.user_defined_term([x, y], Distance())
        import io
        import contextlib
        with contextlib.redirect_stdout(io.StringIO()):
            best = env.minimize_det(objective, 3000)
        self.assertLess(best, 1e-3)
        self.assertAlmostEqual(x.get_value(), 3.0, places=1)
        self.assertAlmostEqual(y.get_value(), -2.0, places=1)
        env.end()

    def test_keyboard_interrupt_in_a_callback_stops_the_optimisation(self):
        class Interrupting(UserEvalTerm):
            def __init__(self, errors):
                super().__init__()
                self.calls = 0
                self.errors = errors    # call number -> what it raises

            def evaluate(self, values):
                self.calls += 1
                if self.calls in self.errors:
                    raise self.errors[self.calls]
                return values[0] ** 2

            def incremental(self):
                return False

        import io
        import contextlib
        # A stop of the search, as Ctrl-C between evaluations: the failed
        # trial is dropped, the running move's points are offered as the best,
        # and the best point is evaluated once more. When one of those
        # evaluations fails too, the call ends as an error does, back at the
        # start point; the interrupt is still raised.
        for second, installed in ((None, "best"), (ValueError("again"), "start"),
                                  (KeyboardInterrupt(), "start")):
            with self.subTest(second=repr(second)):
                env = Env()
                x = env.continuous(-10, 10, 5.0)
                evaluator = Interrupting({50: KeyboardInterrupt(), **({51: second} if second else {})})
                objective = env.user_defined_term([x], evaluator)
                with contextlib.redirect_stdout(io.StringIO()):
                    with self.assertRaises(KeyboardInterrupt):
                        env.minimize_det(objective, 100000)
                if installed == "best":
                    self.assertEqual(evaluator.calls, 53)
                    self.assertEqual(env.get_status().name, "timeout")
                    self.assertLess(abs(x.get_value()), 5.0)
                else:
                    self.assertEqual(evaluator.calls, 52)
                    self.assertEqual(env.get_status().name, "unoptimized")
                    self.assertEqual(x.get_value(), 5.0)
                self.assertEqual(objective.get_value(), x.get_value() ** 2)
                x.set_value(1.0)
                self.assertEqual(objective.get_value(), 1.0)
                env.end()


class RecordingSums(UserEvalVector):
    """The sum and the sum of squares, kept as running totals; records every incremental call."""

    def __init__(self):
        super().__init__()
        self.calls = []

    def recompute(self, values):
        self.calls.append(("full", list(values)))
        self.sums = [sum(values), sum(v * v for v in values)]
        return self.sums

    def inc_recompute(self, indices, old, new):
        self.calls.append(("inc", list(indices), list(old), list(new)))
        self.sums[0] += sum(new) - sum(old)
        self.sums[1] += sum(b * b - a * a for a, b in zip(old, new))
        return [0, 1], self.sums

    def incremental(self):
        return True


def same_number(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


class UnmovedInputTest(unittest.TestCase):
    """An input reported again with the number it had is no change: the
    incremental calls name only inputs that moved, and none is made when
    nothing did."""

    def assert_only_moved_inputs(self, *evaluators):
        for evaluator in evaluators:
            for call in evaluator.calls:
                if call[0] == "inc":
                    self.assertTrue(call[1], call)
                    self.assertFalse(any(same_number(a, b) for a, b in zip(call[2], call[3])), call)

    def test_a_number_stored_again_in_another_form(self):
        for label, start, again in (("integer for a real", 3.0, 3), ("truth value for a real", 1.0, True)):
            with self.subTest(label):
                env = Env()
                xs = [env.continuous(-10, 10, v) for v in (start, 2.0, 4.0, 5.0, 6.0, 7.0)]
                s, v = Sum(), RecordingSums()
                t = env.user_defined_term(xs, s)
                outputs = env.user_defined_vector(xs, v, 2)
                xs[0].set_value(again)
                self.assertEqual((len(s.calls), len(v.calls)), (1, 1))
                xs[0].set_value(start, False)
                xs[1].set_value(-2.0, False)
                env.evaluate()
                self.assertEqual(s.calls[-1], ("inc", [1], [2.0], [-2.0]))
                self.assertEqual(v.calls[-1], ("inc", [1], [2.0], [-2.0]))
                expected = [start, -2.0, 4.0, 5.0, 6.0, 7.0]
                self.assertEqual(t.get_value(), sum(expected))
                self.assertEqual(values(outputs), [sum(expected), sum(e * e for e in expected)])
                env.end()

    def test_an_input_that_stays_nan(self):
        class NanAbove(UserEvalTerm):
            def evaluate(self, values):
                return math.nan if values[0] > 0 else values[0]

            def incremental(self):
                return False

        env = Env()
        xs = [env.continuous(-10, 10, v) for v in (1.0, 2.0, 3.0)]
        inner = env.user_defined_term([xs[0]], NanAbove())
        s = Sum()
        env.user_defined_term([inner, xs[1], xs[2]], s)
        xs[0].set_value(4.0)
        self.assertEqual(len(s.calls), 1)
        xs[0].set_value(-1.0)
        self.assertEqual(s.calls[-1][:2], ("inc", [0]))
        env.end()

    def test_a_failed_call_is_made_again_in_full_when_only_unmoved_inputs_come(self):
        gate = Gate()
        env = Env()
        xs = [env.continuous(-10, 10, v) for v in (1.0, 2.0, 3.0, 4.0)]
        squares = GatedSquares(gate, True)
        t = env.user_defined_term(xs, squares)
        gate.error = ValueError("boom")
        with self.assertRaises(ValueError):
            xs[0].set_value(3.0)
        gate.error = None
        xs[0].set_value(3)
        self.assertEqual(squares.calls[-1], ("full", [3.0, 2.0, 3.0, 4.0]))
        self.assertEqual(t.get_value(), 9 + 4 + 9 + 16)
        env.end()

    def test_the_exact_check_after_a_constrained_search(self):
        """The end of a constrained search passes every variable on again."""
        env = Env()
        xs = [env.continuous(-5, 5, float(i % 5)) for i in range(9)]
        sums = [Sum() for _ in range(3)]
        terms = [env.user_defined_term(xs[3 * k:3 * k + 3], s) for k, s in enumerate(sums)]
        vector = RecordingSums()
        outputs = env.user_defined_vector(xs[:3], vector, 2)
        env.enforce_leq(terms[0] + outputs[0], 1.0)
        env.enforce_leq(env.sum(xs), 4.0)
        with quiet():
            env.minimize_det(outputs[1] + terms[1] * terms[2], 2000)
        self.assertTrue(any(call[0] == "inc" for s in sums for call in s.calls))
        self.assert_only_moved_inputs(vector, *sums)
        point = [x.get_value() for x in xs]
        for k, t in enumerate(terms):
            self.assertAlmostEqual(t.get_value(), sum(point[3 * k:3 * k + 3]), places=9)
        self.assertAlmostEqual(outputs[1].get_value(), sum(p * p for p in point[:3]), places=9)
        env.end()


class RunningTotal(UserEvalTerm):
    """The total of g over the inputs, kept up from the changes as a running
    total; notes every incremental call that names an input twice or gives an
    old value other than the one the evaluator was last given."""

    def __init__(self, g):
        super().__init__()
        self.g, self.faults, self.incremental_calls = g, [], 0

    def evaluate(self, values):
        self.given = list(values)
        self.total = sum(map(self.g, values))
        return self.total

    def inc_evaluate(self, indices, old, new):
        self.incremental_calls += 1
        if len(set(indices)) != len(indices):
            self.faults.append(("named twice", list(indices)))
        for i, before, after in zip(indices, old, new):
            if before != self.given[i]:
                self.faults.append(("old value", i, before, self.given[i]))
            self.total += self.g(after) - self.g(before)
            self.given[i] = after
        return self.total

    def incremental(self):
        return True


class Interrupting(UserEvalTerm):
    """A small linear term whose `at`-th evaluation raises KeyboardInterrupt."""

    def __init__(self, at):
        super().__init__()
        self.at, self.calls = at, 0

    def evaluate(self, values):
        self.calls += 1
        if self.calls == self.at:
            raise KeyboardInterrupt
        return 0.01 * sum(values)

    def incremental(self):
        return False


class GivenValuesTest(unittest.TestCase):
    """An incremental call names each input that moved once, with the value
    the evaluator was last given for it as the old one."""

    def test_changes_before_an_update(self):
        # (label, changes made before the update, the incremental call or None)
        cases = [
            ("set twice", [(0, 5.0), (0, 6.0)], ([0], [0.0], [6.0])),
            ("set and back", [(0, 5.0), (1, 7.0), (0, 0.0)], ([1], [1.0], [7.0])),
            ("moved and back", [(2, 5.0), (2, 2.0)], None),
            # 6e-9 is stored without reaching the evaluator; 1.2e-8 reaches it.
            ("a drift below the threshold, then past it", [(0, 6e-9), (0, 1.2e-8)], ([0], [0.0], [1.2e-8])),
        ]
        for label, changes, expected in cases:
            with self.subTest(label):
                env = Env()
                xs = [env.continuous(-10, 10, float(i)) for i in range(9)]
                s, v = Sum(), RecordingSums()
                t = env.user_defined_term(xs, s)
                outputs = env.user_defined_vector(xs, v, 2)
                for i, value in changes:
                    xs[i].set_value(value, False)
                env.evaluate()
                incremental = [c[1:] for c in s.calls if c[0] == "inc"]
                self.assertEqual(incremental, [expected] if expected else [])
                self.assertEqual([c[1:] for c in v.calls if c[0] == "inc"], incremental)
                point = [x.get_value() for x in xs]
                self.assertEqual(t.get_value(), sum(point))
                self.assertEqual(values(outputs), [sum(point), sum(p * p for p in point)])
                env.end()

    def test_a_running_total_over_a_search(self):
        """Twenty inputs and a constraint, so that the call ends on exact
        values. Some searches are stopped by a KeyboardInterrupt out of a
        later term's callback, which leaves the total's term queued; the
        others make steps small enough to be stored unheard."""
        functions = [("sum", lambda v: v), ("squares", lambda v: (v - 0.3) ** 2)]
        # (seed, the other term's call that raises, or 0)
        runs = [(1, 20), (1, 50), (1, 200), (1, 1000), (1, 0), (2, 0), (3, 0)]
        for name, g in functions:
            for seed, at in runs:
                with self.subTest(name, seed=seed, interrupt=at):
                    env = Env()
                    env.seed(seed)
                    xs = [env.continuous(-1, 1, (i % 7) / 7.0 - 0.4) for i in range(20)]
                    evaluator = RunningTotal(g)
                    t = env.user_defined_term(xs, evaluator)
                    other = env.user_defined_term(xs, Interrupting(at))
                    env.enforce_leq(other, 1.0)
                    with quiet():
                        if at:
                            with self.assertRaises(KeyboardInterrupt):
                                env.minimize_det(t + other, 20000)
                        else:
                            env.minimize_det(t + other, 20000)
                    self.assertGreater(evaluator.incremental_calls, 10)
                    self.assertEqual(evaluator.faults[:3], [])
                    fresh = sum(g(x.get_value()) for x in xs)
                    self.assertAlmostEqual(t.get_value(), fresh, delta=1e-12 * abs(fresh))
                    env.end()

    def test_the_exact_check_reaches_a_drift_that_was_not_passed_on(self):
        """A drift below the threshold must reach the evaluator in the check
        at the end of a call: a point is kept only where fresh values pass."""
        scale = 1e4

        class Linear(UserEvalTerm):
            def evaluate(self, values):
                self.seen = list(values)
                return scale * sum(self.seen)

            def inc_evaluate(self, indices, old, new):
                for i, after in zip(indices, new):
                    self.seen[i] = after
                return scale * sum(self.seen)

            def incremental(self):
                return True

        class LinearVector(UserEvalVector):
            def __init__(self):
                super().__init__()
                self.term = Linear()

            def recompute(self, values):
                return [self.term.evaluate(values), 0.0]

            def inc_recompute(self, indices, old, new):
                return [0], [self.term.inc_evaluate(indices, old, new)]

            def incremental(self):
                return True

        forms = [("term", lambda env, xs: env.user_defined_term(xs, Linear())),
                 ("vector", lambda env, xs: env.user_defined_vector(xs, LinearVector(), 2)[0])]
        for form, build in forms:
            for budget in (0, 100, 1000):
                with self.subTest(form, budget=budget):
                    env = Env()
                    xs = [env.continuous(0.0, 2.0, 0.5) for _ in range(6)]
                    u = build(env, xs)
                    xs[0].set_value(0.5 + 9e-9)    # below 1e-8: not passed on
                    env.enforce_leq(u, scale * 3.0 + 1e-5)
                    with quiet():
                        env.minimize_det(env.sqr(xs[1] - env.convert(0.5)), budget)
                    fresh = scale * sum(x.get_value() for x in xs)
                    self.assertAlmostEqual(u.get_value(), fresh, delta=1e-12 * fresh)
                    if env.get_status().name in ("timeout", "bounded", "optimal"):
                        self.assertLessEqual(fresh, scale * 3.0 + 1e-5 + 1e-8)
                    else:
                        self.assertEqual(env.get_status().name, "infeasibleSolution")
                    env.end()


class StrEvaluator(UserEvalTerm):
    def evaluate(self, values):
        return "seven"

    def incremental(self):
        return False


class SumFactory(UserTermFactory):
    made = 0

    def create_user_evaluator(self):
        SumFactory.made += 1
        return Sum(incremental=False)


class StochasticEnvironmentTest(unittest.TestCase):
    def setUp(self):
        self.env = Env(stochastic=True)
        self.env.set_stochastic_parameters(20, 0.9)     # a window of 30 -> 20 scenarios, all active

    def tearDown(self):
        self.env.end()

    def test_shared_incremental_evaluator_is_refused_over_stochastic_inputs(self):
        x = self.env.continuous(0, 1, 0.5)
        u = self.env.continuous_uniform(0, 1)
        with self.assertRaisesRegex(PyExp, "Cannot create a user defined term based on stochastic inputs"):
            self.env.user_defined_term([x, u], Sum())
        t = self.env.user_defined_term([x], Sum())
        self.assertEqual(t.get_value(), 0.5)

    def test_factory_makes_one_evaluator_per_copy(self):
        x = self.env.continuous(0, 1, 0.5)
        u = self.env.continuous_uniform(0, 1)
        SumFactory.made = 0
        self.env.user_defined_term([x], SumFactory())
        self.assertEqual(SumFactory.made, 2)
        t = self.env.user_defined_term([x, u], SumFactory())
        self.assertEqual(SumFactory.made, 2 + 1 + 20)
        self.assertFalse(t.is_deterministic())

    def test_evaluator_shared_with_the_twin_copy_keeps_the_value_right(self):
        # A scenario mean is deterministic, so one evaluator serves the term and
        # its copy in the twin; the two see different means (all scenarios and
        # the window), and the model's mean is filled only on the first read.
        class RunningSums(UserEvalVector):
            def __init__(self):
                super().__init__()
                self.totals = [0.0, 0.0]

            def recompute(self, values):
                self.totals = [sum(values), sum(values[2:])]
                return list(self.totals)

            def inc_recompute(self, indices, old, new):
                for i, before, after in zip(indices, old, new):
                    self.totals[0] += after - before
                    if i >= 2:
                        self.totals[1] += after - before
                return [0, 1], list(self.totals)

            def incremental(self):
                return True

        def term(env, inputs):
            return [env.user_defined_term(inputs, Sum())]

        def vector(env, inputs):
            return env.user_defined_vector(inputs, RunningSums(), 2)

        for name, build in [("term", term), ("vector", vector)]:
            with self.subTest(name):
                env = Env(stochastic=True)
                env.seed(1)
                env.set_stochastic_parameters(20, 1.0)
                x = env.continuous(-3.0, 7.5, 5.0)
                m = env.aggregate_mean(env.normal(0.0, 0.5) * x)
                z = env.convert(0.0)
                outputs = build(env, [z, z, m, x])

                def check():
                    self.assertAlmostEqual(outputs[0].get_value(), m.get_value() + x.get_value())
                    if len(outputs) > 1:
                        self.assertAlmostEqual(outputs[1].get_value(), m.get_value() + x.get_value())

                check()
                for value in (2.0, -1.5):
                    x.set_value(value, False)
                    env.evaluate()
                    check()
                with quiet():
                    env.minimize_det(outputs[0], 200)
                env.evaluate()
                check()
                env.end()


class Mean(UserEvalTerm):
    def evaluate(self, values):
        return sum(values) / len(values)

    def incremental(self):
        return False


class Steps(UserDistribution):
    """0, 1, ..., n - 1, or a given number of them."""

    def __init__(self, count=None):
        super().__init__()
        self.count = count
        self.asked = []

    def sample_n(self, n):
        self.asked.append(n)
        return [float(i) for i in range(n if self.count is None else self.count)]


class UserStochasticDataTest(unittest.TestCase):
    def setUp(self):
        self.env = Env(stochastic=True)
        self.env.set_stochastic_parameters(50, 0.9)

    def tearDown(self):
        self.env.end()

    def test_user_distribution_lays_out_the_samples(self):
        steps = Steps()
        u = self.env.user_distribution(steps)
        self.assertEqual(steps.asked, [100])
        values = u.get_values()
        self.assertEqual(len(values), 50)
        self.assertEqual(len(set(values)), 50)
        self.assertTrue(all(v in range(100) for v in values))
        self.assertFalse(u.is_deterministic())

    def test_user_distribution_refusals(self):
        with self.assertRaisesRegex(PyExp, r"UserDistribution.sample_n returned 99 values; expected 100"):
            self.env.user_distribution(Steps(99))
        plain = Env()
        steps = Steps()
        with self.assertRaisesRegex(PyExp, "Creating random data for non-stochastic environment!"):
            plain.user_distribution(steps)
        self.assertEqual(steps.asked, [])
        plain.end()

    def test_user_vector_distribution_keeps_the_components_together(self):
        class Rows(UserVectorDistribution):
            def __init__(self, rows):
                super().__init__()
                self.rows = rows

            def sample_n(self, n):
                return self.rows(n)

        a, b = self.env.user_vector_distribution(Rows(lambda n: [[i, 2.0 * i + 1] for i in range(n)]))
        self.env.evaluate()
        first, second = a.get_values(), b.get_values()
        self.assertEqual(len(first), 50)
        self.assertEqual(second, [2.0 * v + 1 for v in first])
        self.assertEqual(len(set(first)), 50)

        flat = self.env.user_vector_distribution(Rows(lambda n: [[1.0, 2.0]] * n))    # warns: no variance
        self.env.evaluate()
        self.assertEqual([set(t.get_values()) for t in flat], [{1.0}, {2.0}])
        cases = [(lambda n: [[1.0, 2.0]] + [[1.0, 2.0, 3.0]] * (n - 1), "All vectors in data must have the same size."),
                 (lambda n: [[1.0, 2.0]] * (n - 1), "UserVectorDistribution.sample_n returned 99 values; expected 100")]
        for rows, message in cases:
            with self.subTest(message):
                with self.assertRaises(PyExp) as caught:
                    self.env.user_vector_distribution(Rows(rows))
                self.assertIn(message, str(caught.exception))

    def test_aggregate_user_defined(self):
        u = self.env.user_distribution(Steps())
        seen = []

        def mean(values):
            seen.append(values)
            return sum(values) / len(values)

        m = self.env.aggregate_user_defined(u, mean, Mean())
        self.assertEqual(len(seen), 1)    # called once while the method runs
        gc.collect()    # the function and the evaluator stay with the environment
        x = self.env.continuous(0, 1, 0.5)
        total = self.env.sum([m, x])
        self.env.evaluate()
        self.assertEqual(len(seen[-1]), 50)
        self.assertAlmostEqual(m.get_value(), sum(u.get_values()) / 50)
        self.assertAlmostEqual(total.get_value(), sum(u.get_values()) / 50 + 0.5)

        class Bad(Exception):
            pass

        def raises(values):
            raise Bad("bad function")

        cases = [(lambda v: "mean", PyExp, "Unable to cast"), (raises, Bad, "bad function"),
                 (None, PyExp, "the function must be callable")]
        for function, error, message in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(error, message):
                    self.env.aggregate_user_defined(u, function, Mean())
        with self.assertRaisesRegex(PyExp, "Creating a Scenario Aggregator for a deterministic term!"):
            self.env.aggregate_user_defined(x, mean, Mean())


class Shifted(UserStochTerm):
    """Scenario i of a draw: 100 x the first feature + i."""

    def __init__(self, count=None):
        super().__init__()
        self.asked = []
        self.count = count

    def sample_n(self, values, n):
        self.asked.append((list(values), n))
        return [values[0] * 100 + i for i in range(n if self.count is None else self.count)]


class NotFiniteAbove(UserStochTerm):
    """Draws like Shifted until the first feature passes the limit, then one value is `bad`."""

    def __init__(self, limit, bad=math.nan, width=None):
        super().__init__()
        self.limit, self.bad, self.width = limit, bad, width

    def sample_n(self, values, n):
        row = [values[0] * 100 + i for i in range(n)]
        if values[0] > self.limit:
            row[n // 2] = self.bad
        return row if self.width is None else [[v] * self.width for v in row]


class NotFiniteVector(UserStochVector):
    def __init__(self, limit, bad, width):
        super().__init__()
        self.term = NotFiniteAbove(limit, bad, width)

    def sample_n(self, values, n):
        return self.term.sample_n(values, n)


class Pairs(UserStochVector):
    def __init__(self, width=2):
        super().__init__()
        self.width = width

    def sample_n(self, values, n):
        return [[i, -i, 0][:self.width] for i in range(n)]


class UserStochasticTermTest(unittest.TestCase):
    def setUp(self):
        self.env = Env(stochastic=True)
        self.env.set_stochastic_parameters(50, 0.9)     # 50 scenarios, a window of 30
        self.x = self.env.continuous(0, 10, 1.0)

    def tearDown(self):
        self.env.end()

    def test_draws_for_the_stores_and_the_window_and_again_after_a_change(self):
        sampler = Shifted()
        t = self.env.user_defined_stochastic_term([self.x], sampler)
        self.assertEqual(sampler.asked, [([1.0], 50), ([1.0], 30)])
        self.assertFalse(t.is_deterministic())
        gc.collect()
        self.env.evaluate()
        self.assertEqual(sorted(t.get_values()), [100.0 + i for i in range(50)])
        self.x.set_value(2.0)
        self.env.evaluate()
        self.assertEqual(sorted(t.get_values()), [200.0 + i for i in range(50)])
        self.assertEqual(sorted(n for _, n in sampler.asked[2:]), [30, 50])

    def test_vector_components(self):
        vs = self.env.user_defined_stochastic_vector([self.x, Term()], Pairs(), 2)
        self.env.evaluate()
        self.assertEqual([sorted(v.get_values()) for v in vs],
                         [[float(i) for i in range(50)], [float(-i) for i in range(49, -1, -1)]])
        self.assertEqual(self.env.user_defined_stochastic_vector([self.x], Pairs(0), 0), [])

    def test_refusals_build_nothing(self):
        u = self.env.continuous_uniform(0, 1)
        cases = [
            (lambda: self.env.user_defined_stochastic_term([u], Shifted()),
             "Error when creating user defined stochastic term!\nInput term is not unique for all futures"),
            (lambda: self.env.user_defined_stochastic_vector([u], Pairs(), 2),
             "Error when creating user defined stochastic vector!\nInput term is not unique for all futures"),
            (lambda: self.env.user_defined_stochastic_term([self.x], Shifted(49)),
             "UserStochTerm.sample_n returned 49 values; expected 50"),
            (lambda: self.env.user_defined_stochastic_vector([self.x], Pairs(3), 2),
             "UserStochVector.sample_n returned 3 values; expected 2"),
            (lambda: self.env.user_defined_stochastic_vector([self.x], Pairs(), -1), "max_size"),
            (lambda: self.env.user_defined_stochastic_term([self.x], NotFiniteAbove(-1)),
             "UserStochTerm.sample_n returned nan in sample 25; every value must be a finite number"),
            (lambda: self.env.user_defined_stochastic_term([self.x], NotFiniteAbove(-1, math.inf)),
             "UserStochTerm.sample_n returned inf in sample 25"),
            (lambda: self.env.user_defined_stochastic_vector([self.x], NotFiniteVector(-1, math.nan, 2), 2),
             "UserStochVector.sample_n returned nan in sample 50"),
        ]
        for call, message in cases:
            with self.subTest(message):
                with self.assertRaises(PyExp) as caught:
                    call()
                self.assertIn(message, str(caught.exception))
        t = self.env.user_defined_stochastic_term([self.x], Shifted())
        self.env.evaluate()
        self.assertEqual(len(t.get_values()), 50)

    def test_a_sampler_that_turns_not_finite_during_a_search_ends_it_with_its_error(self):
        # Drawn again whenever x moves: above 5 the sampler gives NaN.
        t = self.env.user_defined_stochastic_term([self.x], NotFiniteAbove(5.0))
        goal = self.env.aggregate_mean(t)
        with self.assertRaisesRegex(PyExp, "UserStochTerm.sample_n returned nan"):
            self.env.maximize_det(goal, 2000)
        # The model stays usable: below the limit every draw is finite again.
        self.x.set_value(2.0)
        self.env.evaluate()
        self.assertEqual(sorted(t.get_values()), [200.0 + i for i in range(50)])
        self.env.freeze_term(self.x)
        y = self.env.continuous(0, 3)
        self.assertAlmostEqual(self.env.maximize_det(goal + y, 300), 200 + 24.5 + 3, delta=1e-6)
        self.assertEqual(sorted(t.get_values()), [200.0 + i for i in range(50)])

    def test_the_end_of_a_search_keeps_the_draws_it_checked(self):
        """A sampler that draws afresh at every call, in constraints: the end
        of a search passes every value on again, which must not draw again, or
        the point it installs is not the one it checked."""
        class Noisy(UserStochTerm):
            def __init__(self, seed):
                super().__init__()
                self.random = random.Random(seed)

            def sample_n(self, values, n):
                return [self.random.gauss(values[0] + values[1], 0.5) for _ in range(n)]

        # 200 scenarios: a window of 30, resampled; 50: the window holds a
        # third or more, and each complete evaluation starts with a full pass.
        kept = 0
        for seed, scenarios in itertools.product(range(1, 7), (200, 50)):
            with self.subTest(seed=seed, scenarios=scenarios):
                env = Env(stochastic=True)
                env.seed(seed)
                env.set_stochastic_parameters(scenarios, 0.9)
                x1, x2 = env.continuous(0, 3, 1.0), env.continuous(0, 3, 1.0)
                s = env.user_defined_stochastic_term([x1 * 2.0, x2 + x1], Noisy(seed))
                env.enforce_leq(env.aggregate_mean(s) + x1 * x2, 6.0)
                env.enforce_leq(env.aggregate_quantile(s, 0.9, False), 6.5)
                fulfilled = env.fulfills_all_constraints_posted_so_far()
                with quiet():
                    env.minimize_det(env.sqr(x1 - env.convert(2.5)) - x2, 5000)
                if env.get_status().name in ("timeout", "bounded", "optimal"):
                    kept += 1
                    self.assertEqual(fulfilled.get_value(), 1.0)
                env.end()
        self.assertGreater(kept, 5)


class InterfaceClassTest(unittest.TestCase):
    def test_base_methods(self):
        pure = [
            (lambda: UserEvalTerm().evaluate([1.0]), "UserEvalTerm::evaluate"),
            (lambda: UserEvalTerm().incremental(), "UserEvalTerm::incremental"),
            (lambda: UserEvalVector().recompute([1.0]), "UserEvalVector::recompute"),
            (lambda: UserEvalVector().incremental(), "UserEvalVector::incremental"),
            (lambda: UserTermFactory().create_user_evaluator(), "UserTermFactory::create_user_evaluator"),
            (lambda: UserDistribution().sample_n(3), "UserDistribution::sample_n"),
            (lambda: UserVectorDistribution().sample_n(3), "UserVectorDistribution::sample_n"),
            (lambda: UserStochTerm().sample_n([1.0], 3), "UserStochTerm::sample_n"),
            (lambda: UserStochVector().sample_n([1.0], 3), "UserStochVector::sample_n"),
        ]
        for call, name in pure:
            with self.subTest(name):
                with self.assertRaises(PyExp) as caught:
                    call()
                self.assertEqual(str(caught.exception), 'Tried to call pure virtual function "%s"' % name)
        self.assertEqual(UserEvalTerm().inc_evaluate([1], [2.0], [3.0]), 0.0)
        self.assertEqual(UserEvalVector().inc_recompute([1], [2.0], [3.0]), ([], []))

    def test_an_evaluator_without_incremental_is_told_what_it_lacks(self):
        class Total(UserEvalTerm):
            def evaluate(self, values):
                return sum(values)

        class Pair(UserEvalVector):
            def recompute(self, values):
                return [sum(values), 0.0]

        builds = [("Total", "UserEvalTerm", lambda env, xs: env.user_defined_term(xs, Total())),
                  ("Pair", "UserEvalVector", lambda env, xs: env.user_defined_vector(xs, Pair(), 2))]
        for name, base, build in builds:
            with self.subTest(name):
                env = Env()
                xs = [env.continuous(0, 1, 0.5)]
                with self.assertRaises(PyExp) as caught:
                    build(env, xs)
                    env.minimize_det(xs[0], 10)
                self.assertEqual(str(caught.exception), 'Tried to call pure virtual function "%s::incremental": '
                                 'the class %s must define incremental()' % (base, name))
                env.end()

    def test_super_evaluate_gives_the_pure_virtual_message(self):
        class CallsBase(UserEvalTerm):
            def evaluate(self, values):
                return super().evaluate(values)

            def incremental(self):
                return False

        with self.assertRaisesRegex(PyExp, r'^Tried to call pure virtual function "UserEvalTerm::evaluate"$'):
            CallsBase().evaluate([1.0])
        env = Env()
        with self.assertRaisesRegex(PyExp, "UserEvalTerm::evaluate"):
            env.user_defined_term([env.continuous(0, 1)], CallsBase())
        env.end()

    def test_results_convert_as_truth_values_and_pairs(self):
        class Odd(UserEvalVector):
            def recompute(self, values):
                return [int(sum(values))]    # an int converts to a float

            def inc_recompute(self, indices, old, new):
                return [[indices[0]], [new[0] + 100]]

            def incremental(self):
                return 1

        env = Env()
        x = env.continuous(0, 10, 1.0)
        out = env.user_defined_vector([x, x, x], Odd(), 1)
        self.assertEqual(out[0].get_value(), 3.0)
        x.set_value(2.0)    # a term given three times changes three positions: a full recompute
        self.assertEqual(out[0].get_value(), 6.0)
        y = env.continuous(0, 10, 1.0)
        out = env.user_defined_vector([y, x, x], Odd(), 1)
        y.set_value(5.0)
        self.assertEqual(out[0].get_value(), 105.0)

        class ListIncremental(Odd):
            def incremental(self):
                return [1]

        with self.assertRaisesRegex(PyExp, "Unable to cast"):
            env.user_defined_vector([x], ListIncremental(), 1)
        self.assertIn("Tarvik::UserEvalTerm", Env.user_defined_term.__doc__)
        self.assertIn("Tarvik::UserVectorFactory", Env.user_defined_vector.__doc__)
        env.end()



class Gate:
    """Raises `error` from every callback that passes through it while it is set."""
    error = None

    def check(self):
        if self.error is not None:
            raise self.error


class GatedSquares(UserEvalTerm):
    """The sum of squares, kept as a running total by the incremental path."""

    def __init__(self, gate, incremental):
        super().__init__()
        self.gate, self.can_increment, self.total, self.calls = gate, incremental, 0.0, []

    def evaluate(self, values):
        self.calls.append(("full", list(values)))
        self.gate.check()
        self.total = sum(v * v for v in values)
        return self.total

    def inc_evaluate(self, indices, old, new):
        self.calls.append(("inc", list(indices), list(old), list(new)))
        self.gate.check()
        self.total += sum(b * b - a * a for a, b in zip(old, new))
        return self.total

    def incremental(self):
        return self.can_increment


class GatedSumAndMax(UserEvalVector):
    def __init__(self, gate, incremental):
        super().__init__()
        self.gate, self.can_increment, self.seen = gate, incremental, []

    def recompute(self, values):
        self.gate.check()
        self.seen = list(values)
        return [sum(values), max(values)]

    def inc_recompute(self, indices, old, new):
        self.gate.check()
        for i, v in zip(indices, new):
            self.seen[i] = v
        return [0, 1], [sum(self.seen), max(self.seen)]

    def incremental(self):
        return self.can_increment


class GatedDraws(UserStochTerm):
    def __init__(self, gate):
        super().__init__()
        self.gate = gate

    def sample_n(self, values, n):
        self.gate.check()
        return [values[0] * 10 + i for i in range(n)]


class GatedPairs(UserStochVector):
    def __init__(self, gate):
        super().__init__()
        self.gate = gate

    def sample_n(self, values, n):
        self.gate.check()
        return [[values[0] + i, -values[0] * i] for i in range(n)]


class InterruptAt(Gate):
    """Raises KeyboardInterrupt from the callback that passes through it the `at`-th time."""

    def __init__(self, at):
        self.at, self.checks = at, 0

    def check(self):
        self.checks += 1
        if self.checks == self.at:
            raise KeyboardInterrupt


def gated_model(kind, gate, start):
    """An environment with variables at `start` and the terms of `kind` over
    them, with a parent over each; the terms to compare."""
    stochastic = kind.startswith("stochastic")
    env = Env(stochastic)
    if stochastic:
        env.set_stochastic_parameters(20, 0.9)    # the window covers every scenario
    xs = [env.continuous(-10, 10, v) for v in start]
    if kind in ("term", "incremental term"):
        t = env.user_defined_term(xs, GatedSquares(gate, kind == "incremental term"))
        terms = [t, t - xs[1]]
    elif kind == "incremental vector":
        terms = env.user_defined_vector(xs, GatedSumAndMax(gate, True), 2)
        terms.append(terms[0] * 2)
    elif kind == "stochastic term":
        t = env.user_defined_stochastic_term([xs[0]], GatedDraws(gate))
        terms = [env.aggregate_mean(t), env.aggregate_max(t + xs[1])]
    else:
        a, b = env.user_defined_stochastic_vector([xs[0]], GatedPairs(gate), 2)
        terms = [env.aggregate_mean(a), env.aggregate_min(b - xs[1])]
    return env, xs, terms


class FailedCallbackTest(unittest.TestCase):
    """A callback that raised leaves its term pending: the next evaluation
    computes it, and every value then equals a fresh build's."""

    KINDS = ["term", "incremental term", "incremental vector", "stochastic term", "stochastic vector"]
    START = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]

    def assert_as_built_afresh(self, xs, terms, kind):
        env, _, fresh = gated_model(kind, Gate(), [x.get_value() for x in xs])
        self.assertEqual(values(terms), values(fresh))
        env.end()

    def test_the_next_evaluation_recomputes_what_the_failed_call_left(self):
        for kind in self.KINDS:
            for error in (ValueError("boom"), KeyboardInterrupt()):
                with self.subTest(kind=kind, error=type(error).__name__):
                    gate = Gate()
                    env, xs, terms = gated_model(kind, gate, self.START)
                    gate.error = error
                    with self.assertRaises(type(error)):
                        xs[0].set_value(3.0)
                    gate.error = None
                    env.evaluate()
                    self.assert_as_built_afresh(xs, terms, kind)
                    xs[1].set_value(-1.0)
                    self.assert_as_built_afresh(xs, terms, kind)
                    env.end()

    def test_an_interrupt_out_of_a_callback_stops_a_search_at_its_best_point(self):
        for kind in self.KINDS:
            with self.subTest(kind=kind):
                gate = InterruptAt(300)
                env, xs, terms = gated_model(kind, gate, self.START)
                start = terms[0].get_value()
                with quiet(), self.assertRaises(KeyboardInterrupt):
                    env.minimize_det(terms[0], 3000)
                # The stop evaluates the move's points (C and K) and installs the best.
                self.assertEqual(gate.checks, 300 + (1 if kind.startswith("stochastic") else 3))
                self.assertEqual(env.get_status().name, "timeout")
                self.assertLess(terms[0].get_value(), start)
                self.assert_as_built_afresh(xs, terms, kind)
                env.end()

    def test_an_incremental_evaluator_gets_all_values_then_the_changes_since(self):
        gate = Gate()
        env = Env()
        xs = [env.continuous(-10, 10, v) for v in self.START]
        evaluator = GatedSquares(gate, True)
        t = env.user_defined_term(xs, evaluator)
        gate.error = ValueError("boom")
        with self.assertRaises(ValueError):
            xs[0].set_value(3.0)    # one input of six: the incremental call fails
        self.assertEqual(evaluator.calls[-1], ("inc", [0], [1.0], [3.0]))
        gate.error = None
        env.evaluate()
        self.assertEqual(evaluator.calls[-1], ("full", [3.0, 2.0, 3.0, 4.0, 5.0, 6.0]))
        xs[2].set_value(-2.0)
        self.assertEqual(evaluator.calls[-1], ("inc", [2], [3.0], [-2.0]))
        self.assertEqual(t.get_value(), 9 + 4 + 4 + 16 + 25 + 36)
        env.end()

    def test_a_search_after_the_failure_starts_from_the_model_value(self):
        gate = Gate()
        env = Env()
        x, y = env.continuous(-5, 5, 1.0), env.continuous(0, 1, 0.5)
        squares = env.user_defined_term([x], GatedSquares(gate, False))
        gate.error = KeyboardInterrupt()
        with self.assertRaises(KeyboardInterrupt):
            x.set_value(3.0)
        gate.error = None
        env.freeze_term(x)    # only y moves: the search cannot improve on x = 3
        with quiet():
            best = env.minimize_det(squares + y, 30)
        self.assertEqual(squares.get_value(), 9.0)
        self.assertAlmostEqual(best, 9.0 + y.get_value(), places=12)
        env.end()


if __name__ == "__main__":
    unittest.main()
