"""Posting constraints, constraint objects, and_/or_, unenforce and the total violation."""
import io
import re
import time
import unittest
from contextlib import redirect_stdout
from decimal import Decimal

import uptarvik
from uptarvik import Constraint, Env, PyExp, Term

from support import SLOWDOWN

RELATIONS = ["leq", "lt", "geq", "gt", "eq", "neq"]


class PostingTest(unittest.TestCase):
    def setUp(self):
        self.env = Env()
        self.x = self.env.continuous(0, 10, 2.5)

    def tearDown(self):
        self.env.end()

    def violation(self):
        return self.env.infeasbility().get_value()

    def test_each_relation_with_each_operand_form(self):
        # Both variables stand at 2.5; "x" and "y" name them, anything else is a constant.
        operand_pairs = [("x", "y"), ("x", 3), (3, "x"), ("x", 2.5), (2.5, "x"), ("x", True)]
        for left, right in operand_pairs:
            a = 2.5 if left in ("x", "y") else left
            b = 2.5 if right in ("x", "y") else right
            holds = {"leq": a <= b, "lt": a < b, "geq": a >= b, "gt": a > b, "eq": a == b, "neq": a != b}
            for relation in RELATIONS:
                with self.subTest(relation=relation, left=left, right=right):
                    env = Env()
                    terms = {"x": env.continuous(0, 10, 2.5), "y": env.continuous(0, 10, 2.5)}
                    l, r = terms.get(left, left), terms.get(right, right)
                    getattr(env, "enforce_" + relation)(l, r)
                    posted = env.infeasbility().get_value()
                    env.enforce(getattr(env, relation)(l, r))
                    self.assertEqual(posted == 0.0, holds[relation])
                    self.assertAlmostEqual(env.infeasbility().get_value(), 2 * posted)
                    self.assertEqual(env.get_number_constraints(), 2)
                    env.end()

    def test_integer_constants_are_never_truncated(self):
        # x = 2.5 fulfils x <= 2.7 but would violate x <= 2.
        self.env.enforce_leq(self.x, Decimal("2.7"))
        self.env.enforce_geq(Decimal("2.7"), self.x)
        self.env.enforce(self.env.leq(self.x, Decimal("2.7")))
        self.assertEqual(self.violation(), 0.0)
        self.assertEqual(self.env.get_number_constraints(), 3)

    def test_keywords(self):
        env, x = self.env, self.x
        env.enforce_leq(term_a=x, term_b=1, name="cap")
        env.enforce_geq(x, term_b=0)
        env.enforce(env.leq(x, 1), name="again")
        env.enforce(env.leq(x, 1), "positional")
        self.assertEqual(env.get_number_constraints(), 4)
        with self.assertRaises(TypeError):
            env.leq(x, b=1)             # comparison builders are positional only
        with self.assertRaises(TypeError):
            env.enforce_leq(1, 2)       # two constants fit no form
        with self.assertRaises(TypeError):
            env.enforce_leq(x, "1")

    def test_overload_chain_of_enforce_leq(self):
        doc = Env.enforce_leq.__doc__
        forms = re.findall(r"term_a: ([\w.]+), term_b: ([\w.]+), name: str = ''", doc)
        T = "uptarvik.Term"
        self.assertEqual(forms, [(T, T), (T, "int"), ("int", T), (T, "int"), ("int", T),
                                 (T, "float"), ("float", T), (T, "float"), ("float", T)])
        self.assertEqual(Env.enforce.__doc__.count("enforce(self"), 2)

    def test_and_or(self):
        env, x = self.env, self.x
        broken = env.leq(x, 1)          # violated at 2.5
        kept = env.geq(x, 0)            # fulfilled
        self.assertIsInstance(env.and_([broken, kept]), Constraint)
        env.enforce(env.or_([broken, kept]))
        self.assertEqual(self.violation(), 0.0)
        env.enforce(env.and_((broken, kept)))
        self.assertGreater(self.violation(), 0.0)
        self.assertIsInstance(env.and_([]), Constraint)   # the constraint form comes first
        with self.assertRaises(TypeError):
            env.and_([broken, x])

    def test_unenforce(self):
        env, x = self.env, self.x
        broken = env.leq(x, 1)
        env.enforce_geq(x, 0, "kept")
        env.enforce(broken, "broken")
        self.assertGreater(self.violation(), 0.0)
        env.unenforce(broken)
        self.assertEqual(env.get_number_constraints(), 1)
        self.assertEqual(self.violation(), 0.0)
        env.unenforce(broken)       # not posted: nothing happens
        self.assertEqual(env.get_number_constraints(), 1)
        env.enforce(broken)         # still valid after withdrawal
        self.assertEqual(env.get_number_constraints(), 2)

    def test_fulfills_all_constraints_posted_so_far(self):
        env, x = self.env, self.x
        env.enforce_leq(x, 5)
        check = env.fulfills_all_constraints_posted_so_far()
        self.assertEqual(check.get_value(), 1.0)
        x.set_value(7.0)
        self.assertEqual(check.get_value(), 0.0)
        env.enforce_leq(x, 1)       # posted later: not in the earlier sum
        x.set_value(3.0)
        self.assertEqual(check.get_value(), 1.0)
        self.assertEqual(env.fulfills_all_constraints_posted_so_far().get_value(), 0.0)

    def test_foreign_and_ended_operands(self):
        env, x = self.env, self.x
        other = Env()
        y = other.continuous(0, 1)
        cases = [
            (lambda: env.enforce_leq(x, y), "Error in Env::enforce_leq: Term belongs to another environment!\n"),
            (lambda: env.geq(y, 1), "Error in Env::geq: Term belongs to another environment!\n"),
            (lambda: env.enforce(other.leq(y, 1)),
             "Error in Env::enforce: Constraint belongs to another environment!\n"),
        ]
        ended = other.leq(y, 0)
        self.check_errors(cases)
        other.end()
        cases = [
            (lambda: env.enforce(ended), "Error in Env::enforce: the Constraint's environment has ended!\n"),
            (lambda: env.and_([ended]), "Error in Env::and_: the Constraint's environment has ended!\n"),
            (lambda: env.enforce_leq(y, 1), "Error in Env::enforce_leq: the Term's environment has ended!\n"),
        ]
        self.check_errors(cases)
        self.assertEqual(env.get_number_constraints(), 0)

    def check_errors(self, cases):
        for build, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(PyExp) as caught:
                    build()
                self.assertEqual(str(caught.exception), text)



