"""Python code that the engine calls, calling back into its own environment.

While an environment builds a term, evaluates or optimises, Python code that
runs meanwhile (an evaluator, a factory, a sampler, a scenario callable, a
finaliser, another thread) may read values but every call that would build,
change, evaluate or optimise the model is refused with PyExp. Each context
runs in a child process, so a crash fails its case instead of the runner;
afterwards the child's environment must still optimise and every user term
must equal its recomputation from the final values.
"""
import gc
import json
import os
import sys
import threading
import unittest

from test_hostile_calls import run_child
from uptarvik import Env, PyExp, UserEvalTerm, UserStochTerm, UserTermFactory

BUSY = ("{call}: the environment is busy ({running} is running); a user callback or another thread cannot build, "
        "change, evaluate or optimize the model until it returns\n")

# Every re-entering call: its name in the refusal and the call on the model m.
CHANGES = [
    ("Env::minimize_det", lambda m: m.env.minimize_det(m.x, 10)),
    ("Env::minimize", lambda m: m.env.minimize(m.x, 0.05)),
    ("Env::multi_objective_det", lambda m: m.env.multi_objective_det([m.x], [10], [0], [False], 5)),
    ("Env::continuous", lambda m: m.env.continuous(0, 1)),
    ("Env::ordinal", lambda m: m.env.ordinal(0, 3)),
    ("Env::permutation", lambda m: m.env.permutation(3)),
    ("Env::partition", lambda m: m.env.partition(2, 2)),
    ("Env::freeze_term", lambda m: m.env.freeze_term(m.x)),
    ("Term::set_value", lambda m: m.x.set_value(0.5)),
    ("Env::evaluate", lambda m: m.env.evaluate()),
    ("Env::enforce_leq", lambda m: m.env.enforce_leq(m.x, 5)),
    ("Term::__add__", lambda m: m.x + 1),
    ("Env::user_defined_term", lambda m: m.user_term()),
    ("Env::end", lambda m: m.env.end()),
]
READS = [
    ("get_value", lambda m: m.x.get_value()),
    ("get_values", lambda m: m.x.get_values()),
    ("status_ok", lambda m: m.x.status_ok()),
    ("get_status", lambda m: m.env.get_status()),
    ("get_number_variables", lambda m: m.env.get_number_variables()),
    ("get_number_evaluations", lambda m: m.env.get_number_evaluations()),
]


class Squares(UserEvalTerm):
    """The sum of (value - position)^2 over the inputs; `hook` runs after each value."""
    hook = None

    def __init__(self, incremental=False):
        super().__init__()
        self.can_increment = incremental
        self.values = []

    def evaluate(self, values):
        self.values = list(values)
        return self.finish(values)

    def inc_evaluate(self, indices, old, new):
        for i, v in zip(indices, new):
            self.values[i] = v
        return self.finish(None)

    def finish(self, values):
        result = squares(self.values)
        if self.hook:
            self.hook(values)
        return result

    def incremental(self):
        return self.can_increment


def squares(values):
    return sum((v - i) ** 2 for i, v in enumerate(values))


class Model:
    """x, y, z in [0, 5]; u, a user term over them, is the objective; `attempt` tries every call once."""

    def __init__(self, stochastic=False):
        self.env = Env(stochastic)
        if stochastic:
            self.env.set_stochastic_parameters(50, 0.9)     # a window of 30
        self.x, self.y, self.z = (self.env.continuous(0, 5, 2.0) for _ in range(3))
        self.outcomes = None

    def attempt(self, *unused):
        if self.outcomes is not None:
            return
        self.outcomes = {}
        for name, call in CHANGES + READS:
            try:
                call(self)
                self.outcomes[name] = "ran"
            except PyExp as e:
                # A read may raise its own error: it ran all the same.
                self.outcomes[name] = str(e) if "the environment is busy" in str(e) else "ran"

    def inputs(self):
        return [self.x, self.y, self.z]

    def user_term(self, evaluator=None):
        return self.env.user_defined_term(self.inputs(), evaluator or Squares())

    def checks(self, u, *more):
        """The objective u, then each user term's value and its recomputation from the final values."""
        return [u, (u.get_value, lambda: squares([t.get_value() for t in self.inputs()])), *more]


# Each context builds the model with its callback armed and returns the user
# terms to check (the first is the objective) and the run during which the
# callback fires (None: it fired during the build).

def context_build(m):
    s = Squares()
    s.hook = m.attempt
    return m.checks(m.user_term(s)), None


def context_factory(m):
    class Factory(UserTermFactory):
        def create_user_evaluator(self):
            m.attempt()
            self.made = Squares()
            return self.made

    return m.checks(m.env.user_defined_term(m.inputs(), Factory())), None


