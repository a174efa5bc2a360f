/*
 * Turns a list of entries into the bytes of a finished archive, which patch_declared_sizes can
 * then edit in place. The patch changes only the size fields, so the data no longer matches what
 * the headers declare.
 */
#pragma once
// Builds zip archives in memory with libzip, and patches their headers to make lying ones.

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace vd::test {

struct ZipEntry {
  std::string name;
  std::string bytes;
  bool store = false;  // stored instead of deflated
};

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (!z) std::abort();
  // zip_close gives up the archive's reference to this source; the extra one keeps the written
  // bytes readable below.
  zip_source_keep(out);
  for (const auto& e : entries) {
    // The source points into e.bytes without copying. libzip reads it in zip_close, so the entries
    // must stay unchanged until then.
    zip_source_t* s = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    zip_int64_t i = e.name.ends_with("/")
                        ? zip_dir_add(z, e.name.substr(0, e.name.size() - 1).c_str(), 0)
                        : zip_file_add(z, e.name.c_str(), s, 0);
    if (i < 0) std::abort();
    // zip_file_add takes over the source, but a folder has no data and leaves it to be freed here.
    if (e.name.ends_with("/")) zip_source_free(s);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i),
                             e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(z) != 0) std::abort();
  zip_stat_t st;
  zip_source_stat(out, &st);
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  zip_source_open(out);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

// Writes v in little-endian order, as zip headers need: 0x01020304 becomes 04 03 02 01. The caller
// makes sure that four bytes exist from `at`.
inline void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Sets the uncompressed size that every local and central header declares.
inline void patch_declared_sizes(std::string& bytes, std::uint32_t size) {
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    // The size field takes bytes 22 to 25 of a local header, hence the check for 26 bytes. In a
    // central header it sits two bytes later.
    if (bytes.compare(i, 4, "PK\x03\x04") == 0 && i + 26 <= bytes.size())
      put_u32(bytes, i + 22, size);
    if (bytes.compare(i, 4, "PK\x01\x02") == 0 && i + 28 <= bytes.size())
      put_u32(bytes, i + 24, size);
  }
}

}  // namespace vd::test
