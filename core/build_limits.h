// Sizes that cannot fit: a builder refuses them before it creates anything,
// rather than allocating for minutes and failing on memory part-way.
#pragma once

namespace Tarvik_Impl {

// The memory the process may use: the machine's, or less under an
// address-space or data limit.
double memoryLimitBytes();

// Throws std::runtime_error "Error in <where>: <what> (<count>) ..." when `count` items of at
// least `bytesEach` bytes each exceed memoryLimitBytes(). bytesEach must be a
// lower bound of what the build allocates per item, so that nothing that
// could fit is refused.
// `what` names the count in the message.
void requireRoomFor(double count, double bytesEach, const char* where, const char* what = "the size asked for");

}  // namespace Tarvik_Impl
