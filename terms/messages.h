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
// Each text is an inline constexpr array, so every file that includes this header shares one
// definition, and sizeof gives its length counting the terminating null.
inline constexpr char scenarioAggregatorOfDeterministicTerm[] =
    "Creating a Scenario Aggregator for a deterministic term!\n";

// Random data.
inline constexpr char randomDataWithoutScenarios[] = "Creating random data for non-stochastic environment!\n";

// Tensors and canvases.
inline constexpr char tensorNotOrthotope[] = "Tensor creation requires the tensor to be an orthotope!\n";
// Thrown by CanvasWrapper::checkEnvironments; unlike most texts here it ends without a newline.
inline constexpr char canvasMixesEnvironments[] = "Canvas created that mixes terms from different environments!";
inline constexpr char indexCountMismatch[] = "Indexing Error: Number of indices does not match tensor dimensionality!\n";
// The three slice texts share the heading "Tensor infeasible slice!" and differ in what they name:
// the vector sizes, a dimension index, or a position value.
inline constexpr char sliceSizesDiffer[] = "Tensor infeasible slice! Vector sizes do not match\n";
inline constexpr char sliceDimensionOutOfBound[] = "Tensor infeasible slice! Index out of bound\n";
inline constexpr char slicePositionOutOfBound[] = "Tensor infeasible slice! Value out of bound\n";
inline constexpr char assignmentSameIndexTwice[] = "Assignment operator receives the same index twice!\n";
inline constexpr char indexWithoutElements[] = "Indexing Error: The tensor has no elements to select!\n";

// LP terms.
inline constexpr char lpColumnBounds[] =
    "Error when creating LP Term\nYou must specify lower and upper bound for each variable!\n";
// The first four LP texts open with the line "Error when creating LP Term" and give the broken
// rule on the next line; the last two are worded differently, one of them as a warning.
inline constexpr char lpRowBounds[] =
    "Error when creating LP Term\nYou must specify lower and upper bound for each row in the matrix!\n";
inline constexpr char lpMatrixRows[] =
    "Error when creating LP Term\nMatrix does not have the same number of rows as there are upper and lower bounds "
    "on them!\n";
inline constexpr char lpMatrixColumns[] =
    "Error when creating LP Term\nMatrix does not have the same number of columns as the objective!\n";
// The count it refers to includes every bound and every matrix value, zeroes as well, so it does
// not depend on which entries are zero.
inline constexpr char lpOperandCount[] =
    "Problem when setting up LP optimization term - number of components is incorrect\n(Note that you must specify "
    "all bounds and all matrix values, including zeroes)\n";
inline constexpr char lpRunFailed[] =
    "Warning: LP Solver Status compromised - not updating solution and other values!\n";

// Equation-system terms.
inline constexpr char eqSystemIndexCount[] =
    "Error when creating EQSystem Term\nMust specify row and column indices for each non-zero marix entry!\n";
// Every equation-system text opens with the same heading line. Together they state the input
// rules: one row and one column index per non-zero entry, and at least one right-hand side. The
// right-hand sides share one length equal to the matrix size, and the matrix is square. Indices
// lie in 0 to dimension minus 1, and no entry is listed twice.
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

// Switch and interval conditions, partitions and packings.
inline constexpr char caseBeyondConditionCases[] =
    "Conditional aggregator tied to a case of a switch condition that exceeds the number of cases for that "
    "condition!\n";
// The partition texts allow part numbers in [0, numberPartitions-1] for partitions but [0,
// numberPackings] for packings. A packing therefore takes numberPackings + 1 values: with 3
// packings, 0 to 3.
inline constexpr char partitionInitialCount[] =
    "Error in Partition Initialization!\nNumber of initial values must match number of items\n";
inline constexpr char partitionInitialRange[] =
    "Error in Partition Initialization!\nInitial values must be in [0,numberPartitions-1] or [0,numberPackings]\n";
inline constexpr char partitionNegativeItems[] =
    "Error in Partition Initialization!\nThe number of items must not be negative\n";
inline constexpr char partitionItemOutside[] =
    "A partition item takes the number of a part: an integer in [0,numberPartitions-1] or [0,numberPackings]\n";

}  // namespace messages

// All std::runtime_error.
[[noreturn]] void scenarioAggregatorCode(int code);
// Declared [[noreturn]], so a caller needs no code after the call; each definition builds its text
// from the arguments.
[[noreturn]] void randomDataCount(std::size_t values, int scenarios, int window);
// "Creating <name> distribution: its parameters give values that are not finite!\n"
[[noreturn]] void distributionValuesNotFinite(const char* name);

