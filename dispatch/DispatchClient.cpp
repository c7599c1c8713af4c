#include "dispatch/DispatchClient.h"

#include <tinyxml.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/logging/ZumiUtils.h"
#include "base/os/ForkLocks.h"
#include "base/os/Mutex.h"
#include "dispatch/DTSignature.h"
#include "dispatch/DispatchFiles.h"
#include "dispatch/DispatchFolders.h"
#include "dispatch/DispatchHelpers.h"
#include "dispatch/DispatchLogger.h"
#include "dispatch/DispatchStatus.h"

using zel::dispatch::countMarkup;
using zel::dispatch::kDispatchPathBytes;
using zel::dispatch::kDispatchTableCommonPath;
using zel::dispatch::kDispatchTableFileName;
using zel::dispatch::kEndpointNameCount;
using zel::dispatch::kScopeFromLeid;
using zel::dispatch::kScopeGM;
using zel::dispatch::kScopePR;
using zel::dispatch::MarkupBounds;

const char* const endpointNames[kEndpointNameCount] = {
    "Undefined",  "Endpoint1",          "Endpoint2",  "Endpoint3",  "Endpoint4",
    "Endpoint5",  "Endpoint6",          "Endpoint7",  "Endpoint8",  "Endpoint9",
    "Endpoint10", "IdentityManagement", "Endpoint12", "Endpoint13", "Endpoint14",
};

namespace zel::dispatch {

const char kDispatchTableFileName[] = "dispatchtable.xml";
const char kDispatchTableCommonPath[] = "ZUMI/Silvo/Q3/dispatchtable.xml";

}  // namespace zel::dispatch

namespace {

const char kComponent[] = "DispatchClientLib";
// The newest table version this reader understands.
const char kNewestTableVersion[] = "1.0";
const char kOpenTag[] = "<DispatchTable";
const char kCloseTag[] = "</DispatchTable>";

DispatchLogger* dlog() { return DispatchLogger::getInstance(); }

// Serialises our parses, since TinyXML's whitespace setting is process-wide;
// never destroyed.
zel::os::Mutex& parseLock() {
  static zel::os::Mutex* lock = [] {
    zel::os::Mutex* made = new zel::os::Mutex;
    zel::os::registerForkLock(zel::os::LockRank::kDispatchParse, *made);
    return made;
  }();
  return *lock;
}

// Built as the library loads: no fork can find its construction under way.
[[maybe_unused]] zel::os::Mutex& parseLockAtLoad = parseLock();

// Switches TinyXML's process-wide whitespace condensing off for one parse,
// under the parse lock, putting the host's setting back after.
class UncondensedParse {
 public:
  UncondensedParse() : saved(TiXmlBase::IsWhiteSpaceCondensed()) {
    TiXmlBase::SetCondenseWhiteSpace(false);
  }
  ~UncondensedParse() { TiXmlBase::SetCondenseWhiteSpace(saved); }
  UncondensedParse(const UncondensedParse&) = delete;
  UncondensedParse& operator=(const UncondensedParse&) = delete;

