// The sqlite3 command-line tool as a peer: statements run on a database
// file by a process of its own, as another program would reach the file.
// Any test thread may call it.
#pragma once

#include <string>

namespace zeltest {

// Runs statements on the file with the sqlite3 CLI and returns their output
// ("|" between columns, a line per row) without the final line end;
// outExitCode as runCommand.
std::string sqliteQuery(const std::string& path, const std::string& sql,
                        int* outExitCode = nullptr);

// An SQL literal of any text (hex inside, so nothing of the text is SQL).
std::string sqlTextLiteral(const std::string& text);

}  // namespace zeltest
