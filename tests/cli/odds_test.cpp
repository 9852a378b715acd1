// SPDX-License-Identifier: MIT
// odds_test.cpp - the chunks that random loss of a medium's units is expected to cost, against
// computations of its own: the binomial tail summed in logarithms where a block is a unit, and
// every set of lost units counted out where blocks and units differ.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "programs/common/odds.h"
#include "programs/common/profiles.h"

namespace {

// P(more than n - k of n blocks lost), each lost with probability p: the binomial tail, every
// term made from the logarithm of its binomial coefficient.
double binomial_tail(int n, int k, double p) {
  double sum = 0;
  for (int lost = n - k + 1; lost <= n; lost++) {
    const double log_term = std::lgamma(n + 1.0) - std::lgamma(lost + 1.0) -
                            std::lgamma(n - lost + 1.0) + lost * std::log(p) +
                            (n - lost) * std::log1p(-p);
    sum += std::exp(log_term);
  }
  return sum;
}

// The same probability counted out: the chunks of a stream, one after another, until their
// offsets into a unit repeat; for each, every set of the units it touches, lost or not, with its
// probability, and the blocks those units touch.
double counted_out(int64_t blocksize, int n, int k, int64_t unit, double p) {
  const int64_t chunk = blocksize * n;
  double sum = 0;
  int chunks = 0;
  for (int64_t start = 0; chunks == 0 || start % unit != 0; start += chunk, chunks++) {
    const int64_t first_unit = start / unit;
    const int64_t units = (start + chunk - 1) / unit - first_unit + 1;
    EXPECT_LE(units, 20) << "too many units to count out";
    for (uint32_t lost_set = 0; lost_set < (uint32_t{1} << units); lost_set++) {
      std::vector<bool> lost_block(static_cast<size_t>(n), false);
      double probability = 1;
      for (int64_t u = 0; u < units; u++) {
        const bool lost = (lost_set >> u & 1) != 0;
        probability *= lost ? p : 1 - p;
        if (!lost) continue;
        const int64_t from = std::max((first_unit + u) * unit, start);
        const int64_t to = std::min((first_unit + u + 1) * unit, start + chunk);
        for (int64_t byte = from; byte < to; byte += 1)
          lost_block[(byte - start) / blocksize] = true;
      }
      int count = 0;
      for (const bool b : lost_block) count += b ? 1 : 0;
      if (count > n - k) sum += probability;
    }
  }
  return sum / chunks;
}

TEST(Odds, AsTheBinomialLawWhereABlockIsAUnit) {
  struct geometry {
    int32_t blocksize, n, k;
  };
  // The defaults, the profiles, and chunks of the most blocks.
  const geometry cases[] = {{1024, 18, 14},   {4096, 141, 109}, {2048, 134, 104},
                            {262144, 80, 62}, {4096, 128, 116}, {4096, 256, 197},
                            {4096, 255, 199}, {512, 2, 1},      {512, 5, 5}};
  for (const geometry& g : cases) {
    for (const double p : {0.001, 0.01, 0.05, 0.1, 0.3}) {
      SCOPED_TRACE(std::to_string(g.n) + " " + std::to_string(g.k) + " at " + std::to_string(p));
      const double expected = binomial_tail(g.n, g.k, p);
      const double got = chunk_loss_probability(g.blocksize, g.n, g.k, g.blocksize, p);
      EXPECT_NEAR(got, expected, expected * 1e-9 + 1e-300);
    }
  }
}

TEST(Odds, CountedOutWhereBlocksAndUnitsDiffer) {
  struct geometry {
    int32_t blocksize, n, k;
    int64_t unit;
  };
  const geometry cases[] = {
      {1024, 18, 14, 4096},  // the defaults on 4 KiB sectors: two offsets into a sector
      {1024, 6, 4, 512},     // sectors smaller than blocks
      {1024, 5, 3, 3072},    // a sector of three blocks, chunks at three offsets
      {1000, 6, 4, 4096},    // blocks across sector boundaries
      {3000, 4, 2, 2048},    // sectors across block boundaries
  };
  for (const geometry& g : cases) {
    for (const double p : {0.01, 0.1, 0.4}) {
      SCOPED_TRACE(std::to_string(g.blocksize) + " " + std::to_string(g.n) + " " +
                   std::to_string(g.k) + " on " + std::to_string(g.unit) + " at " +
                   std::to_string(p));
      const double expected = counted_out(g.blocksize, g.n, g.k, g.unit, p);
      EXPECT_NEAR(chunk_loss_probability(g.blocksize, g.n, g.k, g.unit, p), expected,
                  expected * 1e-9);
    }
  }
}

// Per TiB: the probability times the full chunks a TiB of data fills, k * (blocksize - 18) - 8
// bytes each; and the figures as --help writes them.
TEST(Odds, PerTibAndAsWritten) {
  const double chunks = std::ldexp(1.0, 40) / (109.0 * (4096 - 18) - 8);
  EXPECT_NEAR(lost_chunks_per_tib(4096, 141, 109, 4096, 0.1), chunks * binomial_tail(141, 109, 0.1),
              1e-6);
  EXPECT_EQ(expected_count(7.1388), "7.1");
  EXPECT_EQ(expected_count(0.00787), "0.0079");
  EXPECT_EQ(expected_count(0.0002), "under 0.001");
  EXPECT_EQ(expected_count(76562.4), "76562");
  EXPECT_EQ(byte_count(longest_burst(4096, 141, 109)), "124 KiB");
  EXPECT_EQ(byte_count(longest_burst(262144, 80, 62)), "4.2 MiB");
  EXPECT_EQ(byte_count(4 << 20), "4 MiB");
}

}  // namespace
