// SPDX-License-Identifier: MIT
// input.cpp - reading the scanned stream through its source.
#include "scan/input.h"

#include <algorithm>
#include <cstring>

#include "stream/failure.h"

// Random access needs both a non-negative length and read_at. Only then is the size known up
// front; otherwise it is learnt when read reaches the end.
scan_input::scan_input(const kestrune_source& source)
    : source_(source), seekable_(source.length >= 0 && source.read_at != nullptr) {
  if (seekable_) size_ = source.length;
}

// Calls read until count bytes arrive or it returns 0, since one call may give fewer. From
// position 100, asking for 50 and getting 30 then 0 ends the source at size 130 with position 130.
// Without a read callback, the first pass ends the source.
size_t scan_input::read_source(uint8_t* dest, size_t count) {
  size_t done = 0;
  while (done < count && !at_end_) {
    const int64_t got =
        source_.read != nullptr ? source_.read(source_.user, dest + done, count - done) : 0;
    // A count above what was asked for cannot be true: a failure as well.
    if (got < 0 || static_cast<uint64_t>(got) > count - done)
      fail(KESTRUNE_ERROR_READ, "read error");
    if (got == 0) {
      at_end_ = true;
      size_ = position_ + static_cast<int64_t>(done);
      break;
    }
    done += static_cast<size_t>(got);
  }
  position_ += static_cast<int64_t>(done);
  return done;
}

// A short count is returned as it is; only a count above the request fails.
size_t scan_input::read_at(uint8_t* dest, size_t count, int64_t offset) {
  const size_t got = source_.read_at(source_.user, dest, count, offset);
  if (got > count) fail(KESTRUNE_ERROR_READ, "read error");
  return got;
}

// Grows the cached prefix toward limit and returns it as is when it is already long enough or
// nothing more can be read. Growing it can reallocate, so data pointers from an earlier call must
// not be kept.
const std::vector<uint8_t>& scan_input::head(size_t limit) {
  const size_t have = head_.size();
  if (limit <= have || (seekable_ ? static_cast<int64_t>(have) >= size_ : at_end_)) return head_;
  if (seekable_) limit = static_cast<size_t>(std::min<int64_t>(size_, static_cast<int64_t>(limit)));
  head_.resize(limit);
  if (!seekable_) {
    head_.resize(have + read_source(head_.data() + have, limit - have));
    return head_;
  }
  // What cannot be read comes as zeros, which no digest accepts.
  const size_t got = read_at(head_.data() + have, limit - have, static_cast<int64_t>(have));
  memset(head_.data() + have + got, 0, limit - have - got);
  return head_;
}

// Serves offset from the kept head, then from the sequential source. A head of 1000 bytes read up
// to position 1000, asked for 200 bytes at offset 900, gives 100 from the head, releases the head,
// then reads 100 more from the source.
size_t scan_input::read_sequential(int64_t offset, uint8_t* dest, size_t count) {
  size_t done = 0;
  // The kept head first, then the source; a head left behind is released.
  const int64_t kept = static_cast<int64_t>(head_.size());
  if (offset < kept) {
    done = static_cast<size_t>(std::min<int64_t>(kept - offset, static_cast<int64_t>(count)));
    memcpy(dest, head_.data() + offset, done);
  }
  if (offset + static_cast<int64_t>(count) >= kept && !head_.empty()) {
    std::vector<uint8_t>().swap(head_);
  }
  // Bytes between what was taken and offset are skipped.
  uint8_t skipped[4096];
  // Only forward skips are possible: an offset behind the position reads nothing past the head.
  while (position_ < offset && !at_end_) {
    read_source(skipped,
                static_cast<size_t>(std::min<int64_t>(offset - position_, sizeof skipped)));
  }
  // Continues from the source only when it stands exactly at the next wanted byte.
  if (done < count && position_ == offset + static_cast<int64_t>(done)) {
    done += read_source(dest + done, count - done);
  }
  return done;
}

// Classes each block. With size 1000, offset 900, blocksize 64 and count 4, present is 100: block
// 0 is whole if read_at gave 64 or more and readable agrees, block 1 is partial, and blocks 2 and
// 3 are missing.
void scan_input::read_blocks(int64_t offset, int32_t blocksize, int count, uint8_t* dest,
                             block_read* got) {
  const size_t total = static_cast<size_t>(blocksize) * static_cast<size_t>(count);
  size_t arrived = 0;
  // Bytes the input holds from offset on, as far as is known.
  int64_t present = static_cast<int64_t>(total);
  if (seekable_) {
    present = std::clamp<int64_t>(size_ - offset, 0, static_cast<int64_t>(total));
    arrived = read_at(dest, static_cast<size_t>(present), offset);
  } else {
    arrived = read_sequential(offset, dest, total);
    present = static_cast<int64_t>(arrived);
  }
  for (int b = 0; b < count; b++) {
    const int64_t start = int64_t{blocksize} * b;
    const int64_t end = start + blocksize;
    if (start >= present) {
      got[b] = block_read::missing;
    } else if (end <= static_cast<int64_t>(arrived) &&
               (!seekable_ || source_.readable == nullptr ||
                source_.readable(source_.user, offset + start, blocksize) != 0)) {
      got[b] = block_read::whole;
    } else {
      got[b] = block_read::partial;
    }
  }
}

// A sequential source is drained until its end or until TRAILING_READ_LIMIT bytes lie past offset;
// in the second case the count is a lower bound and at_least is set.
int64_t scan_input::bytes_after(int64_t offset, bool* at_least) {
  *at_least = false;
  if (!seekable_) {
    uint8_t sink[65536];
    while (!at_end_) {
      if (position_ - offset >= TRAILING_READ_LIMIT) {
        *at_least = true;
        return position_ - offset;
      }
      read_source(sink, sizeof sink);
    }
  }
  return std::max<int64_t>(size_ - offset, 0);
}

// Both lambdas hold input by reference, so the probe_input must not outlive it.
probe_input probe_source(scan_input& input) {
  return {[&input](size_t limit) -> const std::vector<uint8_t>& { return input.head(limit); },
          [&input] { return input.size(); }};
}