def five_variable_model(env):
    """A classic five-variable problem: quadratic objective and constraints
    made of products, optimum -30665.5387. Returns the objective and the
    constraints as (expression over the values, lower, upper)."""
    xs = [env.continuous(lo, hi) for lo, hi in zip([78, 33, 27, 27, 27], [102, 45, 45, 45, 45])]
    x1, x2, x3, x4, x5 = xs
    objective = 5.3578547 * x3 * x3 + 0.8356891 * x1 * x5 + 37.293239 * x1 - 40792.141
    g1 = 85.334407 + 0.0056858 * x2 * x5 + 0.0006262 * x1 * x4 - 0.0022053 * x3 * x5
    g2 = 80.51249 + 0.0071317 * x2 * x5 + 0.0029955 * x1 * x2 + 0.0021813 * x3 * x3
    g3 = 9.300961 + 0.0047026 * x3 * x5 + 0.0012547 * x1 * x3 + 0.0019085 * x3 * x4
    for name, g, lo, hi in (("g1", g1, 0, 92), ("g2", g2, 90, 110), ("g3", g3, 20, 25)):
        env.enforce_geq(g, lo, name + " low")
        env.enforce_leq(g, hi, name + " high")
    return xs, objective, [g1, g2, g3]


class FeasibleStatusTest(unittest.TestCase):
    """A status that says feasible means the installed point meets every
    constraint by the model's own test, though the search passes on no change
    below 1e-8 and products above carry that lag further."""

    def test_a_feasible_status_holds_on_a_fresh_evaluation(self):
        for seed in range(1, 6):
            with self.subTest(seed=seed):
                env = Env()
                env.seed(seed)
                xs, objective, gs = five_variable_model(env)
                out = io.StringIO()
                with redirect_stdout(out):
                    result = env.minimize_det(objective, 50000)
                self.assertEqual(env.get_status().name, "timeout")
                self.assertEqual(env.fulfills_all_constraints_posted_so_far().get_value(), 1)
                self.assertEqual(env.infeasbility().get_value(), 0)
                self.assertNotIn("infeasible", out.getvalue())
                self.assertEqual(result, objective.get_value())
                # A fresh build at the installed point agrees.
                fresh = Env()
                fresh_xs, fresh_objective, fresh_gs = five_variable_model(fresh)
                for x, y in zip(fresh_xs, xs):
                    x.set_value(y.get_value())
                self.assertEqual(fresh.fulfills_all_constraints_posted_so_far().get_value(), 1)
                self.assertGreaterEqual(fresh_gs[2].get_value(), 20 - 1e-8)
                self.assertAlmostEqual(fresh_objective.get_value(), result, delta=1e-7)
                # The repair does not give away what the search found.
                self.assertLess(result, -30650)
                env.end()
                fresh.end()


