#pragma once
// Texts and timings of the player thread.

namespace vd::audio::texts {

inline constexpr char COULD_NOT_PLAY[] = "could not play ";
inline constexpr char STOPPED_SENDING[] = "the station stopped sending";
inline constexpr char SENT_NO_AUDIO[] = "the station sent no audio";
inline constexpr char ENDED[] = "ended";
inline constexpr char TRYING_ANOTHER[] = "Trying another address for this station…";
// "Reconnecting… ({n} of {max})"
inline constexpr char RECONNECTING[] = "Reconnecting… (";
// A file entry that decoded to nothing counts as a failure (no busy loop on repeat).
inline constexpr char NO_AUDIO[] = "no audio in this file";
inline constexpr char NO_STATION_OPENER[] = "station streams are not available";
// A station that sends too little to ever start (say, a byte a second) trips no stall rule.
inline constexpr char NOT_STARTED[] = "the station did not start playing within 30 seconds";

}  // namespace vd::audio::texts

namespace vd::audio {

inline constexpr int MAX_RECONNECTS = 3;
inline constexpr int ADDRESS_LOOKS = 80;

}  // namespace vd::audio
