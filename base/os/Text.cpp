#include "base/os/Text.h"

#include <string.h>

#include <algorithm>

namespace zel::os {

std::string trimmed(const std::string& text, const char* blanks) {
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void wipeText(std::string& ioText) {
  // Within its capacity a resize never moves the text.
  ioText.resize(ioText.capacity());
  explicit_bzero(&ioText[0], ioText.size());
  ioText.clear();
}

void assignWiped(std::string& ioText, const char* inData, std::size_t inLength) {
  wipeText(ioText);
  ioText.assign(inData, inLength);
}

void appendWiped(std::string& ioText, const char* inData, std::size_t inLength) {
  if (inLength > ioText.capacity() - ioText.size()) {
    std::string larger;
    larger.reserve(std::max(ioText.size() + inLength, 2 * ioText.capacity()));
    larger.append(ioText);
    wipeText(ioText);
    ioText.swap(larger);
  }
  ioText.append(inData, inLength);
}

}  // namespace zel::os
