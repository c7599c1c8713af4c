#include <gtest/gtest.h>

#include <algorithm>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../platform/CapturedLog.h"
#include "base/xml/XMLParser.h"
#include "support/TestEnvironment.h"

namespace {

using platformtest::CapturedLogTest;
using zel::xml::XMLNodeRef;

// A stored profile document as the client writes it, with service accounts
// whose identifiers hold every character a literal must escape.
const char kProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<UserData>
  <DeviceToken>device-token-1</DeviceToken>
  <UserID>user-1</UserID>
  <Name>Ann <![CDATA[&]]> Bo</Name>
  <Email/>
  <SAOList>
    <SAOData id="plain"><ServiceCode>P1</ServiceCode><ServiceStatus>active</ServiceStatus></SAOData>
    <SAOData id="a&quot;b"><ServiceCode>Q1</ServiceCode></SAOData>
    <SAOData id="x&amp;y"><ServiceCode>A1</ServiceCode></SAOData>
    <SAOData id="it's"><ServiceCode>S1</ServiceCode></SAOData>
    <SAOData id="&lt;tag&gt;"><ServiceCode>T1</ServiceCode></SAOData>
    <SAOData id="&amp;amp;"><ServiceCode>E1</ServiceCode></SAOData>
    <SAOData id="plain"><ServiceCode>P2</ServiceCode></SAOData>
  </SAOList>
</UserData>)";

// UserData sits two levels below the root here, so the query "UserData/DeviceToken" must find
// nothing: a path starts at the document, not at whichever element matches.
const char kCallback[] =
    "<ZELLibData><response><responseStatus>USER_AUTH_SUCCESS</responseStatus></response>"
    "<profileData><UserData><UserID>u</UserID><DeviceToken>secret</DeviceToken></UserData>"
    "</profileData></ZELLibData>";

// Holds the values that are easily damaged on reading: an escaped ampersand, an empty element,
// text with outer spaces, and an element with nothing but a space.
const char kArguments[] =
    "<Envelope><qixArgs><clientId>client-1</clientId><clientSecret>s&amp;cret</clientSecret>"
    "<scope></scope><state>  padded  </state><blank> </blank></qixArgs></Envelope>";

// The SAOData lookup exactly as the profile writer builds it: the identifier
// in double quotation marks, each quotation mark doubled, each ampersand
// written as its reference.
std::string saoQuery(const std::string& ident) {
  // The identifier s"1& becomes the literal "s""1&amp;" between its quotation marks. Without the
  // doubling, a quotation mark in the identifier would end the literal early, and the rest would
  // be read as query syntax.
  std::string literal;
  for (char character : ident) {
    if (character == '"')
      literal += "\"\"";
    else if (character == '&')
      literal += "&amp;";
    else
      literal += character;
  }
  return "UserData/SAOList/SAOData[@id=\"" + literal + "\"]";
}

// Folds the success flag and the value into one string, so a table row can state either. "<unset>"
// appears only if the call reports success without writing a value, which keeps that case apart
// from an empty result.
std::string stringValue(XMLParser& parser, const std::string& query) {
  std::string value = "<unset>";
  if (!parser.stringValueForXQuery(query, value)) return "<none>";
  return value;
}

// Well-formedness and text per python's expat-based parser, independent of libxml2.
std::string pythonReparse(const std::string& xml) {
  std::string path = zeltest::testHome() + "/reparse.xml";
  EXPECT_TRUE(zeltest::writeFile(path, xml));
  int exitCode = -1;
  // Prints the root's attribute v, a bar, and the text directly under the root, leaving out text
  // inside child elements. The path is passed as an argument, so it needs quoting for the shell
  // only and not for Python. Malformed XML makes Python exit with an error.
  std::string out = zeltest::runCommand(
      "python3 -c 'import sys,xml.dom.minidom as m; d=m.parse(sys.argv[1]); "
      "e=d.documentElement; sys.stdout.write(e.getAttribute(\"v\") + \"|\" + "
      "\"\".join(n.data for n in e.childNodes if n.nodeType==n.TEXT_NODE))' " +
          zeltest::shellQuote(path),
      &exitCode);
  return exitCode == 0 ? out : "<not well-formed>";
}

