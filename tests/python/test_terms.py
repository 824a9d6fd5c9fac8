"""Term: operators, truth test, hashing, queries and value assignment."""
import re
import unittest
from decimal import Decimal

import uptarvik
from uptarvik import Env, PyExp, Term, UserEvalVector

TRUTH_TEXT = ("You cannot use Tarvik::Term in combination with 'and', 'or', and 'not'\n"
              "\t Please use the corresponding environment functions\n"
              "NOTE: This message may be the result of Python trying to convert a Term into a Boolean value "
              "implicitly, for example when using Env::convert on a list that contains Terms.\n")


def chain(function):
    """The parameter types of each overload, in the order the overloads are tried."""
    return re.findall(r"\d+\. \w+\(self: uptarvik\.Term, arg0: ([\w.]+)\)", function.__doc__)


class OperatorTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.t = self.env.ordinal(0, 10, 3)     # integer 3
        self.u = self.env.continuous(0, 10, 2.5)

    def tearDown(self):
        self.env.end()

    def test_values_and_constant_side(self):
        t, u = self.t, self.u
        cases = [
            (lambda: t + u, 5.5), (lambda: t * u, 7.5), (lambda: t - u, 0.5), (lambda: u - t, -0.5),
            (lambda: t / 2, 1.5), (lambda: 6 / t, 2.0), (lambda: t % 2, 1.0), (lambda: 7 % t, 1.0),
            (lambda: t ^ 2, 9.0), (lambda: 2 ^ t, 8.0), (lambda: t ^ u, 3.0 ** 2.5),
            (lambda: t + 2, 5.0), (lambda: 2 + t, 5.0), (lambda: t * 2.5, 7.5), (lambda: 2.5 * t, 7.5),
            (lambda: t - 5, -2.0), (lambda: 5 - t, 2.0), (lambda: t - 0.5, 2.5), (lambda: 0.5 - t, -2.5),
            (lambda: t % 2.5, 0.5), (lambda: 7.5 % t, 1.5),
            (lambda: t <= u, 0.0), (lambda: t < u, 0.0), (lambda: t >= u, 1.0), (lambda: t > u, 1.0),
            (lambda: t == u, 0.0), (lambda: t != u, 1.0),
            (lambda: t <= 3, 1.0), (lambda: t < 3, 0.0), (lambda: t >= 3, 1.0), (lambda: t > 3, 0.0),
            (lambda: 3 <= t, 1.0), (lambda: 3 < t, 0.0), (lambda: 4 >= t, 1.0), (lambda: 2.5 > t, 0.0),
            (lambda: t == 3, 1.0), (lambda: 3 == t, 1.0), (lambda: t != 3.0, 0.0), (lambda: t == 2.5, 0.0),
            (lambda: -t, -3.0), (lambda: t.not_(), 0.0), (lambda: (t - 3).not_(), 1.0),
            (lambda: t + True, 4.0),
            # Not an integer: the converting pass gives it to the float form, never truncated.
            (lambda: t + Decimal("2.5"), 5.5), (lambda: Decimal("2.5") - t, -0.5),
        ]
        for i, (build, expected) in enumerate(cases):
            with self.subTest(case=i):
                result = build()
                self.assertIsInstance(result, Term)
                self.assertAlmostEqual(result.get_value(), expected, places=12)

    def test_results_follow_their_operands(self):
        t = self.t
        expressions = [5 - t, t - 5, t >= 4, 4 <= t, 10 / t]
        t.set_value(5)
        self.assertEqual([e.get_value() for e in expressions], [0.0, 0.0, 1.0, 1.0, 2.0])

    def test_overload_chains(self):
        T, I, F = "uptarvik.Term", "int", "float"
        forward = [T, I, I, F, F]
        for name in ["__add__", "__sub__", "__mul__", "__truediv__", "__mod__", "__xor__"]:
            with self.subTest(name=name):
                self.assertEqual(chain(getattr(Term, name)), forward)
                self.assertEqual(chain(getattr(Term, name.replace("__", "__r", 1))), [I, I, F, F])
        # <= and < first their own forms, then the reflected forms of >= and >;
        # >= and > first the reflected forms of <= and <.
        self.assertEqual(chain(Term.__le__), forward + [I, I, F, F])
        self.assertEqual(chain(Term.__lt__), forward + [I, I, F, F])
        self.assertEqual(chain(Term.__ge__), [I, I, F, F] + forward)
        self.assertEqual(chain(Term.__gt__), [I, I, F, F] + forward)
        self.assertEqual(chain(Term.__eq__), [T, I, I, I, I, F, F, F, F])
        self.assertEqual(chain(Term.__ne__), [T, I, I, I, I, F, F, F, F])

    def test_unsupported_operands(self):
        t = self.t
        self.assertIs(t == None, False)  # noqa: E711 -- no term is built
        self.assertIs(t != None, True)  # noqa: E711
        for build in [lambda: t + None, lambda: t - "1", lambda: t * [1], lambda: t ** 2, lambda: t // 2,
                      lambda: t & t, lambda: abs(t), lambda: ~t]:
            with self.subTest(build=build):
                with self.assertRaises(TypeError):
                    build()

    def test_truth_test_raises(self):
        t = self.t
        for test in [lambda: bool(t), lambda: not t, lambda: t and t, lambda: t or t,
                     lambda: 1 < t < 5, lambda: [1 if t else 0], lambda: t in [self.u]]:
            with self.subTest(test=test):
                with self.assertRaises(PyExp) as caught:
                    test()
                self.assertEqual(str(caught.exception), TRUTH_TEXT)

    def test_unhashable(self):
        self.assertIsNone(Term.__hash__)
        with self.assertRaises(TypeError):
            hash(self.t)
        with self.assertRaises(TypeError):
            {self.t}
        with self.assertRaises(TypeError):
            {self.t: 1}

    def test_no_new_attributes(self):
        with self.assertRaises(AttributeError):
            self.t.label = "x"


