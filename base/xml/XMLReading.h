// Reading a text into a libxml2 document with this library's own options,
// whatever defaults a host has set: no network, no DTD, no entity
// substitution, entity declarations refused, blank text between elements
// dropped, and a failure described without quoting the input. Internal to
// base/xml; any thread.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace zel::xml {

// The document the UTF-8 text holds, owned by the caller; null with
// outFailure set when the text is not a well-formed document of its own.
xmlDocPtr readDocument(const std::string& xml, std::string& outFailure);

}  // namespace zel::xml
