"""The binding layer: errors of Python callbacks, foreign-environment texts, the integer casters,
instances without __init__ and the module's exported symbols."""
import decimal
import os
import shutil
import subprocess
import unittest

import uptarvik
from uptarvik import (Env, PyExp, UserEvalTerm, UserEvalVector, UserStochTerm, UserStochVector, UserTermFactory)

from test_hostile_calls import NONE_SELF, run_child


class Total(UserEvalTerm):
    def evaluate(self, values):
        return sum(values)

    def inc_evaluate(self, indices, old, new):
        return self.evaluate(new)

    def incremental(self):
        return False


class Outputs(UserEvalVector):
    def recompute(self, values):
        return [sum(values), 0.0]

    def incremental(self):
        return False


class Draws(UserStochTerm):
    def sample_n(self, values, n):
        return [float(i) for i in range(n)]


class PairDraws(UserStochVector):
    def sample_n(self, values, n):
        return [[0.0, 1.0]] * n


def not_a_function(kind):
    return "Object of type '%s' is not an instance of 'function'" % kind


class CallbackErrorTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.x = self.env.continuous(0, 10, 1.0)
        self.y = self.env.continuous(0, 10, 2.0)

    def tearDown(self):
        self.env.end()

    def test_method_that_cannot_be_called_is_the_binding_type_error(self):
        term, vector = self.env.user_defined_term, self.env.user_defined_vector
        cases = [
            (term, Total, {"incremental": True}, "bool"),
            (term, Total, {"evaluate": 5}, "int"),
            (vector, Outputs, {"recompute": "sum"}, "str"),
            (vector, Outputs, {"incremental": None}, "NoneType"),
        ]
        for build, base, attributes, kind in cases:
            with self.subTest(base=base.__name__, attributes=attributes):
                evaluator = type("Broken", (base,), attributes)()
                arguments = ([self.x], evaluator) if build == term else ([self.x], evaluator, 2)
                with self.assertRaises(PyExp) as caught:
                    build(*arguments)
                self.assertEqual(str(caught.exception), not_a_function(kind))
        # The incremental methods, asked for at an update.
        for build, base, name in [(term, Total, "inc_evaluate"), (vector, Outputs, "inc_recompute")]:
            with self.subTest(name=name):
                evaluator = type("Broken", (base,), {name: 1.5, "incremental": lambda self: True})()
                ys = [self.env.continuous(0, 10, 1.0) for _ in range(4)]
                build(*((ys, evaluator) if build == term else (ys, evaluator, 2)))
                with self.assertRaises(PyExp) as caught:
                    ys[0].set_value(3.0)        # one input of four: the incremental call
                self.assertEqual(str(caught.exception), not_a_function("float"))
        # A TypeError of the method's own reaches the caller unchanged.
        class Raising(Total):
            def evaluate(self, values):
                raise TypeError("mine")

        with self.assertRaisesRegex(TypeError, "^mine$"):
            term([self.x], Raising())
        self.assertEqual(term([self.x, self.y], Total()).get_value(), 3.0)

    def test_factory_result_that_is_no_evaluator(self):
        for result in [None, 5, Outputs()]:
            class Factory(UserTermFactory):
                calls = 0

                def create_user_evaluator(self):
                    Factory.calls += 1
                    return result

            with self.subTest(result=type(result).__name__):
                with self.assertRaises(PyExp) as caught:
                    self.env.user_defined_term([self.x], Factory())
                self.assertEqual(str(caught.exception), "Unable to cast Python instance of type %s to C++ type "
                                                        "'Tarvik::UserEvalTerm'" % type(result))
                self.assertEqual(Factory.calls, 1)
                with self.assertRaises(PyExp):
                    UserTermFactory.create_user_evaluator(Factory())
                self.assertEqual(Factory.calls, 2)

    def test_create_user_evaluator_called_from_python(self):
        class Fresh(UserTermFactory):
            def create_user_evaluator(self):
                return Total()        # held by nothing but the return

        made = UserTermFactory.create_user_evaluator(Fresh())
        self.assertIs(type(made), Total)
        self.assertEqual(made.evaluate([1.0, 2.0]), 3.0)
        self.assertEqual(self.env.user_defined_term([self.x, self.y], made).get_value(), 3.0)

        kept = Total()

        class Keeping(UserTermFactory):
            def create_user_evaluator(self):
                return kept

        self.assertIs(UserTermFactory.create_user_evaluator(Keeping()), kept)

        # super() reaches the registered method from inside the override: the pure-call refusal.
        class Delegating(UserTermFactory):
            def create_user_evaluator(self):
                return super().create_user_evaluator()

        with self.assertRaisesRegex(PyExp, 'pure virtual function "UserTermFactory::create_user_evaluator"'):
            Delegating().create_user_evaluator()

    def test_aggregate_user_defined_refuses_what_cannot_be_called(self):
        env = Env(stochastic=True)
        env.set_stochastic_parameters(20, 0.9)
        s = env.normal(0, 1) + env.continuous(0, 1)
        for function in [None, 5, "mean", [len]]:
            with self.subTest(function=function):
                with self.assertRaises(PyExp) as caught:
                    env.aggregate_user_defined(s, function, Total())
                self.assertEqual(str(caught.exception),
                                 "Error in Env::aggregate_user_defined: the function must be callable, not %s\n"
                                 % type(function))
        calls = []
        mean = env.aggregate_user_defined(s, lambda v: calls.append(len(v)) or sum(v) / len(v), Total())
        self.assertEqual(len(calls), 1)       # nothing before was built: one aggregate, one call
        self.assertTrue(mean.is_deterministic())
        env.end()


