"""Env.lp and Env.equation_system, and the classes LP and EQSystem."""
import io
import random
import unittest
from contextlib import redirect_stdout
from fractions import Fraction

from uptarvik import EQSystem, Env, LP, PyExp
from support import EnvTestCase, values

INF = 1e20
LP_ERROR = "Error when creating LP Term\n"
EQ_ERROR = "Error when creating EQSystem Term\n"


class ModelTest(EnvTestCase):
    def c(self, *numbers):
        """Constant terms."""
        return [self.env.continuous(v, v) for v in numbers]


class LPTest(ModelTest):
    def build(self, cost, column_bounds, row_bounds, matrix, maximize, *condition):
        return self.env.lp(self.c(*cost), self.c(*column_bounds), self.c(*row_bounds),
                           [self.c(*row) for row in matrix], maximize, *condition)

    def assert_close(self, got, expected, label):
        self.assertEqual(len(got), len(expected), label)
        for g, e in zip(got, expected):
            self.assertAlmostEqual(g, e, places=9, msg=label)

    def test_known_programmes(self):
        # Solved by hand: the binding rows, then duals from c = A^T y + d
        # (d the column duals) in the sense of the programme.
        cases = [
            # min x + 2y, x + y >= 2, x - y <= 1: x = 1.5, y = 0.5, both rows bind.
            ("min", ([1, 2], [0, 10, 0, 10], [2, INF, -INF, 1], [[1, 1], [1, -1]], False),
             2.5, [1.5, 0.5], [2, 1], [1.5, -0.5], [0, 0]),
            # max 2x + 3y, x + y <= 4, x, y in [0, 3]: y at its bound, the row binds.
            ("max", ([2, 3], [0, 3, 0, 3], [-INF, 4], [[1, 1]], True), 11, [1, 3], [4], [2], [0, 1]),
            # max x + z with 2x + z = 6, x free, z in [0, 2].
            ("equality", ([1, 1], [-INF, INF, 0, 2], [6, 6], [[2, 1]], True), 4, [2, 2], [6], [0.5], [0, 0.5]),
        ]
        for name, data, objective, x, activity, row_duals, column_duals in cases:
            with self.subTest(name):
                lp = self.build(*data)
                self.assertEqual(lp.get_solution_status().get_value(), 1)
                self.assertEqual(lp.get_dual_status().get_value(), 1)
                self.assertAlmostEqual(lp.get_objective().get_value(), objective, places=9)
                self.assert_close(values(lp.get_solution()), x, "values")
                self.assert_close(values(lp.get_row_sums()), activity, "row activities")
                self.assert_close(values(lp.get_row_duals()), row_duals, "row duals")
                self.assert_close(values(lp.get_column_duals()), column_duals, "column duals")

    def test_statuses(self):
        # One column, cost 1, bounds [2, 5], no row.
        lp = self.build([1], [2, 5], [], [], False)
        self.assertEqual(lp.get_objective().get_value(), 2)
        self.assertEqual(lp.get_solution_status().get_value(), 1)
        self.assertEqual(values(lp.get_solution()), [2])
        self.assertEqual(lp.get_row_sums(), [])
        # A row that no point of the column bounds meets.
        self.assertEqual(self.build([1], [0, 1], [3, 5], [[1]], False).get_solution_status().get_value(), 0)
        # max x with x >= 0 and no upper bound.
        unbounded = self.build([1, 0], [0, INF, 0, 1], [-INF, 1], [[0, 1]], True)
        self.assertEqual(unbounded.get_solution_status().get_value(), 2)
        self.assertEqual(unbounded.get_dual_status().get_value(), 0)
        # Infeasible and with an unbounded ray at once: infeasible, whichever the direction.
        for maximize in [True, False]:
            both = self.build([1 if maximize else -1, 0], [0, INF, 0, INF], [1, INF, -INF, 0], [[0, 1], [0, 1]],
                              maximize)
            self.assertEqual(both.get_solution_status().get_value(), 0, maximize)

    def test_changing_data_re_solves(self):
        env = self.env
        upper = env.continuous(0, 10, 4)
        lp = env.lp(self.c(2, 3), self.c(0, 3, 0, 3), [self.c(-INF)[0], upper], [self.c(1, 1)], True)
        objective = lp.get_objective()
        self.assertAlmostEqual(objective.get_value(), 11)
        upper.set_value(1.0)
        self.assertAlmostEqual(objective.get_value(), 3)   # y = 1
        upper.set_value(-1.0)
        self.assertEqual(lp.get_solution_status().get_value(), 0)
        upper.set_value(2.0)
        self.assertEqual(lp.get_solution_status().get_value(), 1)
        self.assertAlmostEqual(objective.get_value(), 6)   # y = 2

    def test_undefined_data_are_not_solved_with(self):
        x = self.env.continuous(-1, 10, 4)
        lp = self.env.lp([self.env.sqrt(x)] + self.c(3), self.c(0, 3, 0, 3), self.c(-INF, 4), [self.c(1, 1)], True)
        status, objective = lp.get_solution_status(), lp.get_objective()
        self.assertAlmostEqual(objective.get_value(), 11)
        x.set_value(-1.0)
        self.assertEqual(status.get_value(), -1)
        self.assertAlmostEqual(objective.get_value(), 11)
        x.set_value(9.0)
        self.assertEqual(status.get_value(), 1)
        self.assertAlmostEqual(objective.get_value(), 12)

    def test_condition(self):
        env = self.env
        switch = env.ordinal(0, 1, 0)
        cost = env.continuous(0, 10, 2)
        lp = env.lp([cost] + self.c(3), self.c(0, 3, 0, 3), self.c(-INF, 4), [self.c(1, 1)], True, switch)
        status, objective = lp.get_solution_status(), lp.get_objective()
        self.assertEqual(status.get_value(), 1)              # solved at construction although off
        self.assertAlmostEqual(objective.get_value(), 11)
        cost.set_value(10.0)
        self.assertEqual(status.get_value(), 3)
        self.assertAlmostEqual(objective.get_value(), 11)
        switch.set_value(1)
        self.assertEqual(status.get_value(), 1)
        self.assertAlmostEqual(objective.get_value(), 33)    # x = 3, y = 1

    def test_shape_errors(self):
        cases = [
            (([1], [0, 1, 2], [], [], False), "You must specify lower and upper bound for each variable!\n"),
            (([1], [0, 1], [0, 1, 2], [], False), "You must specify lower and upper bound for each row in the matrix!\n"),
            (([1], [0, 1], [0, 1], [], False),
             "Matrix does not have the same number of rows as there are upper and lower bounds on them!\n"),
            (([1], [0, 1], [0, 1, 0, 1], [[1], [1, 1]], False),
             "Matrix does not have the same number of columns as the objective!\n"),
        ]
        for data, message in cases:
            with self.subTest(message):
                with self.assertRaises(PyExp) as caught:
                    self.build(*data)
                self.assertEqual(str(caught.exception), LP_ERROR + message)

    def test_forms_and_keywords(self):
        c, vb, rb, m = self.c(1), self.c(0, 1), self.c(0, 1), [self.c(1)]
        t = self.env.ordinal(0, 1, 1)
        self.assertIsInstance(self.env.lp(c, vb, rb, m, True), LP)
        self.assertIsInstance(self.env.lp(c, vb, rb, m, True, t), LP)
        self.assertIsInstance(self.env.lp(objective=c, varBounds=vb, rowBounds=rb, matrix=m, maximize=False,
                                          condition=t), LP)
        for call in [lambda: self.env.lp(c, vb, rb, m, True, None), lambda: self.env.lp(c, [None, vb[1]], rb, m, True),
                     lambda: self.env.lp(c, vb, rb, m, True, 1.0)]:
            with self.assertRaises(TypeError):
                call()
        for cls in [LP, EQSystem]:
            with self.assertRaisesRegex(TypeError, ": No constructor defined!$"):
                cls()

    def test_accessors_give_new_terms_of_equal_value(self):
        lp = self.build([2, 3], [0, 3, 0, 3], [-INF, 4], [[1, 1]], True)
        a, b = lp.get_objective(), lp.get_objective()
        self.assertIsNot(a, b)
        self.assertEqual(a.get_value(), b.get_value())


