// Calibration fixtures for the tests: the kit's calibration blobs, .json
// text and calibration info (ryx_test_calib.h), the library's calibration
// records, and calibration files in the test's temporary folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ryx_calib_data.h"
#include "ryx_test_calib.h"

namespace ryxtest {

// A file in the test's temporary folder, removed with the object.
class TempFile {
 public:
  TempFile(const std::string& name, const std::vector<uint8_t>& bytes);
  TempFile(const std::string& name, const std::string& text);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ryxtest
