#pragma once
// Whole-file reads and writes. Writes go to a temporary file beside the target, then a rename,
// except write_file_in_place.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace vd {

inline constexpr char NOT_REGULAR_FILE[] = "not a regular file";

// A descriptor that closes itself.
class FileDescriptor {
public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_ = -1;
};

// Opens a local file for reading, the one way every reader of local files opens one: the open
// cannot block (O_NONBLOCK, cleared afterwards) and the descriptor itself must be a regular file,
// so a FIFO, a device or a folder is refused with NOT_REGULAR_FILE, and a file swapped after the
// check changes nothing. Error: the system's text. `errno_out` gets the errno of a failed open.
Result<FileDescriptor> open_regular_file(const std::filesystem::path& path,
                                         int* errno_out = nullptr);

// The file's bytes (read_regular_file without its error text).
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t max_bytes = SIZE_MAX);

inline constexpr char FILE_TOO_BIG[] = "file too big";

// The bytes of a regular file of at most max_bytes. A FIFO, device or folder is refused before
// any read (opened non-blocking, checked with fstat), so no path can make the call hang. Errors:
// the system's text, NOT_REGULAR_FILE, or `too_big` when the file is over the cap.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      std::string_view too_big = FILE_TOO_BIG);

// Writes `bytes` to `path`, creating it or truncating it, without a temporary file. The error is
// the system's text; on failure the file holds whatever was written.
Status write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// Creates the target's folders, writes `bytes` to `tmp` (created or truncated) and renames it
// over `target`. The error is the system's text for the failing step; `tmp` stays on failure.
Status write_file_replacing(const std::filesystem::path& target, const std::filesystem::path& tmp,
                            std::string_view bytes);

// The same with the temporary file named "<target>.tmp".
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Whether `name` is "<16 hexadecimal digits><separator><decimal number>.tmp": a per-thread
// temporary file of a cache whose files are named by a 64-bit key.
bool is_keyed_temp_name(std::string_view name, char separator);

// Removes the regular files directly in `folder` whose names `matches`; folders, links and
// every other file stay. A folder that cannot be read is left as it is.
void remove_files_named(const std::filesystem::path& folder,
                        const std::function<bool(std::string_view name)>& matches);

}  // namespace vd
