// SPDX-License-Identifier: MIT
// api_contract_test.cpp - the contract an embedder relies on: every input path reads as read(2)
// does (short counts are normal, 0 is the end, -1 and counts above the size asked for are
// failures), and misuse is a result, never a crash.
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/api/api_support.h"

namespace kestrune::test::api {
namespace {

const kestrune_params small{256, 6, 4};

// How a reader gives the bytes asked for.
enum class gives {
  one_byte,      // one byte a call
  short_counts,  // a pseudo-random count from 1 to all asked for
  fails_midway,  // -1 once half the bytes are given
  too_many,      // claims 100 bytes more than it gave, once half the bytes are given
};

struct feeder {
  const std::string& bytes;
  gives how;
  size_t at = 0;
  uint64_t state = 7;

  // The count to give of `asked`, or -1; a count above asked is a lie the reader tells.
  int64_t next(size_t asked) {
    const size_t left = bytes.size() - at;
    const bool past_half = at >= bytes.size() / 2;
    if (how == gives::fails_midway && past_half) return -1;
    size_t n = std::min(asked, left);
    if (how == gives::one_byte) n = std::min<size_t>(n, 1);
    if (how == gives::short_counts && n > 1) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      n = 1 + (state >> 33) % n;
    }
    return static_cast<int64_t>(n);
  }
  // The claim made for n bytes given.
  int64_t claim(int64_t n) {
    if (how == gives::too_many && at >= bytes.size() / 2 && n > 0) return n + 100;
    return n;
  }
  int64_t read(void* dest, size_t asked) {
    const int64_t n = next(asked);
    if (n <= 0) return n;
    memcpy(dest, bytes.data() + at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return claim(n);
  }
  int64_t read_pieces(const kestrune_piece* pieces, int count) {
    size_t asked = 0;
    for (int t = 0; t < count; t++) asked += pieces[t].size;
    const int64_t n = next(asked);
    if (n <= 0) return n;
    size_t left = static_cast<size_t>(n);
    for (int t = 0; t < count && left > 0; t++) {
      const size_t part = std::min(left, pieces[t].size);
      memcpy(pieces[t].data, bytes.data() + at, part);
      at += part;
      left -= part;
    }
    return claim(n);
  }
};

enum class path { encode_pull, decode_pipe, scan_sequential };

// The output of the path on `input` read the given way: the stream, the data, or the salvage.
run_result through(path p, const std::string& input, gives how) {
  run_result r;
  feeder in{input, how};
  switch (p) {
    case path::encode_pull: {
      const kestrune_callbacks callbacks = collecting(r);
      kestrune_encoder* e = kestrune_encoder_create(&small, &callbacks, nullptr);
      r.result = kestrune_encode_pull(
          e,
          [](void* user, const kestrune_piece* pieces, int count) {
            return static_cast<feeder*>(user)->read_pieces(pieces, count);
          },
          &in);
      r.message = kestrune_encoder_message(e);
      kestrune_encoder_free(e);
      break;
    }
    case path::decode_pipe: {
      const kestrune_callbacks callbacks = collecting(r);
      kestrune_decoder* d = kestrune_decoder_create(&small, &callbacks, nullptr);
      r.result = kestrune_decode_pipe(
          d,
          [](void* user, void* dest, size_t size) {
            return static_cast<feeder*>(user)->read(dest, size);
          },
          &in);
      r.message = kestrune_decoder_message(d);
      kestrune_decoder_free(d);
      break;
    }
    case path::scan_sequential: {
      kestrune_source source;
      KESTRUNE_SIZED(&source);
      source.user = &in;
      source.length = -1;
      source.read = [](void* user, void* dest, size_t size) {
        return static_cast<feeder*>(user)->read(dest, size);
      };
      kestrune_scanner* s = scanner_of(source);
      kestrune_scan_callbacks callbacks;
      KESTRUNE_SIZED(&callbacks);
      callbacks.user = &r;
      callbacks.salvage = [](void* user, const void* data, int64_t count) {
        std::string& out = static_cast<run_result*>(user)->output;
        if (data == nullptr) {
          out.append(static_cast<size_t>(count), '\0');
        } else {
          out.append(static_cast<const char*>(data), static_cast<size_t>(count));
        }
        return 0;
      };
      r.result = kestrune_scan(s, &small, &callbacks, nullptr);
      r.message = kestrune_scanner_message(s);
      kestrune_scanner_free(s);
      break;
    }
  }
  return r;
}

// Every input path, every way of reading: the exact output when the reader keeps to the
// convention, "read error" when it fails or lies, and never OK with less.
TEST(ApiReads, EveryPathTakesShortCountsAndRefusesFailuresAndLies) {
  const std::string data = patterned(20'011, 3);
  const std::string stream = encode(small, data, feed::pushed).output;
  struct row {
    const char* what;
    path p;
    const std::string* input;
    const std::string* output;
  };
  const row paths[] = {{"encoder pull", path::encode_pull, &data, &stream},
                       {"decoder pipe", path::decode_pipe, &stream, &data},
                       {"scanner sequential source", path::scan_sequential, &stream, &data}};
  for (const row& r : paths) {
    for (const gives how :
         {gives::one_byte, gives::short_counts, gives::fails_midway, gives::too_many}) {
      SCOPED_TRACE(std::string(r.what) + ", reader " + std::to_string(static_cast<int>(how)));
      const run_result got = through(r.p, *r.input, how);
      if (how == gives::one_byte || how == gives::short_counts) {
        ASSERT_EQ(got.result, KESTRUNE_OK) << got.message;
        EXPECT_EQ(got.output, *r.output);
      } else {
        EXPECT_EQ(got.result, KESTRUNE_ERROR_READ);
        EXPECT_EQ(got.message, "read error");
      }
    }
  }
}

// A reader that hands the pieces to readv() on a real pipe, and one that calls read(2): each call
// gives what the pipe holds at the moment, far less than asked for.
TEST(ApiReads, ReadvAndReadOnARealPipe) {
  const std::string data = patterned(1'000'003, 5);
  const std::string stream = encode(small, data, feed::pushed).output;
  const auto piped = [](const std::string& bytes, auto&& consume) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&bytes, fd = fds[1]] {
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t wrote =
            write(fd, bytes.data() + at, std::min<size_t>(bytes.size() - at, 4099));
        if (wrote <= 0) break;
        at += static_cast<size_t>(wrote);
      }
      close(fd);
    });
    consume(fds[0]);
    writer.join();
    close(fds[0]);
  };
  piped(data, [&](int fd) {
    run_result r;
    const kestrune_callbacks callbacks = collecting(r);
    kestrune_encoder* e = kestrune_encoder_create(&small, &callbacks, nullptr);
    r.result = kestrune_encode_pull(
        e,
        [](void* user, const kestrune_piece* pieces, int count) -> int64_t {
          static_assert(sizeof(kestrune_piece) == sizeof(iovec));
          return readv(*static_cast<int*>(user), reinterpret_cast<const iovec*>(pieces),
                       std::min(count, IOV_MAX));
        },
        &fd);
    kestrune_encoder_free(e);
    ASSERT_EQ(r.result, KESTRUNE_OK);
    EXPECT_TRUE(r.output == stream);
  });
  piped(stream, [&](int fd) {
    run_result r;
    const kestrune_callbacks callbacks = collecting(r);
    kestrune_decoder* d = kestrune_decoder_create(&small, &callbacks, nullptr);
    r.result = kestrune_decode_pipe(
        d,
        [](void* user, void* dest, size_t size) -> int64_t {
          return read(*static_cast<int*>(user), dest, size);
        },
        &fd);
    kestrune_decoder_free(d);
    ASSERT_EQ(r.result, KESTRUNE_OK);
    EXPECT_TRUE(r.output == data);
  });
}

