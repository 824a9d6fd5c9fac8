"""Env: the one- and two-operand mathematical functions and if_."""
import math
import re
import unittest

from uptarvik import Env, PyExp, Term
from support import EnvTestCase

UNDEFINED = None


def forms(function):
    """The parameter types of each overload, in the order the overloads are tried."""
    return [tuple(re.findall(r"\w+: ([\w.]+)", line))
            for line in re.findall(r"\d+\. \w+\(self: uptarvik\.Env, ([^)]*)\)", function.__doc__)]


class FunctionTest(EnvTestCase):
    def value(self, term):
        return term.get_value() if term.status_ok() else UNDEFINED

    def check(self, got, expected, label):
        if expected is UNDEFINED:
            self.assertIs(got, UNDEFINED, label)
        else:
            self.assertIsNotNone(got, label)
            self.assertAlmostEqual(got, expected, places=9, msg=label)

    def test_unary_table(self):
        e = self.env
        x = e.continuous(-1e6, 1e6, 0.0)
        cases = {
            "abs": [(-2.5, 2.5), (3.0, 3.0)],
            "sqr": [(-3.0, 9.0)],
            "sqrt": [(9.0, 3.0), (0.0, 0.0), (-1.0, UNDEFINED)],
            "norm_cdf": [(0.0, 0.5), (1.959963984540054, 0.975)],
            "probit": [(0.975, 1.959963984540054), (0.5, 0.0), (0.0, UNDEFINED), (1.0, UNDEFINED),
                       (2.0, UNDEFINED)],
            "exp": [(1.0, math.e), (1000.0, UNDEFINED)],
            "log": [(math.e, 1.0), (0.0, UNDEFINED), (-1.0, UNDEFINED)],
            "min_0": [(-2.0, -2.0), (2.0, 0.0)],
            "max_0": [(-2.0, 0.0), (2.0, 2.0)],
            "sin": [(math.pi / 2, 1.0)],
            "cos": [(0.0, 1.0), (math.pi, -1.0)],
            "ceil": [(2.1, 3.0), (-2.1, -2.0)],
            "floor": [(2.9, 2.0), (-2.1, -3.0)],
            "round": [(2.5, 3.0), (-2.5, -3.0), (2.4, 2.0)],
            "trunc": [(2.9, 2.0), (-2.9, -2.0)],
        }
        terms = {name: getattr(e, name)(x) for name in cases}
        for name, rows in cases.items():
            for argument, expected in rows:
                x.set_value(argument)
                self.check(self.value(terms[name]), expected, f"{name}({argument})")

    def test_binary_table(self):
        e = self.env
        a = e.continuous(-1e6, 1e6, 0.0)
        b = e.continuous(-1e6, 1e6, 0.0)
        cases = {
            "div": [(7, 2, 3), (-7, 2, -3), (7, 0, UNDEFINED)],
            "round_div": [(7.4, 2.6, 2), (7, 0.2, UNDEFINED)],
            "round_mod": [(7.4, 2.6, 1), (7, 0.2, UNDEFINED)],
            "power": [(2, 10, 1024), (2, 0.5, math.sqrt(2)), (-8, 1 / 3, UNDEFINED),
                      (10, 1000, UNDEFINED)],
            "power_round_exp": [(2, 2.6, 8), (-2, 3.2, -8)],
            "abs": [(3, 5, 2), (5, 3, 2)],
            "eucl": [(3, 5, 4), (-1, 2, 9)],
        }
        terms = {name: getattr(e, name)(a, b) for name in cases}
        for name, rows in cases.items():
            for left, right, expected in rows:
                a.set_value(float(left))
                b.set_value(float(right))
                self.check(self.value(terms[name]), expected, f"{name}({left}, {right})")

    def test_constant_operands_and_keywords(self):
        e = self.env
        t = e.ordinal(-10, 10, 7)
        cases = [
            (e.abs(t, 10), 3), (e.abs(10, t), 3), (e.abs(t, 2.5), 4.5), (e.eucl(t, 2), 25), (e.eucl(2.0, t), 25),
            (e.power(t, 2), 49), (e.power(2, t), 128), (e.power(base=t, exponent=0.5), math.sqrt(7)),
            (e.power_round_exp(base=2.0, exponent=t), 128), (e.div(target=t, divisor=2), 3), (e.div(15, t), 2),
            (e.round_mod(target=t, modulus=4), 3), (e.round_div(t, divisor=2.0), 3), (e.round_mod(20, t), 6),
            # An int beyond 32 bits on the right falls to the double form.
            (e.div(t, 2 ** 40), 0), (e.abs(t, 2 ** 40), 2 ** 40 - 7),
            # Zero to a negative integer power.
            (e.power(e.continuous(-1, 1, 0.0), -1), UNDEFINED),
        ]
        for i, (term, expected) in enumerate(cases):
            self.check(self.value(term), expected, f"case {i}")
        refused = [
            lambda: e.power_round_exp(t, 2),   # no constant exponent
            lambda: e.div(1, 2),               # two constants
            lambda: e.abs(a=t),                # positional only
            lambda: e.log(term=t),
            lambda: e.sqrt("x"),
            lambda: e.power(t, None),
        ]
        for call in refused:
            with self.assertRaises(TypeError):
                call()

    def test_registration_order(self):
        self.assertEqual(forms(Env.abs)[:3], [("uptarvik.Term",), ("uptarvik.Term", "uptarvik.Term"),
                                               ("uptarvik.Term", "int")])
        self.assertEqual(len(forms(Env.abs)), 10)
        self.assertEqual([len(forms(getattr(Env, n))) for n in ("eucl", "power_round_exp", "power", "div")],
                         [8, 5, 8, 8])
        self.assertEqual(forms(Env.power_round_exp)[-1], ("uptarvik.Term", "uptarvik.Term"))
        self.assertEqual(len(forms(Env.if_)), 36)

    def test_refused_operands(self):
        e = self.env
        other = Env()
        try:
            foreign = other.continuous(0, 1)
            t = e.continuous(0, 1)
            messages = [
                (lambda: e.log(foreign), "Unary operator on term that does not belong to the invoking environment!\n"),
                (lambda: e.power(t, foreign), "Binary operator on terms that do not share the same environment!\n"),
                (lambda: e.abs(3, foreign), "Binary operator on terms that do not share the same environment!\n"),
                (lambda: e.if_(t, foreign, 1), "if_ operator on terms that do not share the same environment!\n"),
            ]
            for call, text in messages:
                with self.assertRaises(PyExp) as caught:
                    call()
                self.assertEqual(str(caught.exception), text)
            for call in (lambda: e.sqrt(Term()), lambda: e.div(Term(), 2), lambda: e.if_(Term(), 1, 2),
                         lambda: e.if_(t, t, Term())):
                with self.assertRaises(PyExp):
                    call()
            with self.assertRaises(TypeError):
                Env.log(None, t)
            e.end()
            with self.assertRaises(PyExp):
                e.exp(t)
        finally:
            other.end()


class IfThenElseTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.c = self.env.ordinal(0, 1, 1)

    def tearDown(self):
        self.env.end()

    def test_follows_the_condition(self):
        e, c = self.env, self.c
        x = e.continuous(-10, 10, 4.0)
        cases = [
            (e.if_(c, 1, 2.5), 1, 2.5),
            (e.if_(condition=c, then=x, otherwise=-1), 4.0, -1),
            (e.if_(c, True, False), 1, 0),
            (e.if_(c, x, x), 4.0, 4.0),
            (e.if_(c > 0, 2 ** 40, x), 2 ** 40, 4.0),
        ]
        for selected in (1, 0, 1):
            c.set_value(selected)
            for i, (term, then, otherwise) in enumerate(cases):
                self.assertEqual(term.get_value(), then if selected else otherwise, f"case {i}")
        # A change of the followed branch shows; the other's does not matter.
        t = cases[1][0]
        x.set_value(-3.0)
        self.assertEqual(t.get_value(), -3.0)
        c.set_value(0)
        self.assertEqual(t.get_value(), -1)

    def test_undefined_branch_only_when_selected(self):
        e, c = self.env, self.c
        x = e.continuous(-10, 10, -1.0)
        t = e.if_(c, 5, e.log(x))
        self.assertEqual(t.get_value(), 5)
        c.set_value(0)
        self.assertFalse(t.status_ok())

    def test_frozen_keeps_its_value_and_follows_after_unfreezing(self):
        e, c = self.env, self.c
        x = e.continuous(-10, 10, 4.0)
        t = e.if_(c, x, -1)
        user = t + 0
        e.freeze_term(t)
        c.set_value(0)
        self.assertEqual((t.get_value(), user.get_value()), (4.0, 4.0))
        e.unfreeze_term(t)
        e.evaluate()
        self.assertEqual((t.get_value(), user.get_value()), (-1, -1))
        x.set_value(3.0)
        self.assertEqual(t.get_value(), -1)
        c.set_value(1)
        x.set_value(2.0)
        self.assertEqual((t.get_value(), user.get_value()), (2.0, 2.0))

    def test_in_a_stochastic_environment(self):
        e = Env(True)
        try:
            c = e.ordinal(0, 1, 0)
            t = e.if_(c, 1, 2.5)
            self.assertTrue(t.is_deterministic())
            self.assertEqual(t.get_value(), 2.5)
        finally:
            e.end()


if __name__ == "__main__":
    unittest.main()
