"""A constant operand keeps its kind: Python ints become 64-bit integer
constants, floats double constants, in if-then-else and in the mathematical
operators and functions. Integer arithmetic is exact beyond 2**53 and an
integer exponent multiplies, which tells the kinds apart."""
import unittest

from support import EnvTestCase

B = 2**53    # B + 1 is an integer no double holds


class ConstantKindsTest(EnvTestCase):
    def test_int_constants_are_integers(self):
        e = self.env
        x = e.ordinal(0, 5, 0)    # 0, an integer
        yes, no = x == 0, x != 0
        cases = [
            ("if_ then", lambda: e.if_(yes, B + 1, x) - B, 1),
            ("if_ otherwise", lambda: e.if_(no, x, B + 1) - B, 1),
            ("if_ both, then", lambda: e.if_(yes, B + 1, 2) - B, 1),
            ("if_ both, otherwise", lambda: e.if_(no, 2, B + 1) - B, 1),
            ("+ right", lambda: (x + (B + 1)) - B, 1),
            ("+ left", lambda: ((B + 1) + x) - B, 1),
            ("- right", lambda: (x - (B + 1)) + B, -1),
            ("- left", lambda: ((B + 1) - x) - B, 1),
            ("* right", lambda: (x + 1) * (B + 1) - B, 1),
            ("* left", lambda: (B + 1) * (x + 1) - B, 1),
            ("% right", lambda: (x + 2 * B + 1) % B, 1),
            ("% left", lambda: (B + 1) % (x + B), 1),
            ("^ exponent", lambda: (x + 7) ^ 2, 49),
            ("power exponent", lambda: e.power(x + 7, 2), 49),
            ("abs right", lambda: e.abs(x, B + 1) - B, 1),
            ("abs left", lambda: e.abs(B + 1, x) - B, 1),
        ]
        for name, build, exact in cases:
            with self.subTest(name):
                self.assertEqual(build().get_value(), float(exact))

    def test_float_constants_are_doubles(self):
        e = self.env
        x = e.ordinal(0, 5, 0)
        yes, no = x == 0, x != 0
        cases = [
            ("if_ then", lambda: e.if_(yes, 2.5, x), 2.5),
            ("if_ both, otherwise", lambda: e.if_(no, 1, 2.5), 2.5),
            ("+", lambda: x + 0.5, 0.5),
            ("- left", lambda: 0.5 - x, 0.5),
            ("*", lambda: (x + 1) * 0.5, 0.5),
            ("abs", lambda: e.abs(x, 0.25), 0.25),
        ]
        for name, build, value in cases:
            with self.subTest(name):
                self.assertEqual(build().get_value(), float(value))


if __name__ == "__main__":
    unittest.main()