// A positioned read that claims more than it was asked for fails the call: the decoder's file and
// the scanner's seekable source alike.
TEST(ApiReads, PositionedReadsThatClaimTooMuchFail) {
  const std::string stream = encode(small, patterned(5000, 9), feed::pushed).output;
  const auto lying = [](void* user, void* dest, size_t size, int64_t offset) -> size_t {
    const std::string& s = *static_cast<const std::string*>(user);
    const size_t at = std::min(static_cast<size_t>(offset), s.size());
    const size_t n = std::min(size, s.size() - at);
    memcpy(dest, s.data() + at, n);
    return size + 1;
  };
  run_result r;
  const kestrune_callbacks callbacks = collecting(r);
  kestrune_decoder* d = kestrune_decoder_create(&small, &callbacks, nullptr);
  EXPECT_EQ(kestrune_decode_file(d, lying, const_cast<std::string*>(&stream)), KESTRUNE_ERROR_READ);
  kestrune_decoder_free(d);

  kestrune_source source;
  KESTRUNE_SIZED(&source);
  source.user = const_cast<std::string*>(&stream);
  source.length = static_cast<int64_t>(stream.size());
  source.read_at = lying;
  kestrune_scanner* s = scanner_of(source);
  EXPECT_EQ(kestrune_scan(s, &small, nullptr, nullptr), KESTRUNE_ERROR_READ);
  kestrune_scanner_free(s);
}

