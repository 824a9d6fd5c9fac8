/*
 * Builds the engine's error texts and ends each function by throwing them as std::runtime_error
 * through fail, so none of these functions returns to its caller. Texts with parts that vary are
 * assembled with an ostringstream or string concatenation. Internal errors pick a wording by code
 * and join the head, the code's number, a separator, the support address and a tail.
 * scenarioCopyMissing also prints its two indices to standard output before it throws.
 */
#include "core/messages.h"

#include <iostream>
#include <sstream>
#include <stdexcept>

#include "core/value.h"

namespace Tarvik_Impl {

namespace {

// Both overloads throw std::runtime_error. The stream overload throws its accumulated text.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

[[noreturn]] void fail(const std::ostringstream& text) { throw std::runtime_error(text.str()); }

}  // namespace

// ---- Errors with parts that vary ----

void emptySide(const char* side) { fail(std::string(side) + " is an empty term.\n"); }

void sideOfOtherEnvironment(const char* side) { fail(std::string(side) + " belongs to another environment.\n"); }

void noScenarioTerms() { fail("No scenario terms!\n"); }

// The code comes first, as in "S1: " from objectiveValue.
void undefinedScore(const char* code) { fail(std::string(code) + ": " + messages::undefinedScore); }

void refuseInitialValue(const DataStructures::Value& initial, double lower, double upper) {
  std::ostringstream text;
  // The initial value is written by Value's stream operator, and the range is shown as
  // [lower,upper].
  text << messages::outOfRange << " value=" << initial << " range is [" << lower << "," << upper << "]\n";
  fail(text);
}

void solutionFileError(const char* path, const std::string& why) {
  fail(std::string("Cannot read the solution file ") + path + ": " + why + "\n");
}

void parameterNotFinite(int position, double value) {
  std::ostringstream text;
  text << "Error in Parameter Structure! Value " << position << " is " << value
       << "; every value must be a finite number.\n";
  fail(text);
}

void scaledWeightNotFinite(int position, int feature, int block) {
  std::ostringstream text;
  text << "Error in Parameter Structure! Value " << position << " (weight " << feature << " of block " << block
       << ") is not finite once scaled.\n";
  fail(text);
}

void biasOutOfReach(int position, int block, double value) {
  std::ostringstream text;
  text << "Error in Parameter Structure! Value " << position << " (bias of block " << block << ") is " << value
       << "; it must not be negative" << (value < 0.0 ? "" : ", nor so large that the bias is infinite") << ".\n";
  fail(text);
}

void parameterFileUnopened(const std::string& path) { fail("Cannot open parameter file " + path + "\n"); }

void parameterFileNotRegular(const std::string& path) {
  fail("Cannot read parameter file " + path + ": not a regular file\n");
}

void parameterFileUnread(const std::string& path) { fail("Error reading parameter file " + path + "\n"); }

void parameterFileCount(const std::string& path, std::size_t count, int needed) {
  std::ostringstream text;
  text << "Parameter file " << path << " holds " << count << " values; exactly " << needed << " are needed.\n";
  fail(text);
}

void defaultProbabilityCount(std::size_t count, int needed) {
  std::ostringstream text;
  text << "set_default_parameters needs " << needed << " probabilities, got " << count << ".\n";
  fail(text);
}

// ---- Internal errors ----

std::string internalErrorText(const InternalErrorWording& wording, int code) {
  // The text joins, in order, the head, the numeric code, the part before the address,
  // supportAddress and the tail.
  return wording.head + std::to_string(code) + wording.beforeAddress + supportAddress + wording.tail;
}

void throwInternalError(const InternalErrorWording& wording, int code) { fail(internalErrorText(wording, code)); }

namespace {

InternalErrorWording wordingOf(InternalError code) {
  // Several codes share one wording. The number shown still tells them apart, since it is the
  // code's own value.
  switch (code) {
    case InternalError::removalOfUnknownVariable:
    case InternalError::relationCode:
      return {"Internal Tarvik Error - Please report error code ", " to ", "!\n"};
    case InternalError::aggregatorCode:
      return {"Internal Error! Please report Error Number ", " to ", ""};
    case InternalError::windowWithoutTwin:
      return {"TARVIK ERROR! Please report error code ", " to", "\n"};
    case InternalError::categoricalValueOutsideBounds:
      return reportErrorCode;
    case InternalError::scenarioCopy:
      return {"Tarvik Internal Error! Please report ", " to ", "\n"};
    case InternalError::transductorMismatch:
      return {"Tarvik Internal Error! Transductor finds not matching term. Please report Error ", " to", "!"};
    case InternalError::transductionFromStochasticTerm:
    case InternalError::transductionOfStochasticReference:
      return {"Error in Transductor!\nTransducing from non-deterministic Term. Must use Stochastic instead! Please "
              "report Error ",
              " to", "\n"};
    case InternalError::stochasticReference:
      return {"Tarvik internal error! Non-deterministic reference. Please report Error number ", " to", "\n"};
  }
  // A code outside the listed cases gets the same wording as categoricalValueOutsideBounds.
  return reportErrorCode;
}

}  // namespace

void internalError(InternalError code) { throwInternalError(wordingOf(code), static_cast<int>(code)); }

void internalError(const std::string& what) {
  fail("Tarvik Internal Error! " + what + " Please report to " + supportAddress + "\n");
}

void scenarioCopyMissing(std::size_t i, std::size_t n) {
  // The two sizes are printed to standard output before the exception is thrown.
  std::cout << i << " <> " << n << std::endl;
  internalError(InternalError::scenarioCopy);
}

void levelOutOfRange(int level) {
  internalError("Aggregation level " + std::to_string(level) + " is out of range.");
}

}  // namespace Tarvik_Impl
