// Start-up and exit of the console: the start values of the shared records, the
// start-up steps (run when the main window is first shown, or when a headless run
// begins), and the closing of the ports and the exit log at the end.
#pragma once

#include <string>

#include "core/console.h"

namespace vx {

// The exit log is written only when the information log holds more lines than this.
inline constexpr std::size_t kExitLogMinLines = 6;

// The start values of the target chip, the programming settings and the console-wide
// flags; shows the "Chip Setting" page and the chip prompt and hides the OTP page.
void InitConsole(Console& console);

// The start-up steps, in order: working directory, first settings page, greeting,
// the Log directory, online counter, channel reset, InitConsole, option-byte and
// address defaults (BeginStartUp), then listing, refreshing and searching the ports
// (SearchAtStartUp). A program that must hold a job before any unit can report loads
// it between the two.
void StartUp(Console& console, const std::string& workDir);
void BeginStartUp(Console& console, const std::string& workDir);
void SearchAtStartUp(Console& console);

// Closes every open port of the four channels.
void ClosePorts(Console& console);

// The channels still at work, by number in the console's language: "1、3" ("1, 3");
// empty when none is. The exit log and the window's exit question name them so.
std::string BusyChannelsText(const Console& console);

// When the console closes (its window, or the end of a headless run): closes the
// ports, logs the channels still at work ("芯片1、3 ：操作未完成，程序已退出！") and
// writes the exit log under workDir/Log when the information log holds
// more than six lines, as a new file (a name taken already gets "_2", "_3", ...). A
// failure shows "Write Log File error!" and, when failure is given, puts the file and
// the reason there. Returns whether a file was written.
bool ShutDown(Console& console, std::string* failure = nullptr);

// The Exit command: closes the ports; the window then closes itself and so runs ShutDown.
void RunExit(Console& console);

}  // namespace vx
