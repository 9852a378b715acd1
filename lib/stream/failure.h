// SPDX-License-Identifier: MIT
// failure.h - how the stream code gives up: a failure carries the result and the text that the
// caller gets back, and is caught where the library's entry points return.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "kestrune.h"

struct stream_failure {
  kestrune_result code;
  std::string message;
};

// Throws a stream_failure with the text printf would make of the format.
[[noreturn]] void fail(kestrune_result code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Runs a step at an entry point: its failure, or KESTRUNE_OK. A stream_failure gives its own; the
// standard library's containers throw only when memory is short; anything else was thrown by a
// callback of the caller's (one written in C++), and stops here.
template <typename Step>
stream_failure run_guarded(Step&& step) noexcept {
  try {
    try {
      step();
      return {KESTRUNE_OK, {}};
    } catch (const stream_failure& f) {
      return f;
    } catch (const std::bad_alloc&) {
      return {KESTRUNE_ERROR_MEMORY, "can't malloc"};
    } catch (const std::length_error&) {
      return {KESTRUNE_ERROR_MEMORY, "can't malloc"};
    } catch (const std::exception& e) {
      return {KESTRUNE_ERROR_CALLBACK, std::string("callback failed: ") + e.what()};
    } catch (...) {
      return {KESTRUNE_ERROR_CALLBACK, "callback failed: an exception that is no std::exception"};
    }
  } catch (...) {
    // Short of memory even for the message.
    return {KESTRUNE_ERROR_MEMORY, {}};
  }
}
