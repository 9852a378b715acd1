// SPDX-License-Identifier: MIT
// api_threads_test.cpp - decoders, and scanners beside them, on four threads at once, each with its
// own parameters and a damaged stream: the library holds no state that one handle could change
// under another (the ThreadSanitizer build runs these tests).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kestrune.h"
#include "tests/api/api_support.h"

namespace kestrune::test::api {
namespace {

// Each thread decodes its own stream six times with parameters of its own, from the file, pipe and
// pushed sources in turn. `right` records whether every round gave back the data.
TEST(ApiThreads, FourDecodersAtOnce) {
  // The last geometry has n equal to k, so its stream is left undamaged below.
  const kestrune_params params[4] = {{1024, 18, 14}, {64, 5, 3}, {4096, 12, 8}, {300, 7, 7}};
  std::string data[4];
  std::string streams[4];
  for (int t = 0; t < 4; t++) {
    data[t] = patterned(200'000 + 1000 * static_cast<size_t>(t), static_cast<uint64_t>(t));
    const run_result encoded = encode(params[t], data[t], feed::pulled);
    ASSERT_EQ(encoded.result, KESTRUNE_OK);
    streams[t] = encoded.output;
    // One block of every chunk wiped, where the geometry has parity to spare.
    if (params[t].n > params[t].k) {
      // Encoded streams are whole chunks of n*blocksize bytes, so the loop visits each chunk's
      // start.
      const size_t chunk = static_cast<size_t>(params[t].n) * params[t].blocksize;
      for (size_t at = 0; at < streams[t].size(); at += chunk) {
        const size_t block = at / params[t].blocksize % static_cast<size_t>(params[t].n);
        streams[t].replace(at + block * params[t].blocksize, params[t].blocksize,
                           static_cast<size_t>(params[t].blocksize), '\0');
      }
    }
  }
  // Each thread writes only its own slot, and the main thread reads the slots only after every
  // join.
  bool right[4] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // The arrays are captured by reference and only read inside the thread. `t` is copied, so each
    // thread keeps its own index.
    threads.emplace_back([&, t] {
      bool all = true;
      for (int round = 0; round < 6; round++) {
        const source how = round % 3 == 0   ? source::file
                           : round % 3 == 1 ? source::pipe
                                            : source::pushed;
        const run_result back = decode(params[t], streams[t], how);
        all = all && back.result == KESTRUNE_OK && back.output == data[t];
      }
      right[t] = all;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; t++) EXPECT_TRUE(right[t]) << "thread " << t;
}

// Odd threads decode their damaged stream through the file source while even threads run the
// scanner on theirs, so scanning and decoding run at the same time.
TEST(ApiThreads, ScannersBesideDecoders) {
  const kestrune_params params[4] = {{1024, 18, 14}, {64, 5, 3}, {4096, 12, 8}, {300, 7, 5}};
  std::string data[4];
  std::string streams[4];
  std::string damaged[4];
  for (int t = 0; t < 4; t++) {
    data[t] = patterned(150'000 + 777 * static_cast<size_t>(t), static_cast<uint64_t>(t) + 10);
    // Pushed encoding, with the default first piece of 1.
    streams[t] = encode(params[t], data[t], feed::pushed).output;
    ASSERT_FALSE(streams[t].empty());
    // Block 1 of every chunk wiped: every chunk can be rebuilt.
    damaged[t] = streams[t];
    const size_t chunk = static_cast<size_t>(params[t].n) * params[t].blocksize;
    for (size_t at = 0; at < damaged[t].size(); at += chunk) {
      // The replace keeps the stream's length, so every chunk stays at its offset.
      damaged[t].replace(at + params[t].blocksize, params[t].blocksize,
                         static_cast<size_t>(params[t].blocksize), '\0');
    }
  }
  bool right[4] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      if (t % 2 == 1) {
        const run_result back = decode(params[t], damaged[t], source::file);
        right[t] = back.result == KESTRUNE_OK && back.output == data[t];
        return;
      }
      // Found, scanned with its salvage, and repaired to the stream as it was written.
      memory_input input{damaged[t]};
      const kestrune_source source = input.source();
      kestrune_scanner* scanner = scanner_of(source);
      kestrune_detection found;
      KESTRUNE_SIZED(&found);
      // Scan and repair output are kept apart, and the callbacks' user pointer chooses which one
      // is filled.
      struct out {
        std::string salvage;
        std::string stream;
      } scanned, repaired;
      kestrune_scan_callbacks callbacks;
      KESTRUNE_SIZED(&callbacks);
      callbacks.salvage = [](void* user, const void* bytes, int64_t count) {
        static_cast<out*>(user)->salvage.append(static_cast<const char*>(bytes),
                                                static_cast<size_t>(count));
        return 0;
      };
      callbacks.stream = [](void* user, const void* bytes, size_t size) {
        static_cast<out*>(user)->stream.append(static_cast<const char*>(bytes), size);
        return 0;
      };
      kestrune_scan_summary summary;
      KESTRUNE_SIZED(&summary);
      // The same callbacks serve both passes; only the user pointer is switched between them.
      callbacks.user = &scanned;
      // Each step runs only if the one before it succeeded. The scan and the repair use the
      // parameters that detection found, not the ones passed in.
      const bool scan_ok =
          scanner != nullptr &&
          kestrune_scanner_detect(scanner, &params[t], 0, &found) == KESTRUNE_OK &&
          kestrune_scan(scanner, &found.params, &callbacks, &summary) == KESTRUNE_OK;
      callbacks.user = &repaired;
      const bool repair_ok =
          scan_ok && kestrune_repair(scanner, &found.params, &callbacks, nullptr) == KESTRUNE_OK;
      // The scanner is freed before the checks, since everything checked is already held in local
      // strings.
      kestrune_scanner_free(scanner);
      // The check asks for every chunk to count as repairable, the salvage to equal the original
      // data, and the repaired stream to match the stream before it was damaged.
      right[t] = repair_ok && summary.repairable == summary.chunks && scanned.salvage == data[t] &&
                 repaired.stream == streams[t];
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; t++) EXPECT_TRUE(right[t]) << "thread " << t;
}

}  // namespace
}  // namespace kestrune::test::api
