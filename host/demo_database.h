// The demo database: a SQLite file with the schema and the demo data that the program carries
// inside itself, and the read-only look-up of its users for the dashboard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvune::host {

// Writes the demo database to `path`, replacing a file already there; creates missing parent
// folders. The file appears whole or not at all (it is written beside and renamed). Raises an
// automation error when the folder or the database cannot be written.
void WriteDemoDatabase(const std::string& path);

// Writes the demo database unless a file exists at `path`.
void EnsureDemoDatabase(const std::string& path);

// The connect string that opens the database at `path` with the native SQLite provider, with
// the path made absolute: "Provider=SQLite;Data Source=/abs/path.db".
std::string SqliteConnectString(const std::string& path);

struct DemoUser {
  std::int32_t id = 0;
  std::string name;
};

// The users of the database at `path` (t_User), by id; opened read-only.
std::vector<DemoUser> ListDemoUsers(const std::string& path);

}  // namespace kalvune::host