// An element's string value joins all text below it: the first SAOData gives "P1" plus "active",
// and Name joins its CDATA part with the text around it. An empty element is found and gives an
// empty string, which differs from a missing one. Spaces around text are kept, but text made of
// spaces alone is dropped. A malformed query behaves like one that matches nothing.
TEST(XMLParser, QueriesOfTheClientGiveTheirValues) {
  const struct {
    const char* document;  // the text parsed
    const char* query;     // the query as the client issues it
    const char* value;     // string value of the first item, or "<none>"
  } cases[] = {
      {kProfile, "UserData/DeviceToken", "device-token-1"},
      {kProfile, "UserData/UserID", "user-1"},
      {kProfile, "UserData/Name", "Ann & Bo"},
      {kProfile, "UserData/Email", ""},
      {kProfile, "UserData/AccessToken", "<none>"},
      {kProfile, "DeviceToken", "<none>"},
      {kProfile, "UserData/SAOList/SAOData", "P1active"},
      {kProfile, "UserData/SAOList/SAOData/@id", "plain"},
      {kProfile, "UserData/SAOList/SAOData[@id=\"plain\"]/ServiceCode", "P1"},
      {kProfile, "UserData/SAOList/SAOData[@id=\"plain\"]/ServiceLevel", "<none>"},
      {kProfile, "UserData/SAOList/SAOData[@id=\"missing\"]", "<none>"},
      {kCallback, "ZELLibData/response/responseStatus", "USER_AUTH_SUCCESS"},
      {kCallback, "ZELLibData/profileData/UserData/DeviceToken", "secret"},
      {kCallback, "UserData/DeviceToken", "<none>"},
      {kArguments, "//qixArgs/clientId", "client-1"},
      {kArguments, "//qixArgs/clientSecret", "s&cret"},
      {kArguments, "//qixArgs/scope", ""},
      {kArguments, "//qixArgs/state", "  padded  "},
      {kArguments, "//qixArgs/blank", ""},
      {kArguments, "//qixArgs/key", "<none>"},
      {"<qixArgs><clientId>top</clientId></qixArgs>", "//qixArgs/clientId", "top"},
      {kArguments, "qixArgs/clientId", "<none>"},
      {kArguments, "UserData/[", "<none>"},
      {kArguments, "UserData[@id=\"unterminated]", "<none>"},
  };
  for (const auto& test : cases) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(test.document));
    std::string expected = test.value;
    EXPECT_EQ(stringValue(parser, test.query), expected) << test.query;
    // The three ways of asking must agree: a query has a string value exactly when its node exists
    // and a handle can be had.
    EXPECT_EQ(parser.nodeExistsXQuery(test.query), expected != "<none>") << test.query;
    EXPECT_EQ(parser.getNodeForXQuery(test.query) != nullptr, expected != "<none>") << test.query;
  }
}

TEST(XMLParser, LiteralsSelectExactlyTheirIdentifier) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(kProfile));
  // The document's id="&amp;amp;" is read as the text &amp;, and saoQuery writes that identifier
  // as &amp;amp; again, so the two meet at E1. The identifier x&amp;y must not match x&y, because
  // references are decoded once and no more. Identifiers that look like query syntax stay plain
  // text inside the literal and match nothing.
  const struct {
    const char* ident;  // the service account identifier
    const char* code;   // its ServiceCode, or "<none>"
  } cases[] = {
      {"plain", "P1"},
      {"a\"b", "Q1"},
      {"x&y", "A1"},
      {"it's", "S1"},
      {"<tag>", "T1"},
      {"&amp;", "E1"},
      {"a\"\"b", "<none>"},
      {"x&amp;y", "<none>"},
      {"\"] | //DeviceToken | x[\"", "<none>"},
      {"' or '1'='1", "<none>"},
  };
  for (const auto& test : cases) {
    std::string query = saoQuery(test.ident);
    EXPECT_EQ(stringValue(parser, query + "/ServiceCode"), test.code) << query;
    EXPECT_EQ(parser.nodeExistsXQuery(query), std::string(test.code) != "<none>") << query;
  }
  // Single-quoted literals and character references follow the same rules.
  EXPECT_EQ(stringValue(parser, "UserData/SAOList/SAOData[@id='it''s']/ServiceCode"), "S1");
  // &#120; is the letter x and &#x26; the ampersand, so the literal reads x&y and selects A1.
  EXPECT_EQ(stringValue(parser, "UserData/SAOList/SAOData[@id=\"&#120;&#x26;y\"]/ServiceCode"),
            "A1");
  // A bare ampersand does not start a valid reference, so the query fails although an identifier
  // x&y exists.
  EXPECT_EQ(stringValue(parser, "UserData/SAOList/SAOData[@id=\"x&y\"]"), "<none>");
}

