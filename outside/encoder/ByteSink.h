// Where the RealMedia writer's bytes go: a file held exclusively while it is written, or a fake in
// tests. Every operation answers 0 or an errno value; none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace encsession {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all bytes at the end. On failure some of them may have landed: the caller truncates.
  virtual int append(const std::uint8_t* data, std::size_t size) = 0;
  // Writes over bytes already written.
  virtual int patch(std::uint64_t offset, const std::uint8_t* data, std::size_t size) = 0;
  // Cuts the output back to size bytes; later appends go there.
  virtual int truncateTo(std::uint64_t size) = 0;
  // Makes the bytes written so far durable.
  virtual int sync() = 0;
  // Bytes written so far (the end).
  virtual std::uint64_t size() const = 0;
  // Makes the bytes durable and closes. Called once; the sink is unusable afterwards.
  virtual int finish() = 0;
};

// Creates path as a new file and takes an exclusive flock on it for as long as the sink lives, so a
// reader probing with a shared lock sees "being written". An existing file is never written over
// (EEXIST); only an existing character device is opened as it is. Gives null and the errno in error
// (EWOULDBLOCK when another writer holds a device). created tells whether the path named no file
// before (only such a file may be removed again by the caller).
std::unique_ptr<ByteSink> openFileSink(const std::string& path, int& error, bool& created);

}  // namespace encsession
