/*
 * Decodes a written frame, working on a copy, into its packet for tests to inspect; a failed
 * decode gives an empty result.
 */
#include "fakes.h"

#include "link/codec.h"

namespace vx::testing {

Bytes Unframe(const Bytes& frame) {
  Bytes rx = frame;
  uint16_t length = static_cast<uint16_t>(rx.size());
  Bytes packet(kPacketSize);
  uint32_t count = 0;
  if (DecodeFrame(rx.data(), length, packet.data(), packet.size(), count) != ResultCode::Ok) return {};
  packet.resize(count);
  return packet;
}

}  // namespace vx::testing
