// SPDX-License-Identifier: MIT
// lost_chunks.cpp - the chunks that the defaults and each profile are expected to lose per TiB of
// user data when the units of their medium (sectors, tape records) are lost at random, and, where
// the figure is large enough to see in the volume given, the same figure measured: random data
// encoded in-process, units zeroed at random, and the chunks that the scanner finds with fewer than
// k intact blocks counted.
//
// usage: lost_chunks [volume-MiB [trial-MiB [seed]]]    (defaults 1024, 64, 1)
//
// A cell is measured when the volume is expected to lose at least 10 chunks and keep at least 10.
// It agrees when the count lies within 4 standard deviations of the expected one (the binomial
// law over the chunks scanned); the exit status is 1 when a measured cell disagrees.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kestrune.h"
#include "programs/common/odds.h"
#include "programs/common/profiles.h"

namespace {

struct configuration {
  std::string name;
  int32_t blocksize, n, k;
  int64_t unit;
  const char* units;
};

const double rates[] = {0.01, 0.05, 0.10};

kestrune_params params_of(const configuration& c) {
  kestrune_params params = kestrune_default_params();
  params.blocksize = c.blocksize;
  params.n = c.n;
  params.k = c.k;
  return params;
}

int collect(void* user, const kestrune_piece* pieces, int count) {
  for (int t = 0; t < count; t++) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(pieces[t].data),
                                            pieces[t].size);
  }
  return 0;
}

std::string encode(const configuration& c, const std::string& data) {
  std::string out;
  kestrune_callbacks callbacks;
  KESTRUNE_SIZED(&callbacks);
  callbacks.user = &out;
  callbacks.write = collect;
  const kestrune_params params = params_of(c);
  kestrune_encoder* e = kestrune_encoder_create(&params, &callbacks, nullptr);
  if (e == nullptr || kestrune_encoder_push(e, data.data(), data.size()) != KESTRUNE_OK ||
      kestrune_encoder_end(e) != KESTRUNE_OK) {
    fprintf(stderr, "lost_chunks: encoding failed: %s\n", kestrune_encoder_message(e));
    exit(2);
  }
  kestrune_encoder_free(e);
  return out;
}

size_t read_at(void* user, void* dest, size_t size, int64_t offset) {
  const auto& bytes = *static_cast<const std::string*>(user);
  const size_t at = std::min(bytes.size(), static_cast<size_t>(offset));
  const size_t n = std::min(size, bytes.size() - at);
  memcpy(dest, bytes.data() + at, n);
  return n;
}

struct tally {
  int64_t chunks = 0;
  int64_t lost = 0;
};

// The scanner's judgement of every chunk of the stream.
tally scan(const configuration& c, const std::string& stream) {
  kestrune_source source;
  KESTRUNE_SIZED(&source);
  source.user = const_cast<std::string*>(&stream);
  source.length = static_cast<int64_t>(stream.size());
  source.read_at = read_at;
  const kestrune_source* sources[] = {&source};
  kestrune_scanner* scanner = kestrune_scanner_create(sources, 1);
  tally counted;
  kestrune_scan_callbacks callbacks;
  KESTRUNE_SIZED(&callbacks);
  callbacks.user = &counted;
  callbacks.chunk = [](void* user, const kestrune_chunk_report* chunk) {
    auto& t = *static_cast<tally*>(user);
    t.chunks++;
    if (chunk->status == KESTRUNE_CHUNK_LOST) t.lost++;
  };
  const kestrune_params params = params_of(c);
  if (scanner == nullptr || kestrune_scan(scanner, &params, &callbacks, nullptr) != KESTRUNE_OK) {
    fprintf(stderr, "lost_chunks: scan failed: %s\n", kestrune_scanner_message(scanner));
    exit(2);
  }
  kestrune_scanner_free(scanner);
  return counted;
}

