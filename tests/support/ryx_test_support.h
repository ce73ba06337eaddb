// Shared helpers for the tests: captured log lines, the product's exported
// symbols, and the location of the shared test data.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ryx_host_platform.h"

namespace ryxtest {

// Captures logger lines and standard output for the lifetime of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Stops capturing (once) and returns what was captured.
  void Stop();
  const std::vector<ryxhost::LogLine>& lines();
  const std::string& stdoutText();

 private:
  bool stopped_ = false;
  std::vector<ryxhost::LogLine> lines_;
  std::string stdout_;
};

// Defined dynamic symbols of the built product, raw (mangled) names.
const std::set<std::string>& ProductExports();
// True when a symbol with this C name, or a C++ function whose demangled
// qualified name is `name` (any parameters), is exported.
bool IsExported(const std::string& name);

// Folder of the shared data (../shared beside the checkout).
std::string SharedDir();

// Deterministic random bytes.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

}  // namespace ryxtest
