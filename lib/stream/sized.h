// SPDX-License-Identifier: MIT
// sized.h - the interface's structs that carry their size: read as far as the caller's size
// goes and no further, filled in only as far as it goes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kestrune.h"

// A struct's size in release 1.0: its members up to and including the last one it had then. A
// caller built against 1.0 sets at least this much; members added later lie beyond it.
template <typename T>
constexpr size_t first_release_size();

#define KESTRUNE_FIRST_RELEASE(type, last)                                   \
  template <>                                                                \
  constexpr size_t first_release_size<type>() {                              \
    return offsetof(type, last) + sizeof(static_cast<type*>(nullptr)->last); \
  }
KESTRUNE_FIRST_RELEASE(kestrune_callbacks, chunk)
KESTRUNE_FIRST_RELEASE(kestrune_decode_stats, stopped_offset)
KESTRUNE_FIRST_RELEASE(kestrune_settings, input_name)
KESTRUNE_FIRST_RELEASE(kestrune_source, read)
KESTRUNE_FIRST_RELEASE(kestrune_detection, one_chunk)
KESTRUNE_FIRST_RELEASE(kestrune_scan_summary, saved_bytes)
KESTRUNE_FIRST_RELEASE(kestrune_repair_summary, missing_data_offset)
KESTRUNE_FIRST_RELEASE(kestrune_scan_callbacks, report)
#undef KESTRUNE_FIRST_RELEASE

// Copies the caller's struct into *out, the members beyond its size zero. False when its size is
// below the first release's, or when it holds a member this library does not know that is not
// zero (a caller built against a later header, asking for what this library cannot do).
template <typename T>
bool take_sized(const T& in, T* out) {
  *out = T{};
  if (in.size < first_release_size<T>()) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&in);
  if (in.size > sizeof(T) &&
      std::any_of(bytes + sizeof(T), bytes + in.size, [](unsigned char b) { return b != 0; })) {
    return false;
  }
  memcpy(out, &in, std::min(in.size, sizeof(T)));
  out->size = sizeof(T);
  return true;
}

// Fills in the caller's struct from `full` as far as the caller's size goes, and sets its size to
// how much was filled. False, filling in nothing, when its size is below the first release's.
template <typename T>
bool give_sized(T* out, const T& full) {
  if (out->size < first_release_size<T>()) return false;
  const size_t filled = std::min(out->size, sizeof(T));
  memcpy(out, &full, filled);
  out->size = filled;
  return true;
}