// NULL where a handle or a pointer belongs: getters give their documented values, calls fail with
// KESTRUNE_ERROR_ARGUMENT.
TEST(ApiMisuse, NullsAreArgumentErrors) {
  EXPECT_STREQ(kestrune_encoder_message(nullptr), "");
  EXPECT_STREQ(kestrune_decoder_message(nullptr), "");
  EXPECT_STREQ(kestrune_scanner_message(nullptr), "");
  EXPECT_EQ(kestrune_encoder_bytes_in(nullptr), -1);
  EXPECT_EQ(kestrune_encoder_bytes_out(nullptr), -1);
  EXPECT_EQ(kestrune_chunk_capacity(nullptr), -1);
  const kestrune_params bad_k{1024, 18, 19};
  const kestrune_params bad_size{10, 18, 14};
  EXPECT_EQ(kestrune_chunk_capacity(&bad_k), -1);
  EXPECT_EQ(kestrune_chunk_capacity(&bad_size), -1);

  EXPECT_EQ(kestrune_encoder_push(nullptr, "x", 1), KESTRUNE_ERROR_ARGUMENT);
  EXPECT_EQ(kestrune_encoder_end(nullptr), KESTRUNE_ERROR_ARGUMENT);
  EXPECT_EQ(kestrune_decoder_push(nullptr, "x", 1), KESTRUNE_ERROR_ARGUMENT);
  EXPECT_EQ(kestrune_decoder_end(nullptr), KESTRUNE_ERROR_ARGUMENT);
  EXPECT_EQ(kestrune_scan(nullptr, &small, nullptr, nullptr), KESTRUNE_ERROR_ARGUMENT);
  EXPECT_EQ(kestrune_repair(nullptr, &small, nullptr, nullptr), KESTRUNE_ERROR_ARGUMENT);

  run_result r;
  const kestrune_callbacks callbacks = collecting(r);
  kestrune_encoder* e = kestrune_encoder_create(&small, &callbacks, nullptr);
  EXPECT_EQ(kestrune_encode_pull(e, nullptr, nullptr), KESTRUNE_ERROR_ARGUMENT);
  EXPECT_EQ(kestrune_encoder_push(e, nullptr, 5), KESTRUNE_ERROR_ARGUMENT);
  kestrune_encoder_free(e);
  kestrune_decoder* d = kestrune_decoder_create(&small, &callbacks, nullptr);
  EXPECT_EQ(kestrune_decode_file(d, nullptr, nullptr), KESTRUNE_ERROR_ARGUMENT);
  EXPECT_EQ(kestrune_decode_pipe(d, nullptr, nullptr), KESTRUNE_ERROR_ARGUMENT);
  kestrune_decoder_free(d);
  // No parameters: a handle whose every call says so.
  e = kestrune_encoder_create(nullptr, &callbacks, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(kestrune_encoder_end(e), KESTRUNE_ERROR_ARGUMENT);
  kestrune_encoder_free(e);

  kestrune_params found{};
  EXPECT_EQ(kestrune_detect(&found, 0, nullptr, nullptr, nullptr, 0), KESTRUNE_ERROR_ARGUMENT);
  EXPECT_STREQ(kestrune_result_name(KESTRUNE_ERROR_ARGUMENT), "KESTRUNE_ERROR_ARGUMENT");
  EXPECT_STREQ(kestrune_result_name(KESTRUNE_OK), "KESTRUNE_OK");
  EXPECT_STREQ(kestrune_result_name(static_cast<kestrune_result>(99)), "KESTRUNE_UNKNOWN");
}

// A call on a handle from inside its own callback is refused and changes nothing; the outer call
// goes on. A callback that throws fails the call with KESTRUNE_ERROR_CALLBACK and its text.
TEST(ApiMisuse, ReentryAndThrowingCallbacks) {
  const std::string data = patterned(3000, 4);
  const std::string stream = encode(small, data, feed::pushed).output;
  struct reentrant {
    kestrune_encoder* e = nullptr;
    kestrune_result inner = KESTRUNE_OK;
    std::string output;
  } re;
  kestrune_callbacks callbacks;
  KESTRUNE_SIZED(&callbacks);
  callbacks.user = &re;
  callbacks.write = [](void* user, const kestrune_piece* pieces, int count) {
    auto& r = *static_cast<reentrant*>(user);
    r.inner = kestrune_encoder_end(r.e);
    kestrune_encoder_free(r.e);  // ignored: the handle is in use
    for (int t = 0; t < count; t++)
      r.output.append(static_cast<char*>(pieces[t].data), pieces[t].size);
    return 0;
  };
  re.e = kestrune_encoder_create(&small, &callbacks, nullptr);
  ASSERT_EQ(kestrune_encoder_push(re.e, data.data(), data.size()), KESTRUNE_OK);
  EXPECT_EQ(kestrune_encoder_end(re.e), KESTRUNE_OK);
  EXPECT_EQ(re.inner, KESTRUNE_ERROR_STATE);
  EXPECT_TRUE(re.output == stream);
  kestrune_encoder_free(re.e);

  struct row {
    const char* what;
    int (*write)(void*, const kestrune_piece*, int);
    const char* message;
  };
  const row throwing[] = {
      {"a std::exception",
       [](void*, const kestrune_piece*, int) -> int { throw std::runtime_error("disk full"); },
       "callback failed: disk full"},
      {"anything else", [](void*, const kestrune_piece*, int) -> int { throw 42; },
       "callback failed: an exception that is no std::exception"},
  };
  for (const row& t : throwing) {
    SCOPED_TRACE(t.what);
    kestrune_callbacks c;
    KESTRUNE_SIZED(&c);
    c.write = t.write;
    kestrune_decoder* d = kestrune_decoder_create(&small, &c, nullptr);
    EXPECT_EQ(kestrune_decoder_push(d, stream.data(), stream.size()), KESTRUNE_OK);
    EXPECT_EQ(kestrune_decoder_end(d), KESTRUNE_ERROR_CALLBACK);
    EXPECT_STREQ(kestrune_decoder_message(d), t.message);
    // The failure stands for every later call.
    EXPECT_EQ(kestrune_decoder_push(d, "x", 1), KESTRUNE_ERROR_CALLBACK);
    kestrune_decoder_free(d);
  }

  // The scanner: a scan from inside its own chunk callback, and a salvage callback that throws.
  memory_input input{stream, true};
  const kestrune_source source = input.source();
  struct scan_state {
    kestrune_scanner* s = nullptr;
    kestrune_result inner = KESTRUNE_OK;
  } st;
  st.s = scanner_of(source);
  kestrune_scan_callbacks sc;
  KESTRUNE_SIZED(&sc);
  sc.user = &st;
  sc.chunk = [](void* user, const kestrune_chunk_report*) {
    auto& state = *static_cast<scan_state*>(user);
    state.inner = kestrune_scan(state.s, &small, nullptr, nullptr);
  };
  EXPECT_EQ(kestrune_scan(st.s, &small, &sc, nullptr), KESTRUNE_OK);
  EXPECT_EQ(st.inner, KESTRUNE_ERROR_STATE);
  sc.chunk = nullptr;
  sc.salvage = [](void*, const void*, int64_t) -> int { throw std::runtime_error("no space"); };
  EXPECT_EQ(kestrune_scan(st.s, &small, &sc, nullptr), KESTRUNE_ERROR_CALLBACK);
  EXPECT_STREQ(kestrune_scanner_message(st.s), "callback failed: no space");
  kestrune_scanner_free(st.s);
}

// A sequential source is read once: a second scan, or a repair after it, is refused rather than
// answered with nothing.
TEST(ApiMisuse, ASequentialSourceIsReadOnce) {
  const std::string stream = encode(small, patterned(3000, 6), feed::pushed).output;
  memory_input input{stream, false};
  const kestrune_source source = input.source();
  kestrune_scanner* s = scanner_of(source);
  kestrune_scan_summary summary;
  KESTRUNE_SIZED(&summary);
  ASSERT_EQ(kestrune_scan(s, &small, nullptr, &summary), KESTRUNE_OK);
  EXPECT_GT(summary.chunks, 0);
  EXPECT_EQ(kestrune_scan(s, &small, nullptr, &summary), KESTRUNE_ERROR_STATE);
  EXPECT_EQ(kestrune_repair(s, &small, nullptr, nullptr), KESTRUNE_ERROR_STATE);
  kestrune_scanner_free(s);
}

}  // namespace
}  // namespace kestrune::test::api

