"""CPU per call of a model whose LP terms are often infeasible.

Six generating units over 24 hours, every unit on at the start: the search
switches units on and off, and each hour's dispatch is an LP term whose
column bounds follow the units on (between a unit's least and most output
while it is on, 0 while off), with the hour's demand as an equality row. Too
little output or too much at the least makes that hour's LP infeasible, which
the search meets all the time; the model keeps to solved LPs with
enforce_eq(status, 1), as the README advises.

    PYTHONPATH=build python3.12 bench/unit_commitment.py [steps] [calls] [seed]

prints the CPU seconds of each call in this process (the first call, then the
repeats), with the status, the cost found and the number of evaluations.
Run it under `/usr/bin/time -v` for the minor page faults, and with
MALLOC_TRIM_THRESHOLD_=1000000000 to see whether a call's cost follows the
allocator's settings.
"""
import io
import contextlib
import sys
import time

import uptarvik

INFINITY = 1e20
# minimum and maximum output (MW), cost per MWh, cost per hour on, start-up cost
UNITS = [
    (150.0, 455.0, 16.19, 1000.0, 4500.0),
    (150.0, 455.0, 17.26, 970.0, 5000.0),
    (20.0, 130.0, 16.60, 700.0, 550.0),
    (20.0, 130.0, 16.50, 680.0, 560.0),
    (25.0, 162.0, 19.70, 450.0, 900.0),
    (20.0, 80.0, 22.26, 370.0, 170.0),
]
DEMAND = [700, 750, 850, 950, 1000, 1100, 1150, 1200, 1300, 1350, 1400, 1300,
          1200, 1050, 1000, 1100, 1200, 1400, 1300, 1100, 900, 800, 750, 700]


def solve(steps, seed):
    """One call: builds the model, minimises it; returns the CPU seconds, the
    status, the cost and the number of evaluations."""
    env = uptarvik.Env()
    env.seed(seed)
    env.set_report(1e300)

    def constant(v):
        return env.continuous(v, v)

    zero, one = constant(0.0), constant(1.0)
    on = [[env.ordinal(0, 1, 1) for _ in DEMAND] for _ in UNITS]
    total = constant(0.0)
    for t, demand in enumerate(DEMAND):
        costs = [constant(u[2]) for u in UNITS]
        column_bounds = []
        for g, (low, high, _, _, _) in enumerate(UNITS):
            column_bounds += [on[g][t] * low, on[g][t] * high]
        dispatch = env.lp(costs, column_bounds, [constant(demand), constant(demand)], [[one] * len(UNITS)], False)
        env.enforce_eq(dispatch.get_solution_status(), 1)
        total = total + dispatch.get_objective()
        for g, (_, _, _, running, start) in enumerate(UNITS):
            total = total + on[g][t] * running
            if t > 0:
                total = total + env.max_0(on[g][t] - on[g][t - 1]) * start
    start_cpu = time.process_time()
    with contextlib.redirect_stdout(io.StringIO()):
        best = env.minimize_det(total, steps)
    cpu = time.process_time() - start_cpu
    result = (cpu, env.get_status().name, best, env.get_number_evaluations())
    env.end()
    return result


def main():
    steps = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    for call in range(calls):
        cpu, status, best, evaluations = solve(steps, seed)
        print(f"call {call + 1}: {cpu:.2f} CPU s  {status}  cost {best:.6f}  {evaluations} evaluations", flush=True)


if __name__ == "__main__":
    main()
