// The client's store handle for one helper call: opens the user's store,
// runs that call's reads, writes, key listings and deletes on the one handle
// and releases it (at the latest in the destructor). Lives on one thread's
// stack; never shared and never kept between calls.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct VksLibRef;

class ZELLib_VKSWrapper {
 public:
  ZELLib_VKSWrapper() = default;
  ~ZELLib_VKSWrapper();
  ZELLib_VKSWrapper(const ZELLib_VKSWrapper&) = delete;
  ZELLib_VKSWrapper& operator=(const ZELLib_VKSWrapper&) = delete;

  // Opens the user's default store file; false when it cannot be opened.
  [[nodiscard]] bool VKSCreateLibRef();
  // Releases the handle; true also when none is held. On failure the handle
  // stays held and the destructor tries once more.
  [[nodiscard]] bool VKSFreeLibRef();

  // Writes one record; the value may be empty.
  [[nodiscard]] bool VKSSetValueForKey(const std::string& inDomain, const std::string& inSubDomain,
                                       const std::string& inKey, const std::string& inValue);
  // Reads one decrypted value in two steps, its size and then the value;
  // outValue is written only on success (its old text wiped). A value a
  // concurrent writer lengthened between the two is read again with its new
  // size. outNoRecord (when given) tells, on failure, whether the store holds
  // no such record (or held one no key reads, which it removed).
  [[nodiscard]] bool VKSGetValueForKey(const std::string& inDomain, const std::string& inSubDomain,
                                       const std::string& inKey, std::string& outValue,
                                       bool* outNoRecord = nullptr);
  // Appends the keys of every record of (domain, subDomain), in the store's
  // order. False when the listing fails or finds nothing; outNoRecords (when
  // given) then tells whether the store simply had no such record.
  [[nodiscard]] bool VKSGetKeyList(const std::string& inDomain, const std::string& inSubDomain,
                                   std::vector<std::string>& outKeys, bool* outNoRecords = nullptr);
  // Deletes the record (domain, subDomain, key); a missing record is no failure.
  [[nodiscard]] bool VKSDeleteRecordForFields(const std::string& inDomain,
                                              const std::string& inSubDomain,
                                              const std::string& inKey);

 private:
  // True when a handle is held and the arguments are valid; else a warning
  // naming the operation.
  [[nodiscard]] bool readyFor(const char* inOperation, bool inArgumentsValid) const;
  // readBuffer holds at least inSize + 1 bytes; false with a FATAL line when
  // no memory is left.
  [[nodiscard]] bool holdReadBuffer(size_t inSize);

  VksLibRef* libRef = nullptr;  // the open store handle, or null
  // The buffer every read of this wrapper goes into, grown when a value
  // needs more, so a list of many values allocates it once; wiped when
  // replaced and when the wrapper goes.
  std::unique_ptr<char[]> readBuffer;
  size_t readBufferBytes = 0;  // its size
};