namespace kestrune::test::api {
namespace {

// Decodes the stream from memory with positioned reads, keeping every chunk report.
struct reported_decode {
  kestrune_result result = KESTRUNE_OK;
  std::string output;
  struct chunk {
    kestrune_decoded_chunk report;
    std::vector<kestrune_dropped> dropped;
  };
  std::vector<chunk> chunks;
  kestrune_decode_stats stats{};
};

reported_decode decode_reporting(const std::string& stream) {
  reported_decode r;
  kestrune_callbacks callbacks;
  KESTRUNE_SIZED(&callbacks);
  callbacks.user = &r;
  callbacks.write = [](void* user, const kestrune_piece* pieces, int count) {
    for (int i = 0; i < count; i++) {
      static_cast<reported_decode*>(user)->output.append(static_cast<const char*>(pieces[i].data),
                                                         pieces[i].size);
    }
    return 0;
  };
  callbacks.chunk = [](void* user, const kestrune_decoded_chunk* c) {
    reported_decode::chunk kept{*c, {c->dropped, c->dropped + c->dropped_count}};
    kept.report.dropped = nullptr;
    static_cast<reported_decode*>(user)->chunks.push_back(kept);
  };
  kestrune_decoder* d = kestrune_decoder_create(&small, &callbacks, nullptr);
  r.result = kestrune_decode_file(
      d,
      [](void* user, void* dest, size_t size, int64_t offset) -> size_t {
        const auto& s = *static_cast<const std::string*>(user);
        const size_t at = std::min(static_cast<size_t>(offset), s.size());
        const size_t n = std::min(size, s.size() - at);
        memcpy(dest, s.data() + at, n);
        return n;
      },
      const_cast<std::string*>(&stream));
  KESTRUNE_SIZED(&r.stats);
  EXPECT_EQ(kestrune_decoder_stats(d, &r.stats), KESTRUNE_OK);
  kestrune_decoder_free(d);
  return r;
}

// Every chunk's report and the counts tell what the decoder did: the blocks it dropped, with why
// and whether it dropped them while gathering the k; where it stopped and why.
TEST(ApiDecoderReports, ChunksAndCountsTellWhatTheDecoderDid) {
  const int64_t b = small.blocksize;
  const int64_t chunk = b * small.n;
  const std::string data =
      patterned(static_cast<size_t>(kestrune_chunk_capacity(&small)) * 3 + 5, 4);
  const std::string stream = encode(small, data, feed::pushed).output;
  ASSERT_EQ(stream.size(), static_cast<size_t>(4 * chunk));
  const auto wiped = [&](std::string s, int64_t chunk_number, std::vector<int> positions) {
    for (const int p : positions) {
      std::fill_n(s.begin() + chunk_number * chunk + p * b, b, '\0');
    }
    return s;
  };

  // Chunk 1 loses data block 0 (dropped while gathering) and parity block 5 (judged after).
  reported_decode r = decode_reporting(wiped(stream, 1, {0, 5}));
  ASSERT_EQ(r.result, KESTRUNE_OK);
  EXPECT_EQ(r.output, data);
  ASSERT_EQ(r.chunks.size(), 4u);
  for (size_t i = 0; i < r.chunks.size(); i++) {
    const kestrune_decoded_chunk& c = r.chunks[i].report;
    EXPECT_EQ(c.size, sizeof(kestrune_decoded_chunk));
    EXPECT_EQ(c.number, static_cast<int64_t>(i));
    EXPECT_EQ(c.offset, static_cast<int64_t>(i) * chunk);
    EXPECT_EQ(c.failed, 0);
    EXPECT_EQ(c.chunk_id, i == 3 ? -1 : static_cast<int32_t>(i));
    EXPECT_EQ(c.clen, i == 3 ? 5u : static_cast<uint32_t>(kestrune_chunk_capacity(&small)));
    EXPECT_EQ(c.spare, i == 1 ? 0 : small.n - small.k);
    EXPECT_EQ(c.needed_parity, i == 1 ? 1 : 0);
    EXPECT_EQ(r.chunks[i].dropped.size(), i == 1 ? 2u : 0u);
  }
  const std::vector<kestrune_dropped>& dropped = r.chunks[1].dropped;
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0].position, 0);
  EXPECT_EQ(dropped[0].verdict, KESTRUNE_BLOCK_DIGEST);
  EXPECT_EQ(dropped[0].gathering, 1);
  EXPECT_EQ(dropped[1].position, 5);
  EXPECT_EQ(dropped[1].verdict, KESTRUNE_BLOCK_DIGEST);
  EXPECT_EQ(dropped[1].gathering, 0);
  EXPECT_EQ(r.stats.size, sizeof(kestrune_decode_stats));
  EXPECT_EQ(r.stats.chunks, 4);
  EXPECT_EQ(r.stats.needed_parity, 1);
  EXPECT_EQ(r.stats.dropped_digest, 2);
  EXPECT_EQ(r.stats.dropped_index + r.stats.dropped_short + r.stats.dropped_inconsistent, 0);
  EXPECT_EQ(r.stats.lowest_spare, 0);
  EXPECT_EQ(r.stats.lowest_spare_chunk, 1);
  EXPECT_EQ(r.stats.lowest_spare_offset, chunk);
  EXPECT_EQ(r.stats.stopped, 0);
  EXPECT_EQ(r.stats.stopped_chunk, -1);

