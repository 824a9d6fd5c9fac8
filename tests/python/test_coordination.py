"""Cooperating processes of one run: exchange files, peer adoption and the sibling tools.

The worker mode (python test_coordination.py worker PROCESS RUN BUDGET) is one
process of a run; the tests start several of them as subprocesses.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("UPTARVIK_SOURCE") or os.path.dirname(os.path.dirname(HERE))

N = 12
CENTRE = 50
NEEDLE = [0 if i % 2 else 100 for i in range(N)]
NEEDLE_OBJECTIVE = N * 50 ** 2 - 1000000


def inside_the_funnel(values):
    return all((v - t) ** 2 <= 9 for v, t in zip(values, NEEDLE))


def objective_of(values):
    """The model's objective: a bowl around 50, and far from it a narrow funnel whose
    bottom is the needle; the funnel counts only when every variable is within 3 of it."""
    bowl = sum((v - CENTRE) ** 2 for v in values)
    distances = [(v - t) ** 2 for v, t in zip(values, NEEDLE)]
    return bowl - (1000000 - 1000 * sum(distances) if inside_the_funnel(values) else 0)


def worker(process_id, run_id, budget):
    from uptarvik import Env

    env = Env(process_id, run_id) if process_id >= 0 else Env()
    # Only process 2 starts inside the funnel (one step from the needle); from the
    # bowl's centre local moves never enter it.
    start = [t + (1 if t == 0 else -1) for t in NEEDLE] if process_id == 2 else [CENTRE] * N
    xs = [env.ordinal(0, 100, s) for s in start]
    bowl = sum((x - CENTRE) * (x - CENTRE) for x in xs)
    distances = [(x - t) * (x - t) for x, t in zip(xs, NEEDLE)]
    inside = distances[0] <= 9
    for d in distances[1:]:
        inside = inside * (d <= 9)
    env.set_parallel_coordination_parameters(0.2, 0.2)
    env.prune_seeds()  # process 1 runs bin/prune before it starts the aggregator
    # The needle is the bound: a process that reaches it stops there.
    objective = env.minimize(bowl - inside * (1000000 - 1000 * sum(distances)), budget, NEEDLE_OBJECTIVE)
    print("RESULT " + json.dumps({"objective": objective, "values": [x.get_value() for x in xs],
                                  "children": children_of(os.getpid()), "status": int(env.get_status()),
                                  "cpu": time.process_time()}), flush=True)
    env.end()


def children_of(pid):
    """(name, state) of the processes whose parent is pid, zombies included."""
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        if int(parent) == pid:
            children.append((name, state))
    return children


def lay_out_tools(base):
    os.makedirs(os.path.join(base, "bin"))
    os.makedirs(os.path.join(base, "scripts"))
    for source, target in (("prune", "bin/prune"), ("tarvikagg.sh", "scripts/tarvikagg.sh")):
        path = os.path.join(base, target)
        shutil.copyfile(os.path.join(SOURCE, "tools", source), path)
        os.chmod(path, 0o700)


def processes_running(fragment):
    """Ids of live processes whose command line contains fragment."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if fragment in cmdline and state != "Z":
            found.append(int(pid))
    return found


def result_of(output):
    lines = [line for line in output.splitlines() if line.startswith("RESULT ")]
    return json.loads(lines[-1][len("RESULT "):]) if lines else None


