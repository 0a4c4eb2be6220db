// Project files: a whole job (chip, settings, configuration block, option bytes,
// main-flash image and OTP data) in one file of the console's own format.
//
// Layout, little-endian: a 354-byte header (magic "Tarsol", version, family code,
// three masked text fields, count limit, serial starts of channels 2..4, sizes,
// addresses, flags, six checksums), 2049 random pad bytes P, then three sections
// under masked tags: "CFG" (key K, 1024 configuration bytes C[i] ^ P[i] ^ K),
// "MFM" (the image in runs of 1024 bytes, byte g ^ P[g % 1024] ^ key, a fresh key
// after every run) and "EEP" (a 16-bit count and the OTP bytes masked the same
// way), a 32-bit sum of every byte before it, and 256 random bytes.
//
// Principles:
//  - The reader checks the whole file before anything of the console changes: it
//    decodes into a ProjectData and the console takes it over only on success.
//  - Image bytes are counted with 32 bits, so images above 1 MiB travel whole.
//  - Saves go through a temporary file and a rename; a failed save keeps the old file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/console.h"

namespace vx {

inline constexpr uint8_t kProjectNameMask = 0x6B;
inline constexpr uint8_t kProjectCfgMask = 0x3D;
inline constexpr uint8_t kProjectMfmMask = 0x59;
inline constexpr uint8_t kProjectEepMask = 0x27;

inline constexpr std::size_t kProjectHeaderSize = 354;
inline constexpr std::size_t kProjectPadSize = 2049;
inline constexpr std::size_t kProjectConfigSize = 1024;
inline constexpr std::size_t kProjectTailSize = 256;
inline constexpr std::size_t kProjectRun = 1024;  // image and OTP bytes between two keys

// Reader results.
enum ProjectResult : int {
  kProjectOk = 0,
  kProjectUnreadable = 1,  // the file could not be opened or read
  kProjectNotProject = 5,
  kProjectNoCfg = 10,
  kProjectNoMfm = 13,
  kProjectNoEep = 15,
  kProjectCorrupted = 16,
};

// The message box text of a reader result (empty for kProjectUnreadable, whose
// message names the file and the reason).
std::string ProjectResultMessage(int result, Language language);

// The programmer model name stored for a family code; "VexlonXXX" for every code
// the table does not hold.
std::string ProgrammerModelName(uint8_t familyCode);

// Everything a project file holds, decoded. Texts are UTF-8.
struct ProjectData {
  uint8_t version = 0;
  uint8_t familyCode = 0;
  std::string modelName;
  std::string chipName;
  std::string productName;
  uint32_t countLimit = 0;                 // header copy; the block's value is the one used
  std::array<uint32_t, 3> serialStart{};   // channels 2, 3 and 4
  uint8_t displayFlags = 0;
  uint32_t flashBytes = 0;
  uint16_t eepSize = 0;
  uint32_t flashStart = 0;
  uint32_t eepStart = 0;
  uint32_t projectSpare = 0;
  uint8_t flags = 0;  // bit 7 otpSupported, bits 0..3 projectFlags
  uint16_t flashSum = 0, flashCrc = 0, otpSum = 0, otpCrc = 0, obChecksum = 0, obChecksumInv = 0;
  std::array<uint8_t, kProjectConfigSize> config{};  // starts with the DeviceConfigBlock
  std::vector<uint8_t> image;  // flashBytes rounded down to whole KB
  std::vector<uint8_t> otp;    // the n bytes of the EEP section
  // What failed when the result is not kProjectOk: the section, the stored and the
  // computed sum, or the size that disagrees ("stored sum 0x..., computed 0x...").
  std::string problem;
};

// Length of the file the writer makes for an image of flashKB KB and n OTP bytes.
std::size_t ProjectFileSize(uint32_t flashKB, uint32_t otpBytes);

// The file's bytes for the console's current job. Draws the pad and keys from the
// console's random source; leaves channel 1's packet buffer as it was. Nothing (and
// the reason in `problem`, when given) for a chip whose flash or OTP area is larger
// than the console's images.
std::vector<uint8_t> BuildProject(Console& console, std::string* problem = nullptr);

// Decodes and checks a whole file held in memory. Returns kProjectOk, 5, 10, 13, 15
// (the last section tag missing) or 16 (sum mismatch, or a file that announces more
// than the images hold). Bytes missing at the end read as repeats of the file's last
// byte, so a file cut short before its OTP section's tag gives 15, one cut short
// after it 16 (the sum test), one missing only bytes after the sum 0.
// `out` is complete only for kProjectOk.
int ParseProject(const uint8_t* data, std::size_t size, ProjectData& out);

// Writes the console's job to path ("Created Project File : " + path in a message
// box and the log). On failure shows an error naming the file, keeps any old file
// and returns false.
bool WriteProject(Console& console, const std::string& path);

// Reads a project file and shows the reader's message box; a failure is logged first
// with what failed (ProjectData::problem). On kProjectOk the console takes the
// header fields and the image; on anything else nothing changed but the log.
int ReadProject(Console& console, const std::string& path);

// The load command after its file dialog: the log line, reading, applying the
// configuration block, the chip change, option bytes, sums, views and controls.
// Returns the reader's result; nothing of the console changes unless it is 0.
int LoadProject(Console& console, const std::string& path);

// LoadProject over a file already in memory; `name` stands for the file in the log.
int LoadProjectBytes(Console& console, const std::string& name, const uint8_t* bytes, std::size_t size);

// The save command after its file dialog: the chip and image checks (information
// boxes), display flags, option-byte checksum, gathering the settings (a
// ConversionError is shown in the error box) and writing. Returns true when saved.
bool SaveProject(Console& console, const std::string& path);

// "Save to Project File" (Ctrl+F2).
void SaveProjectAs(Console& console);
// "Load From Project File" (Ctrl+F3) and "打开工程".
void OpenProject(Console& console);

}  // namespace vx
