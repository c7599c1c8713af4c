// XMLParser over libxml2: the document's life, its query operations and the
// making, moving and writing out of nodes (see XMLParser.h). Reading a text,
// evaluating a query and the library's borrowed state live beside it.
#include "base/xml/XMLParser.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <string.h>

#include <algorithm>
#include <memory>

#include "base/logging/Logger.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/Text.h"
#include "base/xml/XMLLibrary.h"
#include "base/xml/XMLQuery.h"
#include "base/xml/XMLReading.h"

using zel::xml::asXml;
using zel::xml::isPlainName;
using zel::xml::isStorableText;
using zel::xml::LibraryScope;
using zel::xml::QueryResult;
using zel::xml::XmlBufferFree;
using zel::xml::XMLNodeRef;

namespace {

const char* const kTag = "XMLParser";

// Runs a query for one of the query operations; its failures are logged
// under the operation's name.
bool runQuery(const XMLParser& parser, xmlDocPtr document, const char* operation,
              const std::string& query, QueryResult& result) {
  if (parser.checkNotInitialized()) {
    Logger::getInstance()->logDebug(kTag, "Error in %s for query - %s", operation, query.c_str());
    return false;
  }
  if (!zel::xml::evaluateQuery(document, query, result) ||
      zel::xml::itemCount(*result.object) <= 0) {
    Logger::getInstance()->logDebug(kTag, "Node count < 0 in %s for query - %s", operation,
                                    query.c_str());
    return false;
  }
  return true;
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
  const size_t length = static_cast<size_t>(xmlBufferLength(buffer.get()));
  out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())), length);
  // A document may hold tokens; what libxml2 hands out is wiped before it goes.
  explicit_bzero(const_cast<xmlChar*>(xmlBufferContent(buffer.get())), length);
  return true;
}

}  // namespace

XMLParser::XMLParser() : document(nullptr) {}

XMLParser::~XMLParser() {
  LibraryScope borrowed;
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
  std::string failure;
  xmlDocPtr parsed = zel::xml::readDocument(xml, failure);
  if (parsed == nullptr) {
    Logger::getInstance()->logDebug(kTag, "Error in initWithXMLString, error description - %s",
                                    failure.c_str());
    return false;
  }
  document = parsed;
  return true;
}

bool XMLParser::nodeExistsXQuery(const std::string& query) {
  LibraryScope borrowed;
  QueryResult result;
  return runQuery(*this, document, "nodeExistsXQuery", query, result);
}

bool XMLParser::stringValueForXQuery(const std::string& query, std::string& out) {
  LibraryScope borrowed;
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
  explicit_bzero(value, out.size());
  xmlFree(value);
  return true;
}

XMLNodeRef XMLParser::getNodeForXQuery(const std::string& query) {
  LibraryScope borrowed;
  QueryResult result;
  if (!runQuery(*this, document, "getNodeForXQuery", query, result)) return nullptr;
  xmlNodePtr node = zel::xml::firstNode(*result.object);
  // A value that is not a node (a number, a namespace copy) has no handle.
  if (node == nullptr)
    Logger::getInstance()->logDebug(kTag, "Node count < 0 in getNodeForXQuery for query - %s",
                                    query.c_str());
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
  LibraryScope borrowed;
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

bool XMLParser::isElementNamed(XMLNodeRef node, const std::string& name) const {
  return isElement(node) && node->ns == nullptr && isPlainName(name) &&
         xmlStrEqual(node->name, asXml(name));
}

bool XMLParser::attributeValue(XMLNodeRef node, const std::string& name, std::string& out) const {
  if (!isElement(node) || !isPlainName(name)) {
    Logger::getInstance()->logDebug(kTag, "Error in attributeValue, node is null!");
    return false;
  }
  LibraryScope borrowed;
  xmlChar* value = xmlGetNoNsProp(node, asXml(name));
  if (value == nullptr) return false;
  out.assign(reinterpret_cast<const char*>(value));
  explicit_bzero(value, out.size());
  xmlFree(value);
  return true;
}

bool XMLParser::setNodeValue(XMLNodeRef node, const std::string& value) {
  if (!isElement(node) || !isStorableText(value)) {
    Logger::getInstance()->logWarn(kTag, "setNodeValue...invalid arguments");
    return false;
  }
  LibraryScope borrowed;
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
  LibraryScope borrowed;
  if (node->type == XML_DOCUMENT_NODE) node = xmlDocGetRootElement(document);
  std::string text;
  const zel::os::WipedOnExit wiped{&text};
  if (node == nullptr || !dumpNode(node, text)) {
    Logger::getInstance()->logDebug(kTag, "Error in getNodeXMLString, node is null");
    return false;
  }
  zel::os::assignWiped(out, text.data(), text.size());
  return true;
}

bool XMLParser::getXMLString(std::string& out) {
  if (document == nullptr) {
    Logger::getInstance()->logDebug(kTag, "Error in getXMLString");
    return false;
  }
  LibraryScope borrowed;
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(document, &text, &size, "UTF-8", 1);
  if (text == nullptr || size < 0) {
    if (text != nullptr) xmlFree(text);
    Logger::getInstance()->logDebug(kTag, "Error in getXMLString");
    return false;
  }
  out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  explicit_bzero(text, static_cast<size_t>(size));
  xmlFree(text);
  return true;
}

bool XMLParser::createNodeWithNameAndValue(const std::string& name, const std::string& value,
                                           XMLNodeRef& out) {
  LibraryScope borrowed;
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
  LibraryScope borrowed;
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
  LibraryScope borrowed;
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
  LibraryScope borrowed;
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
