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
    case EventKind::NgAlarm: return "ng-alarm";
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

const char* OperationName(OpKind opKind) {
  switch (opKind) {
    case OpKind::Download: return "download";
    case OpKind::Erase: return "erase";
    case OpKind::BlankCheck: return "blank-check";
    case OpKind::Program: return "program";
    case OpKind::Verify: return "verify";
    case OpKind::ReadChipMemory: return "read-chip-memory";
    case OpKind::WriteOptionBytes: return "write-option-bytes";
    case OpKind::ReadOptionBytes: return "read-option-bytes";
    case OpKind::ReadChipId: return "read-chip-id";
    case OpKind::ProgramOtp: return "write-otp";
    case OpKind::ReadOtp: return "read-otp";
    case OpKind::ReadAddress: return "read-address";
    default: return "";
  }
}

}  // namespace vx
