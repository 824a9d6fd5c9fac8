"""Env: construction, parameters, solution files, reports, counters and the end of an environment."""
import os
import struct
import tempfile
import unittest
from decimal import Decimal

import uptarvik
from uptarvik import Env, PyExp, Term

FRESH_BIASES = [206, 0, 0, 250, 250, 1000, 206, 75, 206, 151, 0, 250, 750, 500, 175]
BIAS_POSITIONS = list(range(11, 180, 12))


def biases(env):
    values = env.get_parameters()
    return [values[i] for i in BIAS_POSITIONS]


class Index:
    """An integer-like object: it has __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IntOnly:
    """A number that converts with int() but is not an integer."""

    def __int__(self):
        return 7

    def __float__(self):
        return 7.5


class ConstructionTest(unittest.TestCase):
    def test_forms(self):
        for args, kwargs in [((), {}), ((True,), {}), ((), {"stochastic": True}), ((0, 1), {}),
                             ((0, 1, True), {}), ((), {"processID": 2, "runID": 3}), ((1,), {})]:
            with self.subTest(args=args, kwargs=kwargs):
                env = Env(*args, **kwargs)
                self.assertEqual(env.get_status(), uptarvik.unoptimized)
                self.assertEqual(env.get_status(), 0)
                self.assertEqual(env.get_number_variables(), 0)
                self.assertEqual(env.get_number_constraints(), 0)
                env.end()
        for args in [("a",), (2 ** 40, 0), (1.5, 0)]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    Env(*args)

    def test_version(self):
        env = Env()
        self.assertEqual(env.version(), "Quindarel Tarvik Version 2.2.0")
        env.end()

    def test_counts(self):
        env = Env()
        x = env.continuous(0, 1)
        env.ordinal(0, 5)
        env.continuous(1, 1)        # a constant, not a variable
        env.enforce_leq(x, 1)
        env.enforce_leq(x, 1, "same again")
        self.assertEqual(env.get_number_variables(), 2)
        self.assertEqual(env.get_number_constraints(), 2)
        env.freeze_term(x)
        self.assertEqual(env.get_number_variables(), 1)
        with self.assertRaises(PyExp) as caught:
            env.freeze_terms([x])
        self.assertEqual(str(caught.exception), "You cannot freeze the same variable multiple times!")
        env.unfreeze_term(x)
        self.assertEqual(env.get_number_variables(), 2)
        self.assertIsInstance(env.get_number_evaluations(), int)
        env.end()


class ParameterTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.end()

    def test_fresh_table(self):
        values = self.env.get_parameters()
        self.assertEqual(len(values), 180)
        self.assertEqual(biases(self.env), FRESH_BIASES)
        self.assertTrue(all(v == 0 for i, v in enumerate(values) if i not in BIAS_POSITIONS))

    def test_list_lengths(self):
        env = self.env
        env.set_parameters([0.0] * 180)                   # biases 0: probability 0.5
        self.assertEqual(biases(env), [75] * 15)
        env.set_parameters([])                            # back to the defaults
        self.assertEqual(biases(env), FRESH_BIASES)
        table = [250.0 if i in BIAS_POSITIONS else 0.0 for i in range(180)]
        env.set_parameters(tuple(table + [1000.0] * 11))  # a bias value of 250 becomes ln 9
        self.assertEqual(biases(env), [250] * 15)
        for length in [1, 15, 179, 181, 190, 192]:
            with self.subTest(length=length):
                with self.assertRaises(PyExp) as caught:
                    env.set_parameters([0.0] * length)
                self.assertEqual(str(caught.exception), "Error in Parameter Structure!\n")
                self.assertEqual(biases(env), [250] * 15)  # unchanged

    def test_parameter_file(self):
        env = self.env
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "params.txt")
            # Weights 0, every probability 500 thousandths, feature scales 10 tenths.
            values = [500 if i in BIAS_POSITIONS else 0 for i in range(180)] + [10] * 11
            with open(path, "w") as f:
                for start in range(0, 191, 12):
                    f.write(",".join(str(v) for v in values[start:start + 12]) + "\n")
            env.set_parameters(path)
            self.assertEqual(biases(env), [75] * 15)

            short = os.path.join(tmp, "short.txt")
            with open(short, "w") as f:
                f.write(",".join(["1"] * 190) + "\n")
            with self.assertRaises(PyExp) as caught:
                env.set_parameters(short)
            self.assertEqual(str(caught.exception), f"Parameter file {short} holds 190 values; exactly 191 are needed.\n")
            missing = os.path.join(tmp, "missing.txt")
            with self.assertRaises(PyExp) as caught:
                env.set_parameters(missing)
            self.assertEqual(str(caught.exception), f"Cannot open parameter file {missing}\n")
            self.assertEqual(biases(env), [75] * 15)     # both refusals kept the table

    def test_single_block_setters(self):
        env = self.env
        env.set_default_parameters([0.5] * 15 + [0.9])   # extras are ignored
        self.assertEqual(biases(env), [75] * 15)
        env.set_local_improvement_size(0.15)
        env.set_global_improvement_size(1.0)
        env.set_restart_likelihood(0.0)
        env.set_exploration_size(0.5, 0.25)
        expected = [75] * 15
        expected[0] = expected[6] = 206
        expected[4] = 0
        expected[12] = 1000
        expected[9] = 151
        self.assertEqual(biases(env), expected)
        other = Env()
        other.set_default_parameters([0.5] * 15)
        mirror = Env()
        mirror.set_default_parameters([0.5] * 15)
        mirror.set_restart_size(0.2, 0.3)
        other.set_exploration_size(0.2, 0.3)
        self.assertEqual(mirror.get_parameters(), other.get_parameters())
        other.end()
        mirror.end()

    def test_refusals(self):
        env = self.env
        cases = [
            (lambda: env.set_default_parameters([0.5] * 14), "set_default_parameters needs 15 probabilities, got 14.\n"),
            (lambda: env.set_default_parameters([]), "set_default_parameters needs 15 probabilities, got 0.\n"),
            (lambda: env.set_parameters(None), "Error in Env::set_parameters: No path given!\n"),
        ]
        for build, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(PyExp) as caught:
                    build()
                self.assertEqual(str(caught.exception), text)
        self.assertEqual(biases(env), FRESH_BIASES)


class IntegerArgumentTest(unittest.TestCase):
    """Integer parameters take integers only, on every resolution pass."""

    def test_integer_parameters(self):
        env = Env()
        env.seed(Index(5))
        env.seed(True)
        env.clean_solution(Index(3))
        for bad in [2.0, Decimal("3"), IntOnly(), "3", 2 ** 31]:
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    env.seed(bad)
                with self.assertRaises(TypeError):
                    env.clean_solution(bad)
        with self.assertRaises(TypeError):
            env.seed(seed=3)        # positional only
        env.clean_solution()
        env.clean_solution(maxIter=4)
        env.end()

    def test_float_parameters_take_numbers(self):
        env = Env()
        x = env.continuous(0, 10)           # ints for floats: converting pass
        y = env.continuous(Decimal("0.5"), IntOnly())
        env.set_report(1)
        env.set_parallel_coordination_parameters(coordinationInterval=2, initialCoordinationAfter=1.5)
        self.assertEqual(env.get_number_variables(), 2)
        del x, y
        env.end()


class SolutionFileTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.env = Env()
        self.k = self.env.ordinal(0, 10, 4)
        self.x = self.env.continuous(0, 10, 2.5)

    def tearDown(self):
        self.env.end()
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_write(self):
        path = self.path("point.bin")
        self.env.write_solution(path)
        with open(path, "rb") as f:
            self.assertEqual(struct.unpack("=dd", f.read()), (4.0, 2.5))
        self.assertEqual(os.listdir(self.dir), ["point.bin"])      # no temporary left
        self.x.set_value(7.25)
        self.env.write_solution(path)                               # replaces the file
        with open(path, "rb") as f:
            self.assertEqual(struct.unpack("=dd", f.read()), (4.0, 7.25))

    def test_write_without_variables_creates_nothing(self):
        env = Env()
        env.write_solution(self.path("none.bin"))
        self.assertFalse(os.path.exists(self.path("none.bin")))
        env.end()

    def test_failed_writes_raise_and_leave_nothing(self):
        target = self.path("occupied")
        os.mkdir(target)                      # a directory cannot be replaced by the file
        with self.assertRaises(PyExp) as caught:
            self.env.write_solution(target)
        self.assertTrue(str(caught.exception).startswith(f"Cannot write the solution file {target}: "))
        self.assertTrue(os.path.isdir(target))
        self.assertEqual(os.listdir(self.dir), ["occupied"])
        missing = self.path("no/such/dir/point.bin")
        with self.assertRaises(PyExp) as caught:
            self.env.write_solution(missing)
        self.assertTrue(str(caught.exception).startswith(f"Cannot write the solution file {missing}: "))
        with self.assertRaises(PyExp) as caught:
            self.env.write_solution(None)
        self.assertEqual(str(caught.exception), "Error in Env::write_solution: No path given!\n")

    def test_failed_reads_raise(self):
        wrong = self.path("wrong.bin")
        with open(wrong, "wb") as f:
            f.write(struct.pack("=d", 1.0))   # one double for two variables
        for path in [wrong, self.path("missing.bin")]:
            with self.subTest(path=path):
                with self.assertRaises(PyExp) as caught:
                    self.env.initialize_solution(path)
                self.assertTrue(str(caught.exception).startswith(f"Cannot read the solution file {path}: "))
        with self.assertRaises(PyExp) as caught:
            self.env.initialize_solution(None)
        self.assertEqual(str(caught.exception), "Error in Env::initialize_solution: No path given!\n")


class ReportTest(unittest.TestCase):
    def test_arguments(self):
        env = Env()
        x = env.continuous(0, 1)
        env.set_report(2.0)
        env.set_report(1.0, [x, x * 2], ["x", "twice"])
        env.set_report(interval=1.0, terms=(x,), names=("x",))
        cases = [
            (lambda: env.set_report(1.0, [x], []),
             "Error in set_report! The vectors of terms and their associated IDs must have the same length!\n"),
            (lambda: env.set_report(1.0, [Term()], ["empty"]), "Error in Env::set_report: Term is empty!\n"),
        ]
        for build, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(PyExp) as caught:
                    build()
                self.assertEqual(str(caught.exception), text)
        with self.assertRaises(TypeError):
            env.set_report(1.0, [x], [None])
        env.end()


class EndTest(unittest.TestCase):
    """After end every handle of the environment raises; other environments carry on."""

    def test_every_handle_raises(self):
        env = Env()
        x = env.continuous(0, 10, 1.0)
        c = env.leq(x, 5)
        keep = Env()
        y = keep.continuous(0, 1, 0.5)
        env.end()
        ended = "Error in Env::{}: the environment has ended!\n"
        term_ended = "Error in {}: the Term's environment has ended!\n"
        cases = [
            (lambda: env.version(), ended.format("version")),
            (lambda: env.get_status(), ended.format("get_status")),
            (lambda: env.get_number_variables(), ended.format("get_number_variables")),
            (lambda: env.continuous(0, 1), ended.format("continuous")),
            (lambda: env.enforce_leq(x, 1), ended.format("enforce_leq")),
            (lambda: env.enforce(c), ended.format("enforce")),
            (lambda: env.seed(3), ended.format("seed")),
            (lambda: env.get_parameters(), ended.format("get_parameters")),
            (lambda: env.set_parameters([]), ended.format("set_parameters")),
            (lambda: env.write_solution("x.bin"), ended.format("write_solution")),
            (lambda: env.evaluate(), ended.format("evaluate")),
            (lambda: env.minimize(x, 1.0), ended.format("minimize")),
            (lambda: env.maximize_det(x, 10), ended.format("maximize_det")),
            (lambda: env.infeasbility(), ended.format("infeasbility")),
            (lambda: x.get_value(), term_ended.format("Term::get_value")),
            (lambda: x.set_value(2.0), term_ended.format("Term::set_value")),
            (lambda: x + 1, term_ended.format("Term::operator+")),
            (lambda: 1 - x, term_ended.format("Term::operator-")),
            (lambda: x.not_(), term_ended.format("Term::not_")),
            (lambda: keep.enforce_leq(y, x), term_ended.format("Env::enforce_leq")),
            (lambda: keep.minimize(x, 1.0), term_ended.format("Env::minimize")),
        ]
        for build, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(PyExp) as caught:
                    build()
                self.assertEqual(str(caught.exception), text)
        env.end()                           # a second end only empties the handle
        self.assertEqual((y + 1).get_value(), 1.5)
        keep.end()


if __name__ == "__main__":
    unittest.main()
