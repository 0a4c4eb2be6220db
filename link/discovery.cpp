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

std::string PortRefusalText(const RefusedPort& refused, Language language) {
  const char* port = refused.port.c_str();
  switch (refused.reason) {
    case PortRefusal::Busy:
      return FormatIn(language, Text::PortBusy, port);
    case PortRefusal::Denied:
      return FormatIn(language, Text::PortDenied, port);
    case PortRefusal::Absent:
      return FormatIn(language, Text::PortAbsent, port);
    case PortRefusal::UnsafeDirectory:
      return FormatIn(language, Text::PortDirectoryUnsafe, port, refused.detail.c_str());
    case PortRefusal::NotSerialPort:
    case PortRefusal::ForeignTerminal:
    case PortRefusal::Other:
      break;
  }
  return FormatIn(language, Text::PortNotOpened, port,
                  refused.detail.empty() ? TextIn(language, Text::PortNotOpenedUnknown) : refused.detail.c_str());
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
    for (const RefusedPort& refused : console.lister->refusedPorts())
      texts.push_back(PortRefusalText(refused, console.language));
    for (const std::string& text : texts) {
      // The start-up lists the ports three times; say it once while it lasts.
      const auto& before = console.values.refusedPortTexts;
      if (std::find(before.begin(), before.end(), text) == before.end()) ReportPortProblem(console, text);
    }
    console.values.refusedPortTexts = std::move(texts);
  }
  c.portText = c.portItems.empty() ? std::string(console.text(Text::NoPortCaption)) : c.portItems.back();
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
    console.logInfo(console.format(Text::SearchingProgrammer, n));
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
      ReportPortProblem(console, PortRefusalText(why, console.language), n);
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
           console.format(Text::PortDropping, ch.portName.c_str()));
}

void SayDroppedBytes(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  if (ch.droppedBytes == 0) return;
  SayNoise(console, channel, NoiseKind::Dropped, ch.droppedBytes,
           console.format(Text::PortDropped, ch.portName.c_str(), static_cast<unsigned long long>(ch.droppedBytes)));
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
    const std::string line = console.format(Text::FoundProgrammer, channel, identity.c_str());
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
    c.deviceIdentity = console.text(Text::NoProgrammerFound);
    console.logInfo(console.text(Text::NoProgrammerFound));
  }
  console.controlsChanged();
}

}  // namespace vx
