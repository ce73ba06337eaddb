// Where the kit's own checks report a fault they find outside any assertion
// (damaged guard bytes of a buffer image found at its end, an engine that
// does not close cleanly). A test program's support turns the report into a
// failure of the running test; anywhere else (a benchmark, a fuzz target)
// the message goes to standard error and the program aborts.
#pragma once

#include <string>

namespace ryxtest {

// Returns false when it could not take the report (no test running): the
// kit then prints it and aborts.
using KitFailureHandler = bool (*)(const char* file, int line, const std::string& what);
void SetKitFailureHandler(KitFailureHandler handler);

void KitFailure(const char* file, int line, const std::string& what);

}  // namespace ryxtest
