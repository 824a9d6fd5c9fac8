"""Assign jobs to machines at the least cost.

Every job runs on exactly one machine. Running job j on machine k costs
COST[j][k] and takes TIME[j][k] hours, and no machine may work more than its
CAPACITY. The choice of machine is one integer variable per job; the cost
and time tables are data canvases read through index terms, so the cost of
a job follows its machine while the search moves it.

Run with:  ./build.sh example assignment
"""
import uptarvik

MACHINES = ["lathe", "mill", "press"]
CAPACITY = [5, 5, 5]  # hours per machine

# per job: cost, then hours, on each machine
JOBS = [
    ("bracket", [4, 2, 7], [3, 2, 4]),
    ("flange",  [3, 6, 2], [2, 4, 1]),
    ("housing", [5, 3, 4], [4, 3, 3]),
    ("pin",     [2, 5, 6], [1, 3, 2]),
    ("plate",   [6, 4, 3], [3, 2, 2]),
    ("shaft",   [3, 2, 5], [2, 2, 3]),
]
COST = [cost for _, cost, _ in JOBS]
TIME = [hours for _, _, hours in JOBS]
STEPS = 4000


def solve(steps=STEPS, seed=1):
    """Minimises the total cost; returns it and the machine of each job."""
    env = uptarvik.Env()
    env.seed(seed)
    cost = env.canvas(COST)
    time = env.canvas(TIME)
    # 1 where the row's machine is the column's: the share of a job's hours a machine carries.
    runs_on = env.canvas([[int(k == m) for m in range(len(MACHINES))] for k in range(len(MACHINES))])

    job = [env.convert(j) for j in range(len(JOBS))]
    machine_of = [env.ordinal(0, len(MACHINES) - 1) for _ in JOBS]

    total = sum(cost[job[j], machine_of[j]] for j in range(len(JOBS)))
    for k, name in enumerate(MACHINES):
        column = env.convert(k)
        load = sum(runs_on[machine_of[j], column] * time[job[j], column] for j in range(len(JOBS)))
        env.enforce_leq(load, CAPACITY[k], name + " hours")

    best = env.minimize_det(total, steps, 0)
    plan = [round(m.get_value()) for m in machine_of]
    env.end()
    return best, plan


def main():
    print(f"Assigning {len(JOBS)} jobs to {len(MACHINES)} machines ({STEPS} steps)...")
    best, plan = solve()
    print()
    print(f"Total cost: {best:.0f}")
    for (name, cost, hours), k in zip(JOBS, plan):
        print(f"  {name:<8} -> {MACHINES[k]:<6} cost {cost[k]}  {hours[k]} h")
    for k, name in enumerate(MACHINES):
        load = sum(hours[plan[j]] if plan[j] == k else 0 for j, (_, _, hours) in enumerate(JOBS))
        print(f"  {name:<6} busy {load} of {CAPACITY[k]} h")


if __name__ == "__main__":
    main()
