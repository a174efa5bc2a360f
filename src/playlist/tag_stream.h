#pragma once
// A read-only TagLib stream over an open descriptor, so the tag library reads the very file the
// caller checked. Reads stop at a budget: a file whose tags ask for more gives no tags rather
// than hundreds of MB. Used by one thread.

#include <cstddef>

#include <taglib/tiostream.h>

#include "util/files.h"

namespace vd::playlist {

// The most bytes the tag reader reads from one file.
inline constexpr std::size_t MAX_TAG_READ_BYTES = 16u << 20;

class TagStream final : public TagLib::IOStream {
public:
  TagStream(FileDescriptor fd, std::size_t budget = MAX_TAG_READ_BYTES);

  TagLib::FileName name() const override { return ""; }
  // Empty when the request exceeds what is left of the budget (later smaller ones may pass, so
  // the audio after a refused tag is still found).
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return fd_.get() >= 0; }
  void seek(long offset, Position p = Beginning) override;
  long tell() const override { return position_; }
  long length() override { return length_; }
  void truncate(long) override {}

private:
  FileDescriptor fd_;
  std::size_t budget_;
  long position_ = 0;
  long length_ = 0;
};

}  // namespace vd::playlist
