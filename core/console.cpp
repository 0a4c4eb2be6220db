#include "core/console.h"

namespace vx {

std::string Console::timeText() { return clock ? clock->timeText() : std::string("00:00:00"); }
std::string Console::dateText() { return clock ? clock->dateText() : std::string("1970-1-1"); }
int64_t Console::utcMs() { return clock ? clock->utcMs() : SystemUtcMs(); }

void Console::logInfo(const std::string& text) { logPlain("> " + timeText() + " " + text); }

void Console::logPlain(const std::string& text) {
  if (infoLog.size() >= kLogKeptLines + kLogTrimLines)
    infoLog.erase(infoLog.begin(), infoLog.begin() + static_cast<std::ptrdiff_t>(kLogTrimLines));
  infoLog.push_back(text);
  ++linesLogged;
  if (logStore) logStore->append(text);
  if (view) view->logAppended(infoLog.back());
}

namespace {

// A caption the domain wrote in the old language, now in the new one: the whole text,
// or the label before its figure.
void Retell(std::string& caption, Language from, Language to, Text text, bool label) {
  const std::string old = TextIn(from, text);
  if (label ? caption.rfind(old, 0) == 0 : caption == old) caption = TextIn(to, text) + caption.substr(old.size());
}

}  // namespace

void Console::setLanguage(Language chosen) {
  if (chosen == language) return;
  const Language from = language;
  language = chosen;
  Controls& c = controls;
  Retell(c.chipNameText, from, chosen, Text::ChipPrompt, false);
  Retell(c.deviceIdentity, from, chosen, Text::NoProgrammerFound, false);
  Retell(c.portText, from, chosen, Text::NoPortCaption, false);
  Retell(c.portText, from, chosen, Text::ChoosePortCaption, false);
  Retell(c.statusPanel[0], from, chosen, Text::FileChecksumLabel, true);
  Retell(c.statusPanel[1], from, chosen, Text::ChipChecksumLabel, true);
  Retell(c.statusPanel[3], from, chosen, Text::OnlineCountLabel, true);
  controlsChanged();
}

void Console::clearLog() {
  infoLog.clear();
  if (view) view->logCleared();
}

uint8_t Console::randomByte() {
  if (random) return random->next();
  // Without a source the filler is still in range; deterministic on purpose.
  static uint32_t state = 0x2545F491u;
  state = state * 1664525u + 1013904223u;
  return static_cast<uint8_t>((state >> 24) % 255u);
}

ChannelEvent Console::eventOf(int n, EventKind kind) const {
  const ChannelState& ch = channel(n);
  ChannelEvent e;
  e.kind = kind;
  e.channel = n;
  // A channel at no operation has no step: its opKind still names the last one (or
  // Download, before the first probe answer).
  e.operation = ch.busy || ch.operation.open ? ch.opKind : OpKind::Idle;
  e.command = ch.operation.open ? ch.operation.command : "";
  e.port = ch.portName;
  e.progress = ch.gauge.progress;
  e.maximum = ch.gauge.maximum;
  return e;
}

void Console::channelEvent(const ChannelEvent& event) {
  if (events) events->channelEvent(event);
}

void Console::gaugeChanged(int n) {
  if (view) view->gaugeChanged(n);
  if (events && channel(n).busy) channelEvent(eventOf(n, EventKind::Progress));
}

void Console::controlsChanged() {
  if (view) view->controlsChanged();
}

}  // namespace vx
