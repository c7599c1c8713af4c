// Query evaluation for the XML wrapper: literal binding and the look at a
// query's value (see XMLQuery.h).
#include "base/xml/XMLQuery.h"

#include <libxml/xpathInternals.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "base/platform/PlatformUtils.h"

using zel::platform::utilIsValidUTF8;

namespace zel::xml {

namespace {

// The queries of this library are tiny; this only stops runaway expressions.
const unsigned long kQueryOperationLimit = 10000000;

// Characters an XML 1.0 document can hold.
bool isXmlChar(unsigned long codePoint) {
  return codePoint == 0x9 || codePoint == 0xA || codePoint == 0xD ||
         (codePoint >= 0x20 && codePoint <= 0xD7FF) ||
         (codePoint >= 0xE000 && codePoint <= 0xFFFD) ||
         (codePoint >= 0x10000 && codePoint <= 0x10FFFF);
}

void appendUtf8(unsigned long codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// Decodes one reference of a string literal starting after its "&"; false
// for anything but a predefined or a character reference.
bool decodeReference(const std::string& query, size_t& position, std::string& out) {
  size_t end = query.find(';', position);
  if (end == std::string::npos) return false;
  std::string name = query.substr(position, end - position);
  position = end + 1;
  static const struct {
    const char* name;  // reference name between "&" and ";"
    char character;    // the character it stands for
  } kPredefined[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& entry : kPredefined) {
    if (name == entry.name) {
      out += entry.character;
      return true;
    }
  }
  if (name.size() < 2 || name[0] != '#') return false;
  bool hex = name[1] == 'x';
  std::string digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return false;
  for (char digit : digits) {
    unsigned char c = static_cast<unsigned char>(digit);
    if (hex ? !std::isxdigit(c) : !std::isdigit(c)) return false;
  }
  unsigned long codePoint = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
  if (!isXmlChar(codePoint)) return false;
  appendUtf8(codePoint, out);
  return true;
}

// Replaces every string literal of the query by a variable reference and
// collects the literal values, so that no text inside a literal can change
// the expression. False for an unterminated literal or a bad reference.
bool bindLiterals(const std::string& query, std::string& outExpression,
                  std::vector<std::string>& outValues) {
  if (query.find('\0') != std::string::npos) return false;
  std::string expression;
  size_t position = 0;
  while (position < query.size()) {
    char delimiter = query[position];
    if (delimiter != '"' && delimiter != '\'') {
      expression += delimiter;
      ++position;
      continue;
    }
    ++position;
    std::string value;
    bool closed = false;
    while (position < query.size()) {
      char character = query[position];
      if (character == delimiter) {
        if (position + 1 < query.size() && query[position + 1] == delimiter) {
          value += delimiter;
          position += 2;
          continue;
        }
        ++position;
        closed = true;
        break;
      }
      if (character == '&') {
        ++position;
        if (!decodeReference(query, position, value)) return false;
        continue;
      }
      value += character;
      ++position;
    }
    if (!closed || !utilIsValidUTF8(value)) return false;
    expression += " $zelLiteral" + std::to_string(outValues.size()) + " ";
    outValues.push_back(value);
  }
  outExpression = expression;
  return true;
}

}  // namespace

bool evaluateQuery(xmlDocPtr document, const std::string& query, QueryResult& out) {
  std::string expression;
  std::vector<std::string> literals;
  if (!bindLiterals(query, expression, literals)) return false;
  std::unique_ptr<xmlXPathContext, XPathContextFree> context(xmlXPathNewContext(document));
  if (!context) return false;
  context->node = reinterpret_cast<xmlNodePtr>(document);
  context->error = ignoreStructuredError;
  context->opLimit = kQueryOperationLimit;
  for (size_t index = 0; index < literals.size(); ++index) {
    std::string name = "zelLiteral" + std::to_string(index);
    xmlXPathObjectPtr value = xmlXPathNewString(asXml(literals[index]));
    if (value == nullptr) return false;
    if (xmlXPathRegisterVariable(context.get(), asXml(name), value) != 0) {
      xmlXPathFreeObject(value);
      return false;
    }
  }
  std::unique_ptr<xmlXPathObject, XPathObjectFree> object(
      xmlXPathEval(asXml(expression), context.get()));
  if (!object) return false;
  if (object->type == XPATH_NODESET && object->nodesetval != nullptr)
    xmlXPathNodeSetSort(object->nodesetval);
  out.context = std::move(context);
  out.object = std::move(object);
  return true;
}

int itemCount(const xmlXPathObject& object) {
  if (object.type == XPATH_NODESET || object.type == XPATH_XSLT_TREE)
    return object.nodesetval != nullptr ? object.nodesetval->nodeNr : 0;
  return 1;
}

xmlNodePtr firstNode(const xmlXPathObject& object) {
  if (itemCount(object) <= 0 || object.type != XPATH_NODESET) return nullptr;
  xmlNodePtr node = object.nodesetval->nodeTab[0];
  if (node == nullptr || node->type == XML_NAMESPACE_DECL) return nullptr;
  return node;
}

}  // namespace zel::xml
