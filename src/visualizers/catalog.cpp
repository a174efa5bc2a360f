/*
 * Fetches a list of visualizers and installs those that are absent or newer than the ones on disk.
 * refresh_catalog drives the work: it downloads and parses the list, scans the installed folders,
 * then downloads and installs one archive at a time. An archive passes from checksum to unpacking
 * in a temporary folder, then to checks of its manifest, and is renamed into place last. Problems
 * with the list end the refresh, while a failed entry is recorded and the loop goes on.
 */
#include "visualizers/catalog.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "util/files.h"
#include "util/text.h"
#include "visualizers/strict_json.h"
#include "wrap/public_get.h"
#include "wrap/zip.h"

namespace vd::vis {

namespace fs = std::filesystem;

namespace {

// Accepts an entry as an object with named fields or as an array by position: nine manifest
// values, then url, sha256 and an optional size, so 11 or 12 values. The three pointers refer into
// `value`, and a null `size` means the field was absent.
Result<CatalogEntry> entry_from_json(const json& value) {
  CatalogEntry entry;
  // For an object the whole value goes to the manifest reader, url and sha256 included; the array
  // form replaces this with its first nine values.
  json manifest_part = value;
  const json* url = nullptr;
  const json* sha = nullptr;
  const json* size = nullptr;
  if (value.is_array()) {
    if (value.size() > 12) return fail("too many values in a catalog entry");
    if (value.size() < 11) return fail("missing field \"url\" or \"sha256\"");
    manifest_part = json(std::vector<json>(value.begin(), value.begin() + 9));
    url = &value[9];
    sha = &value[10];
    if (value.size() == 12) size = &value[11];
  } else if (value.is_object()) {
    auto u = value.find("url"), s = value.find("sha256"), z = value.find("size");
    if (u == value.end()) return fail("missing field \"url\"");
    if (s == value.end()) return fail("missing field \"sha256\"");
    url = &*u;
    sha = &*s;
    if (z != value.end()) size = &*z;
  } else {
    return fail("a catalog entry must be a JSON object");
  }
  auto manifest = manifest_from_json(manifest_part);
  if (!manifest) return std::move(manifest).take_error();
  entry.manifest = std::move(*manifest);
  if (!url->is_string()) return fail("invalid type for \"url\"");
  if (!sha->is_string()) return fail("invalid type for \"sha256\"");
  entry.url = url->get<std::string>();
  entry.sha256 = sha->get<std::string>();
  if (size) {
    // The library can hold a non-negative integer as signed or unsigned, so both are accepted;
    // negatives and fractions are refused.
    if (!size->is_number_unsigned() &&
        !(size->is_number_integer() && size->get<std::int64_t>() >= 0))
      return fail("invalid type for \"size\"");
    entry.size = size->get<std::uint64_t>();
  }
  return entry;
}

// Gives 64 lower-case hex digits for the 32-byte digest, which is the form same_digest expects as
// its first argument.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Only the given digest is trimmed and lower-cased, so upper-case hex or a trailing newline in the
// catalog still matches.
bool same_digest(const std::string& computed, const std::string& given) {
  std::string trimmed = text::trim(given);
  return trimmed.size() == computed.size() && text::to_lower(trimmed) == computed;
}

// For cleanup where failure must not hide the real result: a missing path is no error, and other
// errors are dropped.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

Status write_bytes(const fs::path& target, const std::string& bytes) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return fail("can't write " + target.filename().string() + ": " + std::strerror(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check after it also catches errors such as a full disk that
  // write() did not show.
  out.close();
  if (!out) return fail("can't write " + target.filename().string() + ": " + std::strerror(errno));
  return {};
}

// Writes the archive's files under `temporary`, creating parent folders as needed. It stops at the
// first error and leaves partial output behind for the caller to remove.
Status unpack(const CatalogEntry& entry, zip::Archive& archive, const fs::path& temporary) {
  const std::string& id = entry.manifest.id;
  std::uint64_t declared = 0;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    auto info = archive.entry(i);
    if (info.folder) continue;
    std::string name = info.name;
    // Folder separators must be '/' before the prefix test and the path check below.
    for (auto& c : name)
      if (c == '\\') c = '/';
    // Archives may hold their files at the top or inside a folder named after the id: for id
    // "bars", "bars/manifest.json" becomes "manifest.json".
    if (name.starts_with(id + "/")) name.erase(0, id.size() + 1);
    auto clean = clean_vis_path(name);
    // A name that clean_vis_path does not accept is skipped without failing the install, and its
    // size is not counted.
    if (!clean) continue;
    declared += info.declared_size;
    // The running total is tested before the entry is read, so an archive that declares too much
    // stops before that entry is unpacked.
    if (declared > UNPACKED_LIMIT) return fail(texts::TOO_LARGE_UNPACKED);
    fs::path target = temporary / *clean;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(ec.message());
    auto bytes = archive.read(i);
    if (!bytes) {
      // Running into the archive's own limits gets the same size message as the declared total;
      // other read errors keep their text.
      if (archive.exhausted()) return fail(texts::TOO_LARGE_UNPACKED);
      return std::move(bytes).take_error();
    }
    if (auto s = write_bytes(target, *bytes); !s) return s;
  }
  return {};
}

}  // namespace

// Takes an object with a "visualizers" list or a one-element array holding that list. One bad
// entry fails the whole catalog, so callers never see a partial list.
Result<std::vector<CatalogEntry>> parse_catalog(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return std::move(value).take_error();
  const json* list = nullptr;
  if (value->is_object()) {
    auto it = value->find("visualizers");
    if (it == value->end()) return fail("missing field \"visualizers\"");
    list = &*it;
  } else if (value->is_array()) {
    if (value->size() != 1) return fail("expected one value in the catalog array");
    list = &(*value)[0];
  } else {
    return fail("the catalog must be a JSON object");
  }
  if (!list->is_array()) return fail("invalid type for \"visualizers\"");
  std::vector<CatalogEntry> entries;
  for (const auto& item : *list) {
    auto entry = entry_from_json(item);
    if (!entry) return std::move(entry).take_error();
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// Inserts the lists in a fixed order, which ojson keeps in the output.
ojson refresh_result_json(const RefreshResult& result) {
  ojson o = ojson::object();
  o["added"] = result.added;
  o["updated"] = result.updated;
  o["later"] = result.later;
  o["failed"] = result.failed;
  return o;
}

Result<std::string> http_get_capped(const CatalogSource& source, const std::string& url,
                                    std::size_t limit) {
  wrap::HttpOptions options;
  options.user_agent = VIS_USER_AGENT;
  options.timeout = source.timeout;
  options.https_only = true;
  options.ca_file = source.ca_file;
  // One byte above the limit makes an oversized body detectable: with limit 100, a 100-byte body
  // passes and one cut at 101 is refused below.
  options.max_body = limit + 1;
  options.truncate = true;
  if (!url.starts_with("https://")) return fail("only https addresses are fetched");
  auto response = wrap::public_get(url, options, {source.allow, source.resolve});
  if (!response) return std::move(response).take_error();
  if (response->status >= 400 && response->status <= 599)
    return fail("the server answered with HTTP status " + std::to_string(response->status));
  if (response->body.size() > limit) return fail(texts::TOO_LARGE);
  return std::move(response->body);
}

// The checksum is taken over the downloaded bytes before they are moved into the archive reader,
// so nothing is parsed or written on a mismatch.
Status install_visualizer(const CatalogEntry& entry, std::string bytes,
                          const fs::path& downloaded_root) {
  if (!same_digest(sha256_hex(bytes), entry.sha256)) return fail(texts::CHECKSUM);
  zip::Caps caps;
  caps.entries = 1u << 20;  // counted below, with its own text
  caps.entry_bytes = UNPACKED_LIMIT;
  caps.total_bytes = UNPACKED_LIMIT;
  auto archive = zip::Archive::open(std::move(bytes), caps);
  if (!archive) return std::move(archive).take_error();
  if (archive->size() > ARCHIVE_ENTRIES) return fail(texts::TOO_MANY);
  if (downloaded_root.empty()) return fail(texts::NO_DATA_FOLDER);
  std::error_code ec;
  fs::create_directories(downloaded_root, ec);
  if (ec) return fail(ec.message());
  const std::string& id = entry.manifest.id;
  // Lies beside the final folder so that the later rename stays within one parent folder. Any
  // remains of an interrupted install are cleared first, or their files would mix with the new
  // ones.
  fs::path temporary = downloaded_root / ("." + id + ".new");
  remove_quietly(temporary);
  // The lambda gathers the steps that can fail once the temporary folder may exist, so a single
  // check below cleans up after all of them.
  Status status = [&]() -> Status {
    std::error_code ec2;
    fs::create_directories(temporary, ec2);
    if (ec2) return fail(ec2.message());
    if (auto s = unpack(entry, *archive, temporary); !s) return s;
    return finish_install(entry, temporary, downloaded_root);
  }();
  if (!status) remove_quietly(temporary);
  return status;
}

// Checks the unpacked folder, then swaps it in by renames: current version to ".id.old", new one
// to "id", old one deleted. The installed version is untouched until the checks pass. On failure
// the caller removes `temporary`.
Status finish_install(const CatalogEntry& entry, const fs::path& temporary,
                      const fs::path& downloaded_root) {
  auto text = read_whole_file(temporary / "manifest.json");
  if (!text) return fail(texts::NO_MANIFEST);
  auto manifest = parse_manifest(*text);
  if (!manifest) return fail(texts::BAD_MANIFEST + manifest.error());
  // The archive's own manifest must agree with the catalog; otherwise the folder name or the
  // version compared at the next refresh would be wrong.
  if (manifest->id != entry.manifest.id || manifest->version != entry.manifest.version)
    return fail(texts::MISMATCH);
  std::error_code ec;
  auto entry_path = clean_vis_path(manifest->entry);
  if (!entry_path || !fs::is_regular_file(temporary / *entry_path, ec))
    return fail(manifest->entry + texts::IS_MISSING);
  const std::string& id = entry.manifest.id;
  fs::path final_folder = downloaded_root / id;
  fs::path old_folder = downloaded_root / ("." + id + ".old");
  // A leftover backup that still holds files would make the rename onto this name fail.
  remove_quietly(old_folder);
  bool moved_old = false;
  // symlink_status looks at the link itself, so a link with a missing target still counts as
  // present and is moved aside.
  if (fs::exists(fs::symlink_status(final_folder, ec))) {
    fs::rename(final_folder, old_folder, ec);
    if (ec) return fail(ec.message());
    moved_old = true;
  }
  fs::rename(temporary, final_folder, ec);
  if (ec) {
    // Saved first because the rename back reuses `ec` and would overwrite the reason.
    std::string error = ec.message();
    // Put the previous version back so that it stays listed.
    if (moved_old) fs::rename(old_folder, final_folder, ec);
    return fail(error);
  }
  remove_quietly(old_folder);
  return {};
}

// Fails as a whole for a missing data folder, an unreachable server or an unreadable catalog.
// After that it succeeds, with the ids that could not be installed in `failed`.
Result<RefreshResult> refresh_catalog(const CatalogSource& source, const VisualizerRoots& roots) {
  if (roots.downloaded.empty()) return fail(texts::NO_DATA_FOLDER);
  auto body = http_get_capped(source, source.url, CATALOG_LIMIT);
  if (!body) return fail(texts::UNREACHABLE + body.error() + texts::UNREACHABLE_END);
  auto entries = parse_catalog(*body);
  if (!entries) return fail(texts::DAMAGED + entries.error());
  auto installed = scan_visualizers(roots);
  RefreshResult result;
  for (const auto& entry : *entries) {
    const std::string& id = entry.manifest.id;
    // The id becomes part of folder names during the install, so an unacceptable one is skipped
    // before any use and appears in no list.
    if (!valid_visualizer_id(id)) continue;
    bool update = false;
    for (const auto& row : installed) {
      if (row.manifest.id != id) continue;
      update = true;
      // The first installed row with this id decides: installed 1.2 and offered 1.2 is no update,
      // since the offered version must be newer.
      if (!visualizer_version_newer(entry.manifest.version, row.manifest.version)) update = false;
      break;
    }
    bool present = std::any_of(installed.begin(), installed.end(),
                               [&](const auto& r) { return r.manifest.id == id; });
    // Installed and current entries are left out of the result.
    if (present && !update) continue;
    // Listed under `later` without downloading the archive.
    if (entry.manifest.api >= 2) {
      result.later.push_back(id);
      continue;
    }
    auto bytes = http_get_capped(source, entry.url, ARCHIVE_LIMIT);
    Status installed_ok = bytes ? install_visualizer(entry, std::move(*bytes), roots.downloaded)
                                : Status(fail(bytes.error()));
    // The reason goes to stderr, as the result carries just the id.
    if (!installed_ok) {
      std::fprintf(stderr, "visualizer %s: %s\n", id.c_str(), installed_ok.error().c_str());
      result.failed.push_back(id);
      continue;
    }
    (update ? result.updated : result.added).push_back(id);
  }
  return result;
}

}  // namespace vd::vis
