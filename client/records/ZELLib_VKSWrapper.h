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
  // The buffer of a value's first read: larger than any ordinary profile,
  // so that one select and one decryption read it. A longer value reports
  // its size and is read again with that.
  static constexpr size_t kFirstReadBytes = 64 * 1024;

  // Reads one decrypted value; outValue is written only on success. A value
  // longer than the first read's buffer, or than the size the store last
  // reported (a concurrent writer lengthened it), is read again with its new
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

  VksLibRef* libRef = nullptr;  // the open store handle, or null
  // The buffer every read of this wrapper goes into, grown when a value
  // needs more, so a list of many values allocates it once; wiped when
  // replaced and when the wrapper goes.
  std::unique_ptr<char[]> readBuffer;
  size_t readBufferBytes = 0;  // its size
};
