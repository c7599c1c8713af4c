// Text helpers of the table reader: Base64 decoding of the signature, dotted
// version comparison and child element lookups in a TinyXML tree. Stateless;
// any thread (the elements belong to the caller's document).
#pragma once

#include <cstddef>
#include <string>

class TiXmlElement;

// Decodes standard Base64 into out (cleared first) and returns the number of
// bytes. 0 for null text or a length that is not a multiple of 4; decoding
// stops at "=" or at the first character outside the alphabet.
[[nodiscard]] int base64Decode(const char* text, int length, std::string& out);

namespace zel::dispatch {

// Upper bounds on what a parser can find in a NUL-terminated text.
struct MarkupBounds {
  // Elements, and so the nesting depth: the "<" characters that start
  // neither an end tag nor a "<!" or "<?" construct.
  size_t elements = 0;
  // Attributes: the "=" characters.
  size_t attributes = 0;
};
[[nodiscard]] MarkupBounds countMarkup(const char* text);

}  // namespace zel::dispatch

// The first child element named name; null for a null argument or none.
[[nodiscard]] const TiXmlElement* getChildElement(const TiXmlElement* parent, const char* name);

// 1 with that child's text in out ("" when it has none), 0 when there is no such child.
[[nodiscard]] int getChildElementText(const TiXmlElement* parent, const char* name,
                                      const char** out);

// 1 with the child's attribute in out (null when the child lacks it), 0 when
// there is no such child.
[[nodiscard]] int getChildElementAttribute(const TiXmlElement* parent, const char* childName,
                                           const char* attributeName, const char** out);

// The dot-separated component at *pos as a decimal number (non-numeric text
// counts as 0), with *pos moved past its dot; -1 when *pos is at or past the
// end. Callers tell "ran out" by the position, since a component may be -1.
[[nodiscard]] long nextVersionComponent(const std::string& version, size_t* pos);

// -1, 0 or 1 as a is older than, equal to or newer than b; zero components
// at the end do not count ("1" equals "1.0.0"), an empty version is the oldest.
[[nodiscard]] int compareVersionStrings(const std::string& a, const std::string& b);