class EmptyTermTest(unittest.TestCase):
    """Term() designates nothing: every use of it raises instead of reading null memory."""

    def test_empty_operands_and_targets(self):
        env = Env()
        t = env.continuous(0, 1)
        empty = Term()
        cases = [
            (lambda: empty + t, "Error in Term::operator+: Term is empty!\n"),
            (lambda: t - empty, "Error in Term::operator-: Term is empty!\n"),
            (lambda: 2 * empty, "Error in Term::operator*: Term is empty!\n"),
            (lambda: empty <= 1, "Error in Term::operator<=: Term is empty!\n"),
            (lambda: -empty, "Error in Term::operator-: Term is empty!\n"),
            (lambda: empty.not_(), "Error in Term::not_: Term is empty!\n"),
            (lambda: empty.get_value(), "Error in Term::get_value: Term is empty!\n"),
            (lambda: empty.set_value(1.0), "Error in Term::set_value: Term is empty!\n"),
            (lambda: env.enforce_leq(empty, 1), "Error in Env::enforce_leq: Term is empty!\n"),
            (lambda: env.leq(t, empty), "Error in Env::leq: Term is empty!\n"),
            (lambda: env.minimize(empty, 1.0), "Error in Env::minimize: Term is empty!\n"),
            (lambda: env.maximize_det(empty, 10), "Error in Env::maximize_det: Term is empty!\n"),
            (lambda: env.set_report(1.0, [empty], ["e"]), "Error in Env::set_report: Term is empty!\n"),
            (lambda: env.freeze_term(empty), "Error in Env::freeze_term: Term is empty!\n"),
        ]
        for build, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(PyExp) as caught:
                    build()
                self.assertEqual(str(caught.exception), text)
        self.assertEqual(env.get_number_constraints(), 0)
        env.end()

    def test_none_is_not_a_term(self):
        env = Env()
        with self.assertRaises(TypeError):
            env.enforce_leq(None, 1)
        with self.assertRaises(TypeError):
            env.minimize(None, 1.0)
        with self.assertRaises(TypeError):
            env.freeze_terms([env.continuous(0, 1), None])
        env.end()


class ValueAssignmentTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.x = self.env.continuous(0, 10, 1.0)
        self.y = self.x * 2

    def tearDown(self):
        self.env.end()

    def test_forms(self):
        x = self.x
        x.set_value(3)              # long form: the integer 3
        self.assertEqual(x.get_value(), 3.0)
        self.assertEqual((x / 2).get_value(), 1.5)
        x.set_value(2.5)
        self.assertEqual(x.get_value(), 2.5)
        x.set_value(True)           # long form as well: 1
        self.assertEqual(x.get_value(), 1.0)
        x.set_value(None)           # only the bool form takes None, as false
        self.assertEqual(x.get_value(), 0.0)
        x.set_value(Decimal("2.75"))  # never truncated by the integer form
        self.assertEqual(x.get_value(), 2.75)
        with self.assertRaises(TypeError):
            x.set_value("3")

    def test_evaluate_flag(self):
        self.x.set_value(4.0, evaluate=False)
        self.assertEqual(self.x.get_value(), 4.0)
        self.assertEqual(self.y.get_value(), 2.0)   # not recomputed yet
        self.env.evaluate()
        self.assertEqual(self.y.get_value(), 8.0)
        self.x.set_value(value=5.0)
        self.assertEqual(self.y.get_value(), 10.0)

    def test_queries(self):
        x, y = self.x, self.y
        self.assertTrue(x.is_deterministic())
        self.assertTrue(y.status_ok())
        with self.assertRaises(PyExp) as caught:
            y.get_values()
        self.assertEqual(str(caught.exception), "Cannot return distribution for a deterministic term!\n")
        zero = self.env.continuous(0, 1, 0.0)
        quotient = 1 / zero
        self.assertFalse(quotient.status_ok())
        with self.assertRaises(PyExp) as caught:
            quotient.get_value()
        self.assertEqual(str(caught.exception),
                         "Cannot return the value of this term at the current setting of decision variables!\n"
                         "Term value is undefined\n")


class ConstructorTest(unittest.TestCase):
    def test_term_constructors(self):
        self.assertIsInstance(Term(), Term)
        with self.assertRaises(TypeError):
            Term(Env(), 1.0)    # no Python value converts to the engine's value type

    def test_constraint_has_no_constructor(self):
        with self.assertRaises(TypeError):
            uptarvik.Constraint()


class SumAndLargest(UserEvalVector):
    def recompute(self, values):
        return [sum(values), max(values)]

    def incremental(self):
        return 0


def sorted_outputs(sorting):
    return sorting.get() + sorting.get_permutation() + sorting.get_permutation_inverse()


# Terms with several outputs, each built over x and y (and constants).
MULTI_OUTPUT_KINDS = {
    "float_sorting": lambda e, x, y: sorted_outputs(e.float_sorting([x, y, e.convert(3.0)])),
    "int_sorting": lambda e, x, y: sorted_outputs(e.int_sorting([x, y, e.convert(3.0)])),
    # Past the top rank the order is not promised.
    "partial_sorting": lambda e, x, y: (lambda s: s.get()[:1] + s.get_permutation()[:1])(
        e.partial_sorting([x, y, e.convert(3.0)], 1, True)),
    "ith_largest_value": lambda e, x, y: list(e.ith_largest_value(0, [x, y, e.convert(3.0)])),
    "cvar": lambda e, x, y: list(e.cvar([x, y, e.convert(0.0)], e.convert(1.0), True)),
    # max x a + y b, a + b <= 4, a, b in [0, 3]
    "lp": lambda e, x, y: (lambda lp: [lp.get_objective()] + lp.get_solution())(
        e.lp([x, y], e.convert([0.0, 3.0, 0.0, 3.0]), e.convert([-1e30, 4.0]), [e.convert([1.0, 1.0])], True)),
    # x a = 2, b = y
    "equation_system": lambda e, x, y: e.equation_system([[x, e.convert(0.0)], e.convert([0.0, 1.0])],
                                                         [[e.convert(2.0), y]]).get_solution(0),
    "user_defined_vector": lambda e, x, y: e.user_defined_vector([x, y], SumAndLargest(), 2),
}


