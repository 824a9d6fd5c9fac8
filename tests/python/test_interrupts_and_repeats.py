"""Ctrl-C during a search, many optimisations of one model, failed starts of the sibling tools.

The cases that could hang run in a child interpreter with a timeout, so that a
search that ignores the interrupt fails the test instead of blocking the suite.
"""
import io
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
from contextlib import redirect_stdout

from support import SLOWDOWN
from test_coordination import lay_out_tools
import uptarvik
from uptarvik import Env

HERE = os.path.dirname(os.path.abspath(__file__))

# One search in a child interpreter, interrupted by SIGINT from another
# process, as Ctrl-C from a terminal would be, once it has spent a second of
# CPU time. Prints a JSON report.
INTERRUPTED_SEARCH = textwrap.dedent("""
    import io, json, os, sys
    from contextlib import redirect_stdout
    import uptarvik
    from support import stopped_call

    call, limit, model = json.loads(sys.argv[1])
    # Process 1 of a run starts the aggregator, which must not outlive the call.
    env = uptarvik.Env(1, 3) if model == "coordinated" else uptarvik.Env()
    x = env.continuous(0, 10, 5.0)
    y = env.ordinal(0, 10, 7)
    objective = (x - 3) * (x - 3) + (y - 1) * (y - 1)
    if model in ("constrained", "coordinated"):
        env.enforce_leq(x + y, 8, "total")
    elif model == "infeasible":
        env.enforce_leq(x, 1, "low")
        env.enforce_geq(x, 2, "high")
    out = io.StringIO()
    with redirect_stdout(out):
        raised, answer = stopped_call(lambda: getattr(env, call)(objective, limit), 1.0)
    from test_coordination import children_of
    report = {"children": children_of(os.getpid()), "interrupted": isinstance(raised, KeyboardInterrupt),
              "answer": answer, "status": env.get_status().name, "x": x.get_value(), "y": y.get_value(),
              "objective": objective.get_value(), "output": out.getvalue()[-2000:]}
    with redirect_stdout(io.StringIO()):
        report["again"] = env.minimize_det(objective, 300, 0.0)
    report["status_again"] = env.get_status().name
    print(json.dumps(report))
""")

# The same search twice in one interpreter, the first one while SIGINT
# arrives and a handler that does not raise takes it.
HANDLED_SIGNAL = textwrap.dedent("""
    import io, json, signal
    from contextlib import redirect_stdout
    import uptarvik
    from support import start_actor

    state = {"in_call": False, "handled_in_call": False}
    def handler(signum, frame):
        state["handled_in_call"] = state["handled_in_call"] or state["in_call"]
    signal.signal(signal.SIGINT, handler)

    def run(signalled):
        env = uptarvik.Env()
        x = env.continuous(0, 10, 5.0)
        y = env.ordinal(0, 10, 7)
        objective = (x - 3) * (x - 3) + (y - 1) * (y - 1)
        env.enforce_leq(x + y, 8, "total")
        env.set_report(20000)
        if signalled:
            # SIGINT 0.3 s of CPU time into a search of seconds.
            actor = start_actor(0.3)
        out = io.StringIO()
        state["in_call"] = signalled
        with redirect_stdout(out):
            result = env.minimize_det(objective, 1500000, -1.0)
        state["in_call"] = False
        if signalled:
            actor.stdin.close()
            actor.wait()
        return [result, x.get_value(), y.get_value(), env.get_number_evaluations(), out.getvalue()]

    signalled = run(True)
    print(json.dumps({"handled_in_call": state["handled_in_call"], "signalled": signalled, "plain": run(False)}))
""")

