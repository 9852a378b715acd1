// SPDX-License-Identifier: MIT
// api.cpp - the library's entry points (kestrune.h): handles around a stream context, and the
// failures of the stream code turned into results and messages.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "kestrune.h"
#include "stream/buffers.h"
#include "stream/failure.h"
#include "stream/format.h"
#include "stream/output.h"
#include "stream/probe.h"
#include "stream/rules.h"
#include "stream/sized.h"
#include "stream/stream.h"

static_assert(KESTRUNE_TRAILER_BYTES == TRAILER_LEN && KESTRUNE_HEADER_BYTES == HEADER_LEN);

// What the encoder and the decoder handles share: the context, and the first failure.
struct stream_handle {
  stream_context ctx;
  kestrune_result failed = KESTRUNE_OK;
  std::string message;
  bool started = false;   // input taken: a pull or a push
  bool finished = false;  // the stream is complete
  bool busy = false;      // inside a call: its callbacks may not call on the handle
  bool pulled = false;    // the input was pulled: an end call gives the pull's result
};

struct kestrune_encoder : stream_handle {
  std::unique_ptr<stream_encoder> encoder;
};

struct kestrune_decoder : stream_handle {
  std::unique_ptr<stream_decoder> decoder;
  bool summarized = false;  // the --stats summary is written
};

