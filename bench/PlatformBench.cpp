// Cost of the machine signature, made afresh for every store handle, against
// reading one sysfs file; and of a profile merge through XMLParser against a
// bare libxml2 parse and pretty-printed write of the same document. Prints
// the ratio of each pair.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <string>

#include "base/platform/MachineSignature.h"
#include "base/xml/XMLParser.h"
#include "bench/BenchRounds.h"

using zel::xml::XMLNodeRef;

namespace {

const char kProfile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UserData>\n  <DeviceToken>dt</DeviceToken>\n"
    "  <UserID>u</UserID>\n  <Name>n</Name>\n  <FirstName>f</FirstName>\n  <LastName>l</LastName>\n"
    "  <Email>e</Email>\n  <CountryCode>c</CountryCode>\n  <DisplayName>d</DisplayName>\n"
    "  <MrktPermEmail>1</MrktPermEmail>\n  <MrktPerm>1</MrktPerm>\n  <SAOList>\n"
    "    <SAOData id=\"s1\">\n      <ServiceCode>a</ServiceCode>\n"
    "      <ServiceStatus>b</ServiceStatus>\n      <ServiceLevel>c</ServiceLevel>\n"
    "    </SAOData>\n  </SAOList>\n</UserData>\n";

const char* const kFields[] = {"DeviceToken",   "UserID",  "Name",        "FirstName",
                               "LastName",      "Email",   "CountryCode", "DisplayName",
                               "MrktPermEmail", "MrktPerm"};

void BM_MachineSignature(benchmark::State& state) {
  MachineSignature signature;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GenerateMachineSignature(&signature));
    benchmark::DoNotOptimize(signature.text[5]);
  }
}

void BM_SysfsReadFloor(benchmark::State& state) {
  char buffer[64];
  for (auto _ : state) {
    int fd = open("/sys/class/net/lo/address", O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? read(fd, buffer, sizeof(buffer)) : -1;
    if (fd >= 0) close(fd);
    benchmark::DoNotOptimize(got);
  }
}

// What the profile writer does per store: parse, set or add every field,
// look up the service account, write the document out.
void BM_ProfileMerge(benchmark::State& state) {
  for (auto _ : state) {
    XMLParser parser;
    benchmark::DoNotOptimize(parser.initWithXMLString(kProfile));
    XMLNodeRef root = nullptr;
    benchmark::DoNotOptimize(parser.getRootNode(root));
    for (const char* field : kFields) {
      std::string query = std::string("UserData/") + field;
      if (parser.nodeExistsXQuery(query))
        benchmark::DoNotOptimize(parser.setValueForXQuery(query, "value"));
      else
        benchmark::DoNotOptimize(parser.addChildToNode(field, "value", root));
    }
    std::string sao = "UserData/SAOList/SAOData[@id=\"s1\"]";
    if (parser.getNodeForXQuery(sao) != nullptr)
      for (const char* child : {"/ServiceCode", "/ServiceStatus", "/ServiceLevel"})
        benchmark::DoNotOptimize(parser.setValueForXQuery(sao + child, "x"));
    std::string out;
    benchmark::DoNotOptimize(parser.getXMLString(out));
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Libxml2Floor(benchmark::State& state) {
  for (auto _ : state) {
    xmlDocPtr document = xmlReadMemory(kProfile, sizeof(kProfile) - 1, nullptr, "UTF-8",
                                       XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(document, &text, &size, "UTF-8", 1);
    xmlFree(text);
    xmlFreeDoc(document);
    benchmark::DoNotOptimize(size);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each path alternates with its floor, so a noisy machine moves both alike.
  zelbench::BenchRounds rounds;
  rounds.add("BM_MachineSignature", BM_MachineSignature);
  rounds.add("BM_SysfsReadFloor", BM_SysfsReadFloor);
  rounds.add("BM_ProfileMerge", BM_ProfileMerge);
  rounds.add("BM_Libxml2Floor", BM_Libxml2Floor);
  if (!rounds.run(&argc, argv)) return 1;
  rounds.printRatio("machine signature / sysfs read", "BM_MachineSignature", "BM_SysfsReadFloor",
                    "no target");
  rounds.printRatio("profile merge / libxml2 parse and write", "BM_ProfileMerge", "BM_Libxml2Floor",
                    "no target");
  return 0;
}