// Two entries share the identifier "plain", P1 before P2. Reading and writing must both pick the
// earlier one, so after the change the second still holds P2.
TEST(XMLParser, FirstItemIsTakenInDocumentOrder) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(kProfile));
  XMLNodeRef first = parser.getNodeForXQuery("UserData/SAOList/SAOData[@id=\"plain\"]");
  ASSERT_NE(first, nullptr);
  std::string text;
  ASSERT_TRUE(parser.getNodeXMLString(first, text));
  EXPECT_NE(text.find("P1"), std::string::npos) << text;
  ASSERT_TRUE(parser.setValueForXQuery("UserData/SAOList/SAOData[@id=\"plain\"]/ServiceCode", "N"));
  // The parentheses make the index count over the whole result, not among the children of each
  // parent.
  EXPECT_EQ(stringValue(parser, "(//SAOData[@id=\"plain\"])[2]/ServiceCode"), "P2");
  EXPECT_EQ(stringValue(parser, "(//SAOData[@id=\"plain\"])[1]/ServiceCode"), "N");
}

class XMLParserLog : public CapturedLogTest {};

TEST_F(XMLParserLog, TextThatIsNotWellFormedLeavesTheWrapperEmpty) {
  // Besides broken markup, this covers an undefined entity, a repeated attribute, a byte that is
  // not UTF-8, a prefix without a namespace declaration and an embedded NUL. That last row gives
  // its length of 10, because a string built from the literal alone would end at the NUL.
  const std::string cases[] = {
      "",
      "<a>",
      "<a/><b/>",
      "<a>&bogus;</a>",
      "<a>x</a>trailing",
      "<a x='1' x='2'/>",
      "<a>caf\xE9</a>",
      "<p:a/>",
      std::string("<a>x\0y</a>", 10),
      "plain text",
  };
  for (const std::string& text : cases) {
    XMLParser parser;
    EXPECT_FALSE(parser.initWithXMLString(text)) << text;
    EXPECT_FALSE(parser.isInitialized());
    EXPECT_TRUE(parser.checkNotInitialized());
  }
  XMLParser parser;
  ASSERT_FALSE(parser.initWithXMLString("<a>"));
  EXPECT_FALSE(parser.nodeExistsXQuery("a/b"));
  EXPECT_TRUE(logged("DEBUG", "XML Not initialized"));
  EXPECT_TRUE(logged("DEBUG", "Error in nodeExistsXQuery for query - a/b"));
  // A failed query leaves the caller's value alone, so a default put there beforehand survives.
  std::string value = "kept";
  EXPECT_FALSE(parser.stringValueForXQuery("a", value));
  EXPECT_EQ(value, "kept");
  EXPECT_EQ(parser.getNodeForXQuery("a"), nullptr);
  EXPECT_FALSE(parser.setValueForXQuery("a", "v"));
  EXPECT_TRUE(logged("WARN", "setValueForXQuery...XMLParser not initialized"));
  XMLNodeRef root = nullptr;
  EXPECT_FALSE(parser.getRootNode(root));
  EXPECT_FALSE(parser.getXMLString(value));
  EXPECT_TRUE(logged("DEBUG", "Error in getRootNode"));
  EXPECT_TRUE(logged("DEBUG", "Error in getXMLString"));
}

// libxml2's own messages quote the input: entity and tag names, or the bytes that are not UTF-8.
// Documents may carry passwords, so none of that may reach the log.
TEST_F(XMLParserLog, ParseErrorsAreLoggedWithoutTheInputsBytes) {
  // The first literal is split because a hex escape takes in every hex digit that follows, and the
  // c of "cretpw" is one.
  const std::string cases[] = {
      "<qixArgs><userPassword>s\xE9"
      "cretpw</userPassword></qixArgs>",
      "<qixArgs><userPassword>p&secretpw;</userPassword></qixArgs>",
      "<qixArgs><userPassword>p\x01secretpw</userPassword></qixArgs>",
      "<qixArgs><secretpw></qixArgs>",
  };
  // Counts the messages that start with the parse-failure prefix. The test compares the count
  // before and after, so each of the four documents must leave exactly one line.
  auto parseFailures = [this] {
    int count = 0;
    for (const std::string& message : messages())
      if (message.rfind("DEBUG Error in initWithXMLString, error description - ", 0) == 0) ++count;
    return count;
  };
  int before = parseFailures();
  for (const std::string& text : cases) {
    XMLParser parser;
    EXPECT_FALSE(parser.initWithXMLString(text));
  }
  std::string log = logText();
  EXPECT_EQ(log.find("secretpw"), std::string::npos) << log;
  // In the first document the byte 0xE9 stands inside the word, so the search for the whole word
  // would miss it. The tail is searched for separately.
  EXPECT_EQ(log.find("cretpw"), std::string::npos) << log;
  EXPECT_EQ(log.find("Bytes"), std::string::npos) << log;
  EXPECT_EQ(log.find("0xE9"), std::string::npos) << log;
  EXPECT_EQ(parseFailures() - before, 4) << log;
}

