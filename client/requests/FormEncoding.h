// Encoding of the values a request carries in a form body, a query or a
// cookie, and the joining of fields into one text. Pure functions of their
// arguments (apart from a DEBUG line): any thread may call them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Appends inText form-encoded to outText: A-Z, a-z, 0-9 and "-._~" stay,
// a blank becomes "+", every other byte "%" and two lower-case hex digits.
// inText is read up to its NUL and must not be null. Always true.
bool encodeURL(const char* inText, std::string& outText);

namespace zel::requests {

// How a field's value goes out.
enum class FieldEncoding {
  Form,     // encodeURL: form bodies and queries
  Cookie,   // as it is, but for ";" and control bytes as "%" and hex: cookie values
  Literal,  // unchanged: the fixed values of this library
};

// One name=value pair of a form, a query or a cookie.
struct FormField {
  const char* name;                              // field name, sent as it is
  std::string_view value;                        // its value, not copied (it may be a secret)
  FieldEncoding encoding = FieldEncoding::Form;  // how the value goes out
  bool onlyWhenSet = false;                      // left out when the value is empty
};

// The fields as "name=value" joined by inSeparator, leaving out empty
// optional ones. The text gets its whole room first and never moves, so no
// copy of a secret value is left behind in memory given back meanwhile.
std::string joinFields(std::initializer_list<FormField> inFields, char inSeparator = '&');
// The same, appended to ioText.
void appendFields(std::string& ioText, std::initializer_list<FormField> inFields,
                  char inSeparator = '&');

}  // namespace zel::requests