  // Chunk 2 keeps fewer than k blocks: its report is the last, failed, and the counts say where.
  r = decode_reporting(wiped(stream, 2, {0, 1, 4}));
  EXPECT_EQ(r.result, KESTRUNE_ERROR_TOO_MANY_BAD);
  ASSERT_EQ(r.chunks.size(), 3u);
  EXPECT_EQ(r.chunks[2].report.failed, 1);
  EXPECT_EQ(r.chunks[2].report.spare, -1);
  EXPECT_EQ(r.chunks[2].dropped.size(), 3u);
  EXPECT_EQ(r.stats.chunks, 2);
  EXPECT_EQ(r.stats.stopped, 1);
  EXPECT_EQ(r.stats.stopped_chunk, 2);
  EXPECT_EQ(r.stats.stopped_offset, 2 * chunk);

  // Chunks 0 and 1 exchanged: the first is rebuilt, and is out of order.
  std::string exchanged = stream;
  std::swap_ranges(exchanged.begin(), exchanged.begin() + chunk, exchanged.begin() + chunk);
  r = decode_reporting(exchanged);
  EXPECT_EQ(r.result, KESTRUNE_ERROR_OUT_OF_ORDER);
  ASSERT_EQ(r.chunks.size(), 1u);
  EXPECT_EQ(r.chunks[0].report.failed, 1);
  EXPECT_EQ(r.chunks[0].report.chunk_id, 1);
  EXPECT_EQ(r.chunks[0].report.spare, small.n - small.k);
  EXPECT_EQ(r.stats.chunks, 0);
  EXPECT_EQ(r.stats.stopped_chunk, 0);
}

