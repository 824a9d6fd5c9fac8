"""Seeded step-limited searches reproduce recorded runs exactly.

The fixture tests/golden/search_runs.json holds, per model, the returned objective,
the status, the best point, the evaluation count and everything the call
printed. It was written by this file's generator mode from the engine before
its search loop and variable choice were reworked for speed:

    UPTARVIK_WRITE_GOLDEN=1 python3 -m unittest test_golden_runs

Rewrite it only for a deliberate change of the search's behaviour.
"""
import io
import json
import os
import unittest
from contextlib import redirect_stdout

import uptarvik
from uptarvik import Env

FIXTURE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "golden", "search_runs.json")


def numbers(seed, count):
    """A fixed pseudo-random sequence in [0, 1), independent of the engine's generator."""
    state, out = seed, []
    for _ in range(count):
        state = (1103515245 * state + 12345) % 2147483648
        out.append(state / 2147483648)
    return out


def rucksack(env):
    items = [(4.2, 40, 1), (1.1, 18, 1), (1.9, 30, 1), (0.9, 16, 1), (0.4, 6, 3), (1.0, 12, 3),
             (0.6, 9, 6), (0.5, 10, 1), (0.3, 9, 1), (0.1, 5, 2), (0.7, 3, 2), (1.2, 7, 1)]
    count = [env.ordinal(0, most) for _, _, most in items]
    weight = sum(w * c for (w, _, _), c in zip(items, count))
    value = sum(u * c for (_, u, _), c in zip(items, count))
    env.enforce_leq(weight, 15.0, "rucksack capacity")
    env.enforce_leq(count[0] + count[1], 1, "one shelter")
    env.set_report(300, [weight], ["weight"])
    return count, lambda: env.maximize_det(value, 4000)


def binary_knapsack(env, n=120):
    r = numbers(7, 2 * n)
    weights = [1 + int(40 * r[2 * i]) for i in range(n)]
    values = [1 + int(60 * r[2 * i + 1]) for i in range(n)]
    take = [env.ordinal(0, 1) for _ in range(n)]
    env.enforce_leq(sum(w * t for w, t in zip(weights, take)), sum(weights) // 3, "capacity")
    value = sum(v * t for v, t in zip(values, take))
    env.set_report(1000)
    return take, lambda: env.maximize_det(value, 8000)


def mixed(env):
    r = numbers(11, 40)
    xs = [env.continuous(-3, 3, 2.5) for _ in range(6)]
    ks = [env.ordinal(0, 12, 6) for _ in range(5)]
    cs = [env.categorical(0, 9, [1, 3, 4, 8]) for _ in range(3)] + [env.categorical(-2, 2, 0) for _ in range(3)]
    objective = (sum((x - (6 * r[i] - 3)) ^ 2 for i, x in enumerate(xs))
                 + sum(0.5 * ((k - 12 * r[10 + i]) ^ 2) for i, k in enumerate(ks))
                 + sum(c * (1 + r[20 + i]) for i, c in enumerate(cs))
                 + xs[0] * ks[0] - cs[0] * xs[1])
    env.enforce_leq(sum(xs) + ks[1], 9.0, "budget")
    env.enforce_geq(ks[2] + ks[3] + cs[1], 7, "floor")
    env.enforce_eq(ks[4] + cs[3], 5, "balance")
    env.enforce_neq(cs[2], cs[0], "differ")
    env.enforce_leq(xs[2] * xs[3], 1.5, "product")
    env.set_report(250, [sum(xs), ks[0] + cs[3]], ["xsum", "mix"])
    return xs + ks + cs, lambda: env.minimize_det(objective, 5000, -1e6)


def unconstrained(env):
    xs = [env.continuous(-5, 5, 4.0) for _ in range(10)]
    ks = [env.ordinal(-20, 20, 15) for _ in range(10)]
    objective = sum(((x - 0.3 * i) ^ 2) + 0.1 * ((k - i) ^ 2) + (x * k % 3) for i, (x, k) in enumerate(zip(xs, ks)))
    env.set_report(400, [objective], ["obj"])
    return xs + ks, lambda: env.minimize_det(objective, 3000)


def infeasible(env):
    x = env.continuous(0, 10, 1.0)
    k = env.ordinal(0, 5, 2)
    env.enforce_leq(x + k, 20, "fine")
    env.enforce_geq(x, 20, "too big")
    env.enforce_leq(k, -1)
    return [x, k], lambda: env.minimize_det(x + k, 600)


# name -> (builder, stochastic environment, seed or None for the default)
MODELS = {
    "rucksack": (rucksack, False, None),
    "rucksack_seed_5": (rucksack, False, 5),
    "binary_knapsack": (binary_knapsack, False, None),
    "mixed": (mixed, False, None),
    "mixed_seed_31": (mixed, False, 31),
    "mixed_stochastic": (mixed, True, None),
    "unconstrained": (unconstrained, False, 3),
    "infeasible": (infeasible, False, None),
}


def run(name):
    build, stochastic, seed = MODELS[name]
    env = Env(stochastic=stochastic)
    if seed is not None:
        env.seed(seed)
    variables, optimise = build(env)
    out = io.StringIO()
    with redirect_stdout(out):
        result = optimise()
    record = {
        "result": result,
        "status": env.get_status().name,
        "point": [v.get_value() for v in variables],
        "evaluations": env.get_number_evaluations(),
        "output": out.getvalue().splitlines(),
    }
    env.end()
    return record


class GoldenRunsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.environ.get("UPTARVIK_WRITE_GOLDEN"):
            os.makedirs(os.path.dirname(FIXTURE), exist_ok=True)
            with open(FIXTURE, "w") as f:
                json.dump({name: run(name) for name in MODELS}, f, indent=1)
                f.write("\n")
        with open(FIXTURE) as f:
            cls.golden = json.load(f)

    def test_runs_match_the_recording(self):
        self.assertEqual(sorted(self.golden), sorted(MODELS))
        for name in MODELS:
            with self.subTest(model=name):
                got, want = run(name), self.golden[name]
                # Exact: the same draws must give the same floating-point path.
                self.assertEqual(got["output"], want["output"])
                self.assertEqual(got["evaluations"], want["evaluations"])
                self.assertEqual(got["point"], want["point"])
                self.assertEqual(got["result"], want["result"])
                self.assertEqual(got["status"], want["status"])

    def test_recording_exercises_the_search(self):
        # A fixture of trivial runs would pin nothing.
        for name, record in self.golden.items():
            with self.subTest(model=name):
                self.assertGreater(record["evaluations"], 500)
        self.assertTrue(any(line.startswith("At step") for line in self.golden["mixed"]["output"]))
        self.assertIn("The following constraints are infeasible:", self.golden["infeasible"]["output"])


if __name__ == "__main__":
    unittest.main()
