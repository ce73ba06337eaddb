// Shared helpers for the tests: captured log lines, the product's exported
// symbols, the location of the shared test data, and the heap's guard check
// as an oracle for every test program.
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

// Exactly one logger line was captured: priority 6, tag "LOG_DBG" and `text`,
// and standard output got the same text.
void ExpectOneLine(LogCapture& cap, const std::string& text);

// Folder of the shared data (../shared beside the checkout).
std::string SharedDir();

// Deterministic random bytes.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

// Every test program that links this support fails at its end when the
// guarded heap found damaged guard bytes that no test declared (an overrun
// into a guard is only logged, and the sanitizers cannot see it: the guards
// lie inside the allocated block). Tests that damage guards on purpose
// declare it with this object: the damage found while it lives must be
// exactly `expected` bytes, and is then kept out of the program's count.
class ExpectGuardDamage {
 public:
  explicit ExpectGuardDamage(long expected);
  ~ExpectGuardDamage();
  ExpectGuardDamage(const ExpectGuardDamage&) = delete;
  ExpectGuardDamage& operator=(const ExpectGuardDamage&) = delete;
  // Damaged guard bytes found so far while this object lives.
  long found() const;

 private:
  long start_;
  long expected_;
};

// For library code run in a child process: counts the heap's guard-check
// lines in the child's output and adds them to this program's count, so the
// same end-of-program check covers the child. Returns the number found.
long NoteChildGuardDamage(const std::string& output);

// Damaged guard bytes found in this program (and its noted children) that no
// test declared.
long UndeclaredGuardDamage();

// Allocates a guarded block of `len` bytes, overwrites its first tail guard
// byte and frees it, the one damaged byte declared; `cap` (when given) holds
// what the release logged.
void FreeBlockWithOneDamagedTailByte(int32_t len, LogCapture* cap = nullptr);

}  // namespace ryxtest