def spring_model(env):
    """A classic spring design: three continuous variables, d^3 and d^4 near
    d = 0.05, where values may lag by a thousandth; optimum 0.0126652."""
    d, D, N = env.continuous(0.05, 2, 0.5), env.continuous(0.25, 1.3, 1.0), env.continuous(2, 15, 10)
    d3, d4 = d * d * d, d * d * d * d
    env.enforce_leq(1 - D * D * D * N / (71785 * d4), 0, "g1")
    env.enforce_leq((4 * D * D - d * D) / (12566 * (D * d3 - d4)) + 1 / (5108 * d * d) - 1, 0, "g2")
    env.enforce_leq(1 - 140.45 * d / (D * D * N), 0, "g3")
    env.enforce_leq((D + d) / 1.5 - 1, 0, "g4")
    return [d, D, N], (N + 2) * D * d * d


def five_variable_point_model(env):
    xs, objective, _ = five_variable_model(env)
    return xs, objective


def long_sum_model(env, n=300):
    """One constraint over a sum of many small terms, scaled up: the sum's
    lags add up."""
    xs = [env.continuous(0, 1, 0.5) for _ in range(n)]
    total = env.sum([0.001 * x for x in xs])
    env.enforce_geq(900 * total, 0.9 * 900 * n * 0.001 * 0.37, "floor")
    objective = env.sum([(x - 0.2) * (x - 0.2) * (1 + i % 7) for i, x in enumerate(xs)])
    return xs, objective


def fresh_reading(build, values):
    """Feasibility and objective of a fresh build at the given values."""
    env = Env()
    xs, objective = build(env)
    for x, v in zip(xs, values):
        x.set_value(v)
    reading = env.fulfills_all_constraints_posted_so_far().get_value(), objective.get_value()
    env.end()
    return reading


class Counter(uptarvik.UserEvalTerm):
    """A term of 0 that counts its evaluations and raises KeyboardInterrupt at
    the chosen one (never for -1)."""

    def __init__(self, stop_at):
        super().__init__()
        self.calls, self.stop_at = 0, stop_at

    def evaluate(self, values):
        self.calls += 1
        if self.calls == self.stop_at:
            raise KeyboardInterrupt
        return 0.0

    def incremental(self):
        return False


