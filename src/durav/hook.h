#pragma once
// The station outcome hook: the engine-events thread calls it every 100 ms. It takes the
// player's station outcomes and notices a new song announced by a playing station; the
// database work for both, and the "durav-dead" / "durav-heard" events that follow it, run on
// one background writer thread, so a busy database never delays the "engine" events.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/hooks.h"
#include "durav/radio_db.h"

namespace vd::shell {
class App;
}

namespace vd::durav {

// The memory of the last song passed on (title, stream); owned by the engine-events thread.
using LastHeard = audio::OutcomeHookMemory;

struct HeardSong {
  std::string song;     // trimmed title
  std::string station;  // the snapshot's source
  std::string url;      // the stream address
};

// Decides whether the snapshot announces a new song; updates `last` when it does.
std::optional<HeardSong> new_heard_song(const audio::EngineSnapshot& snapshot, LastHeard& last);

// What one hook call leaves for the writer.
struct RadioWrite {
  std::filesystem::path data_folder;
  std::vector<audio::StationOutcome> outcomes;
  std::optional<HeardSong> song;
};

// Runs on the writer thread (tests call it directly): the outcomes' statements, then
// "durav-dead" when outcomes were taken, then the song and "durav-heard" when it was recorded.
void write_radio_records(shell::App& app, const RadioWrite& write);

// Engine-events thread only (an audio::OutcomeHook). Does nothing until a library::Library is
// registered.
void durav_outcome_hook(shell::App& app, const audio::Engine& engine,
                        const audio::EngineSnapshot& snapshot, LastHeard& last);

// durav_save_song: saves the song the station announces right now (paused included); the
// trimmed title, or "No song name from the station right now.".
Result<std::string> save_announced_song(const RadioLibrary& library,
                                        const audio::EngineSnapshot& snapshot);

// Tests: waits until the writer thread has finished everything posted so far.
void wait_for_radio_writer();

}  // namespace vd::durav
