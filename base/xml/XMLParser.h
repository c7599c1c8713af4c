// XMLParser: one XML document in memory with path queries, node creation,
// editing and serialisation; messages are logged under "XMLParser". The
// wrapper owns its document and the elements it made that were never
// attached; node handles stay valid until their node is deleted or the
// wrapper is destroyed. One thread at a time per wrapper and its nodes.
#pragma once

#include <string>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

namespace zel::xml {

// A node of a document or a free-standing element; does not own the node.
using XMLNodeRef = struct _xmlNode*;

}  // namespace zel::xml

class XMLParser {
 public:
  XMLParser();
  ~XMLParser();
  XMLParser(const XMLParser&) = delete;
  XMLParser& operator=(const XMLParser&) = delete;

  [[nodiscard]] bool isInitialized() const;
  // True (with a DEBUG line) when no document is loaded.
  [[nodiscard]] bool checkNotInitialized() const;

  // Parses a UTF-8 text as a well-formed document, once per wrapper. Never
  // loads the network, a DTD or an external entity; a document that declares
  // entities is refused. Failure leaves the wrapper as it was.
  [[nodiscard]] bool initWithXMLString(const std::string& xml);

  // Queries are path expressions evaluated from the document node; string
  // literals follow XQuery rules (a doubled quotation mark and the
  // predefined and character references stand for their characters) and
  // are never taken as part of the expression.
  [[nodiscard]] bool nodeExistsXQuery(const std::string& query);
  // out = the string value of the first item in document order.
  [[nodiscard]] bool stringValueForXQuery(const std::string& query, std::string& out);
  // The first node in document order, or null.
  zel::xml::XMLNodeRef getNodeForXQuery(const std::string& query);
  // The first node's content becomes exactly value.
  [[nodiscard]] bool setValueForXQuery(const std::string& query, const std::string& value);

  // Walks without a query, for work over many nodes: appends the element
  // children of an element that have this name and no namespace (those a
  // path step of the name selects), in document order.
  [[nodiscard]] bool childElementsNamed(zel::xml::XMLNodeRef node, const std::string& name,
                                        std::vector<zel::xml::XMLNodeRef>& out) const;
  // True when the node is an element of this name without a namespace (one
  // a path step of the name selects).
  [[nodiscard]] bool isElementNamed(zel::xml::XMLNodeRef node, const std::string& name) const;
  // out = the value of the element's attribute of this name without a
  // namespace; false when it has none.
  [[nodiscard]] bool attributeValue(zel::xml::XMLNodeRef node, const std::string& name,
                                    std::string& out) const;
  // The element's content becomes exactly value, as setValueForXQuery makes it.
  [[nodiscard]] bool setNodeValue(zel::xml::XMLNodeRef node, const std::string& value);

  [[nodiscard]] bool getRootNode(zel::xml::XMLNodeRef& out);
  // The node as compact XML without a declaration, reserved characters escaped.
  [[nodiscard]] bool getNodeXMLString(zel::xml::XMLNodeRef node, std::string& out);
  // The whole document, pretty-printed, in UTF-8.
  [[nodiscard]] bool getXMLString(std::string& out);

  // A new free-standing element holding value as its text; needs no document.
  [[nodiscard]] bool createNodeWithNameAndValue(const std::string& name, const std::string& value,
                                                zel::xml::XMLNodeRef& out);
  // Appends a new element as the parent's last child.
  [[nodiscard]] bool addChildToNode(const std::string& name, const std::string& value,
                                    zel::xml::XMLNodeRef parent);
  [[nodiscard]] bool addNewChildToNode(const std::string& name, const std::string& value,
                                       zel::xml::XMLNodeRef parent, zel::xml::XMLNodeRef& outNew);
  // Moves an element from wherever it is to the end of the parent's children.
  [[nodiscard]] bool addExistingChildToNode(zel::xml::XMLNodeRef newNode,
                                            zel::xml::XMLNodeRef parent);
  [[nodiscard]] bool addAttributeToNode(zel::xml::XMLNodeRef node, const std::string& name,
                                        const std::string& value);
  // Removes the node with everything below it and frees it; always true.
  bool deleteNode(zel::xml::XMLNodeRef node);

 private:
  // Forgets a free-standing element once something else holds it.
  void releaseOwnership(zel::xml::XMLNodeRef node);

  _xmlDoc* document;  // the loaded document; null until initWithXMLString
  std::vector<zel::xml::XMLNodeRef>
      freeNodes;  // elements made here and not attached anywhere; owned
};