// A wrapper holds one document for its lifetime. The second call fails without touching the first
// document, so its content can still be queried.
TEST_F(XMLParserLog, SecondDocumentIsRefusedAndTheFirstKept) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<first>1</first>"));
  EXPECT_FALSE(parser.initWithXMLString("<second>2</second>"));
  EXPECT_TRUE(
      logged("FATAL", "Error Description : XML is already initialized, tring to initilize again."));
  EXPECT_EQ(stringValue(parser, "first"), "1");
  EXPECT_EQ(stringValue(parser, "second"), "<none>");
  EXPECT_TRUE(logged("DEBUG", "Node count < 0 in stringValueForXQuery for query - second"));
}

// Watches a file for being opened or read while a document is parsed.
class FileWatch {
 public:
  // The watch has to exist before the parse, since inotify reports only what happens after it is
  // added. Non-blocking mode lets touched() return at once when nothing has happened.
  explicit FileWatch(const std::string& path) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd >= 0) inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~FileWatch() {
    if (fd >= 0) close(fd);
  }
  bool touched() const {
    // Queued events give a positive byte count. With none waiting, the read fails and the answer
    // is false. Reading also takes the events out of the queue, so a second call reports only
    // newer ones.
    char events[4096];
    return read(fd, events, sizeof(events)) > 0;
  }
  bool usable() const { return fd >= 0; }

 private:
  int fd;  // the inotify instance
};

// Parses documents that name a local file as an entity or a DTD; the file
// must never be opened, and its text must show up nowhere.
void expectNoExternalFileRead() {
  // The file is written before any watch starts, so the write itself does not count as an access.
  std::string secretPath = zeltest::testHome() + "/secret.txt";
  ASSERT_TRUE(zeltest::writeFile(secretPath, "TOPSECRET"));
  // Covers a general entity with a file URL and with a bare path, a parameter entity that is used
  // inside the DTD, and an external DTD with and without an entity reference in the body.
  const std::string cases[] = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secretPath + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + secretPath + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + secretPath + "\"> %p;]><a/>",
      "<!DOCTYPE a SYSTEM \"" + secretPath + "\"><a>&x;</a>",
      "<!DOCTYPE a SYSTEM \"" + secretPath + "\"><a/>",
  };
  for (const std::string& text : cases) {
    FileWatch watch(secretPath);
    XMLParser parser;
    // Either outcome is accepted: the document may be refused, or loaded with the reference left
    // unresolved. What counts is that the file's text appears in neither the document nor the
    // query result.
    bool loaded = parser.initWithXMLString(text);
    std::string out;
    if (loaded) {
      EXPECT_TRUE(parser.getXMLString(out));
      EXPECT_EQ(out.find("TOPSECRET"), std::string::npos) << out;
      EXPECT_EQ(stringValue(parser, "a").find("TOPSECRET"), std::string::npos);
    }
    // Without inotify only the texts above show that nothing was read.
    if (watch.usable()) {
      EXPECT_FALSE(watch.touched()) << text;
    }
  }
}

TEST(XMLParser, ExternalEntitiesAndDtdsAreNeverRead) {
  expectNoExternalFileRead();
  // Internal entities are refused too: their expansion is unbounded.
  XMLParser laughs;
  // Here l2 stands for four copies of l, or twelve characters. Each further level built this way
  // would multiply the size by four, so a short document could grow without limit.
  EXPECT_FALSE(laughs.initWithXMLString(
      "<!DOCTYPE a [<!ENTITY l \"lol\"><!ENTITY l2 \"&l;&l;&l;&l;\">]><a>&l2;</a>"));
}

// A host that uses libxml2 itself may turn on entity substitution, DTD
// loading and validation for its own documents; ours are parsed the same.
TEST(XMLParser, HostLibxml2DefaultsDoNotTurnLoadingOn) {
  // libxml2 takes these defaults over into new parser contexts, so a parse that relied on them
  // would start loading files here. The same checks as above must still pass with them switched
  // on.
  xmlSubstituteEntitiesDefault(1);
  xmlLoadExtDtdDefaultValue = XML_DETECT_IDS | XML_COMPLETE_ATTRS;
  xmlDoValidityCheckingDefaultValue = 1;
  expectNoExternalFileRead();
}