def feasible(inequalities, n):
    """Whether a x <= b holds for some x, for every (a, b) given, by
    Fourier-Motzkin elimination over fractions (exact, for a few columns)."""
    rows = inequalities
    for k in range(n):
        kept = {}
        above = [r for r in rows if r[0][k] > 0]
        below = [r for r in rows if r[0][k] < 0]
        combined = [r for r in rows if r[0][k] == 0]
        for a, b in above:
            for c, d in below:
                combined.append(([-c[k] * x + a[k] * y for x, y in zip(a, c)], -c[k] * b + a[k] * d))
        for a, b in combined:
            if tuple(a) not in kept or b < kept[tuple(a)]:
                kept[tuple(a)] = b
        rows = [(list(a), b) for a, b in kept.items()]
    return all(b >= 0 for _, b in rows)


def exact_status(cost, column_bounds, row_bounds, matrix, maximize):
    """0 infeasible, 2 unbounded (a ray of the recession cone improves), else 1."""
    n = len(cost)
    unit = [[Fraction(int(i == j)) for j in range(n)] for i in range(n)]
    lines = [(unit[j], column_bounds[2 * j], column_bounds[2 * j + 1]) for j in range(n)]
    lines += [([Fraction(v) for v in row], row_bounds[2 * i], row_bounds[2 * i + 1]) for i, row in enumerate(matrix)]
    # No number lies in [lower, upper] when they cross or an infinite one is on the wrong side.
    if any(lower > upper or lower >= INF or upper <= -INF for _, lower, upper in lines):
        return 0
    points, rays = [], []
    for a, lower, upper in lines:
        if lower > -INF:
            points.append(([-x for x in a], -Fraction(lower)))
            rays.append(([-x for x in a], Fraction(0)))
        if upper < INF:
            points.append((a, Fraction(upper)))
            rays.append((a, Fraction(0)))
    if not feasible(points, n):
        return 0
    sense = 1 if maximize else -1
    rays.append(([-sense * Fraction(c) for c in cost], Fraction(-1)))
    return 2 if feasible(rays, n) else 1


