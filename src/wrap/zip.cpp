/*
 * Opens a zip archive from bytes in memory and unpacks entries one at a time, counting real output
 * against the caps. open() builds the shared state, entry() looks up a name and declared size, and
 * read() checks that size before unpacking in chunks. The running total spans all reads, so
 * reading one entry twice counts it twice. Copies of an Archive share the same state, including
 * the total and the exhausted flag.
 */
#include "wrap/zip.h"

#include <zip.h>

#include <algorithm>

namespace vd::zip {

namespace {

struct ZipCloser {
  // Discarding frees the handle without trying to write anything back, unlike zip_close.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

}  // namespace

struct Archive::Impl {
  std::string bytes;
  Caps caps;
  // Declared after bytes so that it is destroyed first: libzip's source still points into them.
  std::unique_ptr<zip_t, ZipCloser> zip;
  std::size_t count = 0;
  std::uint64_t total = 0;
  bool exhausted = false;
};

Result<Archive> Archive::open(std::string bytes, const Caps& caps) {
  // libzip takes empty data for an empty archive; anything shorter than an end record is none.
  if (bytes.size() < 22) return fail("not a readable zip archive: too short");
  auto impl = std::make_shared<Impl>();
  // The bytes move to their final place before their address is taken; moving the Archive later
  // moves only the pointer to Impl.
  impl->bytes = std::move(bytes);
  impl->caps = caps;
  zip_error_t error;
  zip_error_init(&error);
  // The source borrows the bytes, which live as long as the reader.
  zip_source_t* source =
      zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &error);
  if (!source) {
    std::string text = "can't read the archive: " + error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_t* z = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!z) {
    std::string text = "not a readable zip archive: " + error_text(&error);
    // libzip takes over the source only when the open succeeds, so on failure it is freed here.
    zip_source_free(source);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  impl->zip.reset(z);
  zip_int64_t n = zip_get_num_entries(z, 0);
  if (n < 0) return fail("not a readable zip archive: no entry list");
  if (static_cast<std::uint64_t>(n) > caps.entries)
    return fail("the archive has " + std::to_string(n) + " entries, more than " +
                std::to_string(caps.entries));
  impl->count = static_cast<std::size_t>(n);
  return Archive(std::move(impl));
}

std::size_t Archive::size() const { return impl_->count; }

bool Archive::exhausted() const { return impl_->exhausted; }

// A bad index or failed lookup gives an empty name, size 0 and no folder. A missing size also
// stays 0, and read() then fails at the first unpacked byte.
EntryInfo Archive::entry(std::size_t index) const {
  EntryInfo info{{}, 0, false};
  zip_stat_t st;
  zip_stat_init(&st);
  if (index < impl_->count && zip_stat_index(impl_->zip.get(), index, 0, &st) == 0) {
    if (st.valid & ZIP_STAT_NAME) info.name = st.name;
    if (st.valid & ZIP_STAT_SIZE) info.declared_size = st.size;
  }
  info.folder = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
  return info;
}

Result<std::string> Archive::read(std::size_t index) {
  Impl& a = *impl_;
  if (a.exhausted)
    return fail("the archive unpacks to more than " + std::to_string(a.caps.total_bytes) +
                " bytes");
  if (index >= a.count) return fail("no entry " + std::to_string(index) + " in the archive");
  EntryInfo info = entry(index);
  std::string what = "entry \"" + info.name + "\": ";
  if (info.declared_size > a.caps.entry_bytes)
    return fail(what + "declares " + std::to_string(info.declared_size) + " bytes, more than " +
                std::to_string(a.caps.entry_bytes));
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(a.zip.get(), index, 0));
  if (!file) return fail(what + "can't be opened: " + zip_strerror(a.zip.get()));

  std::string out;
  // The cap check above bounds this allocation, whatever size the archive declares.
  out.reserve(static_cast<std::size_t>(info.declared_size));
  char chunk[16384];
  for (;;) {
    // One byte past the declared size is asked for, so an entry that unpacks to more shows it.
    std::uint64_t room = info.declared_size + 1 - out.size();
    // With 20000 declared, the first request is 16384 bytes and, if filled, the next is 3617, one
    // more than the 3616 left. Room stays at least 1, so a result of 0 really means the end.
    auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(sizeof chunk, room));
    zip_int64_t got = zip_fread(file.get(), chunk, want);
    if (got < 0) return fail(what + "is damaged: " + zip_file_strerror(file.get()));
    if (got == 0) break;
    auto n = static_cast<std::uint64_t>(got);
    if (out.size() + n > info.declared_size)
      return fail(what + "unpacks to more than the " + std::to_string(info.declared_size) +
                  " bytes it declares");
    // Reaching the cap exactly is allowed. Bytes of an entry that fails later stay counted.
    if (a.total + n > a.caps.total_bytes) {
      a.exhausted = true;
      return fail("the archive unpacks to more than " + std::to_string(a.caps.total_bytes) +
                  " bytes");
    }
    a.total += n;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  if (out.size() < info.declared_size)
    return fail(what + "is truncated: " + std::to_string(out.size()) + " of " +
                std::to_string(info.declared_size) + " bytes");
  return out;
}

}  // namespace vd::zip
