// Fuzzes XMLParser: the input is a query, a line feed and a document. Every
// document that parses is queried, edited and written out, and what it
// writes must parse again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/xml/XMLParser.h"

using zel::xml::XMLNodeRef;

namespace {

// The forms the client issues, and a few that reach every node kind.
const char* const kQueries[] = {
    "UserData/DeviceToken",
    "//qixArgs/clientId",
    "UserData/SAOList/SAOData[@id=\"a\"\"b&amp;c\"]/ServiceCode",
    "*",
    "//*",
    "//@*",
    "//text()",
    "//comment()",
    "//processing-instruction()",
    "/",
    "//node()[last()]",
};

void exercise(XMLParser& parser, const std::string& query) {
  std::string value;
  parser.nodeExistsXQuery(query);
  parser.stringValueForXQuery(query, value);
  XMLNodeRef node = parser.getNodeForXQuery(query);
  if (node != nullptr) parser.getNodeXMLString(node, value);
  parser.setValueForXQuery(query, "v&<\"']]>--?>");

  XMLNodeRef root = nullptr;
  if (!parser.getRootNode(root)) return;
  parser.addAttributeToNode(root, "fz", "a\"<&\n");
  XMLNodeRef child = nullptr;
  parser.addNewChildToNode("Child", "x&y", root, child);
  XMLNodeRef made = nullptr;
  if (parser.createNodeWithNameAndValue("Made", "m", made)) {
    node = parser.getNodeForXQuery(query);
    if (node != nullptr && !parser.addExistingChildToNode(made, node))
      parser.addExistingChildToNode(made, root);
  }
  node = parser.getNodeForXQuery(query);
  if (node != nullptr && node != root) parser.addExistingChildToNode(node, child);
  parser.deleteNode(parser.getNodeForXQuery(query));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\n');
  std::string query = split == std::string::npos ? std::string() : input.substr(0, split);
  std::string document = split == std::string::npos ? input : input.substr(split + 1);

  XMLParser parser;
  if (!parser.initWithXMLString(document)) return 0;
  exercise(parser, query);
  for (const char* fixed : kQueries) exercise(parser, fixed);

  XMLNodeRef root = nullptr;
  std::string written;
  if (!parser.getRootNode(root) || !parser.getXMLString(written)) return 0;
  XMLParser again;
  if (!again.initWithXMLString(written)) std::abort();  // our own output must parse
  return 0;
}