class LPStatusTest(unittest.TestCase):
    """Statuses of programmes whose status is known, built so and after warm changes."""

    def setUp(self):
        self.env = Env()

    def tearDown(self):
        self.env.end()

    def settable(self, *numbers):
        return [self.env.continuous(-1e30, 1e30, v) for v in numbers]

    def test_programmes_of_known_status(self):
        big = 1e30
        # max -5 x2 with x0 >= -5, x1 in [0, 10], x2 <= 5 and 1 <= -x0 + a x1 <= 4:
        # x0 = -1, x1 = 0 is feasible whatever a, and x2 falls without bound.
        for built in [4.25, 3, 4, 0.5, 1, 2]:
            with self.subTest(a=built):
                a = self.env.continuous(-5, 5, built)
                lp = self.env.lp(self.settable(0, 0, -5), self.settable(-5, big, 0, 10, -big, 5), self.settable(1, 4),
                                 [self.settable(-1) + [a] + self.settable(0)], True)
                status = lp.get_solution_status()
                self.assertEqual(status.get_value(), 2)
                for value in [1, 0.5, 2, 4.25, 3]:
                    a.set_value(value)
                    self.assertEqual(status.get_value(), 2, value)
        # max y1 with y0 in [0, 10], y1 >= -5 and 1 <= a y0 <= 4.5.
        a = self.env.continuous(-5, 5, -3)
        upper = self.settable(big)[0]
        lp = self.env.lp(self.settable(0, 1), self.settable(0, 10, -5) + [upper], self.settable(1, 4.5),
                         [[a] + self.settable(0)], True)
        status = lp.get_solution_status()
        self.assertEqual(status.get_value(), 0)
        for term, value, expected in [(a, 1, 2), (a, -3, 0), (a, 2, 2), (upper, 7, 1), (a, -3, 0)]:
            term.set_value(value)
            self.assertEqual(status.get_value(), expected, (value, expected))

    def test_bounds_no_number_meets(self):
        # Crossed, or an infinite bound on the wrong side: infeasible when
        # built, and warm, after a move that makes bounds cross and back.
        e, big = self.env, 1e30
        c = e.convert
        for column_bounds, row_bounds in [([3, 1, 0, 5], [-big, big]), ([0, 5, 0, 5], [4, 2]),
                                          ([big, big, 0, 5], [-big, big]), ([0, 5, 0, 5], [-big, -big])]:
            with self.subTest(column_bounds=column_bounds, row_bounds=row_bounds):
                lp = e.lp([c(1.0), c(1.0)], [c(float(b)) for b in column_bounds], [c(float(b)) for b in row_bounds],
                          [[c(1.0), c(1.0)]], False)
                e.evaluate()
                self.assertEqual(lp.get_solution_status().get_value(), 0)
                self.assertEqual(lp.get_dual_status().get_value(), 0)
        # min x + 2y with x in [lower, 5], y in [1, 4] and x + y <= upper.
        lower, upper = self.settable(0, 6)
        lp = e.lp(self.settable(1, 2), [lower] + self.settable(5, 1, 4), self.settable(-big) + [upper],
                  [self.settable(1, 1)], False)
        status, objective = lp.get_solution_status(), lp.get_objective()
        for term, value, expected, best in [(lower, 2, 1, 4), (lower, 6, 0, None), (lower, 3, 1, 5),
                                            (upper, 3, 0, None), (upper, -big, 0, None), (lower, big, 0, None),
                                            (upper, 5, 0, None), (lower, 1, 1, 3), (upper, big, 1, 3)]:
            term.set_value(value)
            self.assertEqual(status.get_value(), expected, (value, expected))
            if best is not None:
                self.assertAlmostEqual(objective.get_value(), best, places=9)
                self.assertEqual(values(lp.get_solution()), [best - 2, 1])

    def test_random_programmes_against_exact_statuses(self):
        # Few columns, small quarter-step numbers, zero entries, infinite
        # bounds, bounds no number meets and empty columns: built, then
        # changed one datum at a time.
        rng = random.Random(29)
        number = lambda: rng.choice([0, 0, 1, -1, rng.randint(-20, 20) / 4])
        def bounds():
            lower = -INF if rng.random() < 0.3 else rng.randint(-5, 5)
            upper = INF if rng.random() < 0.3 else rng.randint(-5, 10)
            if rng.random() < 0.1:
                return rng.choice([[upper, lower] if lower < upper else [lower, upper], [INF, INF], [-INF, -INF]])
            return [lower, upper] if lower <= upper else [upper, lower]
        for trial in range(120):
            env = Env()
            n, m = rng.randint(1, 4), rng.randint(1, 3)
            cost = [number() for _ in range(n)]
            column_bounds = [b for _ in range(n) for b in bounds()]
            row_bounds = [b for _ in range(m) for b in bounds()]
            matrix = [[number() if rng.random() < 0.6 else 0 for _ in range(n)] for _ in range(m)]
            maximize = rng.random() < 0.5
            data = [env.continuous(-1e30, 1e30, v) for v in cost + column_bounds + row_bounds + sum(matrix, [])]
            lp = env.lp(data[:n], data[n:3 * n], data[3 * n:3 * n + 2 * m],
                        [data[3 * n + 2 * m + i * n:3 * n + 2 * m + (i + 1) * n] for i in range(m)], maximize)
            status = lp.get_solution_status()
            for step in range(5):
                numbers = cost + column_bounds + row_bounds + sum(matrix, [])
                self.assertEqual(status.get_value(), exact_status(cost, column_bounds, row_bounds, matrix, maximize),
                                 (trial, step, n, m, maximize, numbers))
                kind = rng.randrange(4)
                if kind == 0:
                    j = rng.randrange(n)
                    cost[j] = number()
                    data[j].set_value(cost[j])
                elif kind in (1, 2):
                    target, start, count = (column_bounds, n, n) if kind == 1 else (row_bounds, 3 * n, m)
                    k = rng.randrange(count)
                    target[2 * k:2 * k + 2] = bounds()
                    data[start + 2 * k].set_value(-1e30)
                    data[start + 2 * k + 1].set_value(1e30)
                    data[start + 2 * k].set_value(target[2 * k])
                    data[start + 2 * k + 1].set_value(target[2 * k + 1])
                else:
                    i, j = rng.randrange(m), rng.randrange(n)
                    matrix[i][j] = number()
                    data[3 * n + 2 * m + i * n + j].set_value(matrix[i][j])
            env.end()


