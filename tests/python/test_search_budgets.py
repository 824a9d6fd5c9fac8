"""A timed search keeps its CPU budget, and every search answers Ctrl-C at once, however costly one evaluation is.

The model is a permutation of 20,000 positions with precedences: every
evaluation recomputes the derived order, a few milliseconds each, and one
visit of the improvement loop tries dozens of positions. Each search runs in a
child interpreter with a timeout, so that an overrun fails instead of hanging.
"""
import json
import subprocess
import sys
import textwrap
import unittest

from support import SLOWDOWN

SEARCH = textwrap.dedent("""
    import json, os, subprocess, sys, time
    import uptarvik

    mode = sys.argv[1]
    interrupt = mode != "budget"
    n = 20000
    env = uptarvik.Env()
    # The step-limited runs take a chain of precedences through every item.
    p = env.permutation(n, [[i + 1] if i % 3 == 0 or mode != "interrupt" else [] for i in range(n - 1)] + [[]])
    objective = env.sum([((j * 7919) % n) * t for j, t in enumerate(p.get_permutation_inverse())])
    if interrupt:
        # Another process sends SIGINT one second into the search and says when it did.
        killer = subprocess.Popen([sys.executable, "-c", "import os, signal, sys, time; time.sleep(1.0); "
                                   "print(time.monotonic(), flush=True); os.kill(int(sys.argv[1]), signal.SIGINT)",
                                   str(os.getpid())], stdout=subprocess.PIPE, text=True)
    saved = os.dup(1)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    start = time.process_time()
    answered = None
    try:
        if mode in ("minimize_det", "maximize_det"):
            getattr(env, mode)(objective, 50)
        else:
            env.minimize(objective, 30.0 if interrupt else 1.0)
    except KeyboardInterrupt:
        answered = time.monotonic()
    cpu = time.process_time() - start
    os.dup2(saved, 1)
    report = {"cpu": cpu, "status": env.get_status().name}
    if interrupt:
        sent = float(killer.stdout.read())
        killer.wait()
        report["latency"] = None if answered is None else answered - sent
    order = [t.get_value() for t in p.get_permutation()]
    report["permutation"] = sorted(order) == list(range(n))
    print(json.dumps(report))
""")


def run_search(test, mode):
    try:
        done = subprocess.run([sys.executable, "-c", SEARCH, mode], capture_output=True, text=True, timeout=120)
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
        # 50 steps over this model take far longer than the second before the signal.
        for mode in ("interrupt", "minimize_det", "maximize_det"):
            with self.subTest(mode=mode):
                r = run_search(self, mode)
                self.assertIsNotNone(r["latency"], "the search ended before the signal came")
                self.assertLess(r["latency"], 0.2 * SLOWDOWN)
                self.assertTrue(r["permutation"])


if __name__ == "__main__":
    unittest.main()
