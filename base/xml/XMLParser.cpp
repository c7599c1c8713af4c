#include "base/xml/XMLParser.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/logging/Logger.h"
#include "base/logging/ZumiUtils.h"
#include "base/platform/PlatformUtils.h"

namespace {

const char* const kTag = "XMLParser";

// The queries of this library are tiny; this only stops runaway expressions.
const unsigned long kQueryOperationLimit = 10000000;

const xmlChar* asXml(const std::string& text) { return BAD_CAST text.c_str(); }

// Returns true, so that it can run first in a member initialiser list.
bool initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  return true;
}

void ignoreGenericError(void*, const char*, ...) {}
void ignoreStructuredError(void*, xmlErrorPtr) {}

// Keeps libxml2 quiet on this thread for the life of the guard: its messages
// quote input (which can hold a password) and would go to stderr. The
// host's own handlers come back afterwards.
class SilentErrors {
 public:
  SilentErrors()
      : initialised(initialiseLibrary()),
        genericHandler(xmlGenericError),
        genericContext(xmlGenericErrorContext),
        structuredHandler(xmlStructuredError),
        structuredContext(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    xmlSetStructuredErrorFunc(nullptr, ignoreStructuredError);
  }
  ~SilentErrors() {
    xmlSetGenericErrorFunc(genericContext, genericHandler);
    xmlSetStructuredErrorFunc(structuredContext, structuredHandler);
  }
  SilentErrors(const SilentErrors&) = delete;
  SilentErrors& operator=(const SilentErrors&) = delete;

 private:
  [[maybe_unused]] bool initialised;         // libxml2 is set up before its globals are read
  xmlGenericErrorFunc genericHandler;        // the thread's handler before the guard
  void* genericContext;                      // its context
  xmlStructuredErrorFunc structuredHandler;  // the thread's structured handler before
  void* structuredContext;                   // its context
};

struct ParserContextFree {
  void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
};
struct XPathContextFree {
  void operator()(xmlXPathContextPtr context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFree {
  void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
};
struct XmlBufferFree {
  void operator()(xmlBufferPtr buffer) const { xmlBufferFree(buffer); }
};

// Characters an XML 1.0 document can hold.
bool isXmlChar(unsigned long codePoint) {
  return codePoint == 0x9 || codePoint == 0xA || codePoint == 0xD ||
         (codePoint >= 0x20 && codePoint <= 0xD7FF) ||
         (codePoint >= 0xE000 && codePoint <= 0xFFFD) ||
         (codePoint >= 0x10000 && codePoint <= 0x10FFFF);
}

// A value can go into a document only when the document stays well-formed.
bool isStorableText(const std::string& text) {
  if (!utilIsValidUTF8(text)) return false;
  for (size_t index = 0; index < text.size(); ++index) {
    unsigned char byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x20 && byte != 0x9 && byte != 0xA && byte != 0xD) return false;
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF).
    if (byte == 0xEF && index + 2 < text.size() &&
        static_cast<unsigned char>(text[index + 1]) == 0xBF &&
        static_cast<unsigned char>(text[index + 2]) >= 0xBE)
      return false;
  }
  return true;
}

