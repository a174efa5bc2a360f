/*
 * Copies the engine's shared state into one self-contained value and renders that value as JSON.
 * The copy is made under the state lock, so its queue, entry and status fields belong together,
 * and the rendering then works without the lock. The entry described is the one being heard, as
 * found from the output position.
 */
#include "audio/snapshot.h"

#include "audio/engine.h"
#include "audio/engine_loop.h"

namespace vd::audio {

namespace {

template <class T>
ojson or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return ojson(*value);
}

}  // namespace

EngineSnapshot Engine::snapshot() const {
  EngineSnapshot out;
  std::lock_guard guard(shared_->state_lock);
  const auto& s = shared_->state;
  // Needs the state lock taken above; the entry reference below is read while it is still held.
  const Heard heard = find_heard_locked(*shared_);
  const auto& e = heard.entry;
  out.id = e.id;
  out.title = e.title;
  out.detail = e.detail;
  out.stream = e.stream;
  out.kbps = e.kbps;
  out.khz = e.khz;
  out.source = e.source;
  out.duration = e.duration;
  out.live = e.live;
  out.path = e.path;
  // With no source text on the heard entry, the queue's track fills in: artist "A" and title "B"
  // give "A - B", an empty artist just "B".
  if (out.source.empty()) {
    if (const auto* track = s.queue.locate(e.id)) {
      out.source = track->artist.empty() ? track->title : track->artist + " - " + track->title;
      out.duration = track->duration;
      out.live = track->is_stream();
      out.path = track->path() ? std::optional<std::string>(track->location()) : std::nullopt;
    }
  }
  // The entry's distance from the start of the array is its index, so the third entry gives 2; an
  // id not in the queue leaves the index empty.
  if (const auto* entry = s.queue.find(out.id))
    out.index = static_cast<std::size_t>(entry - s.queue.entries().data());
  out.count = s.queue.entries().size();
  out.queue_version = s.queue.version;
  out.shuffle = s.queue.shuffle;
  out.repeat = s.queue.repeat;
  if (s.status != PlayState::stopped) {
    out.seconds = heard.position;
    // The position is capped at a known length, so 181.2 s of a 180 s track reads 180; an infinite
    // or NaN length sets no cap.
    if (out.duration && std::isfinite(*out.duration))
      out.seconds = std::min(out.seconds, *out.duration);
  }
  out.error = s.error;
  out.notice = s.notice;
  out.device = s.device;
  out.eq = s.eq;
  out.volume = s.volume;
  out.balance = s.balance;
  out.status = s.status;
  // These counters are atomics outside the state lock, so they may be slightly newer than the
  // fields above.
  out.underruns = shared_->output->underruns.load(std::memory_order_relaxed);
  out.latency_ms =
      static_cast<double>(shared_->output->latency_us.load(std::memory_order_relaxed)) / 1000.0;
  return out;
}

// Every key is written each time; a missing optional value becomes null instead of dropping its
// key.
ojson snapshot_json(const EngineSnapshot& s) {
  ojson j = ojson::object();
  j["status"] = play_state_text(s.status);
  j["source"] = s.source;
  j["title"] = s.title;
  j["detail"] = s.detail;
  j["error"] = s.error;
  j["notice"] = s.notice;
  j["id"] = s.id;
  j["index"] = or_null(s.index);
  j["count"] = s.count;
  j["queueVersion"] = s.queue_version;
  j["shuffle"] = s.shuffle;
  j["repeat"] = playlist::repeat_text(s.repeat);
  j["seconds"] = double_json(s.seconds);
  j["duration"] = s.duration ? double_json(*s.duration) : ojson(nullptr);
  j["live"] = s.live;
  j["path"] = or_null(s.path);
  j["stream"] = or_null(s.stream);
  j["kbps"] = or_null(s.kbps);
  j["khz"] = double_json(s.khz);
  j["volume"] = float_json(s.volume);
  j["eq"] = eq_json(s.eq);
  j["balance"] = float_json(s.balance);
  j["device"] = s.device;
  j["underruns"] = s.underruns;
  j["latencyMs"] = double_json(s.latency_ms);
  return j;
}

std::string snapshot_text(const EngineSnapshot& snapshot) { return dump(snapshot_json(snapshot)); }

}  // namespace vd::audio
