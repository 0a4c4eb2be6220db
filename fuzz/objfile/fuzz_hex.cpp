// Intel HEX reader on arbitrary file bodies.
#include "fuzz/objfile/fuzz_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::fuzz::CheckAll(&vx::ParseHexText, &vx::FormatHexText, vx::ObjTextFormat::Hex, data, size);
  return 0;
}