class LPInSearchTest(unittest.TestCase):
    def test_the_term_after_a_constrained_search_reads_as_a_fresh_build(self):
        # Costs and bounds follow variables, the row bounds too; changes of
        # the variables below the threshold are held back, then told in full.
        def build(env, x0, x1, x2):
            c = env.convert
            return env.lp([c(0.0), c(2.0), x0], [c(-5.0), c(1e30), c(-5.0), c(10.0), c(-1e30), c(10.0)],
                          [c(0.0), x0, c(0.0), c(1e30)], [[c(1e-8), c(1e-8), x0], [c(0.0), x2, c(1e-8)]],
                          False, x1)
        for seed in range(1, 11):
            with self.subTest(seed=seed):
                env = Env()
                env.seed(seed)
                env.set_report(1e300)
                xs = env.continuous(0.5, 1, 0.75), env.continuous(-1, 1, -0.07), env.continuous(1, 5, 4.4)
                lp = build(env, *xs)
                env.enforce_leq(xs[0] + xs[2] * 1e-3, 0.76, "c")
                with redirect_stdout(io.StringIO()):
                    env.maximize_det(lp.get_objective() + xs[0], 300)
                fresh = Env()
                twin = build(fresh, *[fresh.continuous(-10, 10, x.get_value()) for x in xs])
                fresh.evaluate()
                self.assertEqual(lp.get_solution_status().get_value(), twin.get_solution_status().get_value())
                self.assertAlmostEqual(lp.get_objective().get_value(), twin.get_objective().get_value(), places=6)
                fresh.end()
                env.end()


