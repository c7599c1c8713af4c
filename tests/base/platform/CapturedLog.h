// Test fixture that turns the log front end on at every level for one test
// process and reads its lines back; the System V sets it makes are removed
// at teardown. Single-threaded test code only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platformtest {

class CapturedLogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The message texts logged so far, each as "LEVEL message".
  std::vector<std::string> messages() const;
  // True when some message is exactly "LEVEL text".
  bool logged(const std::string& level, const std::string& text) const;
  // The whole log file.
  std::string logText() const;
};

}  // namespace platformtest
