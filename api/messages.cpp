/*
 * Assembles the API's error and warning texts and raises failures as std::runtime_error. failIn
 * adds the operation's name in front of a text, and the other helpers build texts from a handle
 * kind, a path, an index or a code. The lookup tables are indexed directly by the code the caller
 * passes, with no range check, so callers must keep to the ranges stated in the header.
 */
#include "api/messages.h"

#include <sstream>
#include <stdexcept>

namespace Tarvik::messages {

namespace {

// This shared prefix makes the three solution-file messages start with the same words.
constexpr char unreadableSolution[] = "Cannot read the solution file ";

}  // namespace

void fail(const std::string& message) { throw std::runtime_error(message); }

// For example, failIn("Env::leq", "x") throws "Error in Env::leq: x\n".
void failIn(const char* where, const std::string& what) { fail(std::string("Error in ") + where + ": " + what + "\n"); }

std::string handleIsEmpty(const char* kind) { return std::string(kind) + " is empty!"; }

std::string handleEnvironmentEnded(const char* kind) {
  return std::string("the ") + kind + "'s environment has ended!";
}

std::string handleOfAnotherEnvironment(const char* kind) {
  return std::string(kind) + " belongs to another environment!";
}

void failCreatingVariable(int kind, const char* what) {
  static const char* const kinds[] = {"continuous", "ordinal", "categorical"};
  // kind indexes the table directly, so only 0, 1 and 2 are valid.
  fail(std::string("Error creating ") + kinds[kind] + " variable: " + what + "\n");
}

std::string readingInitialFrom(const char* path) { return std::string("READING INITIAL FROM ") + path + "\n"; }

std::string unreadableSolutionFile(const char* path, const char* reason) {
  return std::string(unreadableSolution) + path + ": " + reason + "\n";
}

std::string solutionValueOutsideDomain(const char* path, std::size_t position, double value, int fault) {
  // fault picks the reason. For example, fault 2 with value 3.5 at position 4 reads "...: value 4
  // (3.5) lies outside the domain of its decision variable (not an integer)".
  static const char* const why[] = {"", "not finite or out of bounds", "not an integer", "not an allowed value"};
  std::ostringstream message;
  message << unreadableSolution << path << ": value " << position << " (" << value
          << ") lies outside the domain of its decision variable (" << why[fault] << ")\n";
  return message.str();
}

std::string solutionNotAPermutation(const char* path) {
  return std::string(unreadableSolution) + path +
         ": the values of a permutation's positions do not name each of its items once\n";
}

std::string emptyAggregateWarning(int code) {
  // The names of Tarvik::AggregatorType, by code.
  static const char* const names[] = {
      "And", "Max", "Mean", "Min", "Norm_1", "Average_Absolute_Value", "Norm_2", "RMSV", "Or",
      "Product", "Sample_Variance", "Geometric_Mean", "STDEV", "Sum", "Variance", "ArgMax", "ArgMin"};
  // code indexes names directly, so only 0 to 16 are valid. No line end is appended.
  return std::string("Warning: Your model aggregates over an empty list using aggregator ") + names[code];
}

// ---- Structures ----

std::string indexOutOfRange(long index, std::size_t size) {
  // The index is a signed long, so a negative index shows as such, for example "index -1 is
  // outside the list of 3 terms!".
  return "index " + std::to_string(index) + " is outside the list of " + std::to_string(size) + " terms!";
}

// ---- Sortings ----

std::string sortingIndexOutOfRange(int index, int size) {
  return "index " + std::to_string(index) + " lies outside the " + std::to_string(size) + " sorted terms!";
}

}  // namespace Tarvik::messages