// Element and attribute names: XML names without a namespace prefix.
bool isPlainName(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos && utilIsValidUTF8(name) &&
         xmlValidateNCName(asXml(name), 0) == 0;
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

// The result of one query with the context that made it.
struct QueryResult {
  std::unique_ptr<xmlXPathContext, XPathContextFree> context;  // owns the bound literals
  std::unique_ptr<xmlXPathObject, XPathObjectFree> object;     // the query's value
};

// Evaluates a query from the document node; false on any error.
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

// Number of items of a query's value: its nodes, or one atomic value.
int itemCount(const xmlXPathObject& object) {
  if (object.type == XPATH_NODESET || object.type == XPATH_XSLT_TREE)
    return object.nodesetval != nullptr ? object.nodesetval->nodeNr : 0;
  return 1;
}

// The first node of a query's value that can be handed out; namespace nodes
// are copies that die with the result, so they never are.
xmlNodePtr firstNode(const xmlXPathObject& object) {
  if (itemCount(object) <= 0 || object.type != XPATH_NODESET) return nullptr;
  xmlNodePtr node = object.nodesetval->nodeTab[0];
  if (node == nullptr || node->type == XML_NAMESPACE_DECL) return nullptr;
  return node;
}

// Runs a query for one of the query operations; its failures are logged
// under the operation's name.
bool runQuery(const XMLParser& parser, xmlDocPtr document, const char* operation,
              const std::string& query, QueryResult& result) {
  if (parser.checkNotInitialized()) {
    Logger::getInstance()->logDebug(kTag, "Error in %s for query - %s", operation,
                                    zumi::escapeControlCharacters(query).c_str());
    return false;
  }
  if (!evaluateQuery(document, query, result) || itemCount(*result.object) <= 0) {
    Logger::getInstance()->logDebug(kTag, "Node count < 0 in %s for query - %s", operation,
                                    zumi::escapeControlCharacters(query).c_str());
    return false;
  }
  return true;
}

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

// The node that a node handle's element-only operations accept.
bool isElement(XMLNodeRef node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

bool isAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node) {
  for (xmlNodePtr cursor = node; cursor != nullptr; cursor = cursor->parent)
    if (cursor == candidate) return true;
  return false;
}

// The element's content becomes exactly value (a storable text).
bool setElementContent(xmlNodePtr element, const std::string& value) {
  xmlNodeSetContent(element, nullptr);
  if (value.empty()) return true;
  xmlNodePtr text = xmlNewDocText(element->doc, asXml(value));
  if (text == nullptr) return false;
  xmlAddChild(element, text);
  return true;
}

// Serialises one node compactly; false when libxml2 cannot.
bool dumpNode(xmlNodePtr node, std::string& out) {
  std::unique_ptr<xmlBuffer, XmlBufferFree> buffer(xmlBufferCreate());
  if (!buffer) return false;
  if (xmlNodeDump(buffer.get(), node->doc, node, 0, 0) < 0) return false;
  out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
             static_cast<size_t>(xmlBufferLength(buffer.get())));
  return true;
}

}  // namespace

XMLParser::XMLParser() : document(nullptr) {}

XMLParser::~XMLParser() {
  SilentErrors quiet;
  for (XMLNodeRef node : freeNodes) xmlFreeNode(node);
  if (document != nullptr) xmlFreeDoc(document);
}

bool XMLParser::isInitialized() const { return document != nullptr; }

bool XMLParser::checkNotInitialized() const {
  if (document != nullptr) return false;
  Logger::getInstance()->logDebug(kTag, "XML Not initialized");
  return true;
}

bool XMLParser::initWithXMLString(const std::string& xml) {
  if (document != nullptr) {
    Logger::getInstance()->logFatal(
        kTag, "Error Description : XML is already initialized, tring to initilize again.");
    return false;
  }
  SilentErrors quiet;
  std::string failure;
  xmlDocPtr parsed = nullptr;
  if (xml.size() > static_cast<size_t>(INT_MAX)) {
    failure = "document too large";
  } else {
    std::unique_ptr<xmlParserCtxt, ParserContextFree> context(xmlNewParserCtxt());
    if (!context) {
      failure = "no parser context";
    } else {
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
      parsed = xmlCtxtReadMemory(context.get(), xml.data(), static_cast<int>(xml.size()), nullptr,
                                 "UTF-8", options);
      bool wellFormed = parsed != nullptr && context->wellFormed && context->nsWellFormed &&
                        xmlDocGetRootElement(parsed) != nullptr;
      if (!wellFormed) {
        failure = describeParseError(xmlCtxtGetLastError(context.get()));
      } else if (declaresEntities(parsed)) {
        // Entities are never expanded; refusing them keeps their text (and
        // any reference to a file) out of every value.
        failure = "document declares entities";
      }
    }
  }
  if (!failure.empty()) {
    if (parsed != nullptr) xmlFreeDoc(parsed);
    Logger::getInstance()->logDebug(kTag, "Error in initWithXMLString, error description - %s",
                                    failure.c_str());
    return false;
  }
  dropBlankText(xmlDocGetRootElement(parsed));
  document = parsed;
  return true;
}

bool XMLParser::nodeExistsXQuery(const std::string& query) {
  SilentErrors quiet;
  QueryResult result;
  return runQuery(*this, document, "nodeExistsXQuery", query, result);
}

