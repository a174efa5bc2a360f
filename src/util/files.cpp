#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vd {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

std::string system_text(int err) { return std::system_category().message(err); }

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
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(system_text(errno));
  auto failed = [fd](std::string text) {
    ::close(fd);
    return fail(std::move(text));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(system_text(errno));
  if (!S_ISREG(st.st_mode)) return failed(NOT_A_REGULAR_FILE);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return failed(std::string(too_big));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(system_text(errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (out.size() > max_bytes) return failed(std::string(too_big));
  }
  ::close(fd);
  return out;
}

Status write_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting for one.
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_text(errno));
  auto written = write_all(fd, bytes);
  if (::close(fd) != 0 && written) written = fail(system_text(errno));
  return written;
}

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
  tmp += ".tmp";
  return write_file_replacing(target, tmp, bytes);
}

}  // namespace vd
