#include "core/events.h"

#include "core/state.h"

namespace vx {

const char* EventKindName(EventKind kind) {
  switch (kind) {
    case EventKind::Found: return "found";
    case EventKind::Started: return "started";
    case EventKind::Stage: return "stage";
    case EventKind::Progress: return "progress";
    case EventKind::Ended: return "ended";
    case EventKind::Report: return "report";
    case EventKind::HungUp: return "hung-up";
    case EventKind::PortError: return "port-error";
    case EventKind::Noise: return "noise";
  }
  return "";
}

const char* EndingName(Ending ending) {
  switch (ending) {
    case Ending::Succeeded: return "ok";
    case Ending::Failed: return "failed";
    case Ending::TimedOut: return "timed out";
    case Ending::None: break;
  }
  return "";
}

const char* NoiseName(NoiseKind noise) {
  switch (noise) {
    case NoiseKind::BadFrame: return "bad-frame";
    case NoiseKind::Noisy: return "noisy";
    case NoiseKind::Quiet: return "quiet";
    case NoiseKind::Dropping: return "dropping";
    case NoiseKind::Dropped: return "dropped";
    case NoiseKind::None: break;
  }
  return "";
}

const char* OperationName(uint8_t opKind) {
  switch (opKind) {
    case Download: return "download";
    case Erase: return "erase";
    case BlankCheck: return "blank-check";
    case Program: return "program";
    case Verify: return "verify";
    case ReadChipMemory: return "read-chip-memory";
    case WriteOptionBytes: return "write-option-bytes";
    case ReadOptionBytes: return "read-option-bytes";
    case ReadChipId: return "read-chip-id";
    case ProgramOtp: return "write-otp";
    case ReadOtp: return "read-otp";
    case ReadAddress: return "read-address";
    default: return "";
  }
}

}  // namespace vx
