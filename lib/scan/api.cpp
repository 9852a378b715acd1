// SPDX-License-Identifier: MIT
// api.cpp - the scan's entry points (kestrune.h): a scanner handle around the caller's sources, and
// the scan's and the repair's accounts handed out as the header's structs.
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kestrune.h"
#include "scan/repair.h"
#include "scan/salvage.h"
#include "scan/scan.h"
#include "stream/buffers.h"
#include "stream/failure.h"
#include "stream/probe.h"
#include "stream/rules.h"
#include "stream/sized.h"

// The header's enumerations name the scan's values in the same order.
static_assert(static_cast<int>(verdict::inconsistent) == KESTRUNE_BLOCK_INCONSISTENT &&
              static_cast<int>(chunk_status::misplaced) == KESTRUNE_CHUNK_MISPLACED &&
              static_cast<int>(stream_end::empty) == KESTRUNE_END_EMPTY &&
              static_cast<int>(repair_status::lost) == KESTRUNE_REPAIR_LOST &&
              static_cast<int>(loss::versions) == KESTRUNE_LOSS_VERSIONS &&
              static_cast<int>(n_basis::bound) == KESTRUNE_N_BOUND);

// The handle behind the C entry points. It owns one scan_input per source given at creation, in
// that order. It also holds the message and the arrays and strings that the last summaries point
// into. A scan's pointers stay valid until the next scan that fills a summary, a repair's until
// the next such repair, and all of them until the scanner is freed.
struct kestrune_scanner {
  // kestrune_scan reads only entry 0, kestrune_repair reads every entry as a copy, and detection
  // tries them in order until one tells the parameters.
  std::vector<std::unique_ptr<scan_input>> inputs;
  // Cleared when a guarded call starts and set from its outcome when it ends;
  // kestrune_scanner_message hands out its c_str, so that pointer lasts only until the next call
  // that changes it.
  std::string message;
  // What the arrays of the last scan's summary point into, and those of the last repair's.
  std::vector<kestrune_range> scan_lost;
  std::string decoder_failure;
  std::vector<kestrune_range> repair_lost;
  std::vector<kestrune_copy_summary> copies;
  // One list per copy; each kestrune_copy_summary in copies points into the list of the same
  // index, so these lists must not change while a summary is in use.
  std::vector<std::vector<kestrune_shift>> shifts;
  // Set and cleared only by guarded; kestrune_scanner_free does nothing while it is set.
  bool busy = false;  // inside a call: its callbacks may not call on the scanner
};

