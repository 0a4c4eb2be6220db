// The receive side: whatever bytes a port delivers are decoded frame by frame and
// each decoded reply checked, inside buffers of the console's own sizes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/state.h"
#include "link/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exact-size heap buffers so that any stray access is caught by the sanitizer.
  std::size_t n = size < vx::kRxBufferSize ? size : vx::kRxBufferSize;
  std::vector<uint8_t> rx(data, data + n);
  uint16_t length = static_cast<uint16_t>(n);
  std::vector<uint8_t> packet(vx::kPacketSize);
  (void)vx::FrameComplete(rx.data(), length);
  for (int guard = 0; guard < 20000 && vx::FrameComplete(rx.data(), length); ++guard) {
    uint16_t before = length;
    uint32_t count = 0;
    const vx::ResultCode status = vx::DecodeFrame(rx.data(), length, packet.data(), packet.size(), count);
    if (status == vx::ResultCode::Ok) {
      std::vector<uint8_t> exact(packet.begin(), packet.begin() + count);
      (void)vx::CheckReply(exact.data(), exact.size());
    }
    if (length > before) __builtin_trap();
    if (status == vx::ResultCode::NoFrame || length == before) break;
  }
  // A decoded reply of any length on its own.
  std::vector<uint8_t> exact(data, data + size);
  (void)vx::CheckReply(exact.data(), exact.size());
  return 0;
}
