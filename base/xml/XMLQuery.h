// Path queries over a libxml2 document, evaluated from the document node:
// every string literal is bound as a variable, so no outside text becomes
// part of an expression, and a runaway expression stops at an operation
// limit. Internal to base/xml; one thread at a time per document.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>

#include "base/xml/XMLLibrary.h"

namespace zel::xml {

// The result of one query with the context that made it.
struct QueryResult {
  std::unique_ptr<xmlXPathContext, XPathContextFree> context;  // owns the bound literals
  std::unique_ptr<xmlXPathObject, XPathObjectFree> object;     // the query's value
};

// Evaluates a query from the document node; false on any error. String
// literals follow XQuery rules (a doubled quotation mark and the predefined
// and character references stand for their characters).
bool evaluateQuery(xmlDocPtr document, const std::string& query, QueryResult& out);

// Number of items of a query's value: its nodes, or one atomic value.
int itemCount(const xmlXPathObject& object);

// The first node of a query's value that can be handed out; namespace nodes
// are copies that die with the result, so they never are.
xmlNodePtr firstNode(const xmlXPathObject& object);

}  // namespace zel::xml
