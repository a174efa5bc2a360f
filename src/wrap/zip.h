#pragma once
// A capped reader of zip archives held in memory, over libzip. It counts the bytes it really
// unpacks, not the sizes the archive declares, against caps on the number of entries, on each
// entry and on the whole archive; nothing is written anywhere but memory. Errors are texts.
// One reader is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "util/result.h"

namespace vd::zip {

struct Caps {
  std::size_t entries = 4096;                           // entries in the central directory
  std::uint64_t entry_bytes = 4u << 20;                 // unpacked bytes of one entry
  std::uint64_t total_bytes = std::uint64_t{64} << 20;  // unpacked bytes of all reads together
};

struct EntryInfo {
  std::string name;             // as stored (UTF-8; legacy names converted from CP437)
  std::uint64_t declared_size;  // the uncompressed size the archive claims
  bool folder;                  // the name ends with '/' or '\\'
};

class Archive {
public:
  // Opens the bytes as an archive; the reader keeps them. Fails for data that is no archive, a
  // damaged or truncated one, and one with more entries than the cap.
  static Result<Archive> open(std::string bytes, const Caps& caps = {});

  std::size_t size() const;
  EntryInfo entry(std::size_t index) const;

  // Unpacks one entry whole. Fails when the entry cannot be opened (encrypted, unknown method),
  // when it declares or unpacks more than the entry cap, unpacks more or fewer bytes than it
  // declares, fails its checksum, or would take the archive past its total cap; after that last
  // failure `exhausted()` is true and every further read fails.
  Result<std::string> read(std::size_t index);
  bool exhausted() const;

private:
  struct Impl;
  explicit Archive(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace vd::zip
