// Loading object files into the memory image, its checksums and report, and saving
// the chosen chip's flash window. A file is read into a staging area and only the
// bytes it stored are committed, and only when it read cleanly, so a refused file
// changes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "core/console.h"
#include "files/objfile.h"

namespace vx {

// "&Load Object File": a new image from one file.
void OpenObjectFile(Console& console);
// "加载更多数据": a further file laid over the current image.
void AddObjectFile(Console& console);

// The steps of either load command after its file dialog (more = "加载更多数据"):
// chip check, reading, the "has been loaded" line, preset, product name and panel 2
// on success. The BIN offset comes from view->binOffsetDialog, which a headless
// caller answers with its own text. Returns false when the file was refused (a file
// that stores nothing in the image is refused too). dataOutside, when given, is set to
// whether any data lie outside the chip's flash window or outside the image (the log
// names them). A ConversionError of the offset text propagates to the caller.
// ifRefused: what a refused new load (not "more") leaves of the former image.
// KeepImage: all of it (the file is read aside and committed only when it read
// cleanly). EraseImage: the caller has no use for it (a console that nothing has been
// loaded into), so the file is read straight into the image, with no staging area and
// no copy, and a refused file leaves the image erased.
enum class IfRefused { KeepImage, EraseImage };
bool LoadObjectFile(Console& console, const std::string& path, bool more, bool* dataOutside = nullptr,
                    IfRefused ifRefused = IfRefused::KeepImage);

// Reads one file into the image by its extension, then reports and shows.
// Returns false when refused (nothing of the console changed then).
// A ConversionError of the BIN offset text propagates to the caller.
bool ReadObjectFile(Console& console, const std::string& path);

// One warning line naming the first range of addresses that a file gave more than once
// (where the last value given was kept), when there is one.
void WarnOverlaps(Console& console, const ObjResult& result);

// The three checksums over first..last and the report lines and status panels.
void ReportImageSums(Console& console, uint32_t first, uint32_t last);
// The report lines and status panels of the checksums last computed (console.sums),
// without computing them again.
void LogImageSums(Console& console);

// "&Save Memory to File".
void SaveMemoryAs(Console& console);
// The steps after the save dialog: filter entry 1 binary, 2 Intel HEX, 3 S-records.
// Returns false (after a message box) when the file could not be written.
bool SaveMemory(Console& console, const std::string& path, int filterIndex);

// Which reader an object file's extension selects (case-insensitive): ".HEX" Intel
// HEX; ".S1" and a digit (".S19"), ".SREC", ".S28", ".S37", ".MOT" S-records; ".BIN";
// ".ELF", ".AXF", ".OUT" ELF.
enum class ObjectFormat { None, Hex, Srec, Bin, Elf };
// The extensions above as a refusal lists them.
inline constexpr const char* kObjectFileExtensions = ".hex, .s19, .srec, .s28, .s37, .mot, .bin, .elf, .axf, .out";
ObjectFormat ObjectFormatOf(const std::string& path);
// The file name's extension from its last point, in upper case (".HEX"); "" without one.
std::string UpperExtension(const std::string& path);
// Whether an upper-case extension names S-records, or ELF.
bool IsSrecExtension(const std::string& upperExtension);
bool IsElfExtension(const std::string& upperExtension);

// After an ELF file was taken: one log line with the number of segments, the bytes
// taken and their address ranges, and one with the bytes of the segments that no
// section covers, when there are any. Nothing for the other formats.
void LogSegmentsTaken(Console& console, const ObjResult& result);
// After a HEX or S-record file was taken: one line each for what was skipped, the
// byte-order mark at its start and the lines after its end record (a second file
// appended to it).
void LogSkipped(Console& console, const std::string& path, const ObjResult& result);

}  // namespace vx
