// SPDX-License-Identifier: MIT
// digest.cpp - choosing the digest variant once.
#include <cstring>

#include "stream/digest.h"
#include "stream/digest_variants.h"

int digest_pad_tail(const uint8_t* msg, size_t len, uint8_t tail[128]) {
  const size_t kept = len % 64;
  // Keeping at most 55 bytes leaves room for the 0x80 byte and the 8-byte length in one block;
  // e.g. len 100 keeps 36 bytes, so one block with the length at bytes 56..63, while len 120 keeps
  // 56, so two blocks with the length at bytes 120..127.
  const int blocks = kept < 56 ? 1 : 2;
  if (kept > 0) memcpy(tail, msg + (len - kept), kept);
  tail[kept] = 0x80;
  memset(tail + kept + 1, 0, 64 * blocks - 8 - (kept + 1));
  const uint64_t bits = static_cast<uint64_t>(len) << 3;
  for (int i = 0; i < 8; i++) tail[64 * blocks - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  return blocks;
}

namespace {

const digest_variant_info variants[] = {
#ifdef KESTRUNE_SIMD_DIGEST
    {"avx512", 16, CPU_AVX512, digest_many_avx512},
    {"avx2", 8, CPU_AVX2, digest_many_avx2},
    {"ssse3", 4, CPU_SSSE3, digest_many_ssse3},
#endif
    {"portable", 1, CPU_PORTABLE, digest_many_portable},
};

// The widest variant the level in use allows; the portable one's level is the lowest, so one
// always fits.
const digest_variant_info& variant_in_use() {
  // A function-local static is initialized once, on the first call, so every later digest call
  // reuses this choice without asking for the CPU level again.
  static const digest_variant_info& chosen = []() -> const digest_variant_info& {
    const cpu_level level = cpu_level_in_use();
    for (const digest_variant_info& v : variants) {
      // The table runs widest first, so the first entry that fits is the widest usable one.
      if (v.needs <= level) return v;
    }
    return variants[sizeof variants / sizeof variants[0] - 1];
  }();
  return chosen;
}

}  // namespace

std::span<const digest_variant_info> digest_variants_built() { return variants; }

void digest_many(const uint8_t* const* msgs, size_t len, int count, uint8_t (*out)[DIGEST_LEN]) {
  variant_in_use().run(msgs, len, count, out);
}

int digest_lanes() { return variant_in_use().lanes; }

const char* digest_variant() { return variant_in_use().name; }