TEST(XMLParser, ReservedCharactersRoundTripEscaped) {
  // Combines the five reserved characters with ]]>, which may not appear unescaped in text, and a
  // letter outside ASCII.
  const std::string value = "Tom & \"Jerry\" <co> 'x' ]]> \xC3\xA9";
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<UserData/>"));
  XMLNodeRef root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  ASSERT_TRUE(parser.addAttributeToNode(root, "v", value));
  ASSERT_TRUE(parser.addChildToNode("Name", value, root));
  // The exclamation mark tells the new value from the one the child was created with, so the later
  // checks also show that the change took effect.
  ASSERT_TRUE(parser.setValueForXQuery("UserData/Name", value + "!"));

  std::string nodeText;
  ASSERT_TRUE(parser.getNodeXMLString(root, nodeText));
  // The text of a single node comes without an XML declaration, so it can be placed inside another
  // document.
  EXPECT_EQ(nodeText.find("<?xml"), std::string::npos);
  EXPECT_NE(nodeText.find("Tom &amp; "), std::string::npos) << nodeText;
  EXPECT_NE(nodeText.find("&lt;co&gt;"), std::string::npos) << nodeText;
  EXPECT_NE(nodeText.find("v=\"Tom &amp; &quot;Jerry&quot; &lt;co&gt;"), std::string::npos)
      << nodeText;
  EXPECT_EQ(stringValue(parser, "UserData/Name"), value + "!");
  EXPECT_EQ(stringValue(parser, "UserData/@v"), value);

  std::string documentText;
  ASSERT_TRUE(parser.getXMLString(documentText));
  EXPECT_NE(documentText.find("Tom &amp; "), std::string::npos) << documentText;
  // An independent parser reads back exactly the values.
  std::string reparsedText = pythonReparse(nodeText);
  // Nothing follows the bar: the root has no text of its own, and the script skips what Name
  // holds.
  EXPECT_EQ(reparsedText, value + "|");
  XMLParser again;
  ASSERT_TRUE(again.initWithXMLString(documentText));
  EXPECT_EQ(stringValue(again, "UserData/Name"), value + "!");
  EXPECT_EQ(stringValue(again, "UserData/@v"), value);
  // Entity-looking text stays text.
  ASSERT_TRUE(again.setValueForXQuery("UserData/Name", "&amp;&lt;"));
  EXPECT_EQ(stringValue(again, "UserData/Name"), "&amp;&lt;");
}

// XML 1.0 has no way to write control characters such as 0x07 or 0x1B, not even as references, so
// escaping cannot help and the value must be refused. A lone 0xE9 is not UTF-8, a name may be
// neither empty nor contain a space, and the prefix p is not declared.
TEST(XMLParser, ValuesAndNamesThatWouldBreakTheDocumentAreRefused) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<UserData><Name>old</Name></UserData>"));
  XMLNodeRef root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  XMLNodeRef made = nullptr;
  EXPECT_FALSE(parser.createNodeWithNameAndValue("Name", "bell\x07", made));
  EXPECT_FALSE(parser.createNodeWithNameAndValue("Name", "caf\xE9", made));
  EXPECT_FALSE(parser.createNodeWithNameAndValue("two words", "v", made));
  EXPECT_FALSE(parser.createNodeWithNameAndValue("", "v", made));
  EXPECT_FALSE(parser.createNodeWithNameAndValue("p:x", "v", made));
  EXPECT_FALSE(parser.addAttributeToNode(root, "a b", "v"));
  // The explicit length of 3 carries the NUL into the value. Built from the literal alone, the
  // string would be just "x" and would be accepted.
  EXPECT_FALSE(parser.addAttributeToNode(root, "a", std::string("x\0y", 3)));
  EXPECT_FALSE(parser.setValueForXQuery("UserData/Name", "\x1b[31m"));
  EXPECT_EQ(stringValue(parser, "UserData/Name"), "old");
  std::string text;
  ASSERT_TRUE(parser.getXMLString(text));
  XMLParser again;
  // After all the refusals the document must still be one that can be parsed.
  EXPECT_TRUE(again.initWithXMLString(text));
}

