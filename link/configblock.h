// The 512-byte configuration block a programmer keeps for running on its own
// (ConfigBlock, link/blocks.h): magic "ZWLP", the channel's settings block,
// serial-number scheme, count limit, checksums, option bytes, chip and product names,
// random pad, CRC and sum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/blocks.h"

namespace vx {

struct Console;

// Writes text (UTF-8; stored as GBK) into a field of the given width: its bytes up to
// the first zero, cut at the field's end, zero-filled; an empty text stores "?".
void PutTextField(uint8_t* field, std::size_t width, const std::string& text);

// The channel's block as the console's records hold it now, fresh random bytes in it
// (the settings block's three, then the pad's).
ConfigBlock MakeConfigBlock(Console& console, int channel);
// Writes MakeConfigBlock's block into the channel's packet buffer at the given position.
void BuildConfigBlock(Console& console, int channel, std::size_t position);

// True when the block's CRC (bytes 0-507) and sum (bytes 0-509) check.
bool ConfigBlockChecks(const uint8_t* block);

}  // namespace vx
