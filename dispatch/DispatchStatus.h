// Status codes of the dispatch client, shared by the table reader, the
// signature check and the session functions. Plain values; any thread.
#pragma once

enum DispatchStatus : int {
  DISPATCH_OK = 0,               // success
  DISPATCH_NO_BUNDLE_PATH = 1,   // the host executable's folder is unknown
  DISPATCH_EMPTY_PATH = 2,       // the table path is empty
  DISPATCH_NO_MEMORY = 2,        // out of memory while checking the signature (same number)
  DISPATCH_NO_TABLE_FILE = 3,    // no table file in any of the three places
  DISPATCH_UNREADABLE_FILE = 4,  // the table file cannot be read or is empty
  DISPATCH_INVALID_TABLE = 5,    // the content is not a valid dispatch table
  DISPATCH_DIGEST_FAILED = 6,    // the digest cannot be computed
  DISPATCH_KEY_OR_DECRYPT = 7,   // key set-up or decryption failed, or the block has another length
  DISPATCH_SIGNATURE_MISMATCH =
      9,  // the signature does not match, or a table element or scope is missing
  DISPATCH_INVALID_ARGUMENT = 17,  // invalid session, length pointer, LEID or endpoint index
};
