// What the object-file readers and writers share: opening and reading a file, and
// reporting a failure.
#pragma once

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "files/objfile.h"

namespace vx {

// The system's text for an errno value; "unknown error" for 0.
std::string ErrnoText(int e);
// A result that failed with the given message.
ObjResult Failed(std::string message);

// What a reader returns, where an exception on its way (memory short for what the
// file asks, a library's own failure) becomes a refusal with the reason: no reader
// ends on an exception.
template <class Read>
ObjResult Guarded(Read read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    return Failed("not enough memory to read it");
  } catch (const std::exception& e) {
    return Failed(std::string("cannot read it: ") + e.what());
  }
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The file opened for reading; null with the reason in `error` (a folder is refused).
File OpenForReading(const std::string& path, std::string& error);
// All of a file that has no known size (a pipe), at most about `limit` bytes; "" or the
// reason it could not be read.
std::string ReadAll(std::FILE* f, std::size_t limit, std::vector<char>& data);

}  // namespace vx
