// Encoding of the values a request carries in a form body, a query or a
// cookie, and the joining of fields into one text. Pure functions of their
// arguments (apart from a DEBUG line): any thread may call them.
#pragma once

#include <initializer_list>
#include <string>

// Appends inText form-encoded to outText: A-Z, a-z, 0-9 and "-._~" stay,
// a blank becomes "+", every other byte "%" and two lower-case hex digits.
// inText is read up to its NUL and must not be null. Always true.
bool encodeURL(const char* inText, std::string& outText);

// How a field's value goes out.
enum class FieldEncoding {
  Form,     // encodeURL: form bodies and queries
  Cookie,   // as it is, but for ";" and control bytes as "%" and hex: cookie values
  Literal,  // unchanged: the fixed values of this library
};

// One name=value pair of a form, a query or a cookie.
struct FormField {
  const char* name;                              // field name, sent as it is
  std::string value;                             // its value
  FieldEncoding encoding = FieldEncoding::Form;  // how the value goes out
  bool onlyWhenSet = false;                      // left out when the value is empty
};

// The fields as "name=value" joined by inSeparator, leaving out empty
// optional ones.
std::string joinFields(std::initializer_list<FormField> inFields, char inSeparator = '&');
