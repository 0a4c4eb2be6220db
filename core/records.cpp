#include "core/records.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/console.h"

namespace vx {

const char* RecordResultName(RecordResult result) {
  switch (result) {
    case RecordResult::Ok: return "ok";
    case RecordResult::Failed: return "failed";
    case RecordResult::TimedOut: return "timed out";
  }
  return "failed";
}

void ClearRecord(ChipRecord& r) {
  for (std::string* text : {&r.port, &r.programmer, &r.command, &r.chip, &r.sourceFile, &r.sourceSha256, &r.chipUid,
                            &r.resultText})
    text->clear();
  r.timeUtcMs = 0;
  r.channel = 0;
  r.chipSeries = 0;
  r.chipIndex = 0;
  r.imageCrc = 0;
  r.imageSum = 0;
  r.serialNumber.reset();
  r.result = RecordResult::Ok;
  r.resultCode.reset();
  r.durationMs = 0;
}

void NoteSourceFile(Console& console, const std::string& path, bool more) {
  ConsoleValues& v = console.values;
  std::error_code ec;
  std::string name = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) name = path;
  std::string digest;
  if (console.records) {
    // The file as it is now, right after it loaded: what goes into the chips.
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.good() || in.eof()) digest = console.records->sha256Hex(bytes);
  }
  if (more && !v.sourceFile.empty()) {
    v.sourceFile += "," + name;
    v.sourceSha256 += "," + digest;
  } else {
    v.sourceFile = name;
    v.sourceSha256 = digest;
  }
}

}  // namespace vx
