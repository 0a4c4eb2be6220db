#include "link/discovery.h"

#include <algorithm>
#include <cstring>

#include "core/strf.h"
#include "link/codec.h"

namespace vx {

namespace {

constexpr std::size_t kIdentityFirst = offsetof(ProbeAnswer, identity);
constexpr std::size_t kIdentityLength = sizeof(ProbeAnswer::identity);
constexpr std::size_t kPresentAt = offsetof(ProbeAnswer, present);
constexpr const char* kAcceptedModels[] = {"VexlonGD", "VexlonMG"};
constexpr int kPortSettleMs = 50;

// Whether the packet is shaped as the probe's answer, whatever unit sent it.
bool IsProbeAnswer(const uint8_t* packet, std::size_t count) {
  return count >= sizeof kProbeSignature && std::memcmp(packet, kProbeSignature, sizeof kProbeSignature) == 0;
}

// A line about what the unconnected channel's port receives, and its event.
void SayNoise(Console& console, int channel, NoiseKind noise, uint64_t count, const std::string& line) {
  console.logInfo(line);
  ChannelEvent e = console.eventOf(channel, EventKind::Noise);
  e.noise = noise;
  e.count = count;
  e.text = line;
  console.channelEvent(e);
}

}  // namespace

std::string ProbeIdentity(const uint8_t* packet, std::size_t count) {
  std::string text;
  // Only bytes of this reply count: the packet buffer still holds older data.
  std::size_t end = std::min(count, kIdentityFirst + kIdentityLength);
  for (std::size_t i = kIdentityFirst; i < end; ++i) {
    uint8_t b = packet[i];
    if (b < 0x20 || b >= 0x80) break;
    text.push_back(static_cast<char>(b));
  }
  return text;
}

bool ProbeReplyMatches(const uint8_t* packet, std::size_t count) {
  if (count <= kPresentAt) return false;
  if (!IsProbeAnswer(packet, count) || packet[kPresentAt] == 0) return false;
  std::string identity = ProbeIdentity(packet, count);
  for (const char* model : kAcceptedModels) {
    if (identity.rfind(model, 0) == 0) return true;
  }
  return false;
}

std::string PortRefusalText(const RefusedPort& refused) {
  const std::string& port = refused.port;
  switch (refused.reason) {
    case PortRefusal::Busy:
      return "串口 " + port + " 无法打开：in use by another program";
    case PortRefusal::Denied:
      return "串口 " + port +
             " 无访问权限，无法打开：请将当前用户加入 dialout 组（sudo usermod -aG dialout $USER），"
             "然后重新登录。";
    case PortRefusal::Absent:
      return "串口 " + port + " 无法打开：设备不存在";
    case PortRefusal::UnsafeDirectory:
      return "模拟串口目录 " + port + " 不可信，不使用其中的串口：" + refused.detail;
    case PortRefusal::NotSerialPort:
    case PortRefusal::ForeignTerminal:
    case PortRefusal::Other:
      break;
  }
  return "串口 " + port + " 无法打开：" + (refused.detail.empty() ? std::string("未知原因") : refused.detail);
}

void ReportPortProblem(Console& console, const std::string& text, int channel) {
  console.logInfo(text);
  if (channel) {
    ChannelEvent e = console.eventOf(channel, EventKind::PortError);
    e.text = text;
    console.channelEvent(e);
  }
  if (console.view) console.view->portProblem(text);
}

void ListPorts(Console& console) {
  Controls& c = console.controls;
  c.portItems.clear();
  if (console.lister) {
    c.portItems = console.lister->listPorts();
    std::vector<std::string> texts;
    for (const RefusedPort& refused : console.lister->refusedPorts()) texts.push_back(PortRefusalText(refused));
    for (const std::string& text : texts) {
      // The start-up lists the ports three times; say it once while it lasts.
      const auto& before = console.values.refusedPortTexts;
      if (std::find(before.begin(), before.end(), text) == before.end()) ReportPortProblem(console, text);
    }
    console.values.refusedPortTexts = std::move(texts);
  }
  c.portText = c.portItems.empty() ? std::string(kNoPortText) : c.portItems.back();
  console.controlsChanged();
}

namespace {

void ResetChannels(Console& console, bool disconnect) {
  Controls& c = console.controls;
  c.portItems.clear();
  for (int n = 1; n <= 4; ++n) {
    ChannelState& ch = console.channel(n);
    ch.rxLength = 0;
    ch.busy = false;
    if (disconnect) ch.connected = false;
    SayDroppedBytes(console, n);
    ch.probeTicks = 0;
    ch.gauge.enabled = false;
    ch.gauge.setProgress(0);
    ch.gauge.color = GaugeColor::Blue;
    ch.gauge.label = GaugeLabel::None;
    if (ch.port && ch.port->isOpen()) ch.port->close();
    console.gaugeChanged(n);
  }
  c.channelButtonEnabled.fill(false);
  ListPorts(console);
}

}  // namespace

void RefreshPorts(Console& console) { ResetChannels(console, false); }

void FindProgrammers(Console& console) {
  ResetChannels(console, true);
  const std::vector<std::string> ports = console.controls.portItems;
  const int count = static_cast<int>(std::min<std::size_t>(4, ports.size()));
  bool anyOpen = false;
  for (int n = 1; n <= count; ++n) {
    console.logInfo(strf("查找设备%d............", n));
    ChannelState& ch = console.channel(n);
    ch.connected = false;
    ch.probeAnswered = false;
    ch.probeRefusalLogged = false;
    ch.dropLogged = false;
    ch.portName = ports[static_cast<std::size_t>(n - 1)];
    if (!ch.port) continue;
    if (!ch.port->open(ch.portName)) {
      RefusedPort why = ch.port->openFailure().value_or(RefusedPort{});
      why.port = ch.portName;
      ReportPortProblem(console, PortRefusalText(why), n);
    }
    ch.probeTicks = ch.port->isOpen() ? kTicksProbe : 0;
    anyOpen = anyOpen || ch.port->isOpen();
  }
  // Every port settles for its 50 ms after opening before it is probed; the ports
  // settle at the same time, so one wait after the last open serves them all.
  if (anyOpen && console.clock) console.clock->sleepMs(kPortSettleMs);
  for (int n = 1; n <= count; ++n) {
    ChannelState& ch = console.channel(n);
    if (ch.port && ch.port->isOpen()) SendProbe(console, n);
  }
}

void EndSearch(Console& console) {
  for (ChannelState& ch : console.channels) ch.probeTicks = 0;
}

void DropUnconnectedBytes(Console& console, int channel, std::size_t count) {
  ChannelState& ch = console.channel(channel);
  ch.droppedBytes += count;
  if (ch.dropLogged) return;
  ch.dropLogged = true;
  SayNoise(console, channel, NoiseKind::Dropping, 0,
           "串口 " + ch.portName + " 未连接，收到的数据不予处理 (not connected: what it sends is dropped until the next search)");
}

void SayDroppedBytes(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  if (ch.droppedBytes == 0) return;
  SayNoise(console, channel, NoiseKind::Dropped, ch.droppedBytes,
           "串口 " + ch.portName + strf(" 未连接期间丢弃 %llu 字节 (dropped while not connected)",
                                        static_cast<unsigned long long>(ch.droppedBytes)));
  ch.droppedBytes = 0;
}

void SendProbe(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  std::copy(kProbeFrame.begin(), kProbeFrame.end(), ch.frame.begin());
  if (ch.port) ch.port->write(ch.frame.data(), kProbeFrame.size());
}

void HandleProbeReply(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  uint32_t count = 0;
  const ResultCode status = DecodeFrame(ch.rxBuffer.data(), ch.rxLength, ch.packet.data(), ch.packet.size(), count);
  if (status != ResultCode::Ok) return;
  // Only a frame shaped as the probe's answer answers it: a unit programming on its
  // own may send a stage report first, and the search must wait on for the answer.
  if (IsProbeAnswer(ch.packet.data(), count)) ch.probeAnswered = true;
  ch.packetLength = count;
  Controls& c = console.controls;
  if (ProbeReplyMatches(ch.packet.data(), count)) {
    std::string identity = ProbeIdentity(ch.packet.data(), count);
    ch.connected = true;
    ch.identity = identity;
    ch.gauge.enabled = true;
    c.channelButtonEnabled[static_cast<std::size_t>(channel - 1)] = true;
    const std::string line = strf("找到设备%d ：", channel) + identity + "!";
    console.logInfo(line);
    ch.opKind = OpKind::Idle;
    // A new connection: whatever noise came before is the old one's.
    ch.noisy = false;
    ch.badFramesInBurst = 0;
    ch.ticksSinceBadFrame = UINT16_MAX;
    if (channel == 1) c.deviceIdentity = identity;
    ChannelEvent found = console.eventOf(channel, EventKind::Found);
    found.identity = identity;
    found.text = line;
    console.channelEvent(found);
    console.gaugeChanged(channel);
  } else {
    ch.connected = false;
    // A unit sending noise answers with one frame after the other: said once.
    if (ch.probeRefusalLogged) return;
    ch.probeRefusalLogged = true;
    c.deviceIdentity = kDeviceNotFound;
    console.logInfo(kDeviceNotFound);
  }
  console.controlsChanged();
}

}  // namespace vx
