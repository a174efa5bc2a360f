/*
 * Keeps the library's status behind a mutex and announces each change. The setters go through
 * update, which edits and copies the status under the lock, then hands the copy to the notifier.
 * to_json turns such a copy into the form with fixed keys.
 */
#include "library/status.h"

#include "library/paths.h"

namespace vd::library {

ojson to_json(const LibraryStatus& s) {
  ojson folders = ojson::array();
  for (const auto& f : s.folders) {
    ojson item = ojson::object();
    item["path"] = path_text(f.path);
    item["online"] = f.online;
    folders.push_back(std::move(item));
  }
  ojson out = ojson::object();
  out["scanning"] = s.scanning;
  out["done"] = s.done;
  out["total"] = s.total;
  out["folders"] = std::move(folders);
  out["notes"] = s.notes;
  out["error"] = s.error;
  out["version"] = s.version;
  out["lists"] = s.lists;
  return out;
}

LibraryStatus LibraryShared::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void LibraryShared::notify(LibraryStatus copy) const {
  if (notifier_) notifier_(copy);
}

void LibraryShared::update(const std::function<void(LibraryStatus&)>& change) {
  LibraryStatus copy;
  {
    // The lock ends with this block, before notify, so a notifier can call status() without
    // deadlocking on the non-recursive mutex.
    std::lock_guard lock(mutex_);
    change(status_);
    copy = status_;
  }
  notify(std::move(copy));
}

void LibraryShared::set_progress(std::uint64_t done, std::uint64_t total, bool bump) {
  update([&](LibraryStatus& s) {
    // 0 of 40 turns scanning on and 40 of 40 turns it off, as does 0 of 0. A bump at done 0 is
    // ignored, since no track has been read yet.
    s.scanning = done < total;
    s.done = done;
    s.total = total;
    if (done != 0 && bump) ++s.version;
  });
}

void LibraryShared::set_error(std::string text) {
  update([&](LibraryStatus& s) { s.error = std::move(text); });
}

void LibraryShared::lists_changed() {
  update([](LibraryStatus& s) { ++s.lists; });
}

void LibraryShared::bump_version() {
  update([](LibraryStatus& s) { ++s.version; });
}

}  // namespace vd::library