 private:
  bool saved;  // the setting found before the parse
};

// TinyXML steps over a multi-byte character by its lead byte alone, so a
// character cut by the end of the text takes it up to three bytes past the
// NUL. Such a text is parsed from a copy with that many NULs more; any other
// where it lies, so a table is never held twice.
constexpr size_t kParsePadding = 3;

// True when a lead byte among the last bytes of the text announces more
// bytes than the text has left.
bool endsInCutCharacter(const char* text, size_t length) {
  for (size_t at = length > kParsePadding ? length - kParsePadding : 0; at < length; ++at) {
    int announced = TiXmlBase::utf8ByteTable[static_cast<unsigned char>(text[at])];
    if (announced > 0 && static_cast<size_t>(announced) > length - at) return true;
  }
  return false;
}

// Limits far above what a table holds. TinyXML descends once per nested
// element, so the elements keep it within about 256 KiB of stack; it compares
// each attribute with those before it in its element, so the attributes keep
// that work small.
constexpr size_t kMaxTableElements = 1024;
constexpr size_t kMaxTableAttributes = 1024;

// Parses the text; false, with the reason and the document left empty, when
// the text may hold more elements or attributes than the limits.
bool parseText(TiXmlDocument& document, const char* text, std::string& outRefusal) {
  MarkupBounds bounds = countMarkup(text);
  const struct {
    size_t found;      // the text's bound
    size_t limit;      // the most we parse
    const char* what;  // what is counted
  } checks[] = {
      {bounds.elements, kMaxTableElements, "elements"},
      {bounds.attributes, kMaxTableAttributes, "attributes"},
  };
  for (const auto& check : checks) {
    if (check.found > check.limit) {
      outRefusal = "more than " + std::to_string(check.limit) + " " + check.what;
      return false;
    }
  }
  size_t length = strlen(text);
  std::string padded;
  if (endsInCutCharacter(text, length)) {
    padded.assign(text, length);
    padded.append(kParsePadding, '\0');
    text = padded.c_str();
  }
  zel::os::MutexLock guard(parseLock());
  UncondensedParse scope;
  document.Parse(text, nullptr, TIXML_ENCODING_UNKNOWN);
  return true;
}

// "folder/name", with one separator between them.
std::string joinPath(const std::string& folder, const char* name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

// The DispatchTable element's version must be there and not newer than ours.
DispatchStatus checkTableVersion(const char* version, bool found) {
  if (!found || version == nullptr) {
    dlog()->logError(kComponent, "Failed to get version attribute for the DispatchTable tag.");
    return DISPATCH_INVALID_TABLE;
  }
  if (version[0] == '\0') {
    dlog()->logError(kComponent, "Got empty version attribute for the DispatchTable tag.");
    return DISPATCH_INVALID_TABLE;
  }
  if (compareVersionStrings(kNewestTableVersion, version) < 0) {
    dlog()->logError(kComponent,
                     "This version of UVA client can't handle dispatch table with version-%s.",
                     version);
    return DISPATCH_INVALID_TABLE;
  }
  return DISPATCH_OK;
}

// The path of the table file, searched beside the host, in the Q3 folder
// beside that and in the common folder.
DispatchStatus findTableFile(std::string& outPath) {
  std::string folder;
  if (getBinaryFolder(folder) != DISPATCH_OK) {
    dlog()->logError(kComponent, "Failed to get the local dispatch table path.");
    return DISPATCH_NO_BUNDLE_PATH;
  }
  if (folder.empty()) {
    dlog()->logError(kComponent, "Empty dispatch table path received.");
    return DISPATCH_EMPTY_PATH;
  }
  std::string candidate = joinPath(folder, kDispatchTableFileName);
  if (pathExists(candidate.c_str())) {
    outPath = candidate;
    return DISPATCH_OK;
  }
  dlog()->logInfo(kComponent,
                  "Dispatch table Not found parallel to binary, looking into Q3 folder");
  candidate = candidate.substr(0, candidate.rfind(kDispatchTableFileName)) + "../Q3/" +
              kDispatchTableFileName;
  if (pathExists(candidate.c_str())) {
    outPath = candidate;
    return DISPATCH_OK;
  }
  dlog()->logInfo(kComponent,
                  "Dispatch table file doesnot in parallel to binary or inside the binary, "
                  "falling back to HGD path.");
  char common[kDispatchPathBytes + 1] = {};
  if (getCommonFolder(common) == nullptr) {
    dlog()->logFatal(kComponent, "Failed to get HGD path to read the dispatch table.");
    return DISPATCH_NO_TABLE_FILE;
  }
  candidate = joinPath(common, kDispatchTableCommonPath);
  if (!pathExists(candidate.c_str())) {
    dlog()->logFatal(kComponent, "Dispatch table file doesnot exists in HGD.");
    return DISPATCH_NO_TABLE_FILE;
  }
  outPath = candidate;
  return DISPATCH_OK;
}

// Parses the whole file text and checks its shape: a DispatchInfo root with
// a version, and a DispatchTable child whose version we understand. The
// root, which lives in the document, goes to outRoot.
DispatchStatus parseTableDocument(TiXmlDocument& document, const char* text,
                                  const TiXmlElement*& outRoot) {
  std::string refusal;
  if (!parseText(document, text, refusal)) {
    dlog()->logError(kComponent, "Invalid dispatchTableDoc xml-%s.", refusal.c_str());
    return DISPATCH_INVALID_TABLE;
  }
  if (document.Error()) {
    dlog()->logError(kComponent, "Invalid dispatchTableDoc xml-%s.", document.ErrorDesc());
    return DISPATCH_INVALID_TABLE;
  }
  const TiXmlElement* root = document.FirstChildElement();
  if (root == nullptr) {
    dlog()->logError(kComponent, "Invalid dispatchTableDoc xml-NULL ROOT.");
    return DISPATCH_INVALID_TABLE;
  }
  if (strcmp(root->Value(), "DispatchInfo") != 0) {
    dlog()->logError(kComponent, "Invalid dispatchTableDoc xml-root is [%s].", root->Value());
    return DISPATCH_INVALID_TABLE;
  }
  const char* version = nullptr;
  bool found = getChildElementAttribute(root, "DispatchTable", "version", &version) == 1;
  DispatchStatus status = checkTableVersion(version, found);
  if (status != DISPATCH_OK) return status;
  const char* infoVersion = root->Attribute("version");
  if (infoVersion == nullptr) {
    dlog()->logError(kComponent, "Failed to get version attribute for the DispatchInfo tag.");
    return DISPATCH_INVALID_TABLE;
  }
  if (infoVersion[0] == '\0') {
    dlog()->logError(kComponent, "Got empty version attribute for the DispatchInfo tag.");
    return DISPATCH_INVALID_TABLE;
  }
  outRoot = root;
  return DISPATCH_OK;
}

// The raw signature bytes, Base64-decoded from the root's DTSignature child.
DispatchStatus readSignature(const TiXmlElement* root, std::string& outSignature) {
  const char* signatureText = nullptr;
  if (getChildElementText(root, "DTSignature", &signatureText) != 1) {
    dlog()->logError(kComponent, "Failed to get dispatch table signature.");
    return DISPATCH_INVALID_TABLE;
  }
  if (signatureText[0] == '\0') {
    dlog()->logError(kComponent, "Got empty dispatch table signature.");
    return DISPATCH_INVALID_TABLE;
  }
  size_t signatureLength = strlen(signatureText);
  if (signatureLength > static_cast<size_t>(INT_MAX) ||
      base64Decode(signatureText, static_cast<int>(signatureLength), outSignature) == 0) {
    dlog()->logError(kComponent,
                     "Failed to base64 decode the signature present in dispatch table.");
    return DISPATCH_INVALID_TABLE;
  }
  return DISPATCH_OK;
}

// The signed bytes, exactly as they stand in the file: from the first
// opening tag to the end of the first closing tag after it.
DispatchStatus findSignedText(std::string_view file, std::string& outSignedText) {
  size_t open = file.find(kOpenTag);
  size_t close = file.find(kCloseTag);
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) {
    dlog()->logError(kComponent, "Couldnot find proper formated DispatchTable tag.");
    return DISPATCH_INVALID_TABLE;
  }
  outSignedText = std::string(file.substr(open, close + strlen(kCloseTag) - open));
  return DISPATCH_OK;
}

// Whether the signature carries the digest of the signed text.
DispatchStatus verifySignedText(const std::string& signedText, const std::string& signature) {
  std::string digest;
  DispatchStatus status = generateMessageDigest(signedText.data(), signedText.size(), digest);
  if (status != DISPATCH_OK) {
    dlog()->logError(kComponent, "Failed to generate Message Digest of the dispatch table.");
    return status;
  }
  status = verifyDTSignature(signature, digest);
  if (status != DISPATCH_OK) {
    dlog()->logError(kComponent, "Failed to verify dispatch table file signature.");
    return status;
  }
  return DISPATCH_OK;
}

}  // namespace