class EndOfSearchTest(unittest.TestCase):
    """Whatever lags in the search's view, a constrained call that evaluated
    feasible points ends on one that a fresh build accepts, and gives up
    little of what the search found."""

    def solve(self, build, seed, budget, timed=False, extra=None, outcome=None):
        """Status, result and point of one call; `outcome` receives the status,
        the point and the objective's value even when the call raises."""
        outcome = {} if outcome is None else outcome
        env = Env()
        env.seed(seed)
        env.set_report(1e300)
        xs, objective = build(env)
        if extra is not None:
            objective = objective + extra(env, xs)
        try:
            with redirect_stdout(io.StringIO()):
                outcome["result"] = (env.minimize(objective, budget) if timed
                                     else env.minimize_det(objective, budget))
        finally:
            outcome["status"] = env.get_status().name
            outcome["values"] = [x.get_value() for x in xs]
            env.end()
        return outcome["status"], outcome["result"], outcome["values"]

    def check_interrupted_spring(self, seed, steps, stop_at, answered_within):
        """The spring with a term that raises KeyboardInterrupt at call
        `stop_at`: the call ends `timeout` on a point a fresh build accepts,
        near the optimum, within a few calls after the interrupt."""
        captured = {}
        counter = Counter(stop_at)
        with self.assertRaises(KeyboardInterrupt):
            self.solve(spring_model, seed, steps, outcome=captured,
                       extra=lambda env, xs: env.user_defined_term(xs, counter))
        self.assertEqual(captured["status"], "timeout")
        feasible, fresh_objective = fresh_reading(spring_model, captured["values"])
        self.assertEqual(feasible, 1)
        self.assertLessEqual(fresh_objective, 0.0126652 * 1.05)
        self.assertLessEqual(counter.calls - stop_at, answered_within)

    def test_constrained_models_end_feasible_and_near_their_optimum(self):
        # (model, optimum or None, budgets, allowed gap to the optimum)
        cases = [
            (spring_model, 0.0126652, [(30000, False)], 0.001),
            (spring_model, 0.0126652, [(3000, False), (0.3, True)], 0.03),
            (five_variable_point_model, -30665.5387, [(30000, False)], 0.001),
            (five_variable_point_model, -30665.5387, [(0.3, True)], 0.01),
            (long_sum_model, None, [(3000, False)], None),
        ]
        for build, optimum, budgets, gap in cases:
            for budget, timed in budgets:
                for seed in range(1, 6):
                    with self.subTest(model=build.__name__, budget=budget, seed=seed):
                        status, result, values = self.solve(build, seed, budget, timed)
                        self.assertEqual(status, "timeout")
                        feasible, fresh_objective = fresh_reading(build, values)
                        self.assertEqual(feasible, 1)
                        self.assertAlmostEqual(fresh_objective, result, delta=1e-9 * max(1.0, abs(result)))
                        if optimum is not None:
                            self.assertLessEqual(result, optimum + gap * abs(optimum))

    def test_an_interrupt_near_the_end_keeps_a_feasible_point(self):
        # A callback in the model counts evaluations; the interrupt comes at
        # a chosen one, in the search's last stretch, in the check at the
        # end or in the repair after it.
        for seed in (3, 5, 6):
            whole = Counter(-1)
            self.solve(spring_model, seed, 8000, extra=lambda env, xs: env.user_defined_term(xs, whole))
            total = whole.calls
            stops = sorted({total - j for j in (1, 2, 3, 5, 8, 13, 30, 100, 300, 1000)} |
                           {int(total * f) for f in (0.8, 0.9, 0.95, 0.99)})
            for stop_at in stops:
                with self.subTest(seed=seed, stop_at=stop_at, total=total):
                    self.check_interrupted_spring(seed, 8000, stop_at, answered_within=60)

    def test_an_interrupt_in_a_long_search_installs_a_verified_feasible_point(self):
        # The four newest kept points of the spring all lag near d = 0.05 in
        # some seeds: a point checked during the search is at hand.
        for seed in (3, 8):
            whole = Counter(-1)
            self.solve(spring_model, seed, 30000, extra=lambda env, xs: env.user_defined_term(xs, whole))
            for fraction in (0.8, 0.9, 0.95, 0.99):
                with self.subTest(seed=seed, fraction=fraction):
                    self.check_interrupted_spring(seed, 30000, int(whole.calls * fraction), answered_within=100)

    def test_terms_over_frozen_variables_are_checked_on_exact_values(self):
        # x and y are frozen after tiny steps that never reached the product;
        # only z is searched.
        for steps in (0, 100, 3000):
            with self.subTest(steps=steps):
                env = Env()
                x, y = env.continuous(0, 100, 30.0), env.continuous(0, 100, 37.0)
                t = (0.0047 * x) * y
                for _ in range(200):
                    x.set_value(x.get_value() + 9e-9)
                cap = t.get_value() + 1e-7
                env.enforce_leq(t, cap, "cap")
                env.freeze_term(x)
                env.freeze_term(y)
                z = env.continuous(0, 1, 0.5)
                with redirect_stdout(io.StringIO()):
                    env.minimize_det(t + (z - 0.25) * (z - 0.25), steps)
                self.assertGreater((0.0047 * x.get_value()) * y.get_value() - cap, 1e-7)
                self.assertEqual(env.get_status().name, "infeasibleSolution")
                self.assertEqual(env.fulfills_all_constraints_posted_so_far().get_value(), 0)
                env.end()

    def test_the_end_adds_at_most_a_fifth_of_a_large_search(self):
        # A long sum of tiny terms lags, so the point found fails the check
        # and the repair runs; its installs must not cost a whole evaluation each.
        def build(env, n=20000):
            xs = [env.continuous(0, 1, 0.5) for _ in range(n)]
            total = env.sum([x / 1000 for x in xs])
            env.enforce_geq(900 * total, 0.9 * 900 * n * 0.001 * 0.37, "floor")
            return xs, env.sum([(x - 0.2) * (x - 0.2) * (1 + i % 7) for i, x in enumerate(xs)])

        for budget, timed in ((0.6 * SLOWDOWN, True), (20000, False)):
            with self.subTest(budget=budget, timed=timed):
                env = Env()
                env.set_report(1e300)
                xs, objective = build(env)
                with redirect_stdout(io.StringIO()):
                    start = time.process_time()
                    search_only = (env.minimize(objective, budget) if timed
                                   else env.minimize_det(objective, budget))
                    first = time.process_time() - start
                self.assertEqual(env.get_status().name, "timeout")
                self.assertEqual(env.fulfills_all_constraints_posted_so_far().get_value(), 1)
                self.assertLess(search_only, 0.9 * 7199.73)   # far below the start of the objective phase
                if timed:
                    # Setting up the call and the check of the point found come on top.
                    self.assertLess(first, 1.2 * budget + 0.6 * SLOWDOWN)
                env.end()

    def test_a_model_without_free_variables_is_checked_on_exact_values(self):
        env = Env()
        x = env.continuous(0, 2, 1)
        y = 1e4 * x
        env.enforce_leq(y, 1e4 + 5e-5, "small")
        # Steps below the threshold: y keeps reading 1e4 while x climbs.
        for k in range(1, 11):
            x.set_value(1 + k * 9e-10)
        self.assertEqual(y.get_value(), 1e4)
        env.freeze_term(x)
        with redirect_stdout(io.StringIO()):
            result = env.minimize_det(y, 100)
        self.assertEqual(env.get_status().name, "infeasibleProblem")
        self.assertAlmostEqual(result, 1e4 * (1 + 9e-9), delta=1e-9)
        self.assertEqual(env.fulfills_all_constraints_posted_so_far().get_value(), 0)
        env.end()