class ForeignEnvironmentTest(unittest.TestCase):
    def test_user_defined_and_multi_objective_texts(self):
        env, other = Env(True), Env(True)
        env.set_stochastic_parameters(20, 0.9)
        x = env.continuous(0, 1, 0.5)
        y = other.continuous(0, 1, 0.5)

        class Factory(UserTermFactory):
            def create_user_evaluator(self):
                return Total()

        user = "UserDefined operator called on terms that do not share the same environment!\n"
        stochastic = "UserDefinedStochastic operator called on terms that do not share the same environment!\n"
        operator = "Created operator on two terms that do not belong to the same enviornment.\n"
        cases = [
            ("user_defined_term", lambda: env.user_defined_term([x, y], Total()), user),
            ("user_defined_term factory", lambda: env.user_defined_term([x, y], Factory()), user),
            ("user_defined_vector", lambda: env.user_defined_vector([x, y], Outputs(), 2), user),
            ("user_defined_stochastic_term", lambda: env.user_defined_stochastic_term([y], Draws()), stochastic),
            ("user_defined_stochastic_vector", lambda: env.user_defined_stochastic_vector([y], PairDraws(), 2),
             user),
            ("multi_objective", lambda: env.multi_objective([x, y], [0, 0], [1, 1], [True, True], 0.1), operator),
            ("multi_objective_det", lambda: env.multi_objective_det([y], [0], [1], [True], 5), operator),
            ("multi_objective weighted", lambda: env.multi_objective([y], [0], [1], [True], [2.0], 0.1), operator),
            ("multi_objective_det weighted", lambda: env.multi_objective_det([x, y], [0, 0], [1, 1], [True, True],
                                                                             [1.0, 2.0], 5), operator),
        ]
        for name, call, text in cases:
            with self.subTest(name):
                with self.assertRaises(PyExp) as caught:
                    call()
                self.assertEqual(str(caught.exception), text)
        self.assertEqual(env.get_number_variables(), 1)
        self.assertEqual(env.user_defined_term([x], Total()).get_value(), 0.5)
        env.end()
        other.end()