class CooperatingRunTest(unittest.TestCase):
    RUN = 5
    # CPU seconds of the process alone; the cooperating processes stop at the
    # needle, and their budget only ends a run whose exchange is broken.
    BUDGET = 2.5
    COOPERATING_BUDGET = 20.0

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="uptarvik-run")
        lay_out_tools(self.base)
        self.environment = dict(os.environ, TarvikPath=self.base)
        self.children = []

    def tearDown(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
                child.wait()
        shutil.rmtree(self.base, ignore_errors=True)

    def start(self, process_id):
        budget = self.BUDGET if process_id < 0 else self.COOPERATING_BUDGET
        child = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "worker", str(process_id), str(self.RUN), str(budget)],
            env=self.environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.children.append(child)
        return child

    def test_three_processes_share_the_best_point(self):
        # Processes 0 and 1 run until they hold the needle, which only process
        # 2 can find: how fast the machine is decides when, not whether.
        search_dir = os.path.join(self.base, "tmp", str(self.RUN), "TarvikLS_1_1")
        first = self.start(0)
        # Process 0 prepares the directories; the others rely on them.
        deadline = time.monotonic() + 60
        while not os.path.isdir(search_dir) and first.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(os.path.isdir(search_dir), first.stderr.read() if first.poll() is not None else "")
        others = [self.start(1), self.start(2), self.start(-1)]  # -1: the same search alone

        outputs = []
        for child in [first] + others:
            out, err = child.communicate(timeout=150)
            self.assertEqual(child.returncode, 0, err)
            outputs.append(out)
        results = [result_of(out) for out in outputs]
        p0, p1, p2, alone = results

        # Without a peer the search stays in the bowl; process 2 slides down to the needle.
        self.assertGreater(alone["objective"], NEEDLE_OBJECTIVE + 1000)
        self.assertEqual(p2["objective"], NEEDLE_OBJECTIVE)
        # Cooperation: each process that started in the bowl ends with the peer's needle.
        for r in (p0, p1):
            self.assertEqual((r["objective"], r["values"]), (NEEDLE_OBJECTIVE, NEEDLE), r)

        # Process 1 killed and reaped its aggregator (and prune) before its call returned.
        for r in results:
            self.assertEqual(r["children"], [])
        self.assertIn("Terminating Aggregator\n", outputs[1])
        self.assertNotIn("Terminating Aggregator", outputs[0] + outputs[2])
        self.assertEqual(processes_running(os.path.join(self.base, "scripts", "tarvikagg.sh")), [])

        # Every out file holds one record of n + 3 doubles that is self-consistent;
        # process 2's holds a point of the funnel. (A process that adopts a
        # better point has nothing of its own to publish until it improves on it.)
        def records(name):
            with open(os.path.join(search_dir, name), "rb") as f:
                data = f.read()
            self.assertEqual(len(data) % ((N + 3) * 8), 0, name)
            return [struct.unpack_from(f"{N + 3}d", data, k) for k in range(0, len(data), (N + 3) * 8)]

        for process in (0, 1, 2):
            name = f"out_{process}.file"
            if process != 2 and not os.path.exists(os.path.join(search_dir, name)):
                continue
            written = records(name)
            self.assertEqual(len(written), 1, name)
            record = written[0]
            self.assertEqual(record[0], int(record[0]))
            self.assertGreaterEqual(record[0], 0)
            values = list(record[1:N + 1])
            self.assertTrue(all(v == int(v) and 0 <= v <= 100 for v in values), values)
            self.assertEqual(record[N + 1], 0.0)
            self.assertEqual(record[N + 2], objective_of(values))
            if process == 2:  # it started in the funnel
                self.assertTrue(inside_the_funnel(values), values)
        # The aggregator's in file: whole records, a point of the funnel among
        # them (the other processes can have read it only from there).
        self.assertTrue(any(inside_the_funnel(r[1:N + 1]) for r in records("in.file")))
        for directory in ("tmp", f"tmp/{self.RUN}", f"tmp/{self.RUN}/TarvikLS_1_1"):
            self.assertEqual(os.stat(os.path.join(self.base, directory)).st_mode & 0o777, 0o700, directory)

    def test_coordination_needs_a_usable_tarvik_path(self):
        from uptarvik import Env, PyExp

        plain = os.path.join(self.base, "plain")
        open(plain, "w").close()
        for value in (None, "relative/dir", plain):
            with self.subTest(TarvikPath=value):
                saved = os.environ.pop("TarvikPath", None)
                try:
                    if value is not None:
                        os.environ["TarvikPath"] = value
                    env = Env(0, 3)
                    x = env.continuous(0, 1, 0.5)
                    with self.assertRaisesRegex(PyExp, "TarvikPath"):
                        env.minimize(x * x, 0.1)
                    self.assertEqual(env.get_status(), 0)  # the environment stays usable
                    self.assertAlmostEqual(x.get_value(), 0.5)
                    env.end()
                finally:
                    os.environ.pop("TarvikPath", None)
                    if saved is not None:
                        os.environ["TarvikPath"] = saved
        self.assertEqual(sorted(os.listdir(self.base)), ["bin", "plain", "scripts"])


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "worker":
        worker(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
    else:
        unittest.main()
