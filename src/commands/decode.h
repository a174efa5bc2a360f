#pragma once
// Strict decoding of one JSON value into a C++ type, with a decoder message on failure.
// Supported: bool, integers (range checked, no fractions), float, double, std::string,
// json/ojson (any value), std::vector<T>, std::optional<T> (null is absent), and any type with
// an nlohmann from_json (records and enumerations; their exceptions become the message).

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vd::commands {

// "string \"abc\"", "integer `5`", "null", ... as the decoder's messages name them.
std::string describe_json(const json& v);
Error expected(const json& v, const char* what);

template <class T>
struct Decoder;

template <class T>
Result<T> decode(const json& v) {
  return Decoder<T>::run(v);
}

template <>
struct Decoder<bool> {
  static Result<bool> run(const json& v) {
    if (!v.is_boolean()) return expected(v, "a boolean");
    return v.get<bool>();
  }
};

template <std::integral T>
requires(!std::is_same_v<T, bool>) struct Decoder<T> {
  static Result<T> run(const json& v) {
    const char* what = std::is_signed_v<T> ? "an integer" : "a non-negative integer";
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return fail("invalid value: integer `" + std::to_string(u) + "`, expected " + what +
                    " in range");
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (i > 0 && static_cast<std::uint64_t>(i) >
                        static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return fail("invalid value: integer `" + std::to_string(i) + "`, expected " + what +
                    " in range");
      return static_cast<T>(i);
    }
    return expected(v, what);
  }
};

template <std::floating_point T>
struct Decoder<T> {
  static Result<T> run(const json& v) {
    if (!v.is_number()) return expected(v, "a number");
    return static_cast<T>(v.get<double>());
  }
};

template <>
struct Decoder<std::string> {
  static Result<std::string> run(const json& v) {
    if (!v.is_string()) return expected(v, "a string");
    return v.get<std::string>();
  }
};

template <>
struct Decoder<json> {
  static Result<json> run(const json& v) { return v; }
};

template <>
struct Decoder<ojson> {
  static Result<ojson> run(const json& v) {
    return ojson::parse(v.dump(-1, ' ', false, json::error_handler_t::replace));
  }
};

template <class T>
struct Decoder<std::optional<T>> {
  static Result<std::optional<T>> run(const json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = decode<T>(v);
    if (!r) return std::move(r).take_error();
    return std::optional<T>(std::move(*r));
  }
};

template <class T>
struct Decoder<std::vector<T>> {
  static Result<std::vector<T>> run(const json& v) {
    if (!v.is_array()) return expected(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = decode<T>(item);
      if (!r) return std::move(r).take_error();
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// Records and enumerations: their from_json throws on bad input; the text becomes the message.
std::string strip_json_exception(const char* what);

template <class T>
struct Decoder {
  static Result<T> run(const json& v) {
    try {
      return v.get<T>();
    } catch (const json::exception& e) {
      return fail(strip_json_exception(e.what()));
    }
  }
};

}  // namespace vd::commands
