// Where the records go: a SQLite file (by default records.sqlite beside Log/), or a
// PostgreSQL server given as a postgresql:// URL, with the local file as its outbox.
#pragma once

#include <optional>
#include <string>

namespace vx::records {

inline constexpr const char* kLocalFileName = "records.sqlite";
inline constexpr const char* kLocationVariable = "VEXLONART_RECORDS";
inline constexpr const char* kStationVariable = "VEXLONART_STATION";

struct StoreLocation {
  bool server = false;     // PostgreSQL
  std::string sqlitePath;  // the SQLite store, or the server's outbox
  std::string url;         // as configured (server only)
  std::string password;    // the one the URL holds, kept out of every text shown
  std::string shown;       // the path, or the URL without its password
};

// configured: the --records value, else $VEXLONART_RECORDS, else empty (the default
// file in workDir). A postgresql:// or postgres:// value is a server, anything else a
// SQLite file.
StoreLocation ResolveLocation(const std::string& configured, const std::string& workDir);

// The text with every form of the password (as written, and percent-decoded) replaced by "***".
std::string Redacted(std::string text, const std::string& password);

// The station's name: $VEXLONART_STATION, else the host name.
std::string StationName();

}  // namespace vx::records