// The structs that carry their size are read and filled in as far as it goes: a size below the
// first release's, or a member the library does not know that is not zero, is an argument error;
// a larger struct is filled as far as the library knows it, and its size then says how far.
TEST(ApiSizes, StructsAreReadAndFilledAsFarAsTheirSizeGoes) {
  const std::string stream = encode(small, patterned(3000, 6), feed::pushed).output;
  run_result out;
  const kestrune_callbacks proper = collecting(out);

  // Callbacks handed in: too small, or larger with a member unknown to the library set.
  struct larger_callbacks {
    kestrune_callbacks known;
    uint64_t later;
  };
  for (const size_t size : {size_t{0}, sizeof(kestrune_callbacks) - 1}) {
    kestrune_callbacks c = proper;
    c.size = size;
    kestrune_decoder* d = kestrune_decoder_create(&small, &c, nullptr);
    EXPECT_EQ(kestrune_decoder_push(d, stream.data(), stream.size()), KESTRUNE_ERROR_ARGUMENT)
        << size;
    kestrune_decoder_free(d);
  }
  for (const uint64_t later : {uint64_t{0}, uint64_t{1}}) {
    larger_callbacks c{proper, later};
    c.known.size = sizeof c;
    out = {};
    kestrune_decoder* d = kestrune_decoder_create(&small, &c.known, nullptr);
    const kestrune_result pushed = kestrune_decoder_push(d, stream.data(), stream.size());
    EXPECT_EQ(pushed, later == 0 ? KESTRUNE_OK : KESTRUNE_ERROR_ARGUMENT);
    if (pushed == KESTRUNE_OK) {
      EXPECT_EQ(kestrune_decoder_end(d), KESTRUNE_OK);
    }
    kestrune_decoder_free(d);
  }

  // Counts filled in: a struct larger than the library's keeps what lies beyond.
  kestrune_decoder* d = kestrune_decoder_create(&small, &proper, nullptr);
  ASSERT_EQ(kestrune_decoder_push(d, stream.data(), stream.size()), KESTRUNE_OK);
  ASSERT_EQ(kestrune_decoder_end(d), KESTRUNE_OK);
  struct larger_stats {
    kestrune_decode_stats known;
    uint64_t later;
  } counted{};
  counted.known.size = sizeof counted;
  counted.later = 0x5a5a5a5a;
  EXPECT_EQ(kestrune_decoder_stats(d, &counted.known), KESTRUNE_OK);
  EXPECT_EQ(counted.known.size, sizeof(kestrune_decode_stats));
  EXPECT_GT(counted.known.chunks, 0);
  EXPECT_EQ(counted.later, 0x5a5a5a5au);
  kestrune_decode_stats too_small{};
  too_small.size = offsetof(kestrune_decode_stats, stopped);
  EXPECT_EQ(kestrune_decoder_stats(d, &too_small), KESTRUNE_ERROR_ARGUMENT);
  EXPECT_EQ(too_small.chunks, 0);
  kestrune_decoder_free(d);

  // A scanner's source and summary.
  memory_input input{stream};
  kestrune_source source = input.source();
  source.size = 0;
  EXPECT_EQ(scanner_of(source), nullptr);
  source.size = sizeof source;
  kestrune_scanner* s = scanner_of(source);
  ASSERT_NE(s, nullptr);
  kestrune_scan_summary summary{};
  summary.size = offsetof(kestrune_scan_summary, saved_bytes);
  EXPECT_EQ(kestrune_scan(s, &small, nullptr, &summary), KESTRUNE_ERROR_ARGUMENT);
  EXPECT_EQ(summary.chunks, 0);
  KESTRUNE_SIZED(&summary);
  EXPECT_EQ(kestrune_scan(s, &small, nullptr, &summary), KESTRUNE_OK)
      << kestrune_scanner_message(s);
  EXPECT_EQ(summary.size, sizeof summary);
  EXPECT_GT(summary.chunks, 0);
  kestrune_scanner_free(s);
}

}  // namespace
}  // namespace kestrune::test::api