DispatchStatus DispatchClient::init(const char* leid, int scope) {
  DispatchStatus status = loadDispatchTable();
  if (status != DISPATCH_OK) return status;
  return setScope(leid, scope);
}

DispatchStatus DispatchClient::loadDispatchTable() {
  std::string path;
  DispatchStatus status = findTableFile(path);
  std::unique_ptr<char, decltype(&free)> contents(nullptr, &free);
  if (status == DISPATCH_OK) {
    dlog()->logInfo(kComponent, "Dispatch table loaded from path: %s ", path.c_str());
    char* raw = nullptr;
    int64_t length = readFileContents(&raw, path.c_str());
    contents.reset(raw);
    if (length <= 0) {
      dlog()->logError(kComponent, "Failed to read the dispatch table file contents.");
      status = DISPATCH_UNREADABLE_FILE;
    } else {
      status = loadTableText(contents.get(), static_cast<size_t>(length));
    }
  }
  contents.reset();
  dlog()->logInfo(kComponent, "(re)load Local Dispatch Table status-[%d].", status);
  return status;
}

DispatchStatus DispatchClient::loadTableText(const char* text, size_t length) {
  if (text == nullptr) return DISPATCH_INVALID_TABLE;
  TiXmlDocument document;
  const TiXmlElement* root = nullptr;
  DispatchStatus status = parseTableDocument(document, text, root);
  if (status != DISPATCH_OK) return status;
  std::string signature;
  status = readSignature(root, signature);
  if (status != DISPATCH_OK) return status;
  std::string signedText;
  status = findSignedText(std::string_view(text, length), signedText);
  if (status != DISPATCH_OK) return status;
  status = verifySignedText(signedText, signature);
  if (status != DISPATCH_OK) return status;
  return loadSignedTable(signedText);
}

