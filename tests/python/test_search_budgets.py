"""A timed search keeps its CPU budget, and every search answers Ctrl-C at once, however costly one evaluation is.

The model is a permutation of 20,000 positions with precedences: every
evaluation recomputes the derived order, a few milliseconds each, and one
visit of the improvement loop tries dozens of positions. Each search runs in a
child interpreter with a timeout, so that an overrun fails instead of hanging.
"""
import json
import os
import subprocess
import sys
import textwrap
import unittest

from support import SLOWDOWN

HERE = os.path.dirname(os.path.abspath(__file__))

SEARCH = textwrap.dedent("""
    import json, os, sys, time
    import uptarvik
    from support import stopped_call

    mode = sys.argv[1]
    interrupt = mode != "budget"
    n = 20000
    env = uptarvik.Env()
    # The step-limited runs take a chain of precedences through every item.
    p = env.permutation(n, [[i + 1] if i % 3 == 0 or mode != "interrupt" else [] for i in range(n - 1)] + [[]])
    objective = env.sum([((j * 7919) % n) * t for j, t in enumerate(p.get_permutation_inverse())])
    if mode in ("minimize_det", "maximize_det"):
        call = lambda: getattr(env, mode)(objective, 50)
    else:
        call = lambda: env.minimize(objective, 30.0 if interrupt else 1.0)
    saved = os.dup(1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    start = time.process_time()
    if interrupt:
        # Another process sends SIGINT one second of CPU time into the search.
        raised, answer = stopped_call(call, 1.0)
    else:
        call()
    cpu = time.process_time() - start
    os.dup2(saved, 1)
    report = {"cpu": cpu, "status": env.get_status().name}
    if interrupt:
        report["interrupted"] = isinstance(raised, KeyboardInterrupt)
        report["answer"] = answer
    order = [t.get_value() for t in p.get_permutation()]
    report["permutation"] = sorted(order) == list(range(n))
    print(json.dumps(report))
""")


def run_search(test, mode):
    try:
        done = subprocess.run([sys.executable, "-c", SEARCH, mode], capture_output=True, text=True, timeout=120,
                              cwd=HERE)
    except subprocess.TimeoutExpired:
        test.fail("the search did not end within 120 s")
    test.assertEqual(done.returncode, 0, done.stderr[-3000:])
    return json.loads(done.stdout.strip().splitlines()[-1])


class SearchBudgetTest(unittest.TestCase):
    def test_a_one_second_search_over_a_large_precedence_permutation_ends_in_time(self):
        r = run_search(self, "budget")
        self.assertEqual(r["status"], "timeout")
        self.assertLess(r["cpu"], 1.2)
        self.assertTrue(r["permutation"])

    def test_ctrl_c_is_answered_within_a_fifth_of_a_second(self):
        # 50 steps over this model take minutes of CPU time, far longer than the second before the signal.
        for mode in ("interrupt", "minimize_det", "maximize_det"):
            with self.subTest(mode=mode):
                r = run_search(self, mode)
                self.assertTrue(r["interrupted"], ("the search ended before the signal came", r))
                # CPU time, which other processes on the cores do not stretch.
                self.assertLess(r["answer"]["cpu"], 0.2 * SLOWDOWN, r)
                self.assertTrue(r["permutation"])


if __name__ == "__main__":
    unittest.main()
