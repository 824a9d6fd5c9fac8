// The search engine's messages: the exact texts it raises or prints, the
// functions that raise the ones with parts that vary, and its internal-error
// codes, each written once. The model core's (core/messages.h) serve here as
// well.
#pragma once

#include <cstddef>
#include <string>

namespace Dialectic {

namespace messages {

// Refusals of an optimise call.
inline constexpr char limitNotANumber[] = "The limit of an optimization must be a number.\n";
inline constexpr char boundNotANumber[] = "The bound of an optimization must be a number.\n";
inline constexpr char noObjective[] = "There is no objective to optimize.\n";
inline constexpr char optimizationInProgress[] =
    "An optimization cannot start while the environment is optimizing or calling a user-defined evaluator or "
    "sampler\n";
inline constexpr char tarvikPathUnset[] =
    "Parallel coordination needs the environment variable TarvikPath, the absolute path of an existing directory; "
    "it is not set.\n";

// Printed on standard output.
inline constexpr char infeasibleConstraints[] = "The following constraints are infeasible:\n";
inline constexpr char terminatingAggregator[] = "Terminating Aggregator\n";

}  // namespace messages

// ---- Errors with parts that vary (all std::runtime_error) ----

[[noreturn]] void initialPointSize(std::size_t values, int variables);
[[noreturn]] void initialPointForOtherVariables();
[[noreturn]] void tarvikPathNotAbsolute(const std::string& base);
[[noreturn]] void tarvikPathNotDirectory(const std::string& base);
[[noreturn]] void notAnExchangeDirectory(const std::string& path);
// "Cannot <what> <path>: <strerror(error)>\n".
[[noreturn]] void directoryError(const std::string& what, const std::string& path, int error);
[[noreturn]] void siblingToolError(const std::string& program, const char* why);
// `what` names the file ("file", "solution file").
[[noreturn]] void writeError(const char* what, const std::string& path, int error);
[[noreturn]] void invalidWritePath(const char* what, const std::string& path);
[[noreturn]] void writeTargetNotRegular(const char* what, const std::string& path);

// ---- Internal errors ----

// The search's internal-error codes.
enum class InternalError {
  // A restart found a permutation position with fewer than two items to choose.
  positionWithoutChoice = 207,
  // A restart found a value list with fewer than two values to choose.
  valueListWithoutChoice = 233,
};

[[noreturn]] void internalError(InternalError code);

}  // namespace Dialectic