// Aggregates.
[[noreturn]] void unknownAggregatorCode(long code);

// Distributions and relative frequencies.
namespace messages {
// Texts for the checks on distribution parameters: finiteness, signs and ranges, each naming its
// distribution. A distribution named at run time gets its text from distributionValuesNotFinite.
inline constexpr char tooManySamples[] = "Too many samples for a distribution!\n";
inline constexpr char chiSquareDegrees[] =
    "Error creating chi-square distribution. Be sure that degrees of freedom are positive\n";
inline constexpr char gammaParameters[] =
    "Error when creating gamma distribution!\ngamma - shape and scale parameters must be positive!\n";
inline constexpr char binomialTrials[] =
    "Creating binomial distribution: the number of trials must be below 2147483647!\n";
inline constexpr char binomialProbability[] = "Creating binomial distribution: the probability must be a number!\n";
inline constexpr char uniformBounds[] =
    "Creating continuous uniform distribution: the bounds and their distance must be finite!\n";
inline constexpr char normalParameters[] =
    "Creating normal distribution: mean and standard deviation must be finite!\n";
inline constexpr char normalBounds[] = "Creating normal distribution: the bounds must be numbers!\n";
inline constexpr char poissonParameters[] =
    "Creating Poisson distribution: the mean must be finite and the upper bound a number!\n";
inline constexpr char chiSquareFinite[] = "Creating chi-square distribution: the degrees of freedom must be finite!\n";
inline constexpr char gammaFinite[] =
    "Creating gamma distribution: shape and scale must be finite and the upper bound a number!\n";
inline constexpr char triangularFinite[] =
    "Creating triangular distribution: a, b, the mode and the width b - a must be finite!\n";
inline constexpr char exponentialBounds[] = "Creating exponential distribution: the bounds must be numbers!\n";
inline constexpr char categoricalWeightSum[] =
    "Creating categorical distribution: the weights must have a finite sum!\n";
inline constexpr char categoricalValues[] = "Creating categorical distribution: every value must be finite!\n";
inline constexpr char frequencyThreshold[] = "A relative frequency needs a threshold that is a number!\n";
inline constexpr char continuousExponentialRate[] =
    "Creating continuous expnential distribution: Parameter lamba is too small\n";
inline constexpr char discreteExponentialRate[] =
    "Creating discrete expnential distribution: Parameter lamba is too small\n";
// Both ends of each range stated here are allowed: a probability of exactly 0 or 1, or a mode
// equal to a or b.
inline constexpr char bernoulliProbability[] = "Creating Bernoulli distribution: Probability must be in [0,1]!\n";
inline constexpr char triangularMode[] = "Error creating triangular distribution. Be sure that mode in [a,b]\n";
inline constexpr char categoricalNoWeights[] = "Creating categorical distribution: Vector of weights is empty!\n";
inline constexpr char categoricalDimensions[] =
    "Creating categorical distribution: Vectors of weights and values cannot be of different dimensions!\n";
inline constexpr char categoricalNegativeWeight[] =
    "All weights must be greater or equal zero when creating a categorical distribution!\n";
inline constexpr char categoricalSmallWeights[] = "Weights too small when creating categorical distribution!\n";
inline constexpr char probabilisticThreshold[] =
    "Relative frequency for probabilistic variable cannot be assessed using a probabilistic threshold!\n";
inline constexpr char frequencyDirection[] = "A relative frequency needs the direction 1, -1 or 0!\n";
// Ends without a newline, like canvasMixesEnvironments.
inline constexpr char differentVectorSizes[] = "All vectors in data must have the same size.";
}  // namespace messages

