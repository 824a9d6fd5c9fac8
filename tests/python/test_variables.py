"""Env: continuous, ordinal and categorical decision variables."""
import unittest
from decimal import Decimal

from uptarvik import Env, PyExp, Term


class VariableFormTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.end()

    def test_forms(self):
        env = self.env
        # (build, start value, counts as a decision variable)
        cases = [
            (lambda: env.continuous(0, 1), 0.0, True),
            (lambda: env.continuous(low=0.0, high=1.0), 0.0, True),
            (lambda: env.continuous(0, 1, 0.5), 0.5, True),
            (lambda: env.continuous(0, 1, init=0.25), 0.25, True),
            (lambda: env.continuous(1, 1), 1.0, False),                 # a constant
            (lambda: env.ordinal(0.5, 3.5), 1.0, True),                 # 1, 2, 3
            (lambda: env.ordinal(0, 3, 7), 3.0, True),                  # start clamped into the range
            (lambda: env.ordinal(0, 9, init=4.5), 5.0, True),           # rounded half away from zero
            (lambda: env.ordinal(2, 2), 2.0, False),
            (lambda: env.categorical(0, 5), 0.0, True),
            (lambda: env.categorical(0, 5, 2), 2.0, True),
            (lambda: env.categorical(0, 5, [1, 3]), 1.0, True),
            (lambda: env.categorical(0, 5, (3, 1, 9)), 1.0, True),      # 9 is out of range
            (lambda: env.categorical(0, 5, [1, 3], 2.6), 3.0, True),
            (lambda: env.categorical(low=0, high=5, allowed=[1, 3], init=3), 3.0, True),
            (lambda: env.categorical(0, 5, [4]), 4.0, False),
        ]
        count = 0
        for i, (build, start, is_variable) in enumerate(cases):
            with self.subTest(case=i):
                term = build()
                self.assertIsInstance(term, Term)
                self.assertEqual(term.get_value(), start)
                count += is_variable
                self.assertEqual(env.get_number_variables(), count)

    def test_forms_that_do_not_match(self):
        env = self.env
        for build in [lambda: env.categorical(0, 5, [1.5]),                 # a float in a List[int]
                      lambda: env.categorical(0, 5, [Decimal("2.7")]),      # never truncated
                      lambda: env.categorical(0, 5, "13"),
                      lambda: env.continuous(0),
                      lambda: env.continuous(0, 1, 0.5, 0.5),
                      lambda: env.ordinal(low=0, top=1),
                      lambda: env.continuous("0", 1)]:
            with self.subTest(build=build):
                with self.assertRaises(TypeError):
                    build()
        self.assertEqual(env.get_number_variables(), 0)

    def test_help_text_lists_every_categorical_form(self):
        self.assertEqual(Env.categorical.__doc__.count("categorical(self"), 5)
        self.assertIn("arg2: List[int], arg3: float", Env.categorical.__doc__)

    def test_argument_errors(self):
        env = self.env
        cases = [
            (lambda: env.continuous(2, 1), "Error creating continuous variable: Specified interval is empty!\n"),
            (lambda: env.continuous(0, 1, 2),
             "Error creating continuous variable: Intialization value is not in the given interval!\n"),
            (lambda: env.continuous(float("nan"), 1),
             "Error creating continuous variable: Bounds and initialization value must be numbers!\n"),
            (lambda: env.ordinal(0.2, 0.8), "Error creating ordinal variable: No integer values in interval!\n"),
            (lambda: env.categorical(0.2, 0.8), "Error creating categorical variable: No integer values in interval!\n"),
            (lambda: env.categorical(0, 5, 7),
             "Error creating categorical variable: Intialization value is not feasible!\n"),
            (lambda: env.categorical(0, 5, [7]),
             "Error creating categorical variable: Each decision variable must have at least one allowed value!\n"),
            (lambda: env.categorical(0, 5, [1, 3], 2),
             "Error creating categorical variable: Initialization value is not integer feasible in the allowed vector!\n"),
            (lambda: env.categorical(0, float("inf")), "Error creating categorical variable: Interval must be finite!\n"),
        ]
        for build, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(PyExp) as caught:
                    build()
                self.assertEqual(str(caught.exception), text)
        self.assertEqual(env.get_number_variables(), 0)     # nothing half-built


if __name__ == "__main__":
    unittest.main()
