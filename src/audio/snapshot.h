#pragma once
// The one picture of the player that leaves the engine; the same state gives the same text.

#include <cstdint>
#include <optional>
#include <string>

#include "audio/eq.h"
#include "playlist/track.h"
#include "util/json.h"

namespace vd::audio {

enum class PlayState;

struct EngineSnapshot {
  PlayState status{};
  std::string source;
  std::string title;
  std::string detail;
  std::string error;
  std::string notice;
  std::uint64_t id = 0;
  std::optional<std::size_t> index;
  std::size_t count = 0;
  std::uint64_t queue_version = 0;
  bool shuffle = false;
  playlist::Repeat repeat{};
  double seconds = 0.0;
  std::optional<double> duration;
  bool live = false;
  std::optional<std::string> path;
  std::optional<std::string> stream;
  std::optional<std::uint32_t> kbps;
  double khz = 0.0;
  float volume = 0.0f;
  EqSettings eq;
  float balance = 0.0f;
  std::string device;
  std::uint64_t underruns = 0;
  double latency_ms = 0.0;
  bool operator==(const EngineSnapshot&) const = default;
};

// The 25 keys in their fixed order; non-finite numbers as null.
ojson snapshot_json(const EngineSnapshot& snapshot);
std::string snapshot_text(const EngineSnapshot& snapshot);

}  // namespace vd::audio
