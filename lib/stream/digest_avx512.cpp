// SPDX-License-Identifier: MIT
// digest_avx512.cpp - MD5 of many equal-length messages at once with AVX-512, sixteen to a vector.
//
// The steps are md5_lanes in digest_lanes_impl.h; this file, the only one built with -mavx512f
// -mavx512bw, has AVX-512's operations on sixteen 32-bit lanes. For each block, the sixteen
// messages' 64-byte rows become sixteen vectors of words with sixteen loads and a 16 x 16 transpose
// of 32-bit words (gathering the words instead measured half as fast). vpternlogd computes F, G, H
// or I of three vectors in one instruction and vprold rotates. A pass of two groups, 32 messages,
// digests 1.4 times as fast on Zen 4 as two passes of one group.
#include "cpu/intrinsics.h"
#include "stream/digest_lanes_impl.h"

namespace {

struct avx512_ops {
  using vec = __m512i;
  static constexpr int LANES = 16;

  // A single message left over goes to the portable variant: on Zen 4 a pass over 1008-byte
  // messages takes 2.0 us however few lanes are in use, one message alone about 1.45 us.
  static constexpr int PARTIAL_PASS_MIN = 2;
  static constexpr int FULL_PASS_GROUPS = 2;

  static constexpr bool TERNARY_LOGIC = true;

  __attribute__((always_inline)) static vec set1(uint32_t x) {
    return _mm512_set1_epi32(static_cast<int>(x));
  }
  __attribute__((always_inline)) static vec add(vec x, vec y) { return _mm512_add_epi32(x, y); }
  template <int table>
  __attribute__((always_inline)) static vec ternary(vec b, vec c, vec d) {
    return _mm512_ternarylogic_epi32(b, c, d, table);
  }
  template <int s>
  __attribute__((always_inline)) static vec rotl(vec x) {
    return _mm512_rol_epi32(x, s);
  }
  __attribute__((always_inline)) static void opaque(vec& x) { asm("" : "+v"(x)); }
  __attribute__((always_inline)) static void store(uint32_t* p, vec x) { _mm512_store_si512(p, x); }

  __attribute__((always_inline)) static void load_words(const uint8_t* const* row, size_t offset,
                                                        vec* words) {
    vec r[16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; j++) r[j] = _mm512_loadu_si512(row[j] + offset);
    // Within each 128-bit quarter: rows 2i and 2i+1 interleaved by words, then rows 4i .. 4i+3
    // interleaved by pairs, so that u[4i + q] holds in quarter k word 4k + q of rows 4i .. 4i+3.
    vec t[16], u[16];
#pragma GCC unroll 16
    for (int i = 0; i < 8; i++) {
      t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 4; i++) {
      u[4 * i] = _mm512_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
      u[4 * i + 1] = _mm512_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
      u[4 * i + 2] = _mm512_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
      u[4 * i + 3] = _mm512_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
    // Then a 4 x 4 transpose of quarters among u[q], u[4 + q], u[8 + q] and u[12 + q].
#pragma GCC unroll 16
    for (int q = 0; q < 4; q++) {
      const vec v0 = _mm512_shuffle_i32x4(u[q], u[4 + q], _MM_SHUFFLE(2, 0, 2, 0));
      const vec v1 = _mm512_shuffle_i32x4(u[q], u[4 + q], _MM_SHUFFLE(3, 1, 3, 1));
      const vec v2 = _mm512_shuffle_i32x4(u[8 + q], u[12 + q], _MM_SHUFFLE(2, 0, 2, 0));
      const vec v3 = _mm512_shuffle_i32x4(u[8 + q], u[12 + q], _MM_SHUFFLE(3, 1, 3, 1));
      words[q] = _mm512_shuffle_i32x4(v0, v2, _MM_SHUFFLE(2, 0, 2, 0));
      words[4 + q] = _mm512_shuffle_i32x4(v1, v3, _MM_SHUFFLE(2, 0, 2, 0));
      words[8 + q] = _mm512_shuffle_i32x4(v0, v2, _MM_SHUFFLE(3, 1, 3, 1));
      words[12 + q] = _mm512_shuffle_i32x4(v1, v3, _MM_SHUFFLE(3, 1, 3, 1));
    }
  }
};

}  // namespace

void digest_many_avx512(const uint8_t* const* msgs, size_t len, int count,
                        uint8_t (*out)[DIGEST_LEN]) {
  md5_lanes<avx512_ops>::digest_many(msgs, len, count, out);
}
