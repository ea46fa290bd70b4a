// The command line of keldrix-host:
//   keldrix-host --state DIR install [--admin-password PW | --admin-password-file FILE]
//   keldrix-host --state DIR serve --listen ADDRESS:PORT [--threads N] [--upload-limit BYTES]
//   keldrix-host --state DIR database-password FORUM [--password-file FILE]
//     stores a new password for the forum's registered server database, read from FILE or
//     standard input (never the command line), and writes the forum's entry pages again.
// Answers the exit status: 0 success, 1 failure, 2 a bad command line. Messages go to
// stdout (results) and stderr (one line per failure).
#pragma once

#include <string>

namespace kdx::host {

int RunCommandLine(int argc, char** argv);

// Parses "ADDRESS:PORT" ("[v6 address]:PORT" for IPv6); false when it is not of that form.
bool ParseListen(const std::string& text, std::string& address, int& port);

}  // namespace kdx::host
