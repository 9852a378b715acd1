// SPDX-License-Identifier: MIT
// digest_portable.cpp - MD5 in plain C++, one message to a lane of 32 bits: the digest that runs
// on any machine, and the one the vector variants leave a single message to.
//
// The steps are md5_lanes in digest_lanes_impl.h, as for the vector variants, with a lane that is
// one 32-bit word; a full pass interleaves two messages, whose steps do not wait on each other. It
// is the library's own code, with names no program that links the library can take over.
#include "stream/digest_lanes_impl.h"

namespace {

struct portable_ops {
  using vec = uint32_t;
  static constexpr int LANES = 1;

  static constexpr int PARTIAL_PASS_MIN = 1;
  static constexpr int FULL_PASS_GROUPS = 2;

  static constexpr bool TERNARY_LOGIC = false;

  __attribute__((always_inline)) static vec set1(uint32_t x) { return x; }
  __attribute__((always_inline)) static vec add(vec x, vec y) { return x + y; }
  __attribute__((always_inline)) static vec sub(vec x, vec y) { return x - y; }
  __attribute__((always_inline)) static vec bit_and(vec x, vec y) { return x & y; }
  __attribute__((always_inline)) static vec bit_or(vec x, vec y) { return x | y; }
  __attribute__((always_inline)) static vec bit_xor(vec x, vec y) { return x ^ y; }
  __attribute__((always_inline)) static vec and_not(vec x, vec y) { return ~x & y; }
  template <int s>
  __attribute__((always_inline)) static vec rotl(vec x) {
    return (x << s) | (x >> (32 - s));
  }
  __attribute__((always_inline)) static void opaque(vec& x) { asm("" : "+r"(x)); }
  __attribute__((always_inline)) static void store(uint32_t* p, vec x) { *p = x; }

  // The words of the block as little-endian numbers, whatever the machine's byte order.
  __attribute__((always_inline)) static void load_words(const uint8_t* const* row, size_t offset,
                                                        vec* words) {
    const uint8_t* at = row[0] + offset;
#pragma GCC unroll 16
    for (int w = 0; w < 16; w++) {
      words[w] = uint32_t{at[4 * w]} | uint32_t{at[4 * w + 1]} << 8 |
                 uint32_t{at[4 * w + 2]} << 16 | uint32_t{at[4 * w + 3]} << 24;
    }
  }
};

}  // namespace

void digest_many_portable(const uint8_t* const* msgs, size_t len, int count,
                          uint8_t (*out)[DIGEST_LEN]) {
  md5_lanes<portable_ops>::digest_many(msgs, len, count, out);
}