namespace {

// A chunk the decoder judged: the -vv lines made of its report, then the caller's chunk callback.
void chunk_judged(void* user, const kestrune_decoded_chunk* c) {
  stream_context& ctx = static_cast<stream_handle*>(user)->ctx;
  if (ctx.config.verbose >= 2) {
    const int64_t b = ctx.config.blocksize;
    for (size_t i = 0; i < c->dropped_count; i++) {
      const kestrune_dropped& d = c->dropped[i];
      if (!d.gathering) continue;
      // The id as the block's reading tells it: -2 not read whole, -3 a wrong digest.
      const int id = d.verdict == KESTRUNE_BLOCK_PARTIAL  ? -2
                     : d.verdict == KESTRUNE_BLOCK_DIGEST ? -3
                                                          : d.index;
      report(ctx, "bad block at %ld id %d expecting %d\n",
             static_cast<long>(c->offset + b * d.position), id, d.position);
    }
    for (size_t i = 0; i < c->dropped_count; i++) {
      const kestrune_dropped& d = c->dropped[i];
      if (d.verdict != KESTRUNE_BLOCK_INCONSISTENT) continue;
      report(ctx, "inconsistent block at %ld id %d expecting %d\n",
             static_cast<long>(c->offset + b * d.position), d.position, d.position);
    }
    if (c->spare >= 0) {
      report(ctx, "read %d blocks, clen = %d\n", ctx.config.k, static_cast<int32_t>(c->clen));
    }
  }
  if (ctx.callbacks.chunk != nullptr) ctx.callbacks.chunk(ctx.callbacks.user, c);
}

// The --stats summary, made of the decoder's counts, once: when the last chunk is restored, or at
// the chunk where the decoder stopped, with where that was and what to do next.
void summarize(kestrune_decoder& d) {
  stream_context& ctx = d.ctx;
  if (!ctx.config.stats || d.summarized || d.decoder == nullptr) return;
  const kestrune_decode_stats s = d.decoder->stats();
  if (!d.decoder->done() && !s.stopped) return;
  d.summarized = true;
  report(ctx, "stats: chunks read %ld\n", static_cast<long>(s.chunks));
  report(ctx, "stats: chunks needing parity %ld\n", static_cast<long>(s.needed_parity));
  const int64_t total =
      s.dropped_digest + s.dropped_index + s.dropped_short + s.dropped_inconsistent;
  report(ctx, "stats: blocks dropped %ld\n", static_cast<long>(total));
  report(ctx, "stats: blocks dropped digest %ld\n", static_cast<long>(s.dropped_digest));
  report(ctx, "stats: blocks dropped index %ld\n", static_cast<long>(s.dropped_index));
  report(ctx, "stats: blocks dropped short %ld\n", static_cast<long>(s.dropped_short));
  report(ctx, "stats: blocks dropped inconsistent %ld\n",
         static_cast<long>(s.dropped_inconsistent));
  if (s.lowest_spare_chunk < 0) {
    report(ctx, "stats: lowest spare none\n");
  } else {
    report(ctx, "stats: lowest spare %d at chunk %ld offset %ld\n", s.lowest_spare,
           static_cast<long>(s.lowest_spare_chunk), static_cast<long>(s.lowest_spare_offset));
  }
  if (s.stopped) {
    report(ctx, "stats: stopped at chunk %ld offset %ld\n", static_cast<long>(s.stopped_chunk),
           static_cast<long>(s.stopped_offset));
    report(ctx, "stats: kestrune-scan %s reports every chunk and salvages the rest\n",
           ctx.config.input_name != nullptr ? ctx.config.input_name : "-");
  }
}

// Runs a step of the decoder, with the summary after it, whether it completes or fails.
template <typename Step>
void run_decoder(kestrune_decoder& d, Step&& step) {
  try {
    step();
  } catch (const stream_failure&) {
    summarize(d);
    throw;
  }
  summarize(d);
}

// Sets up the handle's context; a failure is kept in the handle.
void set_up(stream_handle& h, const kestrune_params* params, const kestrune_callbacks* callbacks,
            const kestrune_settings* settings) {
  kestrune_callbacks taken{};
  kestrune_settings chosen{};
  if (params == nullptr || callbacks == nullptr || !take_sized(*callbacks, &taken) ||
      taken.write == nullptr || (settings != nullptr && !take_sized(*settings, &chosen))) {
    h.failed = KESTRUNE_ERROR_ARGUMENT;
    h.message =
        "invalid argument: no parameters, no write callback, or a size member the library does "
        "not take";
    return;
  }
  if (const char* error = params_error({params->blocksize, params->n, params->k})) {
    h.failed = KESTRUNE_ERROR_PARAMS;
    h.message = error;
    return;
  }
  h.ctx.config.blocksize = params->blocksize;
  h.ctx.config.n = params->n;
  h.ctx.config.k = params->k;
  h.ctx.config.verbose = chosen.verbose;
  h.ctx.config.stats = chosen.stats;
  h.ctx.config.input_name = chosen.input_name;
  h.ctx.callbacks = taken;
  h.ctx.chunk_judged = chunk_judged;
  h.ctx.chunk_judged_user = &h;
  try {
    setup_buffers(h.ctx);
  } catch (const stream_failure& f) {
    h.failed = f.code;
    h.message = f.message;
  }
}

// Runs a step of the stream code on the handle: a failure is kept (the output before it written as
// far as it goes) and every later call returns it again. A call from inside one of the handle's
// callbacks is refused and changes nothing.
template <typename Step>
kestrune_result guarded(stream_handle& h, Step&& step) {
  if (h.busy) return KESTRUNE_ERROR_STATE;
  if (h.failed != KESTRUNE_OK) return h.failed;
  h.busy = true;
  const stream_failure caught = run_guarded(step);
  if (caught.code != KESTRUNE_OK) {
    // What was made before the failure goes out, unless the callbacks are what failed.
    if (caught.code != KESTRUNE_ERROR_CALLBACK) run_guarded([&h] { output_write_queued(h.ctx); });
    h.failed = caught.code;
    h.message = caught.message;
  }
  h.busy = false;
  return h.failed;
}

// Whether a call cannot go on: no handle, a call from inside its callbacks, a failure kept, an
// argument missing.
bool stopped(const stream_handle* h, bool arguments_ok) {
  return h == nullptr || h->busy || h->failed != KESTRUNE_OK || !arguments_ok;
}

// The result of a call that cannot go on, or that the handle's state does not allow: its failure,
// when it has one.
kestrune_result refused(const stream_handle* h, bool arguments_ok = true) {
  if (h == nullptr) return KESTRUNE_ERROR_ARGUMENT;
  if (h->busy) return KESTRUNE_ERROR_STATE;
  if (h->failed != KESTRUNE_OK) return h->failed;
  return arguments_ok ? KESTRUNE_ERROR_STATE : KESTRUNE_ERROR_ARGUMENT;
}

template <typename Handle>
Handle* create(const kestrune_params* params, const kestrune_callbacks* callbacks,
               const kestrune_settings* settings) {
  Handle* h = new (std::nothrow) Handle;
  if (h != nullptr) set_up(*h, params, callbacks, settings);
  return h;
}

template <typename Handle>
void destroy(Handle* h) {
  if (h == nullptr || h->busy) return;
  release_buffers(h->ctx);
  delete h;
}

}  // namespace

