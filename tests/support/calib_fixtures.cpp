/*
 * Writes the given bytes or text to a new file in the constructor and deletes it by the stored
 * path in the destructor.
 */
#include "calib_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace ryxtest {

namespace {
// The process id keeps test programs running side by side apart; within one process, equal names
// share a path.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
}
}  // namespace

TempFile::TempFile(const std::string& name, const std::vector<uint8_t>& bytes) : path_(TempPath(name)) {
  std::ofstream out(path_, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempFile::TempFile(const std::string& name, const std::string& text) : path_(TempPath(name)) {
  std::ofstream out(path_, std::ios::binary);
  out << text;
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

}  // namespace ryxtest