DispatchStatus DispatchClient::loadSignedTable(const std::string& signedText) {
  // What is loaded is the signed text alone, parsed on its own; being part
  // of the text, it is within the limits. A signed text that does not parse
  // whole is refused like one without the element: after an error TinyXML
  // leaves the part before it, which is not the element that was signed.
  TiXmlDocument signedDocument;
  std::string refusal;
  bool parsed = parseText(signedDocument, signedText.c_str(), refusal);
  const TiXmlElement* table = signedDocument.FirstChildElement();
  if (!parsed || signedDocument.Error() || table == nullptr ||
      strcmp(table->Value(), "DispatchTable") != 0) {
    dlog()->logError(kComponent, "Dispatch table element is NULL.");
    return DISPATCH_SIGNATURE_MISMATCH;
  }
  // The version gate applies to the element that is loaded, too: the first
  // raw tag need not be the element checked above (one inside a comment).
  DispatchStatus status = checkTableVersion(table->Attribute("version"), true);
  if (status != DISPATCH_OK) return status;
  return loadScopes(table);
}

DispatchStatus DispatchClient::loadScopes(const TiXmlElement* table) {
  DispatchStatus status = DISPATCH_OK;
  for (const TiXmlElement* entry = table->FirstChildElement("Table");
       entry != nullptr && status == DISPATCH_OK; entry = entry->NextSiblingElement("Table")) {
    const char* scope = entry->Attribute("scope");
    if (scope == nullptr || scope[0] == '\0') {
      dlog()->logError(kComponent, "Dispatch table scope is empty or null.");
      status = DISPATCH_SIGNATURE_MISMATCH;
    } else if (strcmp(scope, "PR") == 0) {
      status = loadEndpoints(prEndpoints, entry);
    } else if (strcmp(scope, "GM") == 0) {
      status = loadEndpoints(gmEndpoints, entry);
    } else {
      dlog()->logDebug(kComponent, "Unrecognized dispatch table scope -[%s]", scope);
    }
  }
  return status;
}

