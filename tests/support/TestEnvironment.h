// Per-process test environment: a fresh HOME for every test process and
// small helpers for running the command-line peers (sqlite3, openssl, ...).
// Set up once in main before any test runs; read-only afterwards.
#pragma once

#include <string>

namespace zeltest {

// The fresh folder that HOME points at for this test process.
const std::string& testHome();

// Runs a shell command line and returns its standard output; outExitCode
// receives the exit status (-1 when it could not be run).
std::string runCommand(const std::string& commandLine, int* outExitCode = nullptr);

// Quotes a text for use as one word of a shell command line.
std::string shellQuote(const std::string& text);

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// Writes a whole file (created 0600); false on failure.
bool writeFile(const std::string& path, const std::string& content);

// Permission bits of a file; -1 when it cannot be read.
int fileMode(const std::string& path);

// Byte strings to lower-case hex and back (for openssl's -K and -iv, SQL blobs).
std::string toHex(const std::string& bytes);
std::string fromHex(const std::string& hex);

}  // namespace zeltest
