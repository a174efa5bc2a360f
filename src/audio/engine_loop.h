#pragma once
// The engine thread's body: owns the output and decides what plays. Everything here runs on
// the engine thread only; tests drive one loop by hand.

#include <memory>

#include "audio/engine.h"
#include "audio/output.h"

namespace vd::audio {

// What is heard now: a copy of the matching timeline record (or a blank one) and the position.
struct Heard {
  TimelineEntry entry;
  double position = 0.0;
  PlayState status = PlayState::stopped;
};

// Caller holds shared.state_lock.
Heard find_heard_locked(EngineShared& shared);

class EngineLoop {
public:
  EngineLoop(std::shared_ptr<EngineShared> shared, std::shared_ptr<CommandChannel> channel,
             PlayerFactory player, std::shared_ptr<AudioBackend> backend,
             std::shared_ptr<TapRing> tap);

  // Opens the output; on failure sets the error status and returns false. The loop runs on
  // either way: the next start tries to open the output again.
  bool open();
  void handle(EngineCommand command);
  // Forever: receive and handle; while nothing plays, closes the device stream once the
  // output has stayed quiet.
  void run();
  // Closes the device stream when nothing plays and the output has been quiet for
  // QUIET_FRAMES_BEFORE_CLOSE; true while it should be asked again later.
  bool close_if_quiet();

  Output* output() { return output_.get(); }

private:
  void on_play_tracks(cmd::PlayTracks& c, const Heard& heard);
  void on_load_queue(cmd::LoadQueue& c);
  void on_edit(cmd::EditQueue& c, const Heard& heard);
  void on_play(const Heard& heard);
  void on_pause_toggle(const Heard& heard);
  void on_seek(double seconds, const Heard& heard);
  void on_source_started(cmd::SourceStarted& c);
  void on_source_ended(cmd::SourceEnded& c, const Heard& heard);
  void on_output_lost(const Heard& heard);

  void start_item(std::uint64_t id, double seconds, bool paused);
  std::uint64_t stop_player(std::uint64_t id);
  void resume(const Heard& heard);
  // The output open and its stream running, opened again where needed: whether the rate
  // changed, or why it cannot open.
  Result<bool> ready_output();
  Status open_first();
  void output_failed(const std::string& text);
  void set_streaming(bool on);
  bool nothing_plays();
  void push_source(std::uint64_t generation, SampleSource source);
  void set_status(PlayState status);
  void note_device();

  std::shared_ptr<EngineShared> shared_;
  std::shared_ptr<CommandChannel> channel_;
  EngineSender sender_;
  PlayerFactory player_;
  std::shared_ptr<AudioBackend> backend_;
  std::shared_ptr<TapRing> tap_;
  std::unique_ptr<Output> output_;
  bool quiet_watch_ = false;
};

// How long the output must have carried nothing before its device is closed (longer than the
// tap's history, so the last frames the windows get are the silence), and how often the engine
// thread looks meanwhile.
inline constexpr std::uint64_t QUIET_FRAMES_BEFORE_CLOSE = 4096;
inline constexpr std::chrono::milliseconds QUIET_CHECK{50};

}  // namespace vd::audio
