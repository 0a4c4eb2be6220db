// The production-records port: what the engine hands over when a chip operation
// ends, and the interface of whatever stores it. The engine only builds records and
// submits them; storing happens elsewhere, off the console's thread (records/).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

struct Console;

enum class RecordResult : uint8_t { Ok, Failed, TimedOut };
const char* RecordResultName(RecordResult result);  // "ok", "failed", "timed out"

// One chip outcome: a console-driven command that ended on a channel (the automatic
// chain as one), or a completion report of a programmer running on its own.
struct ChipRecord {
  int64_t timeUtcMs = 0;  // when it ended, milliseconds since 1970 (UTC)
  int channel = 0;
  std::string port;
  std::string programmer;  // the identity the unit answered the probe with
  std::string command;     // "auto", "program", ... or "standalone"
  std::string chip;
  int chipSeries = 0;
  int chipIndex = 0;
  std::string sourceFile;    // the project or object file(s) the image came from
  std::string sourceSha256;  // hex, one per file, comma-separated like the names
  uint16_t imageCrc = 0;
  uint16_t imageSum = 0;
  std::optional<uint32_t> serialNumber;  // when serial numbers are on
  std::string chipUid;                   // when read in that run
  RecordResult result = RecordResult::Ok;
  std::optional<int> resultCode;  // none for a time-out
  std::string resultText;
  int64_t durationMs = 0;
};

// The commands whose outcomes are chips made: only these count into the yield (and
// into a socket's run of NG chips, core/ng_alarm.h).
inline constexpr std::array<std::string_view, 3> kChipCommands = {"auto", "program", "standalone"};
inline bool ProgramsAChip(std::string_view command) {
  for (std::string_view c : kChipCommands)
    if (command == c) return true;
  return false;
}

// Empties a record for its next use, keeping its strings' room.
void ClearRecord(ChipRecord& record);

struct RecordNotice {
  std::string text;
  bool failure = false;
};

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Copies the record and returns at once; the caller keeps it (and its strings'
  // room, so that the next record on that channel is built without allocating).
  virtual void submit(const ChipRecord& record) = 0;
  // Lines for the log about the store since the last call: where it is, failures
  // (each once, with the reason) and recoveries. Never a password.
  virtual std::vector<RecordNotice> takeNotices() = 0;
  // At the end of a run: waits (a few seconds at most) until what was submitted is
  // stored; what could not be is told as lost.
  virtual void finish() = 0;
  // SHA-256 of a loaded file's bytes as 64 hex digits.
  virtual std::string sha256Hex(const std::vector<uint8_t>& bytes) = 0;
};

// After a project or object file loaded: remembers its name and digest for the
// records (more: an object file added to the image, the names accumulate).
void NoteSourceFile(Console& console, const std::string& path, bool more);

}  // namespace vx
