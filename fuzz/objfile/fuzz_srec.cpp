// S-record reader on arbitrary file bodies.
#include "fuzz/objfile/fuzz_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::fuzz::CheckAll(&vx::ParseSrecText, &vx::FormatSrecText, vx::ObjTextFormat::Srec, data, size);
  return 0;
}