// Permutations with precedences and convex combinations.
namespace messages {
// The permutation texts share the heading "Permutation initialization fails!". Their rules are one
// successor list per item, successors in 0 to n-1, a transition level in [0,1] and no cycle; with
// n = 4, a successor 4 is out of range.
inline constexpr char precedenceListCount[] =
    "Permutation initialization fails!\nPrecedences must hold one list of successors for each of the n items\n";
inline constexpr char precedenceItemRange[] =
    "Permutation initialization fails!\nAll successors must be between 0 and n-1\n";
inline constexpr char transitionLevelRange[] =
    "Permutation initialization fails!\nThe transition level must be a number in [0,1]\n";
inline constexpr char precedenceCycle[] =
    "Permutation initialization fails!\nPrecedences must not form a cycle\n";
// Convex-combination weights lie in [0,1] and sum to 1. The split texts scale the same rules to
// [0,total] and a sum equal to total, with neither the total nor the part count negative.
inline constexpr char convexInitRange[] =
    "Initialization of convex combination fails as initialization vector contains values outisde of [0,1]!\n";
inline constexpr char convexInitSum[] =
    "Initialization of convex combination fails as initialization vector does not sum to 1!\n";
inline constexpr char splitInitRange[] =
    "Initialization of convex combination fails as initialization vector contains values outisde of [0,total]!\n";
inline constexpr char splitInitSum[] =
    "Initialization to Split Distribution fails. Sum if init values must sum to given total!";
inline constexpr char convexNegativeSize[] =
    "Initialization of convex combination fails as the number of weights is negative!\n";
inline constexpr char splitNegativeSize[] =
    "Initialization to Split Distribution fails. The number of parts must not be negative!\n";
inline constexpr char splitNegativeTotal[] =
    "Initialization to Split Distribution fails. The total must not be negative!\n";
}  // namespace messages
// "Called to_<D>d on Canvas that is not <D>-D!\n"
[[noreturn]] void canvasExportDepth(int depth);

// ---- Order statistics, CVaR and sortings ----
namespace messages {
// An empty list of terms has nothing to rank, so one term is the least.
inline constexpr char rankSelectionOverNothing[] =
    "Order statistics and CVaR need at least one term to select from!\n";
}  // namespace messages

// Conditional aggregates.
namespace messages {
// The counts must match term by term: three terms need three conditions and three cases or
// intervals.
inline constexpr char conditionalAggregateLengths[] =
    "Conditional aggregator needs one condition and one case or interval for each term!\n";
inline constexpr char partitionAggregateOperands[] =
    "Conditional aggregator over a partition needs a term for each item!\n";
}  // namespace messages

// Scenario quantiles and CVaR.
namespace messages {
inline constexpr char rankedAggregatorOfDeterministicTerm[] =
    "Creating Scenario Aggregator for a term that is identical for all futures\n";
// Both 0 and 1 are allowed.
inline constexpr char aggregationRatioRange[] = "Aggregation ratio must be in [0,1]!\n";
}  // namespace messages

// ---- User-defined terms and vectors ----
namespace messages {
inline constexpr char incrementalUserTermOverScenarios[] =
    "Cannot create a user defined term based on stochastic inputs with incremental reevaluation!\nPlease use UserEvalTermFactory\n";
inline constexpr char incrementalUserVectorOverScenarios[] =
    "Cannot create a user defined vector based on stochastic inputs with incremental recompute!\nPlease use UserEvalVectorFactory\n";
inline constexpr char negativeUserVectorSize[] = "cannot create std::vector larger than max_size()";
inline constexpr char dataHasNoVariance[] = "Warning: Data has no variance!\n";
inline constexpr char stochasticUserTermOverScenarios[] =
    "Error when creating user defined stochastic term!\nInput term is not unique for all futures\n";
inline constexpr char stochasticUserVectorOverScenarios[] =
    "Error when creating user defined stochastic vector!\nInput term is not unique for all futures\n";
}  // namespace messages
// "<who> returned <got> values; expected <expected>\n"
[[noreturn]] void userResultSize(const char* who, std::size_t got, std::size_t expected);
// "<who> returned output position <position>; expected one in [0, <count>)\n"
[[noreturn]] void userResultPosition(const char* who, long position, int count);
// "<who> returned <value> in sample <index>; every value must be a finite number\n"
[[noreturn]] void userResultNotFinite(const char* who, std::size_t index, double value);

// ---- Internal errors ----

// The terms' internal-error codes.
enum class TermInternalError {
  // A tensor of terms in a stochastic environment without copies of its
  // elements, by the tensor's dimensions.
  tensor1dWithoutCopies = 108,
  // The 1-D code stands apart from the run 118 to 122 for 2 to 6 dimensions, so
  // tensorWithoutCopies picks a code from a table by position rather than by adding to a base.
  tensor2dWithoutCopies = 118,
  tensor3dWithoutCopies = 119,
  tensor4dWithoutCopies = 120,
  tensor5dWithoutCopies = 121,
  tensor6dWithoutCopies = 122,
  // A condition's operand in the twin that the parent's twin map does not know.
  twinOperandMissing = 135,
};

// Chooses the wording by code and throws through the core's throwInternalError.
[[noreturn]] void internalError(TermInternalError code);
// The tensor code of 1 to 6 dimensions.
[[noreturn]] void tensorWithoutCopies(int dimensions);
// A term of a stochastic model found without an aggregation level.
[[noreturn]] void stochasticTermWithoutLevel();

}  // namespace Tarvik_Impl