class UnfreezeOutputTest(unittest.TestCase):
    """A frozen output keeps its value while its operands move; unfreezing it
    re-evaluates the function object that owns it, so that it then equals a
    fresh build at the operands' values."""

    @staticmethod
    def build(kind, x_value, y_value):
        e = Env()
        x, y = e.continuous(-10, 10, x_value), e.continuous(-10, 10, y_value)
        return e, x, y, MULTI_OUTPUT_KINDS[kind](e, x, y)

    def fresh(self, kind, x_value, y_value):
        e, _, _, outputs = self.build(kind, x_value, y_value)
        try:
            return [t.get_value() for t in outputs]
        finally:
            e.end()

    def test_unfreezing_re_evaluates_the_owner(self):
        for kind in MULTI_OUTPUT_KINDS:
            with self.subTest(kind):
                e, x, y, outputs = self.build(kind, 1.0, 2.0)
                try:
                    frozen = [t.get_value() for t in outputs]
                    e.freeze_terms(outputs)
                    x.set_value(5.0)
                    y.set_value(-1.0)
                    self.assertEqual([t.get_value() for t in outputs], frozen)
                    expected = self.fresh(kind, 5.0, -1.0)
                    self.assertNotEqual(frozen, expected)
                    # One output alone, then the rest together.
                    e.unfreeze_term(outputs[0])
                    self.assertAlmostEqual(outputs[0].get_value(), expected[0], places=9)
                    e.unfreeze_terms(outputs[1:])
                    for i, (got, want) in enumerate(zip([t.get_value() for t in outputs], expected)):
                        self.assertAlmostEqual(got, want, places=9, msg=f"output {i}")
                    # Thawed, they follow their operands again.
                    x.set_value(1.0)
                    y.set_value(2.0)
                    for got, want in zip([t.get_value() for t in outputs], frozen):
                        self.assertAlmostEqual(got, want, places=9)
                finally:
                    e.end()

    def test_scenario_copies_thaw_too(self):
        def build(x_value):
            e = Env(True)
            e.set_stochastic_parameters(50, 0.5)
            x = e.continuous(0, 4, x_value)
            profit = x * e.normal(10.0, 2.0)
            s = e.float_sorting([profit, e.convert(12.0) - x])
            return e, x, [s.get(0), s.get_permutation()[0], e.ith_largest_value(0, [profit, e.convert(12.0)])[1]]

        e, x, outputs = build(1.0)
        f, _, expected = build(1.3)
        try:
            frozen = [t.get_values() for t in outputs]
            e.freeze_terms(outputs)
            x.set_value(1.3)
            self.assertEqual([t.get_values() for t in outputs], frozen)
            self.assertNotEqual(frozen, [t.get_values() for t in expected])
            e.unfreeze_terms(outputs)
            for i, (got, want) in enumerate(zip(outputs, expected)):
                self.assertEqual(got.get_values(), want.get_values(), f"output {i}")
        finally:
            e.end()
            f.end()

    def test_a_failed_re_evaluation_leaves_the_outputs_frozen(self):
        class Failing(SumAndLargest):
            fail = False

            def recompute(self, values):
                if self.fail:
                    raise ValueError("boom")
                return super().recompute(values)

        e = Env()
        try:
            x, y = e.continuous(-10, 10, 1.0), e.continuous(-10, 10, 2.0)
            evaluator = Failing()
            outputs = e.user_defined_vector([x, y], evaluator, 2)
            e.freeze_terms(outputs)
            x.set_value(5.0)
            evaluator.fail = True
            with self.assertRaises(ValueError):
                e.unfreeze_terms(outputs)
            evaluator.fail = False
            x.set_value(6.0)
            self.assertEqual([t.get_value() for t in outputs], [3.0, 2.0])
            e.unfreeze_terms(outputs)
            self.assertEqual([t.get_value() for t in outputs], [8.0, 6.0])
        finally:
            e.end()

    def test_an_output_of_a_frozen_term_waits_for_it(self):
        e, x, y, (value, position) = self.build("ith_largest_value", 1.0, 2.0)
        try:
            e.freeze_terms([value, position])
            y.set_value(8.0)
            e.unfreeze_term(position)   # the term itself stays frozen, and so does what it selected
            self.assertEqual((value.get_value(), position.get_value()), (3.0, 2))
            e.unfreeze_term(value)
            self.assertEqual((value.get_value(), position.get_value()), (8.0, 1))
        finally:
            e.end()


if __name__ == "__main__":
    unittest.main()
