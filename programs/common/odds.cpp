// SPDX-License-Identifier: MIT
// odds.cpp - the chunks that random loss of the medium's units is expected to cost.
#include "programs/common/odds.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "kestrune.h"

namespace {

// The probability that the chunk standing `offset` bytes past a unit boundary loses more than
// n - k blocks. The units it touches are taken in order, each lost or not, and the count of lost
// blocks carried along (capped at n - k + 1), with whether the block where the last unit ended is
// lost already: a block that several units touch is counted once.
long double loss_at(int64_t blocksize, int32_t n, int32_t k, int64_t unit, long double rate,
                    int64_t offset) {
  const int32_t beyond = n - k + 1;
  const int64_t chunk_bytes = blocksize * n;
  // state[count][whether the block at the last unit's end is lost]
  std::vector<long double> state(static_cast<size_t>(2 * (beyond + 1)), 0.0L);
  const auto at = [&](std::vector<long double>& s, int32_t count, int lost) -> long double& {
    return s[static_cast<size_t>(2 * count + lost)];
  };
  at(state, 0, 0) = 1.0L;
  int64_t previous_last = -1;
  for (int64_t start = -offset; start < chunk_bytes; start += unit) {
    const int64_t first = std::max<int64_t>(start, 0) / blocksize;
    const int64_t last = (std::min(start + unit, chunk_bytes) - 1) / blocksize;
    const int32_t blocks = static_cast<int32_t>(last - first + 1);
    std::vector<long double> next(state.size(), 0.0L);
    for (int32_t count = 0; count <= beyond; count++) {
      for (int lost = 0; lost < 2; lost++) {
        const long double p = at(state, count, lost);
        if (p == 0) continue;
        const bool shared = first == previous_last;  // the unit begins in that block
        // Lost: every block it touches is, the shared one counted already when it was lost.
        const int32_t more = blocks - (shared && lost != 0 ? 1 : 0);
        at(next, std::min(beyond, count + more), 1) += p * rate;
        // Kept: the block at its end stays lost only when it is the shared one, lost already.
        at(next, count, shared && last == first && lost != 0 ? 1 : 0) += p * (1 - rate);
      }
    }
    state = std::move(next);
    previous_last = last;
  }
  return at(state, beyond, 0) + at(state, beyond, 1);
}

}  // namespace

double chunk_loss_probability(int32_t blocksize, int32_t n, int32_t k, int64_t unit, double rate) {
  const int64_t chunk_bytes = int64_t{blocksize} * n;
  // Chunk j stands j * chunk_bytes past the stream's start: its offset into a unit repeats with
  // this period.
  const int64_t phases = unit / std::gcd(chunk_bytes, unit);
  long double sum = 0;
  for (int64_t j = 0; j < phases; j++) {
    sum += loss_at(blocksize, n, k, unit, rate, (j * chunk_bytes) % unit);
  }
  return static_cast<double>(sum / static_cast<long double>(phases));
}

double lost_chunks_per_tib(int32_t blocksize, int32_t n, int32_t k, int64_t unit, double rate) {
  kestrune_params params = kestrune_default_params();
  params.blocksize = blocksize;
  params.n = n;
  params.k = k;
  const int64_t capacity = kestrune_chunk_capacity(&params);
  return chunk_loss_probability(blocksize, n, k, unit, rate) *
         static_cast<double>(int64_t{1} << 40) / static_cast<double>(capacity);
}