DispatchStatus DispatchClient::loadEndpoints(EndpointMap& endpoints, const TiXmlElement* table) {
  if (table == nullptr) {
    dlog()->logInfo(kComponent, "Dispatch table- Couldn't find DispatchTable element.");
    return DISPATCH_INVALID_TABLE;
  }
  for (const TiXmlElement* endpoint = table->FirstChildElement(); endpoint != nullptr;
       endpoint = endpoint->NextSiblingElement()) {
    const char* name = endpoint->Value();
    const char* url = endpoint->GetText();
    if (name == nullptr || url == nullptr) {
      dlog()->logInfo(kComponent, "Dispatch table- Got null end point node name or value.");
      continue;
    }
    if (name[0] == '\0' || url[0] == '\0') {
      dlog()->logInfo(kComponent, "Dispatch table- Got empty string end point node name or value.");
      return DISPATCH_INVALID_TABLE;
    }
    endpoints[name] = url;
  }
  return DISPATCH_OK;
}

DispatchStatus DispatchClient::setScope(const char* leid, int scope) {
  dlog()->logInfo(kComponent, "Scope : [%d]", scope);
  if (scope == kScopeFromLeid) {
    if (leid == nullptr) {
      dlog()->logFatal(kComponent, "UVA Create Session initialization failed.");
      return DISPATCH_INVALID_ARGUMENT;
    }
    size_t length = strlen(leid);
    const char* tail = length >= 2 ? leid + length - 2 : "";
    if (strcmp(tail, "GM") == 0) {
      scope = kScopeGM;
    } else if (strcmp(tail, "PR") == 0) {
      scope = kScopePR;
    } else {
      dlog()->logError(kComponent, "Invalid licensing leid passed-[%s].", leid);
      return DISPATCH_INVALID_ARGUMENT;
    }
  }
  if (scope == kScopePR) {
    dlog()->logInfo(kComponent, "Setting scope to PR");
    currentEndpoints = &prEndpoints;
  } else if (scope == kScopeGM) {
    dlog()->logInfo(kComponent, "Setting scope to GM");
    currentEndpoints = &gmEndpoints;
  }
  return DISPATCH_OK;
}

DispatchStatus DispatchClient::getEndpointAddr(int endpointIndex, char** buffer, int* length) {
  if (endpointIndex < 0 || endpointIndex >= kEndpointNameCount) {
    dlog()->logError(kComponent, "Invalid end point index-[%d].", endpointIndex);
    if (length != nullptr) *length = 0;
    return DISPATCH_INVALID_ARGUMENT;
  }
  const char* name = endpointNames[endpointIndex];
  dlog()->logInfo(kComponent, "EndPoint requested: [%s]", name);
  // No scope selected reads as an empty table.
  std::string url;
  if (currentEndpoints != nullptr) {
    auto entry = currentEndpoints->find(name);
    if (entry != currentEndpoints->end()) url = entry->second;
  }
  int urlLength = url.size() > static_cast<size_t>(INT_MAX) ? 0 : static_cast<int>(url.size());
  if (length != nullptr) *length = urlLength;
  dlog()->logInfo(kComponent, "Length of the URL: [%d]", urlLength);
  if (buffer != nullptr && *buffer != nullptr) {
    memcpy(*buffer, url.c_str(), static_cast<size_t>(urlLength));
    (*buffer)[urlLength] = '\0';
    // The log never shows user information a table put into a URL.
    dlog()->logInfo(kComponent, "URL found [%s]",
                    zel::logging::withoutUserInformation(*buffer).c_str());
  }
  dlog()->logInfo(kComponent, "Returning from getEndpointAddr: [%d]", DISPATCH_OK);
  return DISPATCH_OK;
}
