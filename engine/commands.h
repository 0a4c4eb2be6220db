// The operator commands of the main window: the fan-out over the four channels
// (every connected, idle channel gets the operation and its first packet), the
// channel-1 commands, the key rule and the PC serial number. The window calls
// these after writing the operator's edits into Console::controls; the headless
// program calls them the same way and reads the result.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/console.h"

namespace vx {

enum class CommandStatus : uint8_t {
  Started,           // at least one channel armed and sent its first packet
  NoChip,            // Text::MsgChooseChip shown
  NoImage,           // Text::MsgLoadFile shown
  NoChannel,         // Text::MsgConnect shown: no channel connected and idle
  ConversionError,   // a typed number was no number: the error box was shown
  SerialAddress,     // Text::MsgSerialAddress shown: the serial number lies outside the flash
  Cancelled,         // the read-address dialog closed without OK
};

struct CommandResult {
  CommandStatus status = CommandStatus::NoChannel;
  std::array<bool, 4> started{};  // channels 1..4 that were armed by this command
  std::string message;            // the box's text when the command was refused

  bool ok() const { return status == CommandStatus::Started; }
  int count() const {
    int n = 0;
    for (bool s : started) n += s ? 1 : 0;
    return n;
  }
};

// Commands that fan out over channels 1..4.
CommandResult RunDownload(Console& console);
CommandResult RunAuto(Console& console);
CommandResult RunBlankCheck(Console& console);
CommandResult RunErase(Console& console);
CommandResult RunProgram(Console& console);
CommandResult RunVerify(Console& console);
CommandResult RunReadOptionBytes(Console& console);
CommandResult RunWriteOptionBytes(Console& console);
CommandResult RunWriteOtp(Console& console);
CommandResult RunReadChipId(Console& console);

// Channel-1 commands: they start only while channel 1 is connected and idle.
CommandResult RunReadChipMemory(Console& console);
CommandResult RunReadOtp(Console& console);
// Asks the read-address dialog; runs only when it closes with OK and its address is
// a number.
CommandResult RunReadAddress(Console& console);

// The port buttons: the device search and the port list's refresh
// (link/discovery.h). Both close every port, so an operation under way ends there
// first, failed: its line, its Ended event and record, and a red bar that stays.
void SearchForProgrammers(Console& console);
void RefreshPortList(Console& console);

// The window sees every key first: a space or a carriage return starts Auto.
// The key is not consumed.
void HandleKey(Console& console, char key);

// The PC serial number. The image is shared by the four channels, so it holds the
// number of the first serial-number field, as the hex view shows it; each chip gets
// its own number laid over it in that channel's blocks (ChipSerial).
//
// Writes the first field's number into the memory image at the serial-number address
// (byte order by serialBigEndian) and refreshes the checksums and the two view rows.
// Returns false, writing nothing, when the four bytes would not lie inside the chip's
// flash window (Text::MsgSerialAddress shown).
bool InsertSerialNumber(Console& console);
// After InsertSerialNumber: the channel's chip gets the number index steps after the
// first field's (32-bit, wrapping).
void AssignChipSerial(Console& console, int channel, uint32_t index);
// Logs the channel's serial number with the checksum of that chip's image.
void LogChipSerial(Console& console, int channel);

}  // namespace vx
