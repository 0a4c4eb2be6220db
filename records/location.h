// Where the records go: a SQLite file (by default records.sqlite beside Log/), or a
// PostgreSQL server given as a postgresql:// URL, with the local file as its outbox;
// and what every record of this station carries (station, lot, operator).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vx::records {

inline constexpr const char* kLocalFileName = "records.sqlite";
inline constexpr const char* kLocationVariable = "VEXLONART_RECORDS";
inline constexpr const char* kStationVariable = "VEXLONART_STATION";
inline constexpr const char* kLotVariable = "VEXLONART_LOT";
inline constexpr const char* kOperatorVariable = "VEXLONART_OPERATOR";
inline constexpr const char* kKeepDaysVariable = "VEXLONART_KEEP_DAYS";
inline constexpr int kDefaultKeepDays = 90;

struct StoreLocation {
  bool server = false;     // PostgreSQL
  std::string sqlitePath;  // the SQLite store, or the server's outbox
  std::string url;         // as configured (server only)
  // Every password the URL holds, as written and as libpq reads it: kept out of every
  // text shown.
  std::vector<std::string> secrets;
  std::string shown;  // the path, or the URL without its passwords
  // The server and database as libpq reaches them (host:port,.../dbname), whatever the
  // URL's spelling: the forwarding position in the local file is kept under it.
  std::string serverKey;
  // libpq's lists of the URL's hosts, their addresses and ports, one item a host (the
  // writer tries the hosts one after the other).
  std::vector<std::string> hosts, addresses, ports;
  std::string problem;  // a URL that cannot be used: why (never with the password)
};

// configured: the --records value, else $VEXLONART_RECORDS, else empty (the default
// file in workDir). A postgresql:// or postgres:// value is a server, anything else a
// SQLite file.
StoreLocation ResolveLocation(const std::string& configured, const std::string& workDir);

// The text with every secret (as given, and percent-decoded) replaced by "***".
std::string Redacted(std::string text, const std::vector<std::string>& secrets);

// What the writer stamps on every record of this station.
struct StationIdentity {
  std::string station;  // --station, else $VEXLONART_STATION, else the host name
  std::string lot;      // --lot, else $VEXLONART_LOT, else none
  std::string operatorName;  // --operator, else $VEXLONART_OPERATOR, else none
};
StationIdentity ResolveIdentity(const std::optional<std::string>& station, const std::optional<std::string>& lot,
                                const std::optional<std::string>& operatorName);

// --keep-days, else $VEXLONART_KEEP_DAYS, else 90; nullopt for a value that is no
// whole number of days from 1 to 36500 (why says so).
std::optional<int> ResolveKeepDays(const std::optional<std::string>& given, std::string& why);

// The station's name: $VEXLONART_STATION, else the host name.
std::string StationName();

}  // namespace vx::records
