// Finding the programmers: the port list, refresh, the device search with its probe,
// and the probe reply that makes a channel connected.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/console.h"
#include "link/blocks.h"
#include "link/protocol.h"

namespace vx {

// Sent raw, without header or CRC.
inline constexpr std::array<uint8_t, 10> kProbeFrame = {
    kFrameFlag,   kProbeSignature[0], kProbeSignature[1], kProbeSignature[2], kFrameFlag,
    kFrameFiller, kFrameFiller,       kFrameFiller,       kFrameFiller,       kFrameFiller};
// How long the search waits for a probe's answer (ticks of the 10 ms timer).
inline constexpr uint16_t kTicksProbe = 100;

// The identity text of a decoded probe reply (ProbeAnswer::identity, only the bytes received),
// up to its first string end: a byte below 0x20 or at 0x80 and above.
std::string ProbeIdentity(const uint8_t* packet, std::size_t count);
// The probe's signature, `present` non-zero, identity beginning with an accepted model name.
bool ProbeReplyMatches(const uint8_t* packet, std::size_t count);

// The operator's line about a port that could not be opened: the port and the
// reason; for a port we may not open, how to get the permission; for a simulated-port
// directory that may not be trusted, the directory and why.
std::string PortRefusalText(const RefusedPort& refused, Language language);
// Logs the text and hands it to the view (the CLI puts it on standard error); the
// port of a channel (1..4; 0 for none) also gives its port-error event.
void ReportPortProblem(Console& console, const std::string& text, int channel = 0);

// Fills controls.portItems from the lister; portText is Text::NoPortCaption when empty, else
// the last item. Ports the lister left out (busy, denied) get one line each, once
// while they stay so.
void ListPorts(Console& console);
// Closes the ports, resets the bars and lists the ports again; connected is kept.
void RefreshPorts(Console& console);
// Refresh, then every channel unconnected, and the first four ports opened, left 50 ms
// to settle (together) and probed in channel order; a port that does not open is
// reported with its reason. Each probe waits kTicksProbe for its answer.
void FindProgrammers(Console& console);
// The search is over now for every channel (the CLI decides its end by the clock).
void EndSearch(Console& console);
// What a channel receives while it is not connected and its search is over: dropped,
// counted, and said once (the count is said when the port closes, SayDroppedBytes).
void DropUnconnectedBytes(Console& console, int channel, std::size_t count);
void SayDroppedBytes(Console& console, int channel);
void SendProbe(Console& console, int channel);
// Decodes the first frame of the channel's rxBuffer as a probe reply; a frame that
// does not decode changes nothing. A reply that does not match logs "未找到设备!",
// once in a search.
void HandleProbeReply(Console& console, int channel);

}  // namespace vx