TEST_F(XMLParserLog, SetValueReplacesTheContentOfTheFirstItem) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(
      "<UserData a=\"1\"><Name>n<b>bold</b>tail</Name><Name>second</Name></UserData>"));
  EXPECT_EQ(stringValue(parser, "UserData/Name"), "nboldtail");
  // Child elements go as well as text: n, the bold element and tail are all replaced by the single
  // text. The second Name is untouched.
  ASSERT_TRUE(parser.setValueForXQuery("UserData/Name", "plain"));
  XMLNodeRef root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  std::string text;
  ASSERT_TRUE(parser.getNodeXMLString(root, text));
  EXPECT_EQ(text, "<UserData a=\"1\"><Name>plain</Name><Name>second</Name></UserData>");
  ASSERT_TRUE(parser.setValueForXQuery("UserData/@a", "2"));
  // An empty value leaves an element without content, which is written in its short form.
  ASSERT_TRUE(parser.setValueForXQuery("UserData/Name[2]", ""));
  ASSERT_TRUE(parser.getNodeXMLString(root, text));
  EXPECT_EQ(text, "<UserData a=\"2\"><Name>plain</Name><Name/></UserData>");

  EXPECT_FALSE(parser.setValueForXQuery("", "x"));
  EXPECT_TRUE(logged("WARN", "setValueForXQuery...invalid arguments"));
  EXPECT_FALSE(parser.setValueForXQuery("UserData/Missing", "x"));
  EXPECT_TRUE(logged("DEBUG", "Node count < 0 in getNodeForXQuery for query - UserData/Missing"));
  EXPECT_TRUE(logged("WARN", "setValueForXQuery...no node for XQuery"));
  // The root handle taken earlier is still valid after the edits, and the failed calls have
  // changed nothing.
  ASSERT_TRUE(parser.getNodeXMLString(root, text));
  EXPECT_EQ(text, "<UserData a=\"2\"><Name>plain</Name><Name/></UserData>");
}

TEST_F(XMLParserLog, BuildsTheClientsDocuments) {
  // A profile document as the profile writer grows it from "<UserData/>".
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<UserData/>"));
  XMLNodeRef userData = nullptr;
  ASSERT_TRUE(parser.getRootNode(userData));
  ASSERT_TRUE(parser.addChildToNode("DeviceToken", "dt", userData));
  ASSERT_TRUE(parser.addChildToNode("UserID", "u1", userData));
  XMLNodeRef saoList = nullptr;
  // This variant hands back the new element, so that entries can be placed below it later.
  ASSERT_TRUE(parser.addNewChildToNode("SAOList", "", userData, saoList));
  ASSERT_NE(saoList, nullptr);
  XMLNodeRef sao = nullptr;
  // The entry is built while it stands alone, with its attribute and child, and is hung into the
  // list only when complete. The identifier holds a quotation mark and an ampersand, so the lookup
  // below needs the escaping in saoQuery.
  ASSERT_TRUE(parser.createNodeWithNameAndValue("SAOData", "", sao));
  ASSERT_TRUE(parser.addAttributeToNode(sao, "id", "s\"1&"));
  ASSERT_TRUE(parser.addChildToNode("ServiceCode", "C", sao));
  ASSERT_TRUE(parser.addExistingChildToNode(sao, saoList));
  EXPECT_EQ(stringValue(parser, saoQuery("s\"1&") + "/ServiceCode"), "C");

  std::string stored;
  ASSERT_TRUE(parser.getXMLString(stored));
  // The whole document is written with an indentation of two spaces, while getNodeXMLString writes
  // a node without added white space.
  EXPECT_NE(stored.find("\n  <UserID>u1</UserID>"), std::string::npos) << stored;

  // Read back: the indentation is gone, the account list entry drops the token.
  XMLParser entry;
  ASSERT_TRUE(entry.initWithXMLString(stored));
  XMLNodeRef root = nullptr;
  ASSERT_TRUE(entry.getRootNode(root));
  ASSERT_TRUE(entry.addAttributeToNode(root, "default", "true"));
  // The handle goes straight from the query into deleteNode and is not used again, since the node
  // is gone after the call.
  EXPECT_TRUE(entry.deleteNode(entry.getNodeForXQuery("UserData/DeviceToken")));
  std::string text;
  ASSERT_TRUE(entry.getNodeXMLString(root, text));
  EXPECT_EQ(text,
            "<UserData default=\"true\"><UserID>u1</UserID><SAOList><SAOData "
            "id=\"s&quot;1&amp;\"><ServiceCode>C</ServiceCode></SAOData></SAOList></UserData>");

  XMLParser empty;
  ASSERT_TRUE(empty.initWithXMLString("<UserData/>"));
  ASSERT_TRUE(empty.getRootNode(root));
  ASSERT_TRUE(empty.addAttributeToNode(root, "default", "true"));
  ASSERT_TRUE(empty.getNodeXMLString(root, text));
  EXPECT_EQ(text, "<UserData default=\"true\"/>");

  // Deleting nothing counts as success and is only logged. The other calls with a null node,
  // below, return false.
  EXPECT_TRUE(entry.deleteNode(nullptr));
  EXPECT_TRUE(logged("DEBUG", "Error in deleteNode, node is null!"));
  EXPECT_FALSE(entry.getNodeXMLString(nullptr, text));
  EXPECT_TRUE(logged("DEBUG", "Error in getNodeXMLString, node is null"));
  EXPECT_FALSE(entry.addChildToNode("x", "y", nullptr));
  EXPECT_TRUE(logged("DEBUG", "Error in createNodeWithNameAndValue, node is null!"));
  EXPECT_FALSE(entry.addExistingChildToNode(nullptr, root));
  EXPECT_TRUE(logged("DEBUG", "Error in addChildToNode, newNode or node is null!"));
  EXPECT_FALSE(entry.addAttributeToNode(nullptr, "a", "b"));
  EXPECT_TRUE(logged("DEBUG", "Error in addAttributeToNode, node is null!"));
}

