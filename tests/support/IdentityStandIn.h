// The local stand-in of the identity service (support/identity_standin.py):
// a python3 server on 127.0.0.1 that records the raw bytes of every request
// and answers as the test scripts it. One object owns one server process and
// is used from the test's thread; requests may come from any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestCertificates.h"

namespace zeltest {

using StandInFields = std::vector<std::pair<std::string, std::string>>;

// Body bytes without end, in 64 KiB pieces, after the status and fields;
// the stand-in stops when the client goes away (or after two minutes).
struct StandInFlood {
  bool chunked = false;          // endless chunks; otherwise a declared length
  long long declaredLength = 0;  // the Content-Length sent and streamed when not chunked
  double intervalSeconds = 0;    // pause after each piece
};

// One scripted answer.
struct StandInReply {
  StandInReply(int inStatus = 200, std::string inBody = "", StandInFields inHeaders = {},
               double inDelaySeconds = 0, bool inCloseWithoutReply = false)
      : status(inStatus),
        body(std::move(inBody)),
        headers(std::move(inHeaders)),
        delaySeconds(inDelaySeconds),
        closeWithoutReply(inCloseWithoutReply) {}

  int status;                // HTTP status sent
  std::string body;          // body bytes sent
  StandInFields headers;     // extra fields, in order
  double delaySeconds;       // wait before answering
  bool closeWithoutReply;    // close the connection instead of answering
  bool sendsRaw = false;     // send raw alone as the whole answer
  std::string raw;           // the answer's bytes when sendsRaw
  std::size_t padAt = 0;     // where padBytes bytes "a" go into the body
  std::size_t padBytes = 0;  // bytes the stand-in adds to the body there
  bool floods = false;       // answer with flood instead of body
  StandInFlood flood;        // the endless body when floods
  bool held = false;         // answers only once release() is called (or after two minutes)
};

// An answer of exactly these bytes, whatever they are, then a close.
StandInReply rawReply(std::string bytes);
// An answer that comes only once the stand-in is released.
StandInReply heldReply(int status, std::string body);
// An answer whose body is body with bytes "a" put in at offset at.
StandInReply paddedReply(std::string body, std::size_t at, std::size_t bytes, int status = 200);
// An answer with the status and an endless body.
StandInReply floodReply(const StandInFlood& flood, int status = 200);

class IdentityStandIn {
 public:
  // A TLS server showing the given certificate; throws when it cannot start.
  explicit IdentityStandIn(ServerCertificate certificate = ServerCertificate::Trusted);
  // A plain HTTP server, for the test build's plain-HTTP connector (returned
  // without a copy).
  static IdentityStandIn plainHTTP();
  ~IdentityStandIn();

  int port() const { return listenPort; }
  // "https://127.0.0.1:<port>" (or "http://..." for a plain server).
  std::string baseURL() const;

  // The answers to the next requests, in order; fallback for every request after them.
  void script(const std::vector<StandInReply>& replies, const StandInReply& fallback = {});

  // The raw bytes of every request received so far, in order of arrival.
  std::vector<std::string> requests() const;
  // Waits up to timeoutMillis until count requests have arrived.
  bool waitForRequests(std::size_t count, int timeoutMillis = 60000) const;
  // Lets every held answer go, those held now and those to come.
  void release();
  // Connections accepted so far, including those that never sent a request.
  int connections() const;

 private:
  IdentityStandIn(bool plain, ServerCertificate certificate);

  std::string folder;    // the server's folder: port, script, records, output
  bool plain = false;    // plain HTTP instead of TLS
  int listenPort = -1;   // the port it listens on
  int generation = 0;    // number of the last script written
  ChildProcess process;  // the python3 server
};

// The header block of a raw request (up to the empty line) and its body.
std::string requestHead(const std::string& raw);
std::string requestBody(const std::string& raw);
// The header lines of a raw request, without the request line.
std::vector<std::string> requestFieldLines(const std::string& raw);

}  // namespace zeltest
