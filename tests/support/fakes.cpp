/*
 * Records the calls made on the fakes and answers them from public fields that a test fills in.
 * The hooks of the compare and address dialogs and of the port listing run before the answer is
 * picked, so a test can still change it from inside the hook. Two helpers work on raw bytes: one
 * takes a recorded frame apart, the other builds a status report.
 */
#include "fakes.h"

#include "link/codec.h"

namespace vx::test {

Bytes Unframe(const Bytes& frame) {
  // The decoder gets a copy, so the recorded frame stays as it was written.
  Bytes rx = frame;
  uint16_t length = static_cast<uint16_t>(rx.size());
  Bytes packet(kPacketSize);
  uint32_t count = 0;
  if (DecodeFrame(rx.data(), length, packet.data(), packet.size(), count) != ResultCode::Ok) return {};
  // The buffer starts at the full packet size and is cut to the count the decoder reported.
  packet.resize(count);
  return packet;
}

Bytes ReportPacket(uint8_t stage, uint8_t status, uint16_t progress, uint16_t maximum) {
  Bytes p = {0x5A, stage, status, static_cast<uint8_t>(progress & 0xFF), static_cast<uint8_t>(progress >> 8),
             static_cast<uint8_t>(maximum & 0xFF), static_cast<uint8_t>(maximum >> 8), 0};
  uint8_t sum = 0;
  for (uint8_t b : p) sum = static_cast<uint8_t>(sum + b);
  // Stage 1 and status 2 without progress sum to 0x5D, so byte 7 becomes 0xA3 and the eight bytes
  // total 0x100, which is 0 in a byte.
  p[7] = static_cast<uint8_t>(0x100 - sum);
  uint16_t crc = PacketCrc16(p.data(), 0, 7);
  p.push_back(static_cast<uint8_t>(crc & 0xFF));
  p.push_back(static_cast<uint8_t>(crc >> 8));
  return p;
}

bool FakePort::open(const std::string& name) {
  openedAs.push_back(name);
  opened = !refusal;
  return opened;
}

std::optional<RefusedPort> FakePort::openFailure() const {
  if (!refusal) return std::nullopt;
  // A refusal set before the first open() has no name to report, so the name is empty.
  return RefusedPort{openedAs.empty() ? std::string() : openedAs.back(), *refusal, {}};
}

void FakePort::close() {
  opened = false;
  ++closes;
}

bool FakePort::write(const uint8_t* data, std::size_t size) {
  if (!opened) return false;
  written.emplace_back(data, data + size);
  return true;
}

void FakeClock::sleepMs(int ms) {
  sleeps.push_back(ms);
  if (onSleep) onSleep();
}

std::vector<std::string> FakeLister::listPorts() {
  ++calls;
  if (onList) onList();
  return ports;
}

void RecordingView::informationBox(const std::string& text) {
  information.push_back(text);
  boxes.push_back(text);
}

void RecordingView::errorBox(const std::string& text) {
  errors.push_back(text);
  boxes.push_back(text);
}

void RecordingView::messageBox(const std::string& text) {
  messages.push_back(text);
  boxes.push_back(text);
}

CompareAnswer RecordingView::compareDialog(const std::string& text) {
  compareTexts.push_back(text);
  // Runs before the queue is looked at, so the hook can still queue an answer.
  if (whileCompareOpen) whileCompareOpen();
  if (compareAnswers.empty()) return compareAnswer;
  const CompareAnswer a = compareAnswers.front();
  compareAnswers.pop_front();
  return a;
}

std::optional<FileChoice> RecordingView::chooseFile(FileDialog dialog) {
  fileDialogs.push_back(dialog);
  if (fileAnswers.empty()) return fileAnswer;
  auto a = fileAnswers.front();
  fileAnswers.pop_front();
  return a;
}

std::optional<std::string> RecordingView::binOffsetDialog(const std::string& shown) {
  binOffsetShown.push_back(shown);
  return binOffsetAnswer;
}

RecordingView::ReadAddressAnswer RecordingView::readAddressDialog(const std::string& addressText, int length) {
  addressDialogs.push_back({addressText, length});
  if (whileAddressOpen) whileAddressOpen();
  return readAddress;
}

void RecordingView::chipDialog() {
  if (onChipDialog) onChipDialog();
}

}  // namespace vx::test