bool XMLParser::stringValueForXQuery(const std::string& query, std::string& out) {
  SilentErrors quiet;
  QueryResult result;
  if (!runQuery(*this, document, "stringValueForXQuery", query, result)) return false;
  xmlChar* value = nullptr;
  if (result.object->type == XPATH_NODESET)
    value = xmlXPathCastNodeToString(result.object->nodesetval->nodeTab[0]);
  else
    value = xmlXPathCastToString(result.object.get());
  if (value == nullptr) {
    Logger::getInstance()->logDebug(
        kTag, "Error is accessing property value in stringValueForXQuery for query - %s",
        query.c_str());
    return false;
  }
  out.assign(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return true;
}

XMLNodeRef XMLParser::getNodeForXQuery(const std::string& query) {
  SilentErrors quiet;
  QueryResult result;
  if (!runQuery(*this, document, "getNodeForXQuery", query, result)) return nullptr;
  xmlNodePtr node = firstNode(*result.object);
  // A value that is not a node (a number, a namespace copy) has no handle.
  if (node == nullptr)
    Logger::getInstance()->logDebug(kTag, "Node count < 0 in getNodeForXQuery for query - %s",
                                    zumi::escapeControlCharacters(query).c_str());
  return node;
}

bool XMLParser::setValueForXQuery(const std::string& query, const std::string& value) {
  if (document == nullptr) {
    Logger::getInstance()->logWarn(kTag, "setValueForXQuery...XMLParser not initialized");
    return false;
  }
  if (query.empty() || !isStorableText(value)) {
    Logger::getInstance()->logWarn(kTag, "setValueForXQuery...invalid arguments");
    return false;
  }
  XMLNodeRef node = getNodeForXQuery(query);
  if (node == nullptr) {
    Logger::getInstance()->logWarn(kTag, "setValueForXQuery...no node for XQuery");
    return false;
  }
  SilentErrors quiet;
  if (node->type == XML_ATTRIBUTE_NODE) {
    // xmlSetNsProp takes the value as plain text and keeps the attribute node.
    return xmlSetNsProp(node->parent, node->ns, node->name, asXml(value)) != nullptr;
  }
  if (node->type == XML_TEXT_NODE) {
    // Text is escaped on output; comments, PIs and CDATA would not be, so
    // they are never rewritten.
    xmlNodeSetContent(node, asXml(value));
    return true;
  }
  if (node->type != XML_ELEMENT_NODE) {
    Logger::getInstance()->logWarn(kTag, "setValueForXQuery...no node for XQuery");
    return false;
  }
  return setElementContent(node, value);
}

bool XMLParser::childElementsNamed(XMLNodeRef node, const std::string& name,
                                   std::vector<XMLNodeRef>& out) const {
  if (!isElement(node) || !isPlainName(name)) {
    Logger::getInstance()->logDebug(kTag, "Error in childElementsNamed, node is null!");
    return false;
  }
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && child->ns == nullptr &&
        xmlStrEqual(child->name, asXml(name)))
      out.push_back(child);
  }
  return true;
}

