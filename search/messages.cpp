/*
 * Builds the search engine's error messages whose texts have varying parts and raises them. Each
 * function assembles its text, ending in a newline, and throws it as a std::runtime_error through
 * fail; internalError instead passes a numeric code on to Tarvik_Impl::throwInternalError.
 */
#include "search/messages.h"

#include <cstring>
#include <stdexcept>

#include "core/messages.h"

namespace Dialectic {

namespace {

// Being [[noreturn]] itself lets every function declared [[noreturn]] in the header end in this
// one call.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

}  // namespace

void initialPointSize(std::size_t values, int variables) {
  fail("The initial solution holds " + std::to_string(values) + " values, but the model has " +
       std::to_string(variables) + " decision variables.\n");
}

void initialPointForOtherVariables() {
  fail("The initial solution was read for other decision variables than the model has now; read it again.\n");
}

void tarvikPathNotAbsolute(const std::string& base) {
  fail("Parallel coordination needs TarvikPath to be an absolute path; it is \"" + base + "\".\n");
}

void tarvikPathNotDirectory(const std::string& base) {
  fail("Parallel coordination needs TarvikPath to name an existing directory; \"" + base + "\" is none.\n");
}

void notAnExchangeDirectory(const std::string& path) {
  fail("Cannot use " + path + " as an exchange directory: it is not a directory\n");
}

// error is an errno-style code, and strerror supplies the explanation that follows the path.
void directoryError(const std::string& what, const std::string& path, int error) {
  fail("Cannot " + what + " " + path + ": " + std::strerror(error) + "\n");
}

void siblingToolError(const std::string& program, const char* why) {
  fail("Cannot run the sibling tool " + program + ": " + why + "\n");
}

void writeError(const char* what, const std::string& path, int error) {
  fail(std::string("Cannot write the ") + what + " " + path + ": " + std::strerror(error) + "\n");
}

void invalidWritePath(const char* what, const std::string& path) {
  fail(std::string("Cannot write the ") + what + " \"" + path + "\": not a valid path\n");
}

void writeTargetNotRegular(const char* what, const std::string& path) {
  fail(std::string("Cannot write the ") + what + " " + path + ": not a regular file\n");
}

// The code goes on as its enum's integer value: positionWithoutChoice, for example, passes 207.
void internalError(InternalError code) {
  Tarvik_Impl::throwInternalError(Tarvik_Impl::reportErrorCode, static_cast<int>(code));
}

}  // namespace Dialectic
