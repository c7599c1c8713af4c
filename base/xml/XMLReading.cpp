// Parsing for the XML wrapper (see XMLReading.h).
#include "base/xml/XMLReading.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <memory>

#include "base/xml/XMLLibrary.h"

namespace zel::xml {

namespace {

// Drops whitespace-only text between elements, as the parse rules require.
void dropBlankText(xmlNodePtr node) {
  xmlNodePtr child = node->children;
  while (child != nullptr) {
    xmlNodePtr next = child->next;
    if (child->type == XML_TEXT_NODE && xmlIsBlankNode(child)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      dropBlankText(child);
    }
    child = next;
  }
}

bool declaresEntities(xmlDocPtr document) {
  xmlDtdPtr subset = document->intSubset;
  if (subset == nullptr) return false;
  return (subset->entities != nullptr &&
          xmlHashSize(static_cast<xmlHashTablePtr>(subset->entities)) > 0) ||
         (subset->pentities != nullptr &&
          xmlHashSize(static_cast<xmlHashTablePtr>(subset->pentities)) > 0);
}

// A short description of a parse error that quotes nothing of the input:
// libxml2's own texts carry element names, entity names and raw bytes.
std::string describeParseError(const xmlError* error) {
  if (error == nullptr || error->code == XML_ERR_OK) return "not a well-formed document";
  const char* what = "not a well-formed document";
  switch (error->code) {
    case XML_ERR_DOCUMENT_EMPTY:
      what = "document is empty";
      break;
    case XML_ERR_DOCUMENT_END:
      what = "extra content at the end of the document";
      break;
    case XML_ERR_TAG_NAME_MISMATCH:
    case XML_ERR_TAG_NOT_FINISHED:
      what = "opening and ending tag mismatch";
      break;
    case XML_ERR_UNDECLARED_ENTITY:
    case XML_WAR_UNDECLARED_ENTITY:
      what = "undeclared entity";
      break;
    case XML_ERR_INVALID_CHAR:
    case XML_ERR_INVALID_CHARREF:
      what = "character not allowed in XML";
      break;
    case XML_ERR_INVALID_ENCODING:
      what = "input is not proper UTF-8";
      break;
    case XML_ERR_ATTRIBUTE_REDEFINED:
      what = "attribute redefined";
      break;
    case XML_ERR_LT_IN_ATTRIBUTE:
    case XML_ERR_ATTRIBUTE_NOT_STARTED:
    case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
      what = "malformed attribute";
      break;
    case XML_ERR_ENTITY_LOOP:
      what = "entity loop or amplification";
      break;
    default:
      break;
  }
  return std::string(what) + " (code " + std::to_string(error->code) + ", line " +
         std::to_string(error->line) + ", column " + std::to_string(error->int2) + ")";
}

}  // namespace

xmlDocPtr readDocument(const std::string& xml, std::string& outFailure) {
  LibraryScope borrowed;
  if (xml.size() > static_cast<size_t>(INT_MAX)) {
    outFailure = "document too large";
    return nullptr;
  }
  std::unique_ptr<xmlParserCtxt, ParserContextFree> context(xmlNewParserCtxt());
  if (!context) {
    outFailure = "no parser context";
    return nullptr;
  }
  // A new context starts from libxml2's per-thread defaults, which a host
  // that uses libxml2 itself may have set to substitute entities, load
  // DTDs or validate; with any of them an external parameter entity is
  // read. None of them applies here.
  context->options = 0;
  context->replaceEntities = 0;
  context->loadsubset = 0;
  context->validate = 0;
  // No network, no DTD loading, no entity substitution; the text is
  // UTF-8 whatever it declares. Own strings per node, so that elements
  // can move between documents.
  int options = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                XML_PARSE_IGNORE_ENC;
  xmlDocPtr parsed = xmlCtxtReadMemory(context.get(), xml.data(), static_cast<int>(xml.size()),
                                       nullptr, "UTF-8", options);
  bool wellFormed = parsed != nullptr && context->wellFormed && context->nsWellFormed &&
                    xmlDocGetRootElement(parsed) != nullptr;
  if (!wellFormed) {
    outFailure = describeParseError(xmlCtxtGetLastError(context.get()));
  } else if (declaresEntities(parsed)) {
    // Entities are never expanded; refusing them keeps their text (and
    // any reference to a file) out of every value.
    outFailure = "document declares entities";
  } else {
    dropBlankText(xmlDocGetRootElement(parsed));
    return parsed;
  }
  if (parsed != nullptr) xmlFreeDoc(parsed);
  return nullptr;
}

}  // namespace zel::xml
