#include "playlist/tag_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vd::playlist {

TagStream::TagStream(FileDescriptor fd, std::size_t budget) : fd_(std::move(fd)), budget_(budget) {
  struct stat st {};
  if (::fstat(fd_.get(), &st) == 0) length_ = static_cast<long>(st.st_size);
}

TagLib::ByteVector TagStream::readBlock(unsigned long length) {
  if (position_ >= length_) return {};
  auto wanted = std::min<unsigned long>(length, static_cast<unsigned long>(length_ - position_));
  if (wanted > budget_) return {};
  TagLib::ByteVector out(static_cast<unsigned>(wanted), '\0');
  std::size_t done = 0;
  while (done < wanted) {
    ssize_t n = ::pread(fd_.get(), out.data() + done, wanted - done,
                        static_cast<off_t>(position_ + static_cast<long>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  budget_ -= done;
  position_ += static_cast<long>(done);
  out.resize(static_cast<unsigned>(done));
  return out;
}

void TagStream::seek(long offset, Position p) {
  long base = p == Beginning ? 0 : p == Current ? position_ : length_;
  position_ = std::max(0L, base + offset);
}

}  // namespace vd::playlist
