// Small text helpers that every layer shares: trimming blanks off both ends.
// Stateless; any thread may call them.
#pragma once

#include <string>

namespace zel::os {

// The blanks of the C locale's isspace, whatever locale the host has set.
constexpr const char* kAsciiBlanks = " \t\n\v\f\r";

// The text without the given blanks at either end; "" when it holds nothing else.
std::string trimmed(const std::string& text, const char* blanks = kAsciiBlanks);

}  // namespace zel::os
