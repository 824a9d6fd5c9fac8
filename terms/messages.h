// The texts of the terms' errors, and the functions that raise the ones with
// parts that vary, each written once. The model core's texts and internal
// errors (core/messages.h) serve here as well.
#pragma once

#include <cstddef>

namespace Tarvik_Impl {

namespace messages {

// Scenario aggregates.
inline constexpr char scenarioAggregatorOtherEnvironment[] =
    "Scenario aggregator over a term of another environment!\n";
inline constexpr char scenarioAggregatorOfDeterministicTerm[] =
    "Creating a Scenario Aggregator for a deterministic term!\n";

// Random data.
inline constexpr char randomDataWithoutScenarios[] = "Creating random data for non-stochastic environment!\n";

// Tensors and canvases.
inline constexpr char tensorNotOrthotope[] = "Tensor creation requires the tensor to be an orthotope!\n";
inline constexpr char canvasMixesEnvironments[] = "Canvas created that mixes terms from different environments!";
inline constexpr char indexCountMismatch[] = "Indexing Error: Number of indices does not match tensor dimensionality!\n";

// LP terms.
inline constexpr char lpColumnBounds[] =
    "Error when creating LP Term\nYou must specify lower and upper bound for each variable!\n";
inline constexpr char lpRowBounds[] =
    "Error when creating LP Term\nYou must specify lower and upper bound for each row in the matrix!\n";
inline constexpr char lpMatrixRows[] =
    "Error when creating LP Term\nMatrix does not have the same number of rows as there are upper and lower bounds "
    "on them!\n";
inline constexpr char lpMatrixColumns[] =
    "Error when creating LP Term\nMatrix does not have the same number of columns as the objective!\n";
inline constexpr char lpOperandCount[] =
    "Problem when setting up LP optimization term - number of components is incorrect\n(Note that you must specify "
    "all bounds and all matrix values, including zeroes)\n";
inline constexpr char lpRunFailed[] =
    "Warning: LP Solver Status compromised - not updating solution and other values!\n";

// Equation-system terms.
inline constexpr char eqSystemIndexCount[] =
    "Error when creating EQSystem Term\nMust specify row and column indices for each non-zero marix entry!\n";
inline constexpr char eqSystemNoRightHandSide[] =
    "Error when creating EQSystem Term\nMust provide at least one right-hand-side vector!\n";
inline constexpr char eqSystemRightHandSideLengths[] =
    "Error when creating EQSystem Term\nRight hand side vectors do not all have the same dimensionality!\n";
inline constexpr char eqSystemNotSquare[] = "Error when creating EQSystem Term\nMatrix is not square!\n";
inline constexpr char eqSystemRightHandSideSize[] =
    "Error when creating EQSystem Term\nRight hand side vectors must match matrix size!\n";
inline constexpr char eqSystemIndexRange[] =
    "Error when creating EQSystem Term\nRow and column indices must lie between 0 and the dimension minus 1!\n";
inline constexpr char eqSystemDuplicateEntry[] =
    "Error when creating EQSystem Term\nA matrix entry is listed more than once!\n";
inline constexpr char eqSystemOperandCount[] =
    "Error when creating EQSystem Term\nNumber of components is incorrect!\n";

}  // namespace messages

// All std::runtime_error.
[[noreturn]] void scenarioAggregatorCode(int code);
[[noreturn]] void randomDataCount(std::size_t values, int scenarios, int window);

// Aggregates.
[[noreturn]] void unknownAggregatorCode(long code);

// ---- Order statistics, CVaR and sortings ----
namespace messages {
inline constexpr char rankSelectionOverNothing[] =
    "Order statistics and CVaR need at least one term to select from!\n";
}  // namespace messages

}  // namespace Tarvik_Impl
