// libxml2 as the XML wrapper borrows it: set up once, held for a scope
// inside the fork gate with its error handlers silenced and put back
// afterwards (its messages quote input), owners for its objects, and the checks a text or a name
// passes before it goes into a document. Internal to base/xml; a guard belongs to the thread that
// made it, everything else may be used from any thread.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <string>

namespace zel::xml {

inline const xmlChar* asXml(const std::string& text) { return BAD_CAST text.c_str(); }

// A structured error handler that drops every message.
void ignoreStructuredError(void*, xmlErrorPtr);

// libxml2 as one use of it borrows it, on this thread for the life of the
// guard: inside the library gate, since libxml2 keeps process-wide locks
// (its dictionaries', its random seed's, its per-thread state's) that a fork
// must not find held; and quiet, since its messages quote input (which can
// hold a password) and would go to stderr, the host's own handlers coming
// back afterwards. libxml2 is set up before the first one.
class LibraryScope {
 public:
  LibraryScope();
  ~LibraryScope();
  LibraryScope(const LibraryScope&) = delete;
  LibraryScope& operator=(const LibraryScope&) = delete;

 private:
  [[maybe_unused]] bool inside;              // the gate is entered before libxml2 is touched
  [[maybe_unused]] bool initialised;         // libxml2 is set up before its globals are read
  xmlGenericErrorFunc genericHandler;        // the thread's handler before the guard
  void* genericContext;                      // its context
  xmlStructuredErrorFunc structuredHandler;  // the thread's structured handler before
  void* structuredContext;                   // its context
};

// Owners of libxml2's objects, for std::unique_ptr.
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

// A value can go into a document only when the document stays well-formed.
bool isStorableText(const std::string& text);

// Element and attribute names: XML names without a namespace prefix.
bool isPlainName(const std::string& name);

}  // namespace zel::xml
