"""An output that moves by less than the tolerance tells nobody; an
optimisation target that varies over scenarios is refused."""
import unittest

from uptarvik import Env, PyExp, UserEvalVector
from support import quiet


class Nudge(UserEvalVector):
    """One output, 1 + 1e-9 x the input."""

    def recompute(self, values):
        return [1.0 + 1e-9 * values[0]]

    def incremental(self):
        return 0


class SmallOutputChangeTest(unittest.TestCase):
    def test_change_below_tolerance_does_not_notify(self):
        env = Env()
        x = env.continuous(0, 100, 1.0)
        [out] = env.user_defined_vector([x], Nudge(), 1)
        doubled = out * 2
        self.assertEqual(doubled.get_value(), 2 * (1.0 + 1e-9))
        x.set_value(6.0)    # the output moves by 5e-9
        self.assertEqual(out.get_value(), 1.0 + 6e-9)
        self.assertEqual(doubled.get_value(), 2 * (1.0 + 1e-9))    # not told
        x.set_value(26.0)   # 2.5e-8 from the value it last announced
        self.assertEqual(doubled.get_value(), 2 * (1.0 + 26e-9))
        env.end()


FLUCTUATES = "Optimization target fluctuates with each setting of stochastic data.\nPlease use a scenario aggregator\n"


class FluctuatingTargetTest(unittest.TestCase):
    def test_stochastic_target_is_refused(self):
        env = Env(True)
        env.set_stochastic_parameters(100, 0.0)
        x = env.ordinal(0, 10, 5)
        demand = env.discrete_uniform(0, 9)
        calls = [("minimize", (x + demand, 1.0)), ("maximize", (x * demand, 1.0)),
                 ("minimize_det", (x - demand, 100)), ("maximize_det", (demand - x, 100))]
        for name, args in calls:
            with self.subTest(name):
                with self.assertRaises(PyExp) as caught:
                    getattr(env, name)(*args)
                self.assertEqual(str(caught.exception), FLUCTUATES)
        # An aggregate of the same term is a target.
        with quiet():
            env.minimize_det(env.aggregate_mean(x + demand), 50)
        self.assertEqual(x.get_value(), 0.0)
        env.end()


if __name__ == "__main__":
    unittest.main()
