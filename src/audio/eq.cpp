#include "audio/eq.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vd::audio {

float eq_sanitize_gain(float db) {
  if (!std::isfinite(db)) return 0.0f;
  return std::clamp(db, -EQ_LIMIT_DB, EQ_LIMIT_DB);
}

std::array<float, EQ_BANDS> eq_design_bands(const std::array<float, EQ_BANDS>& bands) {
  std::array<float, EQ_BANDS> out{};
  for (std::size_t i = 0; i < EQ_BANDS; ++i) out[i] = eq_sanitize_gain(bands[i]);
  return out;
}

EqSettings eq_sanitize(const EqSettings& settings) {
  return EqSettings{settings.on, eq_sanitize_gain(settings.preamp),
                    eq_design_bands(settings.bands)};
}

ojson eq_json(const EqSettings& settings) {
  ojson bands = ojson::array();
  for (float b : settings.bands) bands.push_back(float_json(b));
  ojson out = ojson::object();
  out["on"] = settings.on;
  out["preamp"] = float_json(settings.preamp);
  out["bands"] = std::move(bands);
  return out;
}

void to_json(ojson& j, const EqSettings& settings) { j = eq_json(settings); }

namespace {

// nlohmann exceptions: the command decoder turns them into argument errors.
[[noreturn]] void bad(const std::string& message) {
  throw json::other_error::create(501, message, static_cast<const json*>(nullptr));
}

template <class J>
float read_gain(const J& value) {
  // Out-of-range doubles turn infinite as floats and are later sanitized to 0.
  return static_cast<float>(value.template get<double>());
}

template <class J>
void read_eq(const J& j, EqSettings& settings) {
  const J* on = nullptr;
  const J* preamp = nullptr;
  const J* bands = nullptr;
  if (j.is_array()) {
    if (j.size() != 3)
      bad("invalid length " + std::to_string(j.size()) + ", expected an array of length 3");
    on = &j[0];
    preamp = &j[1];
    bands = &j[2];
  } else if (j.is_object()) {
    for (const char* key : {"on", "preamp", "bands"}) {
      if (!j.contains(key)) bad(std::string("missing field `") + key + "`");
    }
    on = &j.at("on");
    preamp = &j.at("preamp");
    bands = &j.at("bands");
  } else {
    bad("invalid type, expected struct EqSettings");
  }
  if (!on->is_boolean()) bad("invalid type for `on`, expected a boolean");
  if (!preamp->is_number()) bad("invalid type for `preamp`, expected f32");
  if (!bands->is_array()) bad("invalid type for `bands`, expected an array of length 10");
  if (bands->size() != EQ_BANDS) {
    bad("invalid length " + std::to_string(bands->size()) + ", expected an array of length 10");
  }
  EqSettings out;
  out.on = on->template get<bool>();
  out.preamp = read_gain(*preamp);
  for (std::size_t i = 0; i < EQ_BANDS; ++i) {
    if (!(*bands)[i].is_number()) bad("invalid type for a band, expected f32");
    out.bands[i] = read_gain((*bands)[i]);
  }
  settings = out;
}

}  // namespace

void from_json(const ojson& j, EqSettings& settings) { read_eq(j, settings); }
void from_json(const json& j, EqSettings& settings) { read_eq(j, settings); }

Biquad eq_design_peak(float f0, float gain_db, float rate) {
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float w0 = 2.0f * std::numbers::pi_v<float> * f0 / rate;
  const float alpha = std::sin(w0) / 2.8f;
  const float cw = std::cos(w0);
  const float a0 = 1.0f + alpha / a;
  return Biquad{(1.0f + alpha * a) / a0, -2.0f * cw / a0, (1.0f - alpha * a) / a0, -2.0f * cw / a0,
                (1.0f - alpha / a) / a0};
}

EqBank eq_make_bank(float rate) {
  EqBank bank;
  bank.rate = rate;
  for (std::size_t i = 0; i < EQ_BANDS; ++i)
    bank.coeffs[i] = eq_design_peak(EQ_FREQUENCIES[i], 0.0f, rate);
  return bank;
}

namespace {
float step_toward(float current, float target, float step) {
  return current + std::clamp(target - current, -step, step);
}
}  // namespace

void EqBank::refresh(const EqSettings& target) {
  const float preamp_target = target.on ? target.preamp : 0.0f;
  if (preamp_target - preamp_db != 0.0f) {
    preamp_db = step_toward(preamp_db, preamp_target, step);
    preamp_factor = std::pow(10.0f, preamp_db / 20.0f);
  }
  for (std::size_t i = 0; i < EQ_BANDS; ++i) {
    const float t = target.on ? target.bands[i] : 0.0f;
    if (t - gains[i] == 0.0f) continue;
    gains[i] = step_toward(gains[i], t, step);
    coeffs[i] = eq_design_peak(EQ_FREQUENCIES[i], gains[i], rate);
  }
}

void EqBank::filter(float& left, float& right) {
  left *= preamp_factor;
  right *= preamp_factor;
  const float limit = 0.45f * rate;
  for (std::size_t i = 0; i < EQ_BANDS; ++i) {
    if (gains[i] == 0.0f || !(EQ_FREQUENCIES[i] < limit)) continue;
    const Biquad& c = coeffs[i];
    auto& z = memory[i];
    const float yl = c.b0 * left + z[0];
    z[0] = c.b1 * left - c.a1 * yl + z[1];
    z[1] = c.b2 * left - c.a2 * yl;
    left = yl;
    const float yr = c.b0 * right + z[2];
    z[2] = c.b1 * right - c.a1 * yr + z[3];
    z[3] = c.b2 * right - c.a2 * yr;
    right = yr;
  }
}

}  // namespace vd::audio
