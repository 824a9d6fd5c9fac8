/*
 * Raises the terms' errors whose texts have varying parts, each as std::runtime_error built from
 * its arguments. It also maps the terms' internal-error codes to the core's throwInternalError,
 * with one of two wordings. Every function here throws, and none returns.
 */
#include "terms/messages.h"

#include <stdexcept>
#include <string>

#include "core/messages.h"

namespace Tarvik_Impl {

void scenarioAggregatorCode(int code) {
  throw std::runtime_error("Scenario aggregator code " + std::to_string(code) + " is not supported!\n");
}

void randomDataCount(std::size_t values, int scenarios, int window) {
  throw std::runtime_error("Random data needs one value per scenario: " + std::to_string(values) + " values for " +
                           std::to_string(scenarios) + " scenarios and a window of " + std::to_string(window) +
                           ".\n");
}

// ---- Aggregates ----

void distributionValuesNotFinite(const char* name) {
  throw std::runtime_error("Creating " + std::string(name) +
                           " distribution: its parameters give values that are not finite!\n");
}

void unknownAggregatorCode(long code) {
  throw std::runtime_error("Unknown aggregator code " + std::to_string(code) + "!\n");
}

void canvasExportDepth(int depth) {
  const std::string d = std::to_string(depth);
  // Depth 2 gives "Called to_2d on Canvas that is not 2-D!".
  throw std::runtime_error("Called to_" + d + "d on Canvas that is not " + d + "-D!\n");
}

// ---- User-defined terms and vectors ----

void userResultSize(const char* who, std::size_t got, std::size_t expected) {
  throw std::runtime_error(std::string(who) + " returned " + std::to_string(got) + " values; expected " +
                           std::to_string(expected) + "\n");
}

void userResultNotFinite(const char* who, std::size_t index, double value) {
  // std::to_string of a double formats like %f with six decimals, so 0.1 is shown as 0.100000.
  throw std::runtime_error(std::string(who) + " returned " + std::to_string(value) + " in sample " +
                           std::to_string(index) + "; every value must be a finite number\n");
}

void userResultPosition(const char* who, long position, int count) {
  throw std::runtime_error(std::string(who) + " returned output position " + std::to_string(position) +
                           "; expected one in [0, " + std::to_string(count) + ")\n");
}

// ---- Internal errors ----

void internalError(TermInternalError code) {
  static constexpr InternalErrorWording tensorWording{"Tarvik Internal Error! Please report error code ", " to ",
                                                      "\n"};
  static constexpr InternalErrorWording twinWording{"Tarvik internal error!\nPlease report Error ", " to ", "!"};
  // twinOperandMissing takes the twin wording; every other code takes the tensor wording. The code
  // goes on as its integer value.
  throwInternalError(code == TermInternalError::twinOperandMissing ? twinWording : tensorWording,
                     static_cast<int>(code));
}

void tensorWithoutCopies(int dimensions) {
  static constexpr TermInternalError codes[] = {
      TermInternalError::tensor1dWithoutCopies, TermInternalError::tensor2dWithoutCopies,
      TermInternalError::tensor3dWithoutCopies, TermInternalError::tensor4dWithoutCopies,
      TermInternalError::tensor5dWithoutCopies, TermInternalError::tensor6dWithoutCopies};
  // Three dimensions select tensor3dWithoutCopies, 119; a count outside 1 to 6 falls back to the
  // 1-D code.
  internalError(codes[dimensions >= 1 && dimensions <= 6 ? dimensions - 1 : 0]);
}

// Passes a text rather than a TermInternalError, so this call resolves to another internalError
// overload, one that takes text.
void stochasticTermWithoutLevel() { internalError("A stochastic term without an aggregation level."); }

}  // namespace Tarvik_Impl
