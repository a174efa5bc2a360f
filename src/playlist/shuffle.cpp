/*
 * Shuffles id lists in place with a xorshift generator, seeded from keys that each thread draws
 * once from the system's random device and then steps on.
 */
#include <cstdint>
#include <random>
#include <utility>

#include "playlist/queue.h"

namespace vd::playlist {
namespace {

// b must lie between 1 and 63, as a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Sip {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// SipHash-1-3 of the empty message.
std::uint64_t siphash13_empty(std::uint64_t k0, std::uint64_t k1) {
  Sip s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
        k1 ^ 0x7465646279746573ULL};
  const std::uint64_t b = 0;  // length 0 in the top byte
  s.v3 ^= b;
  s.round();
  s.v0 ^= b;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

struct ThreadKeys {
  std::uint64_t k0, k1;
  ThreadKeys() {
    std::random_device dev;
    k0 = (std::uint64_t{dev()} << 32) | dev();
    k1 = (std::uint64_t{dev()} << 32) | dev();
  }
};

std::uint64_t next_seed() {
  thread_local ThreadKeys keys;
  std::uint64_t seed = siphash13_empty(keys.k0, keys.k1);
  // Changing the key gives the next call another seed without asking the random device again.
  keys.k0 += 1;
  // Xorshift never leaves zero, so the seed is made odd.
  return seed | 1;
}

}  // namespace

void shuffle_ids(std::vector<std::uint64_t>& ids) {
  std::uint64_t x = next_seed();
  // Fisher-Yates from the back: place i - 1 is settled by a pick among the first i. Lists of none
  // or one stay as they are.
  for (std::size_t i = ids.size(); i >= 2; --i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::size_t j = static_cast<std::size_t>(x % i);
    std::swap(ids[i - 1], ids[j]);
  }
}

}  // namespace vd::playlist
