#pragma once
// Failure texts of opening and decoding a source; the player shows them after the entry's name.

namespace vd::audio::texts {

inline constexpr char COPY_PROTECTED[] = "this file is copy-protected";
inline constexpr char FILE_NOT_FOUND[] = "file not found";
inline constexpr char STREAM_READ[] = "stream: ";
inline constexpr char NO_DATA[] = "the station sent no data";
inline constexpr char WEB_PAGE[] = "the station sent a web page instead of audio";
inline constexpr char UNRECOGNISED[] = "unrecognised audio format: ";
inline constexpr char NO_TRACK[] = "no audio track";
inline constexpr char NO_CODEC[] = "no audio codec";
inline constexpr char CANNOT_DECODE[] = "cannot decode this audio: ";
inline constexpr char FORMAT_CHANGED[] = "stream changed format";
inline constexpr char DAMAGED[] = "too many damaged packets: ";
inline constexpr char DECODING_FAILED[] = "decoding failed: ";
inline constexpr char BAD_POSITION[] = "bad position";
inline constexpr char CANNOT_SEEK[] = "cannot seek: ";
inline constexpr char BAD_RATE[] = "unsupported sample rate: ";
inline constexpr char FACILITY[] = "FFmpeg";

}  // namespace vd::audio::texts