namespace {

// Keeps the order and copies only start and length; an empty input gives an empty vector, whose
// data() the summaries pass on next to a count of 0.
std::vector<kestrune_range> ranges_of(const std::vector<byte_range>& ranges) {
  std::vector<kestrune_range> out;
  out.reserve(ranges.size());
  for (const byte_range& r : ranges) out.push_back({r.start, r.length});
  return out;
}

// Runs a scan or a repair: a failure becomes its result and the scanner's message. A call from
// inside one of the scanner's callbacks is refused and changes nothing.
template <typename Step>
kestrune_result guarded(kestrune_scanner* s, Step&& step) {
  // A null handle is refused before anything is touched.
  if (s == nullptr) return KESTRUNE_ERROR_ARGUMENT;
  // Checked before the message is cleared, so a nested call from a callback leaves the outer
  // call's state alone.
  if (s->busy) return KESTRUNE_ERROR_STATE;
  s->busy = true;
  s->message.clear();
  // The step's outcome arrives as a stream_failure value: its code is the call's result and its
  // message becomes the scanner's.
  const stream_failure caught = run_guarded(step);
  s->message = caught.message;
  s->busy = false;
  return caught.code;
}

// The scans and repairs read their inputs from the start: a sequential one that an earlier call
// has read past what it keeps cannot be read again.
void check_rewindable(const std::vector<scan_input*>& inputs) {
  // Fails the whole call on the first input that is not rewindable.
  for (const scan_input* input : inputs) {
    if (!input->rewindable()) {
      fail(KESTRUNE_ERROR_STATE, "a sequential source is read once, and an earlier call read it");
    }
  }
}

// Passed to fail through "%s", so its text is never taken as a format.
constexpr const char* size_refused = "invalid argument: a size member the library does not take";

// The caller's scan callbacks as far as their size goes, in `taken`; NULL stays NULL.
const kestrune_scan_callbacks* take_callbacks(const kestrune_scan_callbacks* given,
                                              kestrune_scan_callbacks* taken) {
  // The returned pointer is null or `taken`, so it lives only as long as the caller's local; the
  // scan and repair steps keep that local for their whole run, and the callback lambdas capture
  // this pointer.
  if (given == nullptr) return nullptr;
  if (!take_sized(*given, taken)) fail(KESTRUNE_ERROR_ARGUMENT, "%s", size_refused);
  return taken;
}

// A summary the caller asks for must hold at least the first release's members.
template <typename Summary>
void check_summary(const Summary* summary) {
  // A null summary means none is wanted and passes. A size below the first release's layout fails
  // with ARGUMENT before any source is read.
  if (summary != nullptr && summary->size < first_release_size<Summary>()) {
    fail(KESTRUNE_ERROR_ARGUMENT, "%s", size_refused);
  }
}

// A context set up for the parameters, its buffers released when it goes.
struct scan_context {
  // Fails before setup_buffers when the parameters are missing or params_error returns a text.
  // Because a constructor that throws never runs its destructor, release_buffers runs only when
  // setup_buffers has returned.
  stream_context ctx;
  scan_context(const kestrune_params* params, const kestrune_scan_callbacks* callbacks, bool pipe) {
    if (params == nullptr) fail(KESTRUNE_ERROR_ARGUMENT, "invalid argument: no parameters");
    if (const char* error = params_error({params->blocksize, params->n, params->k})) {
      fail(KESTRUNE_ERROR_PARAMS, "%s", error);
    }
    ctx.config.blocksize = params->blocksize;
    ctx.config.n = params->n;
    ctx.config.k = params->k;
    // Scan passes true for a source without random access; repair always passes false.
    ctx.config.input_is_pipe = pipe ? 1 : 0;
    // Only user and report go into the context; the salvage, stream, chunk and repaired callbacks
    // are reached through sinks and the report functions.
    if (callbacks != nullptr) {
      ctx.callbacks.user = callbacks->user;
      ctx.callbacks.report = callbacks->report;
    }
    setup_buffers(ctx);
  }
  ~scan_context() { release_buffers(ctx); }
  // Not copyable, so the buffers are released exactly once.
  scan_context(const scan_context&) = delete;
  scan_context& operator=(const scan_context&) = delete;
};

// The salvage and the repaired stream, to the caller's callbacks.
struct sinks {
  // A sink stays empty when the caller gave no such callback, and the callers then pass a null
  // pointer instead of it. A callback returning nonzero makes its sink return false. The lambdas
  // capture the callbacks pointer, so a sinks value must not outlive it.
  salvage_sink salvage;
  stream_sink stream;
  explicit sinks(const kestrune_scan_callbacks* c) {
    if (c != nullptr && c->salvage != nullptr) {
      salvage = [c](const uint8_t* data, int64_t count) {
        return c->salvage(c->user, data, count) == 0;
      };
    }
    if (c != nullptr && c->stream != nullptr) {
      stream = [c](const uint8_t* data, size_t count) {
        return c->stream(c->user, data, count) == 0;
      };
    }
  }
};

// Builds the report in locals: rejected, lost and the decoder failure text are valid only while
// the chunk callback runs. The enum casts rely on the header's enumerations following the scan's
// order, which the static_assert spot-checks.
void report_chunk(const kestrune_scan_callbacks* c, const chunk_result& r) {
  if (c == nullptr || c->chunk == nullptr) return;
  std::vector<kestrune_rejected> rejected;
  rejected.reserve(r.rejected.size());
  for (const auto& [position, why] : r.rejected) {
    rejected.push_back({position, static_cast<kestrune_verdict>(why)});
  }
  const std::vector<kestrune_range> lost = ranges_of(r.lost);
  const kestrune_chunk_report out{sizeof(kestrune_chunk_report),
                                  r.number,
                                  r.offset,
                                  r.accepted,
                                  rejected.data(),
                                  rejected.size(),
                                  static_cast<kestrune_chunk_status>(r.status),
                                  r.header_known ? 1 : 0,
                                  r.clen,
                                  r.chunk_id,
                                  r.data_offset,
                                  r.data_length,
                                  lost.data(),
                                  lost.size(),
                                  r.decoder_failure.c_str()};
  c->chunk(c->user, &out);
}

// Same pattern as report_chunk: each source's arrays point straight into r, and every pointer in
// the report is valid only during the repaired callback.
void report_repaired(const kestrune_scan_callbacks* c, const repaired_chunk& r) {
  if (c == nullptr || c->repaired == nullptr) return;
  std::vector<kestrune_chunk_source> sources;
  sources.reserve(r.sources.size());
  for (const chunk_source& s : r.sources) {
    sources.push_back({s.copy, s.slot, s.offset, s.used.data(), s.used.size(),
                       s.inconsistent.data(), s.inconsistent.size(), s.left_out.data(),
                       s.left_out.size()});
  }
  // One vector of (copy, blocks) pairs per version, all created before any data() is taken. Each
  // holders[v] is filled and its data() read in the same iteration, and later iterations only push
  // into other vectors, so earlier pointers stay valid.
  std::vector<std::vector<kestrune_copy_blocks>> holders(r.versions.size());
  std::vector<kestrune_version> versions;
  versions.reserve(r.versions.size());
  for (size_t v = 0; v < r.versions.size(); v++) {
    for (const auto& [copy, blocks] : r.versions[v]) holders[v].push_back({copy, blocks});
    versions.push_back({holders[v].data(), holders[v].size()});
  }
  const std::vector<kestrune_range> lost = ranges_of(r.lost);
  const kestrune_repaired_chunk out{sizeof(kestrune_repaired_chunk),
                                    r.number,
                                    static_cast<kestrune_repair_status>(r.status),
                                    static_cast<kestrune_loss>(r.why),
                                    r.header_known ? 1 : 0,
                                    r.clen,
                                    r.chunk_id,
                                    r.out_of_place ? 1 : 0,
                                    sources.data(),
                                    sources.size(),
                                    r.data_offset,
                                    r.data_length,
                                    lost.data(),
                                    lost.size(),
                                    versions.data(),
                                    versions.size()};
  c->repaired(c->user, &out);
}

}  // namespace

