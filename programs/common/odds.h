// SPDX-License-Identifier: MIT
// odds.h - how many chunks random damage to the medium is expected to cost: every unit of the
// stored stream (a sector, a tape record: `unit` bytes at multiples of `unit` from the stream's
// start) is lost at random, each with the same probability and independently of the others. A chunk
// is lost when more than n - k of its blocks are; a block is lost when any unit it touches is.
#pragma once

#include <cstdint>

// The probability that a chunk is lost, averaged over the alignments that the stream gives its
// chunks against the units (exact: the binomial law where a block is a unit, and the same count
// of lost blocks made unit by unit where blocks and units differ).
double chunk_loss_probability(int32_t blocksize, int32_t n, int32_t k, int64_t unit, double rate);

// The chunks lost expected in a TiB (2^40 bytes) of user data, full chunks.
double lost_chunks_per_tib(int32_t blocksize, int32_t n, int32_t k, int64_t unit, double rate);
