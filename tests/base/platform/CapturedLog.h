// Test fixture that turns the log front end on at every level for one test
// process and reads its lines back; the System V sets of the front end are
// removed when the test program ends. Single-threaded test code only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platformtest {

class CapturedLogTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The message texts logged so far, each as "LEVEL message".
  std::vector<std::string> messages() const;
  // True when some message is exactly "LEVEL text".
  bool logged(const std::string& level, const std::string& text) const;
  // The whole log file.
  std::string logText() const;
};

}  // namespace platformtest