extern "C" {

// Returns null for a null array, a count below 1, a null entry, an entry take_sized refuses, or a
// thrown std::exception; on those returns the unique_ptr frees whatever was built so far.
kestrune_scanner* kestrune_scanner_create(const kestrune_source* const* sources, int count) {
  if (sources == nullptr || count < 1) return nullptr;
  try {
    auto s = std::make_unique<kestrune_scanner>();
    for (int i = 0; i < count; i++) {
      kestrune_source source{};
      // The copy starts zeroed before take_sized fills it.
      if (sources[i] == nullptr || !take_sized(*sources[i], &source)) return nullptr;
      s->inputs.push_back(std::make_unique<scan_input>(source));
    }
    return s.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Ignores null and a scanner inside a call, so a callback cannot delete the handle from under the
// call that runs it.
void kestrune_scanner_free(kestrune_scanner* scanner) {
  if (scanner != nullptr && !scanner->busy) delete scanner;
}

// A null handle gives an empty string rather than null.
const char* kestrune_scanner_message(const kestrune_scanner* scanner) {
  return scanner != nullptr ? scanner->message.c_str() : "";
}

// -1 for a null handle or an index outside 0 to count - 1.
int64_t kestrune_scanner_size(const kestrune_scanner* scanner, int source) {
  if (scanner == nullptr || source < 0 || source >= static_cast<int>(scanner->inputs.size())) {
    return -1;
  }
  return scanner->inputs[static_cast<size_t>(source)]->size();
}

// Bad arguments are handled before guarded, so that an idle scanner can still get a message. A
// live scanner that is not busy gets the text and ARGUMENT directly.
kestrune_result kestrune_scanner_detect(kestrune_scanner* scanner, const kestrune_params* params,
                                        unsigned given, kestrune_detection* found) {
  const bool arguments_ok = params != nullptr && found != nullptr &&
                            found->size >= first_release_size<kestrune_detection>();
  if (scanner != nullptr && !scanner->busy && !arguments_ok) {
    scanner->message =
        "invalid argument: no parameters, or nowhere to put what is found (or its size too small)";
    return KESTRUNE_ERROR_ARGUMENT;
  }
  // With a null or busy scanner, guarded runs an empty step only to return ARGUMENT or STATE
  // without changing anything.
  if (!arguments_ok) return guarded(scanner, [] {});
  // Each flag in given decides whether its parameter is passed; an unset flag passes 0. With only
  // KESTRUNE_GIVEN_N set, the request is {0, params->n, 0}.
  const probe_request request{(given & KESTRUNE_GIVEN_BLOCKSIZE) != 0 ? params->blocksize : 0,
                              (given & KESTRUNE_GIVEN_N) != 0 ? params->n : 0,
                              (given & KESTRUNE_GIVEN_K) != 0 ? params->k : 0};
  return guarded(scanner, [&] {
    // The parameters from the first source that tells them; else the first one's reason.
    std::string first_failure;
    // The first source that succeeds fills found and ends the step. A NOT_FOUND failure moves on
    // to the next source, and any other failure ends the whole call with its own code.
    for (const std::unique_ptr<scan_input>& input : scanner->inputs) {
      try {
        const probe_result p = probe_parameters(probe_source(*input), request);
        give_sized(found, kestrune_detection{sizeof(kestrune_detection),
                                             {p.blocksize, p.n, p.k},
                                             p.blocksize_given ? 1 : 0,
                                             p.k_given ? 1 : 0,
                                             static_cast<kestrune_n_basis>(p.n_from),
                                             p.examined,
                                             p.intact,
                                             p.k_agree,
                                             p.k_other,
                                             p.n_agree,
                                             p.n_disagree,
                                             p.one_chunk ? 1 : 0});
        return;
      } catch (const stream_failure& f) {
        if (f.code != KESTRUNE_ERROR_NOT_FOUND) throw;
        if (first_failure.empty()) first_failure = f.message;
      }
    }
    // Reached only when every source failed with NOT_FOUND; the message is the first source's
    // reason, and there is always at least one source since creation needs a count of 1 or more.
    fail(KESTRUNE_ERROR_NOT_FOUND, "%s", first_failure.c_str());
  });
}

// Scans only the first source. The callbacks and summary are checked before the context and its
// buffers are set up.
kestrune_result kestrune_scan(kestrune_scanner* scanner, const kestrune_params* params,
                              const kestrune_scan_callbacks* given,
                              kestrune_scan_summary* summary) {
  return guarded(scanner, [&] {
    kestrune_scan_callbacks taken{};
    const kestrune_scan_callbacks* callbacks = take_callbacks(given, &taken);
    check_summary(summary);
    scan_input& input = *scanner->inputs[0];
    check_rewindable({&input});
    // A source without random access is scanned as a pipe.
    scan_context run(params, callbacks, !input.seekable());
    const sinks out(callbacks);
    const scan_summary s =
        scan_stream(run.ctx, input, out.salvage ? &out.salvage : nullptr,
                    [callbacks](const chunk_result& c) { report_chunk(callbacks, c); });
    // With no summary, none of the scanner's arrays are replaced, so pointers from an earlier
    // summary stay valid.
    if (summary == nullptr) return;
    // Stored in the scanner before give_sized, so the summary's pointers outlive this step.
    scanner->scan_lost = ranges_of(s.lost_data);
    scanner->decoder_failure = s.decoder_failure;
    give_sized(summary, kestrune_scan_summary{sizeof(kestrune_scan_summary),
                                              s.chunks,
                                              s.blocks,
                                              s.bad_blocks,
                                              s.intact,
                                              s.repairable,
                                              s.lost,
                                              s.misplaced,
                                              s.worst_spare,
                                              s.worst_spare_chunk,
                                              static_cast<kestrune_stream_end>(s.end),
                                              s.trailing_bytes,
                                              s.trailing_at_least ? 1 : 0,
                                              scanner->scan_lost.data(),
                                              scanner->scan_lost.size(),
                                              s.lost_bytes,
                                              s.decoder_fails_at,
                                              scanner->decoder_failure.c_str(),
                                              s.salvage_bytes,
                                              bytes_saved(s.salvage_bytes, s.lost_data)});
  });
}

// Repairs from every source at once, each taken as a copy of the same stream.
kestrune_result kestrune_repair(kestrune_scanner* scanner, const kestrune_params* params,
                                const kestrune_scan_callbacks* given,
                                kestrune_repair_summary* summary) {
  return guarded(scanner, [&] {
    kestrune_scan_callbacks taken{};
    const kestrune_scan_callbacks* callbacks = take_callbacks(given, &taken);
    check_summary(summary);
    scan_context run(params, callbacks, false);
    const sinks out(callbacks);
    std::vector<scan_input*> copies;
    for (const std::unique_ptr<scan_input>& input : scanner->inputs) copies.push_back(input.get());
    check_rewindable(copies);
    const repair_summary s = repair_copies(
        run.ctx, copies, out.stream ? &out.stream : nullptr, out.salvage ? &out.salvage : nullptr,
        [callbacks](const repaired_chunk& c) { report_repaired(callbacks, c); });
    if (summary == nullptr) return;
    scanner->repair_lost = ranges_of(s.lost_data);
    // Replaces every copy's shift list before any pointer into them is taken.
    scanner->shifts.assign(s.copies.size(), {});
    scanner->copies.clear();
    for (size_t i = 0; i < s.copies.size(); i++) {
      const copy_summary& c = s.copies[i];
      for (const alignment_shift& a : c.walk.shifts) {
        scanner->shifts[i].push_back({a.from, a.to, a.bytes, a.slot});
      }
      scanner->copies.push_back({c.size, c.walk.accepted, c.walk.missing, c.walk.searched,
                                 c.walk.end_of_blocks, scanner->shifts[i].data(),
                                 scanner->shifts[i].size(), c.restored_from, c.conflicting,
                                 c.foreign() ? 1 : 0});
    }
    // The missing span's copy is -1 when none was found; its other members are passed as they are.
    give_sized(summary, kestrune_repair_summary{sizeof(kestrune_repair_summary),
                                                s.chunks,
                                                s.intact,
                                                s.repaired,
                                                s.lost,
                                                s.out_of_place,
                                                s.merged,
                                                s.inconsistent,
                                                s.unplaced,
                                                s.last_found ? 1 : 0,
                                                scanner->copies.data(),
                                                scanner->copies.size(),
                                                scanner->repair_lost.data(),
                                                scanner->repair_lost.size(),
                                                s.lost_bytes,
                                                s.complete ? 1 : 0,
                                                s.stream_bytes,
                                                s.salvage_bytes,
                                                bytes_saved(s.salvage_bytes, s.lost_data),
                                                s.missing.found ? s.missing.copy : -1,
                                                s.missing.from,
                                                s.missing.to,
                                                s.missing.data_offset});
  });
}

}  // extern "C"
