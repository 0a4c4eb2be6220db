// What a test process asks of the disk: every fsync and fdatasync (with the path of
// the descriptor) and every rename, in the order they came, while recording is on.
// For the tests that must see a save reach the disk before it takes a file's name;
// link sync_probe.cpp into the test program.
#pragma once

#include <string>
#include <vector>

namespace vx::test {

struct DiskCall {
  std::string call;  // "fsync", "fdatasync", "rename" or "mark"
  std::string path;  // the descriptor's file, the old name, or the mark's text
  std::string to;    // the new name of a rename
  bool isSync() const { return call == "fsync" || call == "fdatasync"; }
};

void StartRecordingDiskCalls();
std::vector<DiskCall> StopRecordingDiskCalls();
// A point of the test's own in the record ("insert 2 returned").
void MarkDiskCalls(const std::string& text);

}  // namespace vx::test
