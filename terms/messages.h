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

}  // namespace messages

// All std::runtime_error.
[[noreturn]] void scenarioAggregatorCode(int code);
[[noreturn]] void randomDataCount(std::size_t values, int scenarios, int window);

// Aggregates.
[[noreturn]] void unknownAggregatorCode(long code);

}  // namespace Tarvik_Impl