class EquationSystemTest(ModelTest):
    def test_sparse_and_dense_systems(self):
        sparse = self.env.equation_system(self.c(2, 4), [0, 1], [0, 1], [self.c(2, 8), self.c(4, 4)])
        self.assertEqual([values(s) for s in sparse.get_solutions()], [[1, 2], [2, 1]])
        self.assertEqual(values(sparse.get_solution(1)), [2, 1])
        self.assertEqual(sparse.get_solution_status().get_value(), 1)
        # [[1, 2], [3, 4]] x = [5, 6]: x = [-4, 4.5].
        dense = self.env.equation_system([self.c(1, 2), self.c(3, 4)], [self.c(5, 6)])
        for got, expected in zip(values(dense.get_solution(0)), [-4, 4.5]):
            self.assertAlmostEqual(got, expected, places=12)
        # Off-diagonal entries listed in any order: [[0, 1], [1, 0]] swaps.
        swap = self.env.equation_system(self.c(1, 1), [1, 0], [0, 1], [self.c(3, 7)])
        self.assertEqual(values(swap.get_solution(0)), [7, 3])

    def test_data_changes_re_solve(self):
        a = self.env.continuous(-10, 10, 2)
        b = self.env.continuous(-10, 10, 8)
        system = self.env.equation_system([a] + self.c(4), [0, 1], [0, 1], [self.c(2) + [b]])
        solution, status = system.get_solution(0), system.get_solution_status()
        self.assertEqual(values(solution), [1, 2])
        b.set_value(4.0)
        self.assertEqual(values(solution), [1, 1])
        a.set_value(0.0)
        self.assertEqual(status.get_value(), 0)            # singular: the last solution stays
        self.assertEqual(values(solution), [1, 1])
        a.set_value(1.0)
        self.assertEqual(status.get_value(), 1)
        self.assertEqual(values(solution), [2, 1])

    def test_singular_and_empty_sparse_systems(self):
        singular = self.env.equation_system([self.c(1, 2), self.c(1, 2)], [self.c(1, 1)])
        self.assertEqual(singular.get_solution_status().get_value(), 0)
        # No entries listed is the sparse all-zero matrix, not a dense one.
        empty = self.env.equation_system([], [], [], [self.c(1, 1)])
        self.assertEqual(empty.get_solution_status().get_value(), 0)
        # The dense form takes no right-hand side at all.
        self.assertEqual(self.env.equation_system([self.c(1)], []).get_solutions(), [])

    def test_condition(self):
        x = self.env.continuous(0, 10, 1)
        condition = x > 5
        system = self.env.equation_system(self.c(2), [0], [0], [[x]], condition)
        status, solution = system.get_solution_status(), system.get_solution(0)
        self.assertEqual(status.get_value(), -1)
        self.assertEqual(solution[0].get_value(), 0)
        x.set_value(8.0)
        self.assertEqual(status.get_value(), 1)
        self.assertEqual(solution[0].get_value(), 4)
        x.set_value(2.0)
        self.assertEqual(status.get_value(), -1)
        self.assertEqual(solution[0].get_value(), 4)
        # Any number serves as a condition, by its truth.
        numeric = self.env.equation_system([self.c(2)], [[x]], self.env.continuous(-1, 1, 0.5))
        self.assertEqual(values(numeric.get_solution(0)), [1])

    def test_errors(self):
        two = self.c(1, 1)
        cases = [
            (lambda: self.env.equation_system(two, [0, 1], [0], [two]),
             EQ_ERROR + "Must specify row and column indices for each non-zero marix entry!\n"),
            (lambda: self.env.equation_system(two, [0, 1], [0, 1], []),
             EQ_ERROR + "Must provide at least one right-hand-side vector!\n"),
            (lambda: self.env.equation_system(two, [0, 1], [0, 1], [two, two[:1]]),
             EQ_ERROR + "Right hand side vectors do not all have the same dimensionality!\n"),
            (lambda: self.env.equation_system(two, [0, 2], [0, 1], [two]),
             EQ_ERROR + "Row and column indices must lie between 0 and the dimension minus 1!\n"),
            (lambda: self.env.equation_system(two, [0, 0], [-1, 1], [two]),
             EQ_ERROR + "Row and column indices must lie between 0 and the dimension minus 1!\n"),
            (lambda: self.env.equation_system(two, [1, 1], [0, 0], [two]),
             EQ_ERROR + "A matrix entry is listed more than once!\n"),
            (lambda: self.env.equation_system([two, two], [self.c(1, 2, 3)]),
             EQ_ERROR + "Right hand side vectors must match matrix size!\n"),
            (lambda: self.env.equation_system([two, self.c(1, 2, 3)], [two]), EQ_ERROR + "Matrix is not square!\n"),
            (lambda: self.env.equation_system(two, [0, 1], [0, 1], [two]).get_solution(1),
             "Error in EQSystem::get_solution: right-hand side index out of range!\n"),
        ]
        for call, message in cases:
            with self.subTest(message):
                with self.assertRaises(PyExp) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)

    def test_keyword_forms(self):
        ts, t = self.c(2, 4), self.env.ordinal(0, 1, 1)
        self.assertIsInstance(self.env.equation_system(nonzeros=ts, row=[0, 1], columns=[0, 1], rhs=[ts],
                                                       condition=t), EQSystem)
        self.assertIsInstance(self.env.equation_system(nonzeros=ts, rows=[0, 1], columns=[0, 1], rhs=[ts]), EQSystem)
        self.assertIsInstance(self.env.equation_system(matrix=[ts, ts[::-1]], rhs=[ts], condition=t), EQSystem)
        for call in [lambda: self.env.equation_system(nonzeros=ts, rows=[0, 1], columns=[0, 1], rhs=[ts], condition=t),
                     lambda: self.env.equation_system(nonzeros=ts, row=[0, 1], columns=[0, 1], rhs=[ts]),
                     lambda: self.env.equation_system(ts, [0, 1.0], [0, 1], [ts]),
                     lambda: self.env.equation_system(ts, [0, 2**40], [0, 1], [ts])]:
            with self.assertRaises(TypeError):
                call()


if __name__ == "__main__":
    unittest.main()