bool XMLParser::attributeValue(XMLNodeRef node, const std::string& name, std::string& out) const {
  if (!isElement(node) || !isPlainName(name)) {
    Logger::getInstance()->logDebug(kTag, "Error in attributeValue, node is null!");
    return false;
  }
  SilentErrors quiet;
  xmlChar* value = xmlGetNoNsProp(node, asXml(name));
  if (value == nullptr) return false;
  out.assign(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return true;
}

bool XMLParser::setNodeValue(XMLNodeRef node, const std::string& value) {
  if (!isElement(node) || !isStorableText(value)) {
    Logger::getInstance()->logWarn(kTag, "setNodeValue...invalid arguments");
    return false;
  }
  SilentErrors quiet;
  return setElementContent(node, value);
}

bool XMLParser::getRootNode(XMLNodeRef& out) {
  xmlNodePtr root = document != nullptr ? xmlDocGetRootElement(document) : nullptr;
  if (root == nullptr) {
    Logger::getInstance()->logDebug(kTag, "Error in getRootNode");
    return false;
  }
  out = root;
  return true;
}

bool XMLParser::getNodeXMLString(XMLNodeRef node, std::string& out) {
  if (checkNotInitialized()) {
    Logger::getInstance()->logDebug(kTag, "Error invalid access in getNodeXMLStringOfNode");
    return false;
  }
  if (node == nullptr) {
    Logger::getInstance()->logDebug(kTag, "Error in getNodeXMLString, node is null");
    return false;
  }
  SilentErrors quiet;
  if (node->type == XML_DOCUMENT_NODE) node = xmlDocGetRootElement(document);
  std::string text;
  if (node == nullptr || !dumpNode(node, text)) {
    Logger::getInstance()->logDebug(kTag, "Error in getNodeXMLString, node is null");
    return false;
  }
  out = text;
  return true;
}

bool XMLParser::getXMLString(std::string& out) {
  if (document == nullptr) {
    Logger::getInstance()->logDebug(kTag, "Error in getXMLString");
    return false;
  }
  SilentErrors quiet;
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(document, &text, &size, "UTF-8", 1);
  if (text == nullptr || size < 0) {
    if (text != nullptr) xmlFree(text);
    Logger::getInstance()->logDebug(kTag, "Error in getXMLString");
    return false;
  }
  out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  xmlFree(text);
  return true;
}

bool XMLParser::createNodeWithNameAndValue(const std::string& name, const std::string& value,
                                           XMLNodeRef& out) {
  SilentErrors quiet;
  xmlNodePtr element = nullptr;
  if (isPlainName(name) && isStorableText(value))
    element = xmlNewDocNode(document, nullptr, asXml(name), nullptr);
  if (element != nullptr && !value.empty()) {
    // xmlNewDocText takes plain text; references in value stay as written.
    xmlNodePtr text = xmlNewDocText(document, asXml(value));
    if (text == nullptr) {
      xmlFreeNode(element);
      element = nullptr;
    } else {
      xmlAddChild(element, text);
    }
  }
  if (element == nullptr) {
    Logger::getInstance()->logDebug(kTag,
                                    "Error in createNodeWithNameAndValue, XML Not initialized.");
    return false;
  }
  element->_private = this;
  freeNodes.push_back(element);
  out = element;
  return true;
}

bool XMLParser::addChildToNode(const std::string& name, const std::string& value,
                               XMLNodeRef parent) {
  XMLNodeRef ignored = nullptr;
  return addNewChildToNode(name, value, parent, ignored);
}

bool XMLParser::addNewChildToNode(const std::string& name, const std::string& value,
                                  XMLNodeRef parent, XMLNodeRef& outNew) {
  if (!isElement(parent)) {
    Logger::getInstance()->logDebug(kTag, "Error in createNodeWithNameAndValue, node is null!");
    return false;
  }
  XMLNodeRef element = nullptr;
  if (!createNodeWithNameAndValue(name, value, element)) {
    Logger::getInstance()->logDebug(kTag,
                                    "createNodeWithNameAndValue fails inside addChildToNode!");
    return false;
  }
  outNew = element;
  releaseOwnership(element);
  xmlAddChild(parent, element);
  return true;
}

bool XMLParser::addExistingChildToNode(XMLNodeRef newNode, XMLNodeRef parent) {
  // Only elements move (a text node would merge into its new neighbour), and
  // never below themselves.
  if (!isElement(newNode) || !isElement(parent) || isAncestorOrSelf(newNode, parent)) {
    Logger::getInstance()->logDebug(kTag, "Error in addChildToNode, newNode or node is null!");
    return false;
  }
  SilentErrors quiet;
  releaseOwnership(newNode);
  xmlUnlinkNode(newNode);
  xmlAddChild(parent, newNode);
  return true;
}

bool XMLParser::addAttributeToNode(XMLNodeRef node, const std::string& name,
                                   const std::string& value) {
  if (!isElement(node) || !isPlainName(name) || !isStorableText(value)) {
    Logger::getInstance()->logDebug(kTag, "Error in addAttributeToNode, node is null!");
    return false;
  }
  SilentErrors quiet;
  // xmlSetProp takes the value as plain text; a second one of a name replaces it.
  return xmlSetProp(node, asXml(name), asXml(value)) != nullptr;
}

bool XMLParser::deleteNode(XMLNodeRef node) {
  if (node == nullptr) {
    Logger::getInstance()->logDebug(kTag, "Error in deleteNode, node is null!");
    return true;
  }
  // The document itself has no parent to leave; it goes with the wrapper.
  if (node->type == XML_DOCUMENT_NODE || node->type == XML_NAMESPACE_DECL) return true;
  SilentErrors quiet;
  releaseOwnership(node);
  xmlUnlinkNode(node);
  xmlFreeNode(node);
  return true;
}

void XMLParser::releaseOwnership(XMLNodeRef node) {
  // A free-standing element may have been made by another wrapper.
  XMLParser* owner = static_cast<XMLParser*>(node->_private);
  if (owner == nullptr || node->type != XML_ELEMENT_NODE) return;
  node->_private = nullptr;
  auto& nodes = owner->freeNodes;
  nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
}
