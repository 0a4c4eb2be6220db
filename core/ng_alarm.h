// Worn sockets: a channel whose chips come out NG K times in a row. The console, the
// CLI (from the channel events) and the line page (from the production records) judge
// a socket the same way:
//
// - A chip is an outcome of a command that programs one: the automatic chain
//   ("auto"), "program", and a completion report of a unit programming on its own
//   ("standalone"); exactly the records that count into the yield (ProgramsAChip,
//   core/records.h).
//   Other commands (blank check, erase, verify, the reads, a download) are no chip:
//   they neither count nor end a run.
// - The chip is OK when it succeeded and NG otherwise (failed, timed out, its unit
//   hung up under it, a search or the program's end stopped it), as the records count NG.
// - A run is the NG chips of one channel since its last OK chip. Only an OK chip on
//   that channel ends it: a search, a new project, another channel's chips and a
//   hang-up do not (the socket is the same socket). The console and the CLI count
//   from their start; the line page from the day's start, across restarts.
// - With the alarm at K (0: off), the chip that brings the run to K raises the alarm:
//   one log line and one event, once per run (not again at 2K); the channel stays
//   marked until the run ends.
#pragma once

#include <cstdint>

namespace vx {

// One channel's run of NG chips.
struct NgRun {
  uint32_t count = 0;    // NG chips since the channel's last OK one
  bool alarmed = false;  // the run has raised the alarm: marked until it ends

  // Takes a chip's outcome under the alarm at k (0: off). Returns true when this chip
  // raises the alarm.
  bool take(bool ng, uint32_t k) {
    if (!ng) {
      count = 0;
      alarmed = false;
      return false;
    }
    if (count < UINT32_MAX) ++count;
    if (k == 0 || alarmed || count < k) return false;
    alarmed = true;
    return true;
  }
  // The alarm is now at k: a mark stays only where the run still reaches it; a run
  // that reaches it without its mark raises the alarm at its next NG chip.
  void rejudge(uint32_t k) { alarmed = alarmed && k != 0 && count >= k; }
};

}  // namespace vx
