#pragma once
// A read-only TagLib stream over an open descriptor, so the tag library reads the very file the
// caller checked. Reads stop at a budget: a file whose tags ask for more gives no tags rather
// than hundreds of MB. Small reads are served from a window read ahead in one go (the tag
// library asks for many short blocks near the start and the end). Used by one thread.

#include <cstddef>
#include <vector>

#include <taglib/tiostream.h>

#include "util/files.h"

namespace vd::playlist {

// The most bytes the tag reader reads from one file.
inline constexpr std::size_t MAX_TAG_READ_BYTES = 16u << 20;
// The read-ahead window; larger reads go straight to the file.
inline constexpr std::size_t TAG_READ_WINDOW = 64u << 10;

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
  // The file itself, for readers that walk more of it than the budget allows.
  int descriptor() const { return fd_.get(); }

private:
  // Up to `wanted` bytes at `at` into `out`; the count read.
  std::size_t read_at(char* out, std::size_t wanted, long at);
  // Reads the window holding `at` (a read shorter than the window fits in it after `at`).
  void fill_window(long at);

  FileDescriptor fd_;
  std::vector<char> window_;
  long window_start_ = 0;
  std::size_t budget_;
  long position_ = 0;
  long length_ = 0;
};

}  // namespace vd::playlist
