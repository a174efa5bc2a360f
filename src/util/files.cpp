/*
 * Opens, reads, writes and cleans up files through POSIX calls, reporting failures as system text.
 * Reads pass through one opener that checks the open descriptor, then collect the bytes under a
 * size cap. Replacing writes fill a temporary file first and rename it over the target as the last
 * step, so a failure before that leaves the old target in place. The in-place writer gives up that
 * protection. Two helpers recognise and delete leftover files by name.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace vd {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes the descriptor held so far before taking the other's, which is left at -1 so that its
// destructor closes nothing. The self check keeps an object from closing its own descriptor.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Result<FileDescriptor> open_regular_file(const std::filesystem::path& path, int* errno_out) {
  // Stays 0 when the open worked but the file isn't regular, so a caller can tell that refusal
  // from a failed open.
  if (errno_out) *errno_out = 0;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // Copied at once, since later calls may overwrite errno.
    int err = errno;
    if (errno_out) *errno_out = err;
    return fail(std::system_category().message(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(NOT_REGULAR_FILE);
  int flags = ::fcntl(fd.get(), F_GETFL);
  // The flag was needed just for the open; readers get an ordinary blocking descriptor.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t max_bytes) {
  auto bytes = read_regular_file(path, max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

namespace {

std::string system_text(int err) { return std::system_category().message(err); }

// Loops because write may accept fewer bytes than asked; done marks where the next call resumes.
// An interrupted call is repeated, and empty input succeeds without a write.
Status write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_text(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      std::string_view too_big) {
  auto fd = open_regular_file(path);
  if (!fd) return fail(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(system_text(errno));
  // Refuses a large file before reserving memory for it. A file of exactly max_bytes passes.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(std::string(too_big));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_text(errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (out.size() > max_bytes) return fail(std::string(too_big));
  }
  return out;
}

Status write_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting for one.
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_text(errno));
  auto written = write_all(fd, bytes);
  // Close can report a write error that came late, so it counts as a failure, but an earlier error
  // from write_all is kept.
  if (::close(fd) != 0 && written) written = fail(system_text(errno));
  return written;
}

// tmp must be on the same file system as target, because rename can't cross between them.
Status write_file_replacing(const std::filesystem::path& target, const std::filesystem::path& tmp,
                            std::string_view bytes) {
  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may set errno itself.
      int err = errno;
      ::close(fd);
      return fail(std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(std::strerror(errno));
  return {};
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path tmp = target;
  // Appends to the whole name, so "a.json" becomes "a.json.tmp" in the same folder.
  tmp += ".tmp";
  return write_file_replacing(target, tmp, bytes);
}

bool is_keyed_temp_name(std::string_view name, char separator) {
  constexpr std::size_t KEY = 16;
  constexpr std::string_view END = ".tmp";
  // The shortest match has 16 + 1 + 1 + 4 = 22 characters, which guarantees at least one digit in
  // the number. The length test must come first, as it keeps name[KEY] in range.
  if (name.size() < KEY + 1 + 1 + END.size() || name[KEY] != separator || !name.ends_with(END))
    return false;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // In "0123456789abcdef-7.tmp" this takes 22 - 16 - 1 - 4 = 1 character from position 17, the
  // "7". Uppercase hex digits don't match.
  std::string_view number = name.substr(KEY + 1, name.size() - KEY - 1 - END.size());
  return std::all_of(name.begin(), name.begin() + KEY, hex) &&
         std::all_of(number.begin(), number.end(), digit);
}

void remove_files_named(const std::filesystem::path& folder,
                        const std::function<bool(std::string_view name)>& matches) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Kept apart from ec, so an entry that can't be examined or removed is passed over and the
    // loop goes on.
    std::error_code kind;
    // is_regular_file follows links, so a link to a regular file needs the second test to be
    // spared.
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    if (matches(it->path().filename().native())) std::filesystem::remove(it->path(), kind);
  }
}

}  // namespace vd