std::string parameters(const configuration& c) {
  char text[64];
  snprintf(text, sizeof text, "-b %dK -n %d -k %d", c.blocksize / 1024, c.n, c.k);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t volume_mib = argc > 1 ? atoll(argv[1]) : 1024;
  const int64_t trial_mib = argc > 2 ? atoll(argv[2]) : 64;
  const uint64_t seed = argc > 3 ? strtoull(argv[3], nullptr, 10) : 1;
  if (volume_mib <= 0 || trial_mib <= 0) {
    fprintf(stderr, "usage: lost_chunks [volume-MiB [trial-MiB [seed]]]\n");
    return 2;
  }
  std::vector<configuration> configurations = {
      {"defaults", 1024, 18, 14, 512, "512 B sectors"},
      {"defaults", 1024, 18, 14, 4096, "4 KiB sectors"},
  };
  for (const char* name : {"disk", "optical", "tape", "network"}) {
    const profile* p = find_profile(name);
    configurations.push_back({name, p->blocksize, p->n, p->k, p->unit, p->units});
  }

  printf("Lost chunks expected per TiB of user data, units of the medium lost at random\n\n");
  printf("%-9s %-22s %8s  %-16s %10s %10s %10s\n", "", "parameters", "overhead", "unit", "1%", "5%",
         "10%");
  for (const configuration& c : configurations) {
    printf("%-9s %-22s %7.1f%%  %-16s", c.name.c_str(), parameters(c).c_str(),
           100 * overhead(c.blocksize, c.n, c.k), c.units);
    for (const double rate : rates) {
      printf(" %10.2g", lost_chunks_per_tib(c.blocksize, c.n, c.k, c.unit, rate));
    }
    printf("\n");
  }

  printf("\nMeasured: %lld MiB of user data a cell, in trials of %lld MiB, seed %llu\n",
         static_cast<long long>(volume_mib), static_cast<long long>(trial_mib),
         static_cast<unsigned long long>(seed));
  std::mt19937_64 random(seed);
  bool all_agree = true;
  for (const configuration& c : configurations) {
    const kestrune_params params = params_of(c);
    const int64_t capacity = kestrune_chunk_capacity(&params);
    const int64_t trial_chunks = std::max<int64_t>(1, (trial_mib << 20) / capacity);
    const int64_t trials = std::max<int64_t>(1, volume_mib / trial_mib);
    std::string stream;
    for (const double rate : rates) {
      const double p = chunk_loss_probability(c.blocksize, c.n, c.k, c.unit, rate);
      const double chunks = static_cast<double>(trial_chunks * trials);
      if (p * chunks < 10 || (1 - p) * chunks < 10) continue;
      if (stream.empty()) {
        std::string data(static_cast<size_t>(trial_chunks * capacity), '\0');
        for (char& byte : data) byte = static_cast<char>(random());
        stream = encode(c, data);
      }
      tally total;
      std::bernoulli_distribution lose(rate);
      for (int64_t t = 0; t < trials; t++) {
        std::string damaged = stream;
        for (size_t at = 0; at < damaged.size(); at += static_cast<size_t>(c.unit)) {
          if (!lose(random)) continue;
          const size_t length = std::min(static_cast<size_t>(c.unit), damaged.size() - at);
          memset(&damaged[at], 0, length);
        }
        const tally one = scan(c, damaged);
        total.chunks += one.chunks;
        total.lost += one.lost;
      }
      const double expected = p * static_cast<double>(total.chunks);
      const double spread = 4 * std::sqrt(expected * (1 - p));
      const bool agrees = std::fabs(static_cast<double>(total.lost) - expected) <= spread;
      all_agree = all_agree && agrees;
      printf("%-9s on %s at %2.0f%%: %lld of %lld chunks lost, %.1f expected (4 sigma %.1f): %s\n",
             c.name.c_str(), c.units, 100 * rate, static_cast<long long>(total.lost),
             static_cast<long long>(total.chunks), expected, spread,
             agrees ? "agrees" : "DISAGREES");
    }
  }
  return all_agree ? 0 : 1;
}
