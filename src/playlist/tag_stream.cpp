/*
 * Serves the tag library's reads from a descriptor at a position of its own, small ones out of a
 * read-ahead window and large ones directly, within a byte budget.
 */
#include "playlist/tag_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vd::playlist {

TagStream::TagStream(FileDescriptor fd, std::size_t budget) : fd_(std::move(fd)), budget_(budget) {
  struct stat st {};
  // If the call fails, length_ stays 0 and each readBlock returns nothing.
  if (::fstat(fd_.get(), &st) == 0) length_ = static_cast<long>(st.st_size);
}

std::size_t TagStream::read_at(char* out, std::size_t wanted, long at) {
  std::size_t done = 0;
  // pread may return less than asked, so it is repeated until the end of the file or an error;
  // what was read so far still counts.
  while (done < wanted) {
    ssize_t n = ::pread(fd_.get(), out + done, wanted - done,
                        static_cast<off_t>(at + static_cast<long>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void TagStream::fill_window(long at) {
  const auto size = static_cast<long>(TAG_READ_WINDOW);
  // Near the end the window ends with the file, so the trailing tags share one read.
  long start = std::max(0L, std::min(at, length_ - size));
  window_.resize(static_cast<std::size_t>(std::min(size, length_ - start)));
  window_.resize(read_at(window_.data(), window_.size(), start));
  window_start_ = start;
}

TagLib::ByteVector TagStream::readBlock(unsigned long length) {
  if (position_ >= length_) return {};
  auto wanted = std::min<unsigned long>(length, static_cast<unsigned long>(length_ - position_));
  // The request was first cut to what the file still holds, so a huge length near the end can
  // still pass.
  if (wanted > budget_) return {};
  TagLib::ByteVector out(static_cast<unsigned>(wanted), '\0');
  std::size_t done = 0;
  if (wanted <= TAG_READ_WINDOW) {
    auto in_window = [&] {
      return position_ >= window_start_ && position_ + static_cast<long>(wanted) <=
                                               window_start_ + static_cast<long>(window_.size());
    };
    if (!in_window()) fill_window(position_);
    // A file cut short since it was measured gives what is there.
    auto from = static_cast<std::size_t>(std::max(0L, position_ - window_start_));
    if (position_ >= window_start_ && from < window_.size()) {
      done = std::min<std::size_t>(wanted, window_.size() - from);
      std::copy_n(window_.data() + from, done, out.data());
    }
  } else {
    done = read_at(out.data(), wanted, position_);
  }
  // Only bytes handed out are charged, not those the window read ahead.
  budget_ -= done;
  position_ += static_cast<long>(done);
  out.resize(static_cast<unsigned>(done));
  return out;
}

void TagStream::seek(long offset, Position p) {
  long base = p == Beginning ? 0 : p == Current ? position_ : length_;
  // Clamped at the start only; a position past the end is kept, and readBlock returns nothing
  // there.
  position_ = std::max(0L, base + offset);
}

}  // namespace vd::playlist
