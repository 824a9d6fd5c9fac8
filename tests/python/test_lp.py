"""Env.lp and Env.equation_system, and the classes LP and EQSystem."""
import unittest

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
