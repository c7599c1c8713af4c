// The implementation behind the exported ZEL_ functions: session creation
// and release. ZELLibImpl holds no state; each export makes one on its own
// stack, so any host thread may use it. Sessions it creates belong to the
// host until it hands them back to releaseRef.
#pragma once

#include <string>

#include "ZELLib.h"

// The operations of the exported interface, in the order of the exports.
class IZELLibImpl {
 public:
  virtual ZELRef createRef(void* clientContext, bool isProduction) = 0;
  virtual ZELRef createRefEx(void* clientContext, const char* host) = 0;
  virtual int releaseRef(ZELRef* ioRef) = 0;

 protected:
  ~IZELLibImpl() = default;
};

class ZELLibImpl final : public IZELLibImpl {
 public:
  ZELRef createRef(void* clientContext, bool isProduction) override;
  ZELRef createRefEx(void* clientContext, const char* host) override;
  int releaseRef(ZELRef* ioRef) override;
};

// "https://" followed by the built-in production or pre-production host
// name; always true.
bool getServiceBaseURL(bool isProduction, std::string& outURL);
