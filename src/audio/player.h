#pragma once
// The player thread: plays the chosen queue entry and the ones after it without a gap into one
// sample ring, reconnects dropped station streams, walks a station's further addresses, and
// tells the engine thread when audio is ready (SourceStarted) and when nothing is left
// (SourceEnded). It stops silently once the engine's generation moves past its own.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "audio/engine.h"
#include "audio/item_play.h"

namespace vd::audio {

// Plays one item; play_item unless a test puts its own.
using ItemPlayer = std::function<Status(const PlayerContext& ctx, std::uint64_t id,
                                        const Item& item, double start_seconds, RingProducer& ring,
                                        const std::optional<std::string>& outcome_address)>;

struct PlayerOptions {
  ItemServices services;
  ItemPlayer play;                           // empty: play_item with `services`
  std::chrono::milliseconds step{100};       // reconnect and address-look steps
  std::chrono::milliseconds drain_poll{20};  // while the ring drains at the end of the list
};

// The thread body. Player thread.
void player_loop(PlayerContext ctx, const PlayerOptions& options);

// The engine's player seam: each call starts one detached thread running player_loop.
PlayerFactory make_player_factory(PlayerOptions options);

}  // namespace vd::audio