// Adding an existing node moves it rather than copying it: a ends up empty and x appears under b.
// The handle to x stays usable afterwards.
TEST(XMLParser, MovingANodeTakesItFromItsOldParent) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r><a><x>1</x></a><b/></r>"));
  XMLNodeRef x = parser.getNodeForXQuery("r/a/x");
  XMLNodeRef b = parser.getNodeForXQuery("r/b");
  XMLNodeRef root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  ASSERT_TRUE(parser.addExistingChildToNode(x, b));
  std::string text;
  ASSERT_TRUE(parser.getNodeXMLString(root, text));
  EXPECT_EQ(text, "<r><a/><b><x>1</x></b></r>");
  // A node never moves below itself.
  EXPECT_FALSE(parser.addExistingChildToNode(root, x));
  EXPECT_FALSE(parser.addExistingChildToNode(b, b));
  ASSERT_TRUE(parser.getNodeXMLString(root, text));
  EXPECT_EQ(text, "<r><a/><b><x>1</x></b></r>");
}

// The walk takes the elements a path step of the name selects, the same ones
// in the same order; their attributes and contents read and write as the
// queries do.
TEST(XMLParser, AChildWalkSelectsWhatAPathStepSelects) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(
      "<L xmlns:p=\"urn:p\"><A id=\"1\"/>text<B><A/></B><A/><p:A id=\"x\"/><!--A-->"
      "<A id=\"3&amp;&quot;\" p:id=\"y\">old<C/></A></L>"));
  XMLNodeRef root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  std::vector<XMLNodeRef> children;
  ASSERT_TRUE(parser.childElementsNamed(root, "A", children));
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0], parser.getNodeForXQuery("L/A"));
  EXPECT_EQ(children[2], parser.getNodeForXQuery("L/A[3]"));
  EXPECT_TRUE(parser.isElementNamed(root, "L"));
  EXPECT_TRUE(parser.isElementNamed(children[0], "A"));
  EXPECT_FALSE(parser.isElementNamed(root, "A"));
  EXPECT_FALSE(
      parser.isElementNamed(parser.getNodeForXQuery("L/*[namespace-uri() = \"urn:p\"]"), "A"));
  EXPECT_NE(parser.getNodeForXQuery("L/*[namespace-uri() = \"urn:p\"]"), nullptr);
  EXPECT_FALSE(parser.isElementNamed(nullptr, "A"));
  std::string id;
  EXPECT_TRUE(parser.attributeValue(children[0], "id", id));
  EXPECT_EQ(id, "1");
  EXPECT_FALSE(parser.attributeValue(children[1], "id", id));
  EXPECT_TRUE(parser.attributeValue(children[2], "id", id));
  EXPECT_EQ(id, "3&\"");
  ASSERT_TRUE(parser.setNodeValue(children[2], "new <&>"));
  ASSERT_TRUE(parser.setNodeValue(children[0], ""));
  std::string text;
  ASSERT_TRUE(parser.getNodeXMLString(children[2], text));
  EXPECT_EQ(text, "<A id=\"3&amp;&quot;\" p:id=\"y\">new &lt;&amp;&gt;</A>");

  // What the walk refuses, as the other node operations do.
  EXPECT_FALSE(parser.childElementsNamed(nullptr, "A", children));
  EXPECT_FALSE(parser.childElementsNamed(root, "p:A", children));
  EXPECT_FALSE(parser.attributeValue(nullptr, "id", id));
  EXPECT_FALSE(parser.setNodeValue(children[0], "bad\x01"));
  EXPECT_FALSE(parser.setNodeValue(nullptr, "v"));
  EXPECT_EQ(children.size(), 3u);
}