# A search over a model with a Python user term, interrupted by SIGINT from
# another process once the callback has run a few thousand times: Python runs
# its handler at the next bytecode, mostly inside the callback. Prints a JSON
# report that compares the values left with those of a fresh build there.
INTERRUPTED_USER_TERM = textwrap.dedent("""
    import io, json, os, subprocess, sys
    from contextlib import redirect_stdout
    import uptarvik

    call, constrained = json.loads(sys.argv[1])
    TARGETS = [-5.0, -3.5, -2.0, -1.0, 0.0, 0.5, 1.5, 2.5, 3.0, 4.0, 5.0, 6.5]
    CENTRES = [1.0, -2.0, 3.0, -4.0]
    killer = subprocess.Popen(["sh", "-c", '[ "$(head -c 1)" = x ] && kill -INT %d' % os.getpid()],
                              stdin=subprocess.PIPE)
    calls = 0

    class Squares(uptarvik.UserEvalTerm):
        def evaluate(self, values):
            global calls
            calls += 1
            if calls == 3000:
                killer.stdin.write(b"x")
                killer.stdin.flush()
            return sum((v - c) ** 2 for v, c in zip(values, CENTRES))

        def incremental(self):
            return False

    def build(start):
        env = uptarvik.Env()
        xs = [env.continuous(-10, 10, v) for v in start]
        distance = env.sum([env.abs(x - env.convert(t)) for x, t in zip(xs, TARGETS)])
        squares = env.user_defined_term(xs[2:6], Squares())
        total = distance + squares
        pair = xs[0] + xs[1]
        if constrained:
            env.enforce_leq(pair, -9.0, "pair")
        return env, xs, [total, distance, squares, pair]

    env, xs, terms = build([9.0] * 12)
    total, distance, squares, _ = terms
    start = total.get_value()
    interrupted = through_callback = False
    try:
        with redirect_stdout(io.StringIO()):
            if call == "minimize":
                env.minimize(total, float("inf"))
            elif call == "minimize_det":
                env.minimize_det(total, 10 ** 12)
            else:
                # Excellent levels no point reaches: the score never meets its bound.
                getattr(env, call)([distance, squares], [distance.get_value(), squares.get_value()], [-1.0, -1.0],
                                   [False, False], float("inf") if call == "multi_objective" else 10 ** 12)
    except KeyboardInterrupt as error:
        interrupted = True
        last = error.__traceback__
        while last.tb_next is not None:
            last = last.tb_next
        through_callback = last.tb_frame.f_code.co_name in ("evaluate", "incremental", "<genexpr>")
    killer.stdin.close()
    killer.wait()
    fresh = build([x.get_value() for x in xs])[2]
    print(json.dumps({"interrupted": interrupted, "through_callback": through_callback, "start": start,
                      "status": env.get_status().name, "values": [t.get_value() for t in terms],
                      "fresh": [t.get_value() for t in fresh]}))
""")

# Process 1 of a run whose TarvikPath has neither bin/ nor scripts/.
FAILED_TOOL_STARTS = textwrap.dedent("""
    import io, json, os
    from contextlib import redirect_stdout
    import uptarvik

    messages = []
    for prune in (False, True):
        for _ in range(3):
            env = uptarvik.Env(1, 4)
            x = env.continuous(0, 1, 0.5)
            if prune:
                env.prune_seeds()
            try:
                with redirect_stdout(io.StringIO()):
                    env.minimize_det(x, 10)
            except uptarvik.PyExp as error:
                messages.append(str(error))
            env.end()
    from test_coordination import children_of
    print(json.dumps({"messages": messages, "children": children_of(os.getpid())}))
""")


