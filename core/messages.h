// The model core's messages: the exact texts of its errors and warnings, the
// functions that raise the formatted ones, and its internal-error codes, each
// written once. Upper layers may use them; their own texts live in their
// layer's messages unit.
#pragma once

#include <cstddef>
#include <string>

namespace DataStructures {
class Value;
}

namespace Tarvik_Impl {

// Address that ends every internal-error message.
inline constexpr const char* supportAddress = "support@uptarvik.invalid";

namespace messages {

// Terms and operators.
inline constexpr char emptyTerm[] = "Error in 'getValue()' - Term is empty.\n";
inline constexpr char differentEnvironments[] =
    "Created operator on two terms that do not belong to the same enviornment.\n";
inline constexpr char differingScenarioCounts[] =
    "Error in TermWrapper: Terms execute differing numbers of scenarios\n";

// Decision variables, freezing and categorical removal.
inline constexpr char noRange[] = "Decision variable declared with no range for making decisions\n";
inline constexpr char outOfRange[] = "VariableTerm initialized with value outside of range!\n";
inline constexpr char freezeTwice[] = "You cannot freeze the same variable multiple times!";
inline constexpr char reinstallNonVariable[] = "Cannot reinstantiate non-variable Term";
inline constexpr char reinstallInstalled[] = "Cannot reinstall variable that is currently installed!";
inline constexpr char variablesFixedDuringSearch[] =
    "Decision variables cannot be added, frozen or reinstalled while an optimization of the environment is "
    "running\n";
inline constexpr char removalOfNonVariable[] =
    "Error in Env::Remove_categorical!\nThe term is not a decision variable\n";

// Evaluation. The undefined-score text follows a code, "S1: " to "S4: ".
inline constexpr char undefinedScore[] =
    "Term value is undefined!\nAn objective or constraint is malformed and cannot be evaluated for all allowed "
    "variable settings\n";
// A warning on standard error; the value is read anyway.
inline constexpr char undefinedVariable[] = "CAREFUL! Term has undefined value!\n";

// Constraints and objectives: the sides that must be terms of the environment.
inline constexpr char targetSide[] = "The optimization target";
inline constexpr char leftSide[] = "The left side of a constraint";
inline constexpr char rightSide[] = "The right side of a constraint";
inline constexpr char constraintSide[] = "The constraint";
inline constexpr char fluctuatingObjective[] =
    "Optimizing a term that fluctuates over different futures. Please use an aggregated term as optimization "
    "target\n";

// Reports.
inline constexpr char reportLengths[] =
    "Error in set_report! The vectors of terms and their associated IDs must have the same length!\n";
inline constexpr char reportOtherEnvironment[] =
    "Error in set_report! A term to report belongs to another environment.\n";
inline constexpr char reportDistribution[] =
    "Error in set_report! Cannot report values of terms that represent distributions!\n";

// Scenarios.
inline constexpr char storeOfDeterministicTerm[] = "Creating a Stochastic Store for a deterministic term!\n";

// Search parameters.
inline constexpr char parameterStructure[] = "Error in Parameter Structure!\n";
inline constexpr char parameterListMissing[] =
    "Error in Parameter Structure! No values given for the 191-value list.\n";

// Permutation initialisation.
inline constexpr char permutationLength[] = "Permutation initialization fails!\nMust specify n values\n";
inline constexpr char permutationRange[] =
    "Permutation initialization fails!\nAll values must be between 0 and n-1\n";
inline constexpr char permutationRepeat[] =
    "Permutation initialization fails!\nInitialization does nor define a permutation\n";
inline constexpr char permutationNegativeSize[] =
    "Permutation initialization fails!\nThe number of positions must not be negative\n";

// Permutation positions and partition items set from outside the search.
inline constexpr char permutationItemOutside[] =
    "A permutation position takes an item of its permutation: an integer in [0,n-1]\n";

}  // namespace messages

// ---- Errors with parts that vary (all std::runtime_error) ----

// A side (messages::leftSide, ...) holds no term, or a term of another environment.
[[noreturn]] void emptySide(const char* side);
[[noreturn]] void sideOfOtherEnvironment(const char* side);
// An operand of a stochastic environment without copies in the twin.
[[noreturn]] void noScenarioTerms();
// "<code>: " and messages::undefinedScore.
[[noreturn]] void undefinedScore(const char* code);
// messages::outOfRange, then the value and the range.
[[noreturn]] void refuseInitialValue(const DataStructures::Value& initial, double lower, double upper);
[[noreturn]] void solutionFileError(const char* path, const std::string& why);

// The parameter table's list and file forms; positions count from 1.
[[noreturn]] void parameterNotFinite(int position, double value);
[[noreturn]] void scaledWeightNotFinite(int position, int feature, int block);
[[noreturn]] void biasOutOfReach(int position, int block, double value);
[[noreturn]] void parameterFileUnopened(const std::string& path);
[[noreturn]] void parameterFileNotRegular(const std::string& path);
[[noreturn]] void parameterFileUnread(const std::string& path);
[[noreturn]] void parameterFileCount(const std::string& path, std::size_t count, int needed);
[[noreturn]] void defaultProbabilityCount(std::size_t count, int needed);

// ---- Internal errors ----

// How an internal error's text surrounds its code and the support address:
// head, code, beforeAddress, address, tail.
struct InternalErrorWording {
  const char* head;
  const char* beforeAddress;
  const char* tail;
};

// "Internal Error! Please report error code <code> to <address>\n"
inline constexpr InternalErrorWording reportErrorCode{"Internal Error! Please report error code ", " to ", "\n"};

std::string internalErrorText(const InternalErrorWording& wording, int code);
[[noreturn]] void throwInternalError(const InternalErrorWording& wording, int code);

// The model core's internal-error codes.
enum class InternalError {
  // A categorical removal names a variable that is neither installed nor frozen.
  removalOfUnknownVariable = 102,
  // An aggregator code outside the table.
  aggregatorCode = 130,
  // The window alone was asked of an environment without a twin.
  windowWithoutTwin = 166,
  // A value of a categorical list lies outside the variable's bounds.
  categoricalValueOutsideBounds = 200,
  // A twin copy that does not exist was asked for.
  scenarioCopy = 501,
  // A lifted reference finds no copy of its term at its level.
  transductorMismatch = 800,
  // Transduction from a term, or from a reference, that is not deterministic.
  transductionFromStochasticTerm = 802,
  transductionOfStochasticReference = 803,
  // A reference designates a term that is not deterministic.
  stochasticReference = 900,
  // A relation code outside the table.
  relationCode = 1100,
};

[[noreturn]] void internalError(InternalError code);
// An internal error without a code: "Tarvik Internal Error! <what> Please
// report to <address>\n".
[[noreturn]] void internalError(const std::string& what);
// Copy i of n does not exist: prints "i <> n", then internal error 501.
[[noreturn]] void scenarioCopyMissing(std::size_t i, std::size_t n);
// Internal error for an aggregation level outside the environment's levels.
[[noreturn]] void levelOutOfRange(int level);

}  // namespace Tarvik_Impl