extern "C" {

const char* kestrune_result_name(kestrune_result result) {
  switch (result) {
    case KESTRUNE_OK:
      return "KESTRUNE_OK";
    case KESTRUNE_ERROR_PARAMS:
      return "KESTRUNE_ERROR_PARAMS";
    case KESTRUNE_ERROR_MEMORY:
      return "KESTRUNE_ERROR_MEMORY";
    case KESTRUNE_ERROR_READ:
      return "KESTRUNE_ERROR_READ";
    case KESTRUNE_ERROR_WRITE:
      return "KESTRUNE_ERROR_WRITE";
    case KESTRUNE_ERROR_TOO_MANY_CHUNKS:
      return "KESTRUNE_ERROR_TOO_MANY_CHUNKS";
    case KESTRUNE_ERROR_INCORRECT_K:
      return "KESTRUNE_ERROR_INCORRECT_K";
    case KESTRUNE_ERROR_TOO_MANY_BAD:
      return "KESTRUNE_ERROR_TOO_MANY_BAD";
    case KESTRUNE_ERROR_INCONSISTENT:
      return "KESTRUNE_ERROR_INCONSISTENT";
    case KESTRUNE_ERROR_OUT_OF_ORDER:
      return "KESTRUNE_ERROR_OUT_OF_ORDER";
    case KESTRUNE_ERROR_STATE:
      return "KESTRUNE_ERROR_STATE";
    case KESTRUNE_ERROR_NOT_FOUND:
      return "KESTRUNE_ERROR_NOT_FOUND";
    case KESTRUNE_ERROR_ARGUMENT:
      return "KESTRUNE_ERROR_ARGUMENT";
    case KESTRUNE_ERROR_CALLBACK:
      return "KESTRUNE_ERROR_CALLBACK";
  }
  return "KESTRUNE_UNKNOWN";
}

kestrune_params kestrune_default_params(void) {
  const run_settings d;
  return {d.blocksize, d.n, d.k};
}

const char* kestrune_params_error(const kestrune_params* params) {
  if (params == nullptr) return "invalid (k, n)";
  return params_error({params->blocksize, params->n, params->k});
}

const char* kestrune_given_params_error(const kestrune_params* params, unsigned given) {
  if (params == nullptr) return "invalid (k, n)";
  const known_params known{(given & KESTRUNE_GIVEN_BLOCKSIZE) != 0, (given & KESTRUNE_GIVEN_N) != 0,
                           (given & KESTRUNE_GIVEN_K) != 0};
  return params_error({params->blocksize, params->n, params->k}, known);
}

kestrune_result kestrune_detect(kestrune_params* params, unsigned given, kestrune_head head,
                                void* user, char* message, size_t message_size) {
  const auto tell = [&](const std::string& text) {
    if (message != nullptr && message_size > 0) snprintf(message, message_size, "%s", text.c_str());
  };
  if (params == nullptr || head == nullptr) {
    tell("invalid argument: no parameters or no head callback");
    return KESTRUNE_ERROR_ARGUMENT;
  }
  const probe_request request{(given & KESTRUNE_GIVEN_BLOCKSIZE) != 0 ? params->blocksize : 0,
                              (given & KESTRUNE_GIVEN_N) != 0 ? params->n : 0,
                              (given & KESTRUNE_GIVEN_K) != 0 ? params->k : 0};
  // The probe reads the head through a vector of its own; the caller's bytes are copied into it as
  // far as they go.
  std::vector<uint8_t> bytes;
  int64_t total = -1;
  const probe_input input{[&](size_t limit) -> const std::vector<uint8_t>& {
                            const void* got = nullptr;
                            size_t length = 0;
                            if (head(user, limit, &got, &length, &total) != 0) {
                              fail(KESTRUNE_ERROR_READ, "read error");
                            }
                            const auto* from = static_cast<const uint8_t*>(got);
                            bytes.assign(from, from + (from != nullptr ? length : 0));
                            return bytes;
                          },
                          [&] { return total; }};
  probe_result found;
  const stream_failure caught = run_guarded([&] { found = probe_parameters(input, request); });
  if (caught.code != KESTRUNE_OK) {
    tell(caught.message);
    return caught.code;
  }
  *params = {found.blocksize, found.n, found.k};
  tell("");
  return KESTRUNE_OK;
}

int64_t kestrune_chunk_capacity(const kestrune_params* params) {
  if (params == nullptr || params_error({params->blocksize, params->n, params->k}) != nullptr) {
    return -1;
  }
  return chunk_capacity(params->blocksize, params->k);
}

kestrune_encoder* kestrune_encoder_create(const kestrune_params* params,
                                          const kestrune_callbacks* callbacks,
                                          const kestrune_settings* settings) {
  kestrune_encoder* e = create<kestrune_encoder>(params, callbacks, settings);
  if (e != nullptr) guarded(*e, [e] { e->encoder = std::make_unique<stream_encoder>(e->ctx); });
  return e;
}

void kestrune_encoder_free(kestrune_encoder* encoder) {
  if (encoder == nullptr || encoder->busy) return;
  encoder->encoder.reset();
  destroy(encoder);
}

kestrune_result kestrune_encode_pull(kestrune_encoder* e, kestrune_read_pieces read, void* user) {
  if (stopped(e, read != nullptr) || e->started) return refused(e, read != nullptr);
  e->started = true;
  e->pulled = true;
  const kestrune_result r = guarded(*e, [&] { e->encoder->pull(read, user); });
  e->finished = r == KESTRUNE_OK;
  return r;
}

kestrune_result kestrune_encoder_push(kestrune_encoder* e, const void* data, size_t size) {
  const bool arguments_ok = data != nullptr || size == 0;
  if (stopped(e, arguments_ok) || e->finished) return refused(e, arguments_ok);
  e->started = true;
  return guarded(*e, [&] { e->encoder->push(static_cast<const uint8_t*>(data), size); });
}

kestrune_result kestrune_encoder_end(kestrune_encoder* e) {
  if (e != nullptr && !e->busy && e->pulled) return e->failed;
  if (e == nullptr || e->busy || e->finished) return refused(e);
  e->started = true;
  const kestrune_result r = guarded(*e, [&] { e->encoder->end(); });
  e->finished = true;
  return r;
}

int64_t kestrune_encoder_bytes_in(const kestrune_encoder* e) {
  return e != nullptr ? e->ctx.bytes_read : -1;
}

int64_t kestrune_encoder_bytes_out(const kestrune_encoder* e) {
  return e != nullptr ? e->ctx.bytes_written : -1;
}

const char* kestrune_encoder_message(const kestrune_encoder* e) {
  return e != nullptr ? e->message.c_str() : "";
}

kestrune_decoder* kestrune_decoder_create(const kestrune_params* params,
                                          const kestrune_callbacks* callbacks,
                                          const kestrune_settings* settings) {
  return create<kestrune_decoder>(params, callbacks, settings);
}

void kestrune_decoder_free(kestrune_decoder* decoder) {
  if (decoder == nullptr || decoder->busy) return;
  decoder->decoder.reset();
  destroy(decoder);
}

namespace {

kestrune_result decode_from(kestrune_decoder* d, const decode_source& source, bool pipe) {
  if (d == nullptr || d->busy || d->started) return refused(d);
  d->started = true;
  d->pulled = true;
  d->ctx.config.input_is_pipe = pipe ? 1 : 0;
  const kestrune_result r = guarded(*d, [&] {
    d->decoder = std::make_unique<stream_decoder>(d->ctx, source);
    run_decoder(*d, [&] { d->decoder->pull(); });
  });
  d->finished = r == KESTRUNE_OK;
  return r;
}

}  // namespace

kestrune_result kestrune_decode_file(kestrune_decoder* d, kestrune_read_at read_at, void* user) {
  if (stopped(d, read_at != nullptr)) return refused(d, read_at != nullptr);
  return decode_from(d, {read_at, nullptr, user}, false);
}

kestrune_result kestrune_decode_pipe(kestrune_decoder* d, kestrune_read read, void* user) {
  if (stopped(d, read != nullptr)) return refused(d, read != nullptr);
  return decode_from(d, {nullptr, read, user}, true);
}

kestrune_result kestrune_decoder_push(kestrune_decoder* d, const void* data, size_t size) {
  const bool arguments_ok = data != nullptr || size == 0;
  if (stopped(d, arguments_ok) || d->finished || (d->started && d->decoder == nullptr)) {
    return refused(d, arguments_ok);
  }
  d->started = true;
  return guarded(*d, [&] {
    if (d->decoder == nullptr)
      d->decoder = std::make_unique<stream_decoder>(d->ctx, decode_source{});
    run_decoder(*d, [&] { d->decoder->push(static_cast<const uint8_t*>(data), size); });
  });
}

kestrune_result kestrune_decoder_end(kestrune_decoder* d) {
  if (d != nullptr && !d->busy && d->pulled) return d->failed;
  if (d == nullptr || d->busy || d->finished) return refused(d);
  const kestrune_result r = guarded(*d, [&] {
    if (d->decoder == nullptr)
      d->decoder = std::make_unique<stream_decoder>(d->ctx, decode_source{});
    run_decoder(*d, [&] { d->decoder->end(); });
  });
  d->started = true;
  d->finished = true;
  return r;
}

const char* kestrune_decoder_message(const kestrune_decoder* d) {
  return d != nullptr ? d->message.c_str() : "";
}

kestrune_result kestrune_decoder_stats(const kestrune_decoder* d, kestrune_decode_stats* stats) {
  if (d == nullptr || stats == nullptr) return KESTRUNE_ERROR_ARGUMENT;
  kestrune_decode_stats counted{};
  counted.size = sizeof counted;
  counted.lowest_spare = -1;
  counted.lowest_spare_chunk = -1;
  counted.lowest_spare_offset = -1;
  counted.stopped_chunk = -1;
  counted.stopped_offset = -1;
  if (d->decoder != nullptr) counted = d->decoder->stats();
  return give_sized(stats, counted) ? KESTRUNE_OK : KESTRUNE_ERROR_ARGUMENT;
}

}  // extern "C"