def searching(m, hook, budget=lambda env, u: env.minimize_det(u, 300)):
    s = Squares()
    u = m.user_term(s)
    s.hook = hook
    return m.checks(u), lambda: budget(m.env, u)


def context_deterministic(m):
    return searching(m, m.attempt)


def context_timed(m):
    return searching(m, m.attempt, budget=lambda env, u: env.minimize(u, 0.3))


def context_inc_evaluate(m):
    s = Squares(incremental=True)
    u = m.user_term(s)

    def attempt_once(values):
        if values is None:     # from inc_evaluate
            m.attempt()
            # The engine does not report every undone move to an incremental
            # evaluator; the final check wants values it can recompute.
            s.can_increment = False

    s.hook = attempt_once
    return m.checks(u), lambda: m.env.minimize_det(u, 300)


def context_del(m):
    class Bomb:
        def __del__(self):
            m.attempt()
            m.env.continuous(0, 1)     # uncaught: Python reports it and goes on

    def plant(values):
        if m.outcomes is None:
            values[0] = Bomb()     # dropped when the engine refills the list

    return searching(m, plant)


def context_thread(m):
    def wait_for_thread(values):
        if m.outcomes is None:
            t = threading.Thread(target=m.attempt)
            t.start()
            t.join()

    return searching(m, wait_for_thread)


def context_sample_n(m):
    class Sampler(UserStochTerm):
        armed = False

        def sample_n(self, values, n):
            if self.armed:
                m.attempt()
            return [values[0] + 0.01 * i for i in range(n)]

    sampler = Sampler()
    s = m.env.user_defined_stochastic_term([m.x], sampler)
    u = m.user_term()
    target = u + m.env.aggregate_mean(s)
    sampler.armed = True
    drawn = (lambda: sorted(s.get_values()), lambda: [m.x.get_value() + 0.01 * i for i in range(50)])
    return m.checks(u, drawn), lambda: m.env.minimize_det(target, 300)


def context_aggregate(m):
    noise = m.env.normal(0, 1) + m.y
    armed = []

    def spread(values):
        if armed:
            m.attempt()
        return max(values) - min(values)

    a = m.env.aggregate_user_defined(noise, spread, Squares())
    u = m.user_term()
    target = u + a
    armed.append(True)
    check = (a.get_value, lambda: max(noise.get_values()) - min(noise.get_values()))
    return m.checks(u, check), lambda: m.env.minimize_det(target, 300)


# Context: how the child builds and runs the model, whether it is
# stochastic, and the call running when the callback fires.
CONTEXTS = {
    "build": (context_build, False, "Env::user_defined_term"),
    "factory": (context_factory, False, "Env::user_defined_term"),
    "deterministic": (context_deterministic, False, "Env::minimize_det"),
    "timed": (context_timed, False, "Env::minimize"),
    "inc_evaluate": (context_inc_evaluate, False, "Env::minimize_det"),
    "__del__": (context_del, False, "Env::minimize_det"),
    "thread": (context_thread, False, "Env::minimize_det"),
    "sample_n": (context_sample_n, True, "Env::minimize_det"),
    "aggregate_user_defined": (context_aggregate, True, "Env::minimize_det"),
}


def child(context):
    build, stochastic, _ = CONTEXTS[context]
    m = Model(stochastic)
    checks, run = build(m)
    if run:
        run()
    gc.collect()
    outcomes = m.outcomes
    # Still usable: it optimises, and every user term is its evaluator's value.
    m.outcomes = {}
    m.env.minimize_det(checks[0], 200)
    m.env.evaluate()
    result = {"outcomes": outcomes, "variables": m.env.get_number_variables(),
              "checks": [[value(), recompute()] for value, recompute in checks[1:]]}
    m.env.end()
    print("RESULT " + json.dumps(result), flush=True)


class CallbackTest(unittest.TestCase):
    def test_reentering_calls_are_refused_and_reads_allowed(self):
        for context, (_, _, running) in CONTEXTS.items():
            with self.subTest(context):
                out = run_child(self, CHILD, context)
                lines = [line for line in out.splitlines() if line.startswith("RESULT ")]
                self.assertEqual(len(lines), 1, out[-2000:])
                result = json.loads(lines[0][len("RESULT "):])
                expected = {name: BUSY.format(call=name, running=running) for name, _ in CHANGES}
                expected.update({name: "ran" for name, _ in READS})
                self.assertEqual(result["outcomes"], expected)
                for value, recomputed in result["checks"]:
                    self.assertEqual(value, recomputed)
                self.assertEqual(result["variables"], 3)


CHILD = f"""
import sys
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import test_callbacks
test_callbacks.child(sys.argv[1])
"""


if __name__ == "__main__":
    unittest.main()