class IntegerCasterTest(unittest.TestCase):
    def test_position_returned_by_an_evaluator_takes_only_integers(self):
        class Positions(Outputs):
            position = 1

            def inc_recompute(self, indices, old, new):
                return [self.position], [5.0]

            def incremental(self):
                return True

        for position in [decimal.Decimal("1.7"), 1.0, "1", 1]:
            with self.subTest(position=position):
                env = Env()
                xs = [env.continuous(0, 1, 0.5) for _ in range(4)]
                x = xs[0]
                evaluator = Positions()
                evaluator.position = position
                outputs = env.user_defined_vector(xs, evaluator, 2)
                if position == 1 and type(position) is int:
                    x.set_value(0.75)       # one input of four: the incremental call
                    self.assertEqual([t.get_value() for t in outputs], [2.0, 5.0])
                else:
                    with self.assertRaisesRegex(PyExp, "Unable to cast"):
                        x.set_value(0.75)
                env.end()


# The classes that have no method of their own: reached only as arguments.
ARGUMENT_ONLY = {"Constraint", "SwitchCondition", "IntervalCondition"}


class UninitialisedInstanceTest(unittest.TestCase):
    def test_every_method_of_every_class_refuses_an_instance_without_init(self):
        out = run_child(self, NONE_SELF, "uninitialised")
        lines = out.splitlines()
        self.assertTrue(lines and lines[-1].startswith("DONE"), out[-2000:])
        self.assertGreater(int(lines[-1].split()[1]), 250)
        classes = set()
        for call, outcome in zip(lines[0:-1:2], lines[1:-1:2]):
            cls = call.split()[1].split(".")[0]
            classes.add(cls)
            with self.subTest(call=call):
                self.assertEqual(outcome, "RAISED TypeError: uptarvik.%s object is not initialised: "
                                          "its __init__ was never called" % cls)
        module_classes = {name for name, value in vars(uptarvik).items()
                          if isinstance(value, type) and not issubclass(value, BaseException)}
        self.assertEqual(classes | ARGUMENT_ONLY, module_classes)

    def test_instance_without_init_is_refused_as_an_argument(self):
        env = Env()
        x = env.continuous(0, 1, 0.5)
        term = uptarvik.Term.__new__(uptarvik.Term)

        def bare(name):
            cls = getattr(uptarvik, name)
            return cls.__new__(cls)

        class Sub(Total):
            pass

        cases = [
            ("Term", lambda: x + term),
            ("Term", lambda: env.sum([x, term])),
            ("Term", lambda: env.tensor([[x], [term]])),
            ("Term", lambda: env.minimize(term, 0.1)),
            ("UserEvalTerm", lambda: env.user_defined_term([x], Sub.__new__(Sub))),
            ("Constraint", lambda: env.enforce(bare("Constraint"))),
            ("SwitchCondition", lambda: env.bool(bare("SwitchCondition"), 0)),
            ("IntervalCondition", lambda: env.bool(bare("IntervalCondition"), 0.0, 1.0)),
        ]
        for name, call in cases:
            with self.subTest(name):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertEqual(str(caught.exception),
                                 "uptarvik.%s object is not initialised: its __init__ was never called" % name)
        term.__init__()       # initialised late, it is an empty term like any other
        with self.assertRaisesRegex(PyExp, "is empty"):
            term.get_value()
        self.assertEqual(env.sum([x, x]).get_value(), 1.0)
        env.end()


class ExportedSymbolsTest(unittest.TestCase):
    def test_only_the_init_function_is_exported(self):
        nm = shutil.which("nm")
        self.assertIsNotNone(nm, "nm (binutils) is needed to read the module's symbols")
        done = subprocess.run([nm, "-D", "--defined-only", os.environ.get("UPTARVIK_MODULE", uptarvik.__file__)],
                              capture_output=True, text=True, check=True)
        names = [line.split()[-1] for line in done.stdout.splitlines() if line.strip()]
        self.assertEqual(names, ["PyInit_uptarvik"])


if __name__ == "__main__":
    unittest.main()