def run_child(script, argument="", timeout=120, env=None):
    """The child's JSON report; a crash or a hang fails the test."""
    try:
        done = subprocess.run([sys.executable, "-c", script, argument], capture_output=True, text=True,
                              timeout=timeout, env=env, cwd=HERE)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"the child did not end within {timeout} s")
    if done.returncode != 0:
        raise AssertionError(f"the child ended with {done.returncode}:\n{done.stderr[-3000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


class InterruptTest(unittest.TestCase):
    def test_sigint_ends_the_search_as_a_budget_end(self):
        cases = [
            ("minimize", 30, "constrained"),
            ("minimize_det", 10 ** 12, "constrained"),
            ("minimize", float("inf"), "unconstrained"),
            # the feasibility phase never succeeds
            ("maximize_det", 10 ** 12, "infeasible"),
            ("minimize", 30, "coordinated"),
        ]
        for call, limit, model in cases:
            with self.subTest(call=call, limit=limit, model=model), tempfile.TemporaryDirectory() as base:
                lay_out_tools(base)
                r = run_child(INTERRUPTED_SEARCH, json.dumps([call, limit, model]),
                              env=dict(os.environ, TarvikPath=base))
                self.assertTrue(r["interrupted"], r)
                self.assertEqual(r["children"], [])             # no aggregator left, not even a zombie
                # Wall time, which a wait for the aggregator would show too,
                # with room for other processes on the cores: without the
                # signal the search would go on for 29 s of CPU time or more.
                self.assertLess(r["answer"]["wall"], 5.0 * SLOWDOWN, r)
                # The best point is installed: a valid point, and the objective
                # holds the value of that point (changes below 1e-8 are not passed on).
                x, y = r["x"], r["y"]
                self.assertTrue(0 <= x <= 10 and 0 <= y <= 10 and y == int(y), (x, y))
                self.assertAlmostEqual(r["objective"], (x - 3) ** 2 + (y - 1) ** 2, delta=1e-7)
                if model == "infeasible":
                    self.assertEqual(r["status"], "infeasibleSolution")
                    self.assertIn("The following constraints are infeasible:\n", r["output"])
                else:
                    self.assertEqual(r["status"], "timeout")
                    self.assertLess(r["objective"], 1e-3)    # a second of search finds the optimum
                    if model != "unconstrained":
                        self.assertLessEqual(x + y, 8 + 1e-9)
                # The environment is still usable.
                self.assertIsInstance(r["again"], float)
                self.assertNotEqual(r["status_again"], "unoptimized")

    def test_sigint_met_in_a_user_callback_still_installs_the_best_point(self):
        cases = [(call, constrained) for call in ("minimize", "minimize_det", "multi_objective", "multi_objective_det")
                 for constrained in (False, True)]
        children = [subprocess.Popen([sys.executable, "-c", INTERRUPTED_USER_TERM, json.dumps(case)], cwd=HERE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for case in cases]
        ended = []
        for child in children:
            try:
                ended.append(child.communicate(timeout=120 * SLOWDOWN))
            except subprocess.TimeoutExpired:
                for other in children:
                    other.kill()
                    other.wait()
                self.fail("a child did not end within %d s" % (120 * SLOWDOWN))
        for child, (out, err) in zip(children, ended):
            self.assertEqual(child.returncode, 0, err[-3000:])
        reports = [json.loads(out.strip().splitlines()[-1]) for out, _ in ended]
        for (call, constrained), r in zip(cases, reports):
            with self.subTest(call=call, constrained=constrained):
                self.assertTrue(r["interrupted"])
                self.assertEqual(r["status"], "timeout")
                total, distance, squares, pair = r["values"]
                # The start point is worth about 490; the search had come far below before the signal.
                self.assertLess(total, r["start"] / 10)
                if constrained:
                    self.assertLessEqual(pair, -9.0 + 1e-6)
                for value, fresh in zip(r["values"], r["fresh"]):
                    self.assertAlmostEqual(value, fresh, delta=1e-7 * max(1.0, abs(fresh)))
                self.assertAlmostEqual(total, distance + squares, delta=1e-7 * total)
        # Mostly the callback raises the interrupt, not the search's own check between evaluations.
        self.assertTrue(any(r["through_callback"] for r in reports))

    def test_a_handler_that_does_not_raise_lets_the_search_run_on_unchanged(self):
        r = run_child(HANDLED_SIGNAL, timeout=120 * SLOWDOWN)
        self.assertTrue(r["handled_in_call"])
        self.assertEqual(r["signalled"], r["plain"])


def penalty_curve(x):
    """The gain curve of the objective phase's score."""
    if x < 2.25:
        return 100.0 * math.sqrt(x)
    if x < 9.25:
        return x + 147.75
    if x < 109.25:
        return (x - 9.25) * math.sqrt(x - 9.25) + 157.0
    return min(math.log(x - 108.25) + 1157.0, 1800.0)


def multi_objective_target(objective, fair):
    """What multi_objective maximises for one minimised objective, excellent at -1."""
    s = (fair - objective) / (fair + 1.0)
    if s < 0.0:
        part = 10.0 * s * math.sqrt(1.0 - s) - 5.0
    elif s <= 1.0:
        part = math.sqrt(s)
    else:
        part = min(2.5, 1.0 + math.log(s) / 10.0)
    return 500.0 * (part + s)


class InterruptMidMoveTest(unittest.TestCase):
    """Ctrl-C raised in a callback in the middle of the first, long
    improvement move keeps the move's progress, as a spent budget would."""

    N = 12
    TARGETS = [(-1) ** i * (i % 5) for i in range(N)]

    def objective_of(self, values):
        return sum(abs(v - t) for v, t in zip(values, self.TARGETS)) + sum((v - 0.5) ** 2 for v in values[:4])

    def run_interrupted(self, env, call, objective, start):
        """An endless minimize_det or multi_objective_det (measured from the
        start value), which the model's interrupt must end."""
        with redirect_stdout(io.StringIO()), self.assertRaises(KeyboardInterrupt):
            if call == "minimize_det":
                env.minimize_det(objective, 10 ** 9)
            else:
                env.multi_objective_det([objective], [start], [-1.0], [False], 10 ** 9)

    def build(self, at, constrained, pair_limit=None):
        """The model; seen["before"] lists the objective (and the pair's
        value) of every point evaluated before the interrupt at call `at`."""
        objective_of = self.objective_of
        seen = {"calls": 0, "best": float("inf"), "before": []}

        class Squares(uptarvik.UserEvalTerm):
            def evaluate(self, values):
                seen["calls"] += 1
                if seen["calls"] == at:
                    raise KeyboardInterrupt
                # The objective of every point the search evaluates.
                objective = objective_of(values)
                seen["best"] = min(seen["best"], objective)
                if seen["calls"] < at:
                    seen["before"].append((objective, values[0] + values[1]))
                return sum((v - 0.5) ** 2 for v in values[:4])

            def incremental(self):
                return False

        env = Env()
        xs = [env.continuous(-10.0, 10.0, 9.0) for _ in range(self.N)]
        objective = env.sum([env.abs(x - env.convert(float(t))) for x, t in zip(xs, self.TARGETS)]) \
            + env.user_defined_term(xs, Squares())
        if constrained:
            env.enforce_geq(xs[0] + xs[1], 2.0, "pair")    # met at the start, binding at the optimum
        if pair_limit is not None:
            env.enforce_leq(xs[0] + xs[1], pair_limit, "pair")
        return env, xs, objective, seen

    def test_the_installed_point_keeps_the_running_moves_progress(self):
        for call in ("minimize_det", "multi_objective_det"):
            for constrained in (False, True):
                for at in (200, 450, 700):
                    with self.subTest(call=call, constrained=constrained, at=at):
                        env, xs, objective, seen = self.build(at, constrained)
                        start = objective.get_value()
                        self.run_interrupted(env, call, objective, start)
                        self.assertEqual(env.get_status().name, "timeout")
                        installed = objective.get_value()
                        # Before the interrupt the move had come well below the
                        # start; at least half of the way is kept.
                        self.assertLess(installed, start - 0.5 * (start - seen["best"]), (start, seen["best"]))
                        values = [x.get_value() for x in xs]
                        self.assertAlmostEqual(installed, sum(abs(v - t) for v, t in zip(values, self.TARGETS))
                                               + sum((v - 0.5) ** 2 for v in values[:4]), delta=1e-7 * installed)
                        if constrained:
                            self.assertGreaterEqual(values[0] + values[1], 2.0 - 1e-8)
                        env.end()

    def test_the_installed_point_is_the_best_one_evaluated_before_the_interrupt(self):
        # The search compares points by their score, which is the objective
        # only when minimising without constraints. The objective phase of a
        # constrained call scores the gain over the objective at its start on
        # a flat curve; multi_objective a measure of the objective. A move
        # takes a point only when it beats its own by more than 1e-8 of score,
        # and the score may lag the formula: by up to 1e-8 a term, and by
        # 1e-7 of the measure (500 x 1e-7 of score) in multi_objective's
        # weakest measure.
        def scorer(call, constrained, start):
            if call == "minimize_det":
                if not constrained:
                    return (lambda o: o), 3e-8
                return (lambda o: -0.001 * penalty_curve(start - o) if o < start else 1.0), 3e-8
            if not constrained:
                return (lambda o: -multi_objective_target(o, start)), 500 * 1e-7 + 2e-8
            return (lambda o: -0.001 * penalty_curve(multi_objective_target(o, start))
                    if o < start else 1.0), 3e-8

        # Every call of the first move's first golden-section line searches
        # (and of the restart's improvement or line search in the objective
        # phase): many interrupts land between a search's first two probes.
        for call in ("minimize_det", "multi_objective_det"):
            for constrained in (False, True):
                missed = []
                for at in range(2, 400):
                    env, xs, objective, seen = self.build(at, constrained)
                    start = objective.get_value()
                    score, tolerance = scorer(call, constrained, start)
                    self.run_interrupted(env, call, objective, start)
                    self.assertEqual(env.get_status().name, "timeout")
                    values = [x.get_value() for x in xs]
                    env.end()
                    # Only points that meet the constraint may become the best.
                    best = min(o for o, pair in seen["before"] if not constrained or pair >= 2.0)
                    installed = self.objective_of(values)
                    if score(installed) > score(best) + tolerance:
                        missed.append((at, installed, best))
                with self.subTest(call=call, constrained=constrained):
                    self.assertEqual(missed, [])

    def test_an_interrupt_in_the_feasibility_phase_keeps_the_least_violation_evaluated(self):
        # The pair starts at 18, 27 above its limit; the first move shrinks
        # it. The phase's score grows with the excess on the curve of the
        # objective phase (0.001 of it); a move takes a point only when it
        # beats its own by more than 1e-8 of score.
        def score(excess):
            return 0.001 * penalty_curve(excess)

        missed = []
        for at in range(2, 120):
            env, xs, objective, seen = self.build(at, False, pair_limit=-9.0)
            with redirect_stdout(io.StringIO()), self.assertRaises(KeyboardInterrupt):
                env.minimize_det(objective, 10 ** 9)
            self.assertEqual(env.get_status().name, "infeasibleSolution")
            installed = xs[0].get_value() + xs[1].get_value() + 9.0
            env.end()
            least = min(pair for _, pair in seen["before"]) + 9.0
            if score(installed) > score(least) + 3e-8:
                missed.append((at, installed, least))
        self.assertEqual(missed, [])

    def test_an_interrupt_in_polishing_keeps_its_best_probe(self):
        # Three steps of search leave much for the polish to find.
        def polished(at):
            env, xs, objective, seen = self.build(at, False)
            env.clean_solution(10)
            interrupted = False
            with redirect_stdout(io.StringIO()):
                try:
                    env.minimize_det(objective, 3)
                except KeyboardInterrupt:
                    interrupted = True
            values = [x.get_value() for x in xs]
            env.end()
            return interrupted, seen, self.objective_of(values)

        env, _, objective, seen = self.build(0, False)
        with redirect_stdout(io.StringIO()):
            env.minimize_det(objective, 3)
        searched = seen["calls"]
        env.end()
        interrupted, seen, _ = polished(0)
        self.assertFalse(interrupted)
        self.assertGreater(seen["calls"], searched + 1000)
        missed = []
        for at in range(searched + 2, seen["calls"], 5):
            interrupted, seen, installed = polished(at)
            self.assertTrue(interrupted)
            # The polish starts from the point the search installed.
            best = min(o for o, _ in seen["before"][searched:])
            if installed > best + 3e-8:
                missed.append((at, installed, best))
        self.assertEqual(missed, [])


class RepeatedOptimisationTest(unittest.TestCase):
    def test_the_thousandth_call_costs_what_the_first_did(self):
        env = Env()
        x = env.continuous(0, 10, 5.0)
        y = env.ordinal(0, 10, 7)
        env.enforce_leq(x + y, 8, "total")
        objective = (x - 3) * (x - 3) + (y - 1) * (y - 1)
        seconds = []
        with redirect_stdout(io.StringIO()):
            for _ in range(1000):
                start = time.process_time()
                env.minimize_det(objective, 2)
                seconds.append(time.process_time() - start)
        # Medians, so that a collection or a busy machine does not decide.
        first, last = statistics.median(seconds[:100]), statistics.median(seconds[-100:])
        self.assertLess(last, 2 * first, (first, last))
        self.assertLessEqual(x.get_value() + y.get_value(), 8 + 1e-9)
        env.end()


class SiblingToolTest(unittest.TestCase):
    def test_failed_starts_leave_no_zombie(self):
        with tempfile.TemporaryDirectory() as base:
            r = run_child(FAILED_TOOL_STARTS, env=dict(os.environ, TarvikPath=base))
        self.assertEqual(len(r["messages"]), 6)
        for message, tool in zip(r["messages"], ["scripts/tarvikagg.sh"] * 3 + ["bin/prune"] * 3):
            self.assertIn(tool + ": execve failed", message)
        self.assertEqual(r["children"], [])


if __name__ == "__main__":
    unittest.main()
