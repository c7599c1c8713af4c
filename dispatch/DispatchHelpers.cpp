#include "dispatch/DispatchHelpers.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>

namespace {

// Value of a Base64 character; -1 outside the alphabet (and for "=").
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int base64Decode(const char* text, int length, std::string& out) {
  out.clear();
  if (text == nullptr || length < 0 || length % 4 != 0) return 0;
  unsigned group = 0;  // bits of the characters taken since the last full group
  int count = 0;       // characters in group
  for (int i = 0; i < length; ++i) {
    int value = base64Value(text[i]);
    if (value < 0) break;
    group = (group << 6) | static_cast<unsigned>(value);
    if (++count == 4) {
      out += static_cast<char>((group >> 16) & 0xff);
      out += static_cast<char>((group >> 8) & 0xff);
      out += static_cast<char>(group & 0xff);
      group = 0;
      count = 0;
    }
  }
  // A final group of two or three characters carries one or two bytes.
  if (count == 2) {
    // Two characters hold 12 bits, of which the low 4 are padding. A lone leftover character holds
    // only 6 bits and yields no byte.
    out += static_cast<char>((group >> 4) & 0xff);
  } else if (count == 3) {
    // Three characters hold 18 bits, the low 2 being padding: "TWE=" leaves 19, 22, 4, so group is
    // 79236, giving 77 ("M") and then 97 ("a").
    out += static_cast<char>((group >> 10) & 0xff);
    out += static_cast<char>((group >> 2) & 0xff);
  }
  return static_cast<int>(out.size());
}

namespace zel::dispatch {

MarkupBounds countMarkup(const char* text) {
  MarkupBounds bounds;
  if (text == nullptr) return bounds;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '=') {
      ++bounds.attributes;
    } else if (*p == '<' && p[1] != '/' && p[1] != '!' && p[1] != '?') {
      ++bounds.elements;
    }
  }
  return bounds;
}

}  // namespace zel::dispatch

const TiXmlElement* getChildElement(const TiXmlElement* parent, const char* name) {
  if (parent == nullptr || name == nullptr) return nullptr;
  return parent->FirstChildElement(name);
}

int getChildElementText(const TiXmlElement* parent, const char* name, const char** out) {
  const TiXmlElement* child = getChildElement(parent, name);
  // On a 0 return *out is left untouched, so callers must test the result before using it.
  if (child == nullptr || out == nullptr) return 0;
  const char* text = child->GetText();
  *out = text != nullptr ? text : "";
  return 1;
}

int getChildElementAttribute(const TiXmlElement* parent, const char* childName,
                             const char* attributeName, const char** out) {
  const TiXmlElement* child = getChildElement(parent, childName);
  if (child == nullptr || attributeName == nullptr || out == nullptr) return 0;
  *out = child->Attribute(attributeName);
  return 1;
}

long nextVersionComponent(const std::string& version, size_t* pos) {
  if (pos == nullptr || *pos >= version.size()) return -1;
  size_t dot = version.find('.', *pos);
  size_t end = dot == std::string::npos ? version.size() : dot;
  std::string component = version.substr(*pos, end - *pos);
  *pos = dot == std::string::npos ? version.size() : dot + 1;
  return strtol(component.c_str(), nullptr, 10);
}

int compareVersionStrings(const std::string& a, const std::string& b) {
  // Without these two checks the loop would read an empty version as zeros and call it equal to
  // "0".
  if (a.empty()) return b.empty() ? 0 : -1;
  if (b.empty()) return 1;
  size_t posA = 0;
  size_t posB = 0;
  for (;;) {
    bool aLeft = posA < a.size();
    bool bLeft = posB < b.size();
    if (!aLeft && !bLeft) return 0;
    long partA = aLeft ? nextVersionComponent(a, &posA) : 0;
    long partB = bLeft ? nextVersionComponent(b, &posB) : 0;
    // Past the end of one version, any non-zero component makes the other the newer.
    if (!aLeft && partB != 0) return -1;
    // Must come before the plain comparison: "1.-1" against "1" gives 1 here, whereas comparing -1
    // with 0 would give -1.
    if (!bLeft && partA != 0) return 1;
    // Components compare as numbers, not text: "1.10" is newer than "1.9" because 10 exceeds 9.
    if (partA != partB) return partA < partB ? -1 : 1;
  }
}
