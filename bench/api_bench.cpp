// SPDX-License-Identifier: MIT
// api_bench.cpp - libkestrune driven in-process through its public header, as an embedder drives
// it: the encoder pulling its input through a read(2)-like callback or pushed pieces of 1 byte to
// 1 MiB, the decoder reading a pipe, a file or pushed pieces. The input lives in memory and the
// output is thrown away, so the figures are the library's alone; compare them with the program's
// per CPU-second (bench/README).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "kestrune.h"

namespace {

constexpr size_t input_size = size_t{64} << 20;
// What a pipe gives a read at most.
constexpr size_t pipe_read = 65536;

const std::string& user_data() {
  static const std::string data = [] {
    std::string d(input_size, '\0');
    std::mt19937_64 random(42);
    for (size_t at = 0; at + 8 <= d.size(); at += 8) {
      const uint64_t word = random();
      memcpy(&d[at], &word, 8);
    }
    return d;
  }();
  return data;
}

int discard(void*, const kestrune_piece*, int) { return 0; }

kestrune_callbacks discarding() {
  kestrune_callbacks callbacks;
  KESTRUNE_SIZED(&callbacks);
  callbacks.write = discard;
  return callbacks;
}

int collect(void* user, const kestrune_piece* pieces, int count) {
  for (int t = 0; t < count; t++)
    static_cast<std::string*>(user)->append(static_cast<const char*>(pieces[t].data),
                                            pieces[t].size);
  return 0;
}

const std::string& protected_stream() {
  static const std::string stream = [] {
    std::string out;
    kestrune_callbacks callbacks = discarding();
    callbacks.user = &out;
    callbacks.write = collect;
    const kestrune_params params = kestrune_default_params();
    kestrune_encoder* e = kestrune_encoder_create(&params, &callbacks, nullptr);
    if (kestrune_encoder_push(e, user_data().data(), user_data().size()) != KESTRUNE_OK ||
        kestrune_encoder_end(e) != KESTRUNE_OK)
      throw std::runtime_error(kestrune_encoder_message(e));
    kestrune_encoder_free(e);
    return out;
  }();
  return stream;
}

// Bytes in memory read as a pipe reads them: at most pipe_read a call.
struct memory_pipe {
  const std::string& bytes;
  size_t at = 0;
};

int64_t read_pieces(void* user, const kestrune_piece* pieces, int count) {
  auto& in = *static_cast<memory_pipe*>(user);
  size_t budget = std::min(pipe_read, in.bytes.size() - in.at);
  int64_t given = 0;
  for (int t = 0; t < count && budget > 0; t++) {
    const size_t n = std::min(budget, pieces[t].size);
    memcpy(pieces[t].data, in.bytes.data() + in.at, n);
    in.at += n;
    budget -= n;
    given += static_cast<int64_t>(n);
  }
  return given;
}

int64_t read_some(void* user, void* dest, size_t size) {
  auto& in = *static_cast<memory_pipe*>(user);
  const size_t n = std::min({size, pipe_read, in.bytes.size() - in.at});
  memcpy(dest, in.bytes.data() + in.at, n);
  in.at += n;
  return static_cast<int64_t>(n);
}

size_t read_at(void* user, void* dest, size_t size, int64_t offset) {
  const auto& bytes = *static_cast<const std::string*>(user);
  const size_t at = std::min(bytes.size(), static_cast<size_t>(offset));
  const size_t n = std::min(size, bytes.size() - at);
  memcpy(dest, bytes.data() + at, n);
  return n;
}

void check(benchmark::State& state, kestrune_result result, const char* message) {
  if (result != KESTRUNE_OK) state.SkipWithError(message);
}

void EncodePull(benchmark::State& state) {
  const kestrune_params params = kestrune_default_params();
  const kestrune_callbacks callbacks = discarding();
  for (auto _ : state) {
    kestrune_encoder* e = kestrune_encoder_create(&params, &callbacks, nullptr);
    memory_pipe in{user_data()};
    check(state, kestrune_encode_pull(e, read_pieces, &in), kestrune_encoder_message(e));
    kestrune_encoder_free(e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input_size));
}

void EncodePush(benchmark::State& state) {
  const kestrune_params params = kestrune_default_params();
  const kestrune_callbacks callbacks = discarding();
  const size_t piece = static_cast<size_t>(state.range(0));
  // One-byte pushes over 64 MiB would take minutes: a smaller input for small pieces.
  const size_t size = std::min(input_size, piece * (size_t{1} << 22));
  for (auto _ : state) {
    kestrune_encoder* e = kestrune_encoder_create(&params, &callbacks, nullptr);
    kestrune_result result = KESTRUNE_OK;
    for (size_t at = 0; at < size && result == KESTRUNE_OK; at += piece)
      result = kestrune_encoder_push(e, user_data().data() + at, std::min(piece, size - at));
    if (result == KESTRUNE_OK) result = kestrune_encoder_end(e);
    check(state, result, kestrune_encoder_message(e));
    kestrune_encoder_free(e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void DecodePipe(benchmark::State& state) {
  const kestrune_params params = kestrune_default_params();
  const kestrune_callbacks callbacks = discarding();
  const std::string& stream = protected_stream();
  for (auto _ : state) {
    kestrune_decoder* d = kestrune_decoder_create(&params, &callbacks, nullptr);
    memory_pipe in{stream};
    check(state, kestrune_decode_pipe(d, read_some, &in), kestrune_decoder_message(d));
    kestrune_decoder_free(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input_size));
}

void DecodeFile(benchmark::State& state) {
  const kestrune_params params = kestrune_default_params();
  const kestrune_callbacks callbacks = discarding();
  std::string stream = protected_stream();
  for (auto _ : state) {
    kestrune_decoder* d = kestrune_decoder_create(&params, &callbacks, nullptr);
    check(state, kestrune_decode_file(d, read_at, &stream), kestrune_decoder_message(d));
    kestrune_decoder_free(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input_size));
}

void DecodePush(benchmark::State& state) {
  const kestrune_params params = kestrune_default_params();
  const kestrune_callbacks callbacks = discarding();
  const std::string& stream = protected_stream();
  const size_t piece = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    kestrune_decoder* d = kestrune_decoder_create(&params, &callbacks, nullptr);
    kestrune_result result = KESTRUNE_OK;
    // Small pieces: the stream's first chunks only, as for the encoder.
    const size_t size = std::min(stream.size(), piece * (size_t{1} << 22));
    for (size_t at = 0; at < size && result == KESTRUNE_OK; at += piece)
      result = kestrune_decoder_push(d, stream.data() + at, std::min(piece, size - at));
    // A stream cut short ends without its last chunk: the end's result is then not OK.
    if (result == KESTRUNE_OK && size == stream.size()) result = kestrune_decoder_end(d);
    check(state, result, kestrune_decoder_message(d));
    kestrune_decoder_free(d);
  }
  const size_t size = std::min(stream.size(), piece * (size_t{1} << 22));
  // User bytes: the share of the stream pushed, at the defaults' 14076 user bytes per 18432.
  state.SetBytesProcessed(static_cast<int64_t>(
      state.iterations() * (size == stream.size() ? input_size : size * 14076 / 18432)));
}

BENCHMARK(EncodePull)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodePush)->Arg(1)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodePipe)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodePush)->Arg(1)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