class Shifted(uptarvik.UserStochTerm):
    """Scenario values 1e4 times the feature, give or take 3e-12."""

    def sample_n(self, values, n):
        return [values[0] * 1e4 + 1e-12 * (i % 7 - 3) for i in range(n)]


class UnannouncedChangesTest(unittest.TestCase):
    """Changes below the threshold that were never passed on (of a frozen
    variable, in a scenario window, read by a term built meanwhile) reach the
    check of the installed point: its status is the verdict of exact values."""

    def verdict(self, env, steps=200):
        z = env.continuous(0, 1, 0.5)
        with redirect_stdout(io.StringIO()):
            env.minimize_det((z - 0.25) * (z - 0.25), steps)
        return env.get_status().name

    def test_a_frozen_variables_change_reaches_every_scenario_window(self):
        # Scenario counts below, at and above the window of 300 scenarios,
        # and a window of 150 of 600.
        windows = ((50, 0.0), (300, 0.0), (301, 0.0), (600, 0.0), (600, 0.5))
        samplers = {
            "built-in": lambda env, x: env.aggregate_mean(x * 1e4 + env.normal(0.0, 1.0) * 1e-12),
            "user": lambda env, x: env.aggregate_mean(env.user_defined_stochastic_term([x], Shifted())),
        }
        for name, build in samplers.items():
            for count, speed in windows:
                for sign in (1, -1):
                    with self.subTest(name, count=count, speed=speed, sign=sign):
                        env = Env(True)
                        env.set_stochastic_parameters(count, speed)
                        env.set_report(1e300)
                        x = env.continuous(0, 1, 0.5)
                        mean = build(env, x)
                        x.set_value(0.5 + sign * 9e-9)     # below 1e-8: not passed on
                        env.freeze_term(x)
                        # Met at x = 0.5, broken at x's value, or the other way round.
                        cap = 5000 + sign * 1e-6
                        env.enforce_leq(mean, cap, "cap")
                        status = self.verdict(env)
                        over = 1e4 * x.get_value() - cap
                        self.assertEqual(status, "infeasibleSolution" if over > 0 else "timeout", over)
                        self.assertAlmostEqual(mean.get_value(), 1e4 * x.get_value(), delta=1e-9)
                        env.end()

    def test_a_term_built_while_its_operand_lags_is_told_again(self):
        # y reads x at 0.5 + 9e-9; x then returns to the number its first
        # parent holds, and so tells nobody.
        env = Env()
        env.set_report(1e300)
        x = env.continuous(0, 1, 0.5)
        first = x * 1.0
        x.set_value(0.5 + 9e-9)
        y = x * 1e4
        x.set_value(0.5)
        env.enforce_leq(y, 5000 + 1e-7, "cap")
        env.freeze_term(x)
        self.assertEqual(self.verdict(env), "timeout")
        self.assertEqual(y.get_value(), 5000.0)
        self.assertEqual(first.get_value(), 0.5)
        env.end()

if __name__ == "__main__":
    unittest.main()
