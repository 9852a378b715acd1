// SPDX-License-Identifier: MIT
// profiles.cpp - the named parameter sets of -p/--profile, chosen with bench/survival.
#include "programs/common/profiles.h"

#include <cstring>

#include "kestrune.h"
#include "programs/common/odds.h"

namespace {

// Each is made for the random loss of its medium's units at the rate given. Disk and optical lose
// under 0.01 chunks per TiB of data there (the binomial law, programs/common/odds.h), at no more
// than 30 % overhead: the most blocks a chunk can have concentrate the loss best, with the fewest
// parity rows that keep the promise with room to spare (each row costs speed). Tape keeps its
// chunks of 80 large blocks, which --detect tells from a pipe's first 32 MiB; network is made for
// rare damage at little cost. bench/survival measures the damage each survives, bench/lost_chunks
// the losses.
constexpr parameter_set none{0, 0, 0};
constexpr profile profiles[] = {
    {"disk", 4096, 255, 198, "4 KiB-sector disks and flash", 4096, "4 KiB sectors", 0.10, nullptr,
     parameter_set{4096, 141, 109}},
    {"optical", 2048, 255, 198, "optical discs, scratches", 2048, "2 KiB sectors", 0.10, nullptr,
     parameter_set{2048, 134, 104}},
    {"tape", 256 * 1024, 80, 62, "tape, long bursts", 256 * 1024, "256 KiB records", 0.10,
     "about 24 MiB of memory, 68 MiB with --detect from a pipe", none},
    {"network", 4096, 128, 116, "rare scattered damage", 4096, "4 KiB sectors", 0.02, nullptr,
     none},
};

}  // namespace

const profile* find_profile(const char* name) {
  for (const profile& p : profiles) {
    if (strcmp(p.name, name) == 0) return &p;
  }
  return nullptr;
}

std::string profile_names() {
  std::string names;
  for (const profile& p : profiles) names += (names.empty() ? "" : ", ") + std::string(p.name);
  return names;
}

double overhead(int32_t blocksize, int32_t n, int32_t k) {
  const double user =
      static_cast<double>(k) * (blocksize - KESTRUNE_TRAILER_BYTES) - KESTRUNE_HEADER_BYTES;
  return static_cast<double>(n) * blocksize / user - 1;
}

int64_t longest_burst(int32_t blocksize, int32_t n, int32_t k) {
  return int64_t{n - k - 1} * blocksize + 1;
}

std::string byte_count(int64_t bytes) {
  char text[32];
  if (bytes < (int64_t{1} << 20)) {
    snprintf(text, sizeof text, "%lld KiB", static_cast<long long>(bytes >> 10));
  } else {
    // Rounded down to a tenth of a MiB, and "4 MiB" for 4.0.
    const int64_t tenths = bytes * 10 >> 20;
    if (tenths % 10 == 0) {
      snprintf(text, sizeof text, "%lld MiB", static_cast<long long>(tenths / 10));
    } else {
      snprintf(text, sizeof text, "%lld.%lld MiB", static_cast<long long>(tenths / 10),
               static_cast<long long>(tenths % 10));
    }
  }
  return text;
}

std::string expected_count(double count) {
  if (count < 0.001) return "under 0.001";
  char text[32];
  snprintf(text, sizeof text, count < 100 ? "%.2g" : "%.0f", count);
  return text;
}

void print_profiles(FILE* out) {
  for (const profile& p : profiles) {
    const int32_t b = p.blocksize;
    fprintf(out, "  %-8s -b %dK -n %d -k %d, overhead %.1f%%: %s\n", p.name, b / 1024, p.n, p.k,
            100 * overhead(b, p.n, p.k), p.medium);
    const double lost = lost_chunks_per_tib(b, p.n, p.k, p.unit, p.rate);
    fprintf(out, "           %.0f%% of its %s lost: %s lost chunks expected per TiB\n",
            100 * p.rate, p.units, expected_count(lost).c_str());
    fprintf(out, "           survives any burst of %s\n",
            byte_count(longest_burst(b, p.n, p.k)).c_str());
    if (p.memory != nullptr) fprintf(out, "           needs %s\n", p.memory);
  }
}
