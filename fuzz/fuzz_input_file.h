// The readers take a path: each fuzz input is written to one temporary file
// of the process, kept for the whole run and removed at exit.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ryx_mem.h"

namespace ryxfuzz {

class InputFile {
 public:
  explicit InputFile(const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/ryx_fuzz_XXXXXX" + suffix;
    const int fd = mkstemps(&path_[0], static_cast<int>(std::string(suffix).size()));
    if (fd < 0) {
      std::perror("mkstemps");
      std::abort();
    }
    close(fd);
  }
  ~InputFile() { std::remove(path_.c_str()); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Write(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
      std::perror("writing the fuzz input");
      std::abort();
    }
    return path_;
  }

 private:
  std::string path_;
};

// A broken property of a reader is a finding like a crash.
#define RYX_FUZZ_CHECK(cond)                                                        \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// An overrun into a guarded block's guard bytes is only logged by the heap,
// and the sanitizers cannot see it (the guard lies inside the allocation):
// held for one input, this makes any damage the heap found a finding.
class GuardCheck {
 public:
  GuardCheck() : before_(ryxTestGuardDamageCount()) {}
  ~GuardCheck() {
    const long now = ryxTestGuardDamageCount();
    if (now != before_) {
      std::fprintf(stderr, "the guarded heap found %ld damaged guard byte(s)\n", now - before_);
      std::abort();
    }
  }
  GuardCheck(const GuardCheck&) = delete;
  GuardCheck& operator=(const GuardCheck&) = delete;

 private:
  long before_;
};

}  // namespace ryxfuzz
