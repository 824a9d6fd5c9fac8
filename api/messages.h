// Every text the modelling API shows its callers, each named once, and the
// helpers that raise them. The texts stand byte for byte as users know them,
// misspellings included.
#pragma once

#include <cstddef>
#include <string>

namespace Tarvik::messages {

// ---- Raising ----

// A std::runtime_error carrying the message unchanged.
[[noreturn]] void fail(const std::string& message);
// "Error in <where>: <what>\n", where names the operation ("Env::leq").
[[noreturn]] void failIn(const char* where, const std::string& what);

// ---- Handles (the <what> of failIn) ----

// A handle on nothing, or on a wrapper without its object.
std::string handleIsEmpty(const char* kind);
// A handle whose environment has ended.
std::string handleEnvironmentEnded(const char* kind);
// A handle given to a method of another environment.
std::string handleOfAnotherEnvironment(const char* kind);
inline constexpr char environmentEnded[] = "the environment has ended!";

inline constexpr char termKind[] = "Term";
inline constexpr char constraintKind[] = "Constraint";

// ---- Environment ----

inline constexpr char version[] = "Quindarel Tarvik Version 2.2.0";
inline constexpr char freezeTwice[] = "You cannot freeze the same variable multiple times!";
inline constexpr char reinstallInstalled[] = "Cannot reinstall variable that is currently installed!";

// ---- Term values ----

inline constexpr char singleValueOfDistribution[] =
    "Cannot return single value for a non-deterministic term which represents a distribution!\n"
    "Please use Term::get_values() instead\n";
inline constexpr char undefinedValue[] =
    "Cannot return the value of this term at the current setting of decision variables!\n"
    "Term value is undefined\n";
inline constexpr char distributionOfDeterministic[] = "Cannot return distribution for a deterministic term!\n";

// ---- Decision variables ----

// "Error creating <kind> variable: <what>\n"; kind 0 continuous, 1 ordinal, 2 categorical.
[[noreturn]] void failCreatingVariable(int kind, const char* what);
inline constexpr char boundsNotNumbers[] = "Bounds and initialization value must be numbers!";
inline constexpr char emptyInterval[] = "Specified interval is empty!";
inline constexpr char noIntegerValues[] = "No integer values in interval!";
inline constexpr char intervalNotFinite[] = "Interval must be finite!";
inline constexpr char tooManyCategoricalValues[] = "Interval holds too many integer values to list!";
inline constexpr char initialOutsideInterval[] = "Intialization value is not in the given interval!";
inline constexpr char initialNotFeasible[] = "Intialization value is not feasible!";
inline constexpr char noAllowedValue[] = "Each decision variable must have at least one allowed value!";
inline constexpr char initialNotAllowed[] = "Initialization value is not integer feasible in the allowed vector!";

// ---- Constraints ----

inline constexpr char nonDeterministicConstraint[] =
    "Constraint arguments must be deterministic! Please aggregate first.";
inline constexpr char nonFiniteConstraintConstant[] = "Constraint constants must be finite numbers!";
inline constexpr char nonDeterministicCombination[] = "All constraints must be deterministc!";

// ---- Mathematical functions and if-then-else: operands of another environment ----

inline constexpr char unaryOnForeignTerm[] =
    "Unary operator on term that does not belong to the invoking environment!\n";
inline constexpr char binaryOnForeignTerms[] = "Binary operator on terms that do not share the same environment!\n";
inline constexpr char ifOnForeignTerms[] = "if_ operator on terms that do not share the same environment!\n";

// ---- Settings, reports and solution files ----

inline constexpr char noPath[] = "No path given!";
inline constexpr char badProbability[] = "Probabilities must be finite numbers that are not negative!";
inline constexpr char badCoordinationInterval[] =
    "The coordination interval must be a finite number that is not negative!";
inline constexpr char badInitialCoordinationTime[] = "The initial coordination time must be a finite number!";
inline constexpr char reportListsDiffer[] =
    "Error in set_report! The vectors of terms and their associated IDs must have the same length!\n";
inline constexpr char badReportInterval[] =
    "Error in set_report! The reporting interval must be a finite number that is not negative!\n";

// Printed while a solution file is read.
inline constexpr char readingInitialSolution[] = "reading initial solution\n";
std::string readingInitialFrom(const char* path);
inline constexpr char couldNotReadInitialSolution[] = "could not read initial solution!\n";
// The file could not be read; reason is the system's.
std::string unreadableSolutionFile(const char* path, const char* reason);
// Value `position` (from 1) of the file lies outside its variable's domain;
// fault 1 not finite or out of bounds, 2 not an integer, 3 not an allowed value.
std::string solutionValueOutsideDomain(const char* path, std::size_t position, double value, int fault);
// The values of some permutation's positions repeat an item.
std::string solutionNotAPermutation(const char* path);

// ---- Stochastic settings ----

inline constexpr char scenarioCountTooSmall[] =
    "Error in set_stochastic_parameters! The number of scenarios must be at least 1!\n";
inline constexpr char speedFactorNotANumber[] =
    "Error in set_stochastic_parameters! The speed factor must be a number!\n";
inline constexpr char stochasticDataExist[] =
    "Error in set_stochastic_parameters! Stochastic data exist already: set the parameters before the first "
    "distribution!\n";
// ---- Aggregates over lists of terms ----

inline constexpr char aggregateOnForeignTerms[] =
    "Aggregate operator on terms that do not share the same environment!\n";
// "Warning: Your model aggregates over an empty list using aggregator <name>"
// for an aggregator code of 0 to 16, without the line end.
std::string emptyAggregateWarning(int code);
// ---- Partitions, packings, switch and interval conditions ----

inline constexpr char partitionKind[] = "Partition";
inline constexpr char switchConditionKind[] = "SwitchCondition";
inline constexpr char intervalConditionKind[] = "IntervalCondition";
inline constexpr char boolOnForeignStructure[] = "Bool operator on terms that do not share the same environment!\n";
inline constexpr char partitionItemOutOfRange[] = "Item index out of range for the partition!\n";
inline constexpr char partitionVariableOutOfRange[] = "Partition variable index out of range!\n";
// ---- Structures: permutations, convex combinations and split totals ----

inline constexpr char permutationKind[] = "Permutation";
inline constexpr char convexCombinationKind[] = "ConvexCombination";
// The <what> of failIn for an accessor index outside its list.
std::string indexOutOfRange(long index, std::size_t size);
// ---- LP and equation-system terms ----

inline constexpr char lpKind[] = "LP";
inline constexpr char eqSystemKind[] = "EQSystem";
inline constexpr char rightHandSideIndexOutOfRange[] = "right-hand side index out of range!";
// ---- Multi-objective optimisation ----

inline constexpr char multiObjectiveSizes[] =
    "Multi-objective optimization input vectors differ in size.\nPlease make sure all vectors are of the same size\n";
inline constexpr char multiObjectiveEmpty[] = "Multi-objective optimization requires at least one objective!";
inline constexpr char multiObjectiveFactors[] = "Multi-Objective optimization requires positive scaling factors!";
inline constexpr char multiObjectiveNotFinite[] =
    "Multi-objective optimization levels and scaling factors must be finite numbers!";
inline constexpr char multiObjectiveFluctuates[] =
    "Multi-objective optimization target fluctuates with each detting of stochastic data.\nPlease use a scenario "
    "aggregator\n";
inline constexpr char multiObjectiveRange[] =
    "Multi-objective optimization quality range is inverted or too small.\nPlease make sure that your targets for "
    "'fair' and 'excellent' performance are correct\n";
// ---- Tensors, canvases and element access ----

inline constexpr char tensorKind[] = "Tensor";
inline constexpr char canvasKind[] = "Canvas";
inline constexpr char tensorWithoutElements[] = "Attempting to create Tensor with no elements!\n";
inline constexpr char canvasWithoutElements[] = "Attempting to create Canvas with no elements!\n";
inline constexpr char tensorTermWithoutImplementation[] = "Tensor contains Terms with no implementation!\n";
inline constexpr char tensorTermsOfOtherEnvironments[] = "Tensor has terms that do not share the same environment!\n";
inline constexpr char canvasTermWithoutImplementation[] = "Canvas contains Terms with no implementation!\n";
inline constexpr char canvasTermsOfOtherEnvironments[] = "Canvas has terms that do not share the same environment!\n";
inline constexpr char indexVectorCompromised[] = "Index vector is compromised\n";
inline constexpr char indexTermsOfOtherEnvironments[] =
    "Index operator on terms that do not share the same environment!\n";
inline constexpr char assignmentCounts[] =
    "Assignment Error! number of indices must match number of values to be assigned!";
inline constexpr char assignmentDimensions[] = "Assignment Error! Numbef of indexes does not match Canvas dimensionality!";
inline constexpr char assignmentCanvasOfOtherEnvironment[] =
    "Assignemnt constructor called on Canvas of Terms that do not share the same environment!\n";
inline constexpr char assignmentTermsOfOtherEnvironments[] =
    "Assignemnt constructor called on terms that do not share the same environment!\n";
inline constexpr char scalarProductSizes[] = "ScalProd operator on vectors that do not match in size!\n";
inline constexpr char scalarProductOfOtherEnvironments[] =
    "ScalProd operator on terms that do not share the same environment!\n";
inline constexpr char transposeOfNoMatrix[] = "Input to transpose is not a matrix!\n";
inline constexpr char incompatibleMatrices[] = "Incompatible matrices for multiplication!\n";
inline constexpr char leftMatrixInvalid[] = "Matrix A is not a valid matrix for multiplication!\n";
inline constexpr char rightMatrixInvalid[] = "Matrix B is not a valid matrix for multiplication!\n";
// ---- Sortings ----

inline constexpr char sortingKind[] = "Sorting";
// An accessor's index outside the sorting's list of size terms.
std::string sortingIndexOutOfRange(int index, int size);

// ---- Variable preferences and categorical removals ----

inline constexpr char removalSizesDiffer[] = "Error in Env::Remove_categorical!\nVector sizes do not match\n";
inline constexpr char preferenceOfNonVariable[] = "Must provide a variable to set variable priority!";

// ---- Conditional aggregates ----

// Suffixes of "aggregate_if".
inline constexpr char conditionalSwitchCount[] = ": Number of SwitchConditions must match number of Terms!\n";
inline constexpr char conditionalIntervalCount[] = ": Number of IntervalConditions must match number of Terms!\n";
inline constexpr char conditionalCaseCount[] = ": Number of Cases must match number of Terms!\n";
inline constexpr char conditionalLowerCount[] = ": Number of Lower Bounds must match number of Terms!\n";
inline constexpr char conditionalUpperCount[] = ": Number of Upper Bounds must match number of Terms!\n";
inline constexpr char conditionalForeignTerms[] = ":  operator on terms that do not share the same environment!\n";
inline constexpr char conditionalForeignTermsOneInterval[] =
    ": operator on terms that do not share the same environment!\n";
inline constexpr char conditionalForeignConditions[] =
    ":  operator has conditions that do not share the same environment!\n";
inline constexpr char conditionalPartitionForeignTerms[] =
    "aggregate_if operator on terms that do not share the same environment!\n";
// ---- User-defined terms ----
inline constexpr char userDefinedForeignTerms[] =
    "UserDefined operator called on terms that do not share the same environment!\n";
inline constexpr char userDefinedStochasticForeignTerms[] =
    "UserDefinedStochastic operator called on terms that do not share the same environment!\n";
inline constexpr char endDuringUserCall[] =
    "Env::end: the environment cannot end while it is calling a user-defined evaluator or sampler\n";

}  // namespace Tarvik::messages