// A wrapper can make elements without having a document. It owns each of them, with their
// children, until they are deleted or attached to a tree.
TEST(XMLParser, FreeStandingElementsAreOwnedUntilAttached) {
  // Never attached: freed with the wrapper (the sanitizer build checks leaks).
  XMLParser parser;
  XMLNodeRef lonely = nullptr;
  ASSERT_TRUE(parser.createNodeWithNameAndValue("Lonely", "v", lonely));
  ASSERT_TRUE(parser.addChildToNode("Child", "c", lonely));
  XMLNodeRef deleted = nullptr;
  ASSERT_TRUE(parser.createNodeWithNameAndValue("Gone", "", deleted));
  // Deleting a free-standing element also ends the wrapper's ownership. Otherwise it would be
  // freed a second time when the wrapper goes.
  EXPECT_TRUE(parser.deleteNode(deleted));

  // Made by one wrapper, attached in another's document.
  XMLParser maker;
  XMLNodeRef moved = nullptr;
  ASSERT_TRUE(maker.createNodeWithNameAndValue("Moved", "m", moved));
  XMLParser holder;
  ASSERT_TRUE(holder.initWithXMLString("<root/>"));
  XMLNodeRef root = nullptr;
  ASSERT_TRUE(holder.getRootNode(root));
  // Attaching passes ownership from maker to the document in holder. Since holder is declared
  // later, it is destroyed first and frees the element, so maker must no longer count it as its
  // own.
  ASSERT_TRUE(holder.addExistingChildToNode(moved, root));
  EXPECT_EQ(stringValue(holder, "root/Moved"), "m");
}

// Text that consists of white space alone is dropped even when it is all an element holds, so b
// becomes empty. The spaces around x belong to real text and stay.
TEST(XMLParser, WhitespaceBetweenElementsIsDropped) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<a>\n  <b> </b>\n  <c> x </c>\n</a>"));
  XMLNodeRef root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  std::string text;
  ASSERT_TRUE(parser.getNodeXMLString(root, text));
  EXPECT_EQ(text, "<a><b/><c> x </c></a>");
}

// Worker threads build their own wrappers at the same time; each must see
// only its own documents, and a failing parse on one thread must not
// disturb the others (the quiet error handlers are per thread).
TEST(XMLParser, WrappersOnSeveralThreadsAtOnce) {
  // The workers only count their failures, and the expectation is checked once on the main thread
  // after all of them have finished.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int worker = 0; worker < 8; ++worker) {
    threads.emplace_back([worker, &mismatches] {
      for (int round = 0; round < 100; ++round) {
        // Each value is unique to its worker and round, such as "3-17", so text that leaked from
        // another thread's document would not compare equal.
        std::string mine = std::to_string(worker) + "-" + std::to_string(round);
        // A parse that must fail comes before each good one, so error handling on one thread
        // overlaps with normal work on the others.
        XMLParser broken;
        if (broken.initWithXMLString("<a><b></a>")) ++mismatches;
        XMLParser parser;
        XMLNodeRef root = nullptr;
        std::string text;
        if (!parser.initWithXMLString(kProfile) || !parser.getRootNode(root) ||
            !parser.addChildToNode("AccessToken", mine, root) ||
            !parser.setValueForXQuery(saoQuery("x&y") + "/ServiceCode", mine) ||
            !parser.getXMLString(text)) {
          ++mismatches;
          continue;
        }
        // Reads the text back through a fresh wrapper, so both edits have to survive being written
        // out and parsed again.
        XMLParser again;
        if (!again.initWithXMLString(text) || stringValue(again, "UserData/AccessToken") != mine ||
            stringValue(again, saoQuery("x&y") + "/ServiceCode") != mine)
          ++mismatches;
      }
    });
  }
  // Joining comes first because the workers hold a reference to the counter on this stack frame.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(XMLParserLog, AQueryFromOutsideIsLoggedWithItsControlCharactersEscaped) {
  const std::pair<std::string, std::string> rows[] = {
      {"a\nb", "a\\nb"},
      {"x\r\n[FATAL] x", "x\\r\\n[FATAL] x"},
      {"\x1b[31mred", "\\x1b[31mred"},
  };
  // No document is loaded, so each query fails and its text goes into the debug message, which is
  // the path under test.
  XMLParser parser;
  for (const auto& [query, shown] : rows) {
    EXPECT_FALSE(parser.nodeExistsXQuery(query));
    EXPECT_TRUE(logged("DEBUG", "Error in nodeExistsXQuery for query - " + shown)) << shown;
  }
  // Every line of the log is a whole log line: nothing was forged.
  std::string text = logText();
  EXPECT_EQ(std::string::npos, text.find('\r'));
  // A raw line break from a query would split one message into two lines and upset this count.
  EXPECT_EQ(messages().size(), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
}

}  // namespace
