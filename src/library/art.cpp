/*
 * Turns a picture into a small JPEG in the art folder, named by a hash of the picture's bytes, and
 * answers that key. Both forms of cache_art go through cache_or_join, which looks for the file,
 * then either joins an encode already under way in the shared map or enters a new one and runs
 * encode_art outside the lock. The result reaches the waiting threads through a shared future.
 * art_file_path goes the other way, from a requested key to its file.
 */
#include "library/art.h"

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "library/texts.h"
#include "util/files.h"
#include "wrap/pixbuf.h"

namespace vd::library {
namespace {

// A thread takes its number on the first call and keeps it. Numbers aren't reused within the
// process, so two threads never write the same temporary file.
std::uint64_t thread_number() {
  static std::atomic<std::uint64_t> next{1};
  thread_local std::uint64_t mine = next.fetch_add(1);
  return mine;
}

// Shared by encode_art and is_art_temp_name, so the names written and the names recognised stay in
// step.
constexpr char ART_TEMP_SEPARATOR = '-';

// Rounds to the nearest pixel but never below 1: a 1000 x 1 picture has ratio 0.3, and its height
// of 0.3 would otherwise become 0.
int scaled_side(int side, double ratio) {
  auto v = static_cast<long long>(std::llround(side * ratio));
  return static_cast<int>(std::max<long long>(v, 1));
}

// Neither '/' nor '.' gets through, so a path built from the key stays directly inside the art
// folder.
bool is_hex_key(std::string_view key) {
  if (key.size() != 16) return false;
  for (char c : key) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Raised before decoding, so failed attempts count too. Relaxed order is enough, as no other data
// depends on the number.
std::atomic<std::uint64_t> encodes{0};

bool art_present(const std::filesystem::path& target) {
  std::error_code ec;
  // An empty file (a write cut short) counts as absent.
  auto existing = std::filesystem::file_size(target, ec);
  return !ec && existing > 0;
}

std::optional<std::string> encode_art(std::span<const std::uint8_t> picture,
                                      const std::filesystem::path& art_folder,
                                      const std::string& key, const std::filesystem::path& target) {
  encodes.fetch_add(1, std::memory_order_relaxed);
  auto image = pixbuf::decode_image(picture, ART_MEMORY_LIMIT);
  if (!image.ok()) return std::nullopt;
  auto size = fit_art_box(image->width(), image->height());
  auto scaled = image->scaled(size.width, size.height);
  if (!scaled.ok()) return std::nullopt;
  auto rgb = scaled->to_rgb();
  if (!rgb.ok()) return std::nullopt;
  std::error_code ec;
  // The temporary file lies in the art folder itself, so the rename stays on one file system and
  // the target appears complete or not at all. Thread 3 writes "<key>-3.tmp".
  auto temp = art_folder / (key + ART_TEMP_SEPARATOR + std::to_string(thread_number()) + ".tmp");
  if (!rgb->save_jpeg(temp.string(), ART_JPEG_QUALITY).ok()) {
    std::filesystem::remove(temp, ec);
    return std::nullopt;
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return std::nullopt;
  }
  return key;
}

// The encodes under way, by target file: a second thread meeting the same picture takes the
// first one's result instead of encoding it again.
struct InFlight {
  // Guards the map only; it isn't held while a picture is encoded.
  std::mutex lock;
  std::map<std::filesystem::path, PendingArt> entries;
};

InFlight& in_flight() {
  static InFlight state;
  return state;
}

// `pending` null: waits for another thread's encode of the same picture.
std::optional<std::string> cache_or_join(std::span<const std::uint8_t> picture,
                                         const std::filesystem::path& art_folder,
                                         PendingArt* pending) {
  // Hashes the picture's bytes as given, not its pixels, so the same image saved in another format
  // gets another key.
  std::string key = fnv1a_hex(picture);
  auto target = art_folder / (key + ".jpg");
  if (art_present(target)) return key;
  auto& flight = in_flight();
  std::promise<std::optional<std::string>> promise;
  {
    std::unique_lock guard(flight.lock);
    if (auto it = flight.entries.find(target); it != flight.entries.end()) {
      // The future is copied and the lock released before waiting: finish() needs this lock to
      // deliver the result, so waiting with it held would never end.
      PendingArt theirs = it->second;
      guard.unlock();
      if (pending) {
        *pending = std::move(theirs);
        return std::nullopt;
      }
      return theirs.get();
    }
    // Looked at again under the lock: an encode may have finished since.
    if (art_present(target)) return key;
    // From here on each way out must pass through finish(), or the entry would stay and later
    // threads would join an encode that is over.
    flight.entries.emplace(target, promise.get_future().share());
  }
  // Whatever happens, the others get this thread's result (nothing when the encode threw).
  auto finish = [&](std::optional<std::string> result) {
    // The result is set and the entry removed under one lock. A thread arriving later finds the
    // finished file, or encodes anew after a failure.
    std::lock_guard guard(flight.lock);
    promise.set_value(std::move(result));
    flight.entries.erase(target);
  };
  std::optional<std::string> result;
  try {
    result = encode_art(picture, art_folder, key, target);
  } catch (...) {
    finish(std::nullopt);
    throw;
  }
  finish(result);
  return result;
}

}  // namespace

std::uint64_t art_encode_count() { return encodes.load(std::memory_order_relaxed); }

bool is_art_temp_name(std::string_view name) {
  return is_keyed_temp_name(name, ART_TEMP_SEPARATOR);
}

// The multiplication wraps at 64 bits, as the hash requires. With no bytes the start value remains
// and reads "cbf29ce484222325".
std::string fnv1a_hex(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (auto b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Filled from the last digit backwards; leading zeros stay, so the key always has the 16 digits
  // is_hex_key asks for.
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[hash & 0xf];
    hash >>= 4;
  }
  return out;
}

// The smaller ratio wins: 600 x 400 gives 0.5 and 0.75, so 300 x 200; 100 x 50 gives 3 and 6, so
// 300 x 150. Both sides must be above zero, since they divide.
ArtSize fit_art_box(int width, int height) {
  double ratio =
      std::min(static_cast<double>(ART_BOX) / width, static_cast<double>(ART_BOX) / height);
  return {scaled_side(width, ratio), scaled_side(height, ratio)};
}

std::optional<std::string> cache_art(std::span<const std::uint8_t> picture,
                                     const std::filesystem::path& art_folder) {
  return cache_or_join(picture, art_folder, nullptr);
}

std::optional<std::string> cache_art(std::span<const std::uint8_t> picture,
                                     const std::filesystem::path& art_folder, PendingArt& pending) {
  return cache_or_join(picture, art_folder, &pending);
}

std::optional<std::filesystem::path> art_file_path(const std::filesystem::path& data_folder,
                                                   std::string_view request_path) {
  while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  if (!is_hex_key(request_path)) return std::nullopt;
  auto file = data_folder / ART_FOLDER_NAME / (std::string(request_path) + ".jpg");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

}  // namespace vd::library
