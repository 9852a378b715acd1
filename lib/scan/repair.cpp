// SPDX-License-Identifier: MIT
// repair.cpp - the chunks of every copy gathered, placed by their numbers and rebuilt from the
// blocks that agree; the restored stream and the salvage written in order.
//
// The copies are walked in turns, the ones furthest behind first, so that the blocks of a chunk
// from all copies are at hand together and memory holds only the chunks near the walks. A chunk
// that k blocks of one copy rebuild is known by the number in its header; one with fewer is known
// by its place in the copy until the blocks of all copies for that place are put together. A
// place is settled once every copy has walked a little past it, so that a chunk exchanged with a
// neighbour, or pushed back by a last chunk moved forward, has been seen; a place whose chunk has
// not turned up waits while the walks go on, and is given up as lost once they are far past it.
#include "scan/repair.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fec/fec.h"
#include "scan/rewrite.h"
#include "scan/salvage.h"
#include "stream/agreement.h"
#include "stream/format.h"
#include "stream/rules.h"
#include "stream/stream.h"

namespace {

// Every copy walks this many places past a place before it is settled.
constexpr int64_t place_margin = 2;
// A place whose chunk has not turned up is given up once every copy has walked this many bytes
// past it; the chunks restored after it wait in memory until then.
constexpr int64_t reach_bytes = int64_t{64} << 20;
// The most ways tried of choosing among the different blocks that copies hold at the same positions
// of a chunk (every way, when there are no more; else one way per copy, preferring its blocks).
constexpr int max_choices = 64;
// Blocks of restored chunks remembered by their digests: 64 chunks of the most blocks at least,
// in under a MiB.
constexpr size_t restored_memory = 16384;

enum block_use : uint8_t { absent = 0, agrees = 1, left_out = 2 };

// A chunk rebuilt from the blocks of a group of chunk instances.
struct settled {
  bool ok = false;
  bool confirmed = false;  // more blocks agree than the k that rebuild it: the rebuild is checked
  bool disagree = false;   // (when not ok) the blocks disagree, rather than being too few
  std::vector<uint8_t> data;              // the k data packets, one after the other
  std::vector<std::vector<uint8_t>> use;  // per instance, per position: a block_use
  int whole = -1;  // an instance whose n blocks all agree: they are the chunk as it was written
  // (when not ok) the blocks make two or more consistent versions of the chunk; for each version,
  // per instance, how many of its blocks agree with it
  std::vector<std::vector<int>> versions;
};

// Blocks with the same packet at the same position, and the instances that hold them.
struct variant {
  const uint8_t* block;
  std::vector<int> holders;
};

// Rebuilds the chunk from the blocks of the group that agree. Identical blocks count once. Where
// the instances hold different blocks at one position, every way of choosing one of them is tried
// (or, beyond max_choices ways, one way per instance, preferring its blocks); for each, the
// blocks chosen either all agree, or the wrong ones that decoding finds are left out
// (settle_packets()). Two ways that rebuild different data are two consistent versions of the
// chunk: a conflict, which no count of blocks decides, and the chunk is not settled. Of the ways
// that rebuild the one version, the one that leaves out the fewest blocks names the blocks used.
// Given the place, rebuilds that carry another chunk's number are no versions of its chunk.
settled settle(stream_context& ctx, const std::vector<const chunk_instance*>& group,
               int64_t place = -1) {
  const int n = ctx.config.n;
  const int k = ctx.config.k;
  const int64_t b = ctx.config.blocksize;
  const size_t packet = static_cast<size_t>(ctx.payload_len);
  settled result;

  std::vector<std::vector<variant>> at(static_cast<size_t>(n));
  for (size_t m = 0; m < group.size(); m++) {
    const chunk_instance& c = *group[m];
    for (int p = 0; p < n; p++) {
      if (c.offsets[p] < 0) continue;
      const uint8_t* block = c.blocks.data() + p * b;
      std::vector<variant>& list = at[p];
      auto same = std::find_if(list.begin(), list.end(), [&](const variant& v) {
        return memcmp(v.block, block, packet) == 0;
      });
      if (same == list.end()) {
        list.push_back({block, {static_cast<int>(m)}});
      } else {
        same->holders.push_back(static_cast<int>(m));
      }
    }
  }
  std::vector<int> present;
  int64_t ways = 1;
  for (int p = 0; p < n; p++) {
    if (at[p].empty()) continue;
    present.push_back(p);
    ways = std::min<int64_t>(ways * static_cast<int64_t>(at[p].size()), max_choices + 1);
  }
  if (static_cast<int>(present.size()) < k) return result;

  // The choices: a variant per present position.
  std::vector<std::vector<int>> choices;
  if (ways <= max_choices) {
    std::vector<int> choice(present.size(), 0);
    for (;;) {
      choices.push_back(choice);
      size_t t = 0;
      while (t < present.size() && ++choice[t] == static_cast<int>(at[present[t]].size())) {
        choice[t++] = 0;
      }
      if (t == present.size()) break;
    }
  } else {
    for (size_t m = 0; m < group.size(); m++) {
      std::vector<int> choice(present.size(), 0);
      for (size_t t = 0; t < present.size(); t++) {
        const std::vector<variant>& list = at[present[t]];
        for (size_t v = 0; v < list.size(); v++) {
          const std::vector<int>& h = list[v].holders;
          if (std::find(h.begin(), h.end(), static_cast<int>(m)) != h.end()) {
            choice[t] = static_cast<int>(v);
          }
        }
      }
      if (std::find(choices.begin(), choices.end(), choice) == choices.end()) {
        choices.push_back(choice);
      }
    }
  }

  const int count = static_cast<int>(present.size());
  // A choice's blocks, settled: false when they are inconsistent; else the chunk is in pkt_table
  // and excluded marks the blocks decoding found wrong.
  const auto settle_choice = [&](const std::vector<int>& choice, bool* excluded) {
    const uint8_t* packets[256];
    int positions[256];
    for (int t = 0; t < count; t++) {
      packets[t] = at[present[t]][choice[t]].block;
      positions[t] = present[t];
    }
    return settle_packets(ctx, packets, positions, count, excluded) != settlement::inconsistent;
  };
  std::vector<uint8_t> data(static_cast<size_t>(k) * packet);
  const auto rebuilt = [&] {
    for (int j = 0; j < k; j++) memcpy(data.data() + j * packet, ctx.pkt_table[j], packet);
  };

  // The versions the choices rebuild.
  std::vector<std::vector<uint8_t>> found;
  for (const std::vector<int>& choice : choices) {
    bool excluded[256] = {};
    if (!settle_choice(choice, excluded)) {
      result.disagree = true;
      continue;
    }
    rebuilt();
    if (std::find(found.begin(), found.end(), data) == found.end()) found.push_back(data);
  }
  // Blocks that rebuild a chunk with another number are no version of this place's chunk: strays
  // of other chunks (with k = 1 a single block rebuilds one). The last chunk's (-1) stands only
  // where no chunk of the place's number does.
  if (place >= 0 && found.size() > 1) {
    const auto numbered = [place](const std::vector<uint8_t>& v) {
      return get_chunk_id(v.data()) == place;
    };
    const bool any_numbered = std::any_of(found.begin(), found.end(), numbered);
    std::erase_if(found, [&](const std::vector<uint8_t>& v) {
      return any_numbered ? !numbered(v) : get_chunk_id(v.data()) != -1;
    });
    result.disagree = true;
  }
  if (found.empty()) return result;

  // Of several versions, one stands when it alone is borne out: some instance holds k blocks of
  // it, or more blocks than k agree with it, which checks it. A version that only a mix of
  // instances' blocks makes, with none to check it, is no version anyone wrote: a stray block
  // beside a chunk of k blocks (a code without parity checks nothing) rebuilds one. Two versions
  // borne out, or several and none, are a conflict, which no count of blocks decides.
  const std::vector<uint8_t>* chosen = &found.front();
  if (found.size() > 1) {
    const int checked = k + (k >= 2 ? 1 : 2);
    std::vector<const std::vector<uint8_t>*> borne;
    for (const std::vector<uint8_t>& version : found) {
      for (int j = 0; j < k; j++) memcpy(ctx.pkt_table[j], version.data() + j * packet, packet);
      std::vector<int> counts(group.size(), 0);
      std::set<int> agreeing;
      for (size_t m = 0; m < group.size(); m++) {
        for (int p = 0; p < n; p++) {
          if (group[m]->offsets[p] < 0) continue;
          if (first_difference(ctx, group[m]->blocks.data() + p * b, p) < 0) {
            counts[m]++;
            agreeing.insert(p);
          }
        }
      }
      if (*std::max_element(counts.begin(), counts.end()) >= k ||
          static_cast<int>(agreeing.size()) >= checked) {
        borne.push_back(&version);
      }
      result.versions.push_back(std::move(counts));
    }
    result.disagree = true;
    if (borne.size() != 1) return result;
    chosen = borne.front();
    result.versions.clear();
  }

  // Of the ways that rebuild the version, the one that leaves out the fewest blocks.
  int64_t best_left_out = -1;
  std::vector<int> best_choice;
  bool best_excluded[256] = {};
  for (const std::vector<int>& choice : choices) {
    bool excluded[256] = {};
    if (!settle_choice(choice, excluded)) continue;
    rebuilt();
    if (data != *chosen) continue;
    int64_t left = 0;
    for (int t = 0; t < count; t++) {
      const std::vector<variant>& list = at[present[t]];
      for (size_t v = 0; v < list.size(); v++) {
        if (static_cast<int>(v) != choice[t] || excluded[t]) {
          left += static_cast<int64_t>(list[v].holders.size());
        }
      }
    }
    if (best_left_out < 0 || left < best_left_out) {
      best_left_out = left;
      best_choice = choice;
      std::copy(excluded, excluded + count, best_excluded);
      result.data = data;
    }
  }
  if (best_left_out < 0) {
    result.data.clear();
    return result;
  }
  // The rebuild of the version chosen is what pkt_table holds from here on.
  for (int j = 0; j < k; j++) memcpy(ctx.pkt_table[j], result.data.data() + j * packet, packet);

  result.ok = true;
  result.use.assign(group.size(), std::vector<uint8_t>(static_cast<size_t>(n), absent));
  int agreeing = 0;
  for (int t = 0; t < count; t++) {
    const std::vector<variant>& list = at[present[t]];
    if (!best_excluded[t]) agreeing++;
    for (size_t v = 0; v < list.size(); v++) {
      const bool kept = static_cast<int>(v) == best_choice[t] && !best_excluded[t];
      for (const int m : list[v].holders) result.use[m][present[t]] = kept ? agrees : left_out;
    }
  }
  // With k = 1 two blocks of another version would agree with each other alone; three never do
  // by chance.
  result.confirmed = agreeing >= k + (k >= 2 ? 1 : 2);
  for (size_t m = 0; m < group.size() && result.whole < 0; m++) {
    const std::vector<uint8_t>& u = result.use[m];
    if (std::all_of(u.begin(), u.end(), [](uint8_t x) { return x == agrees; })) {
      result.whole = static_cast<int>(m);
    }
  }
  return result;
}

// A block of a restored chunk in a copy: its offset and position, and the island and place of
// the instance it was in.
struct block_at {
  int64_t offset = -1;
  int position = 0;
  int64_t island = -1;
  int64_t slot = -1;
};

struct chunk_tail {
  int64_t place = -1;
  block_at at;
};

// A chunk instance handed over by a walk, with what its own blocks tell.
struct held_chunk {
  chunk_instance chunk;
  std::unique_ptr<settled> own;  // its rebuild from its own blocks, when they make one
  int32_t chunk_id = 0;          // the number in that rebuild's header
  bool rebuilt = false;          // whether its own blocks rebuild a chunk (kept or not as `own`)
  // The packets that rebuild gives at every position, named by a hash; made when first asked for.
  std::vector<uint64_t> encoded;
};

class repairer {
 public:
  repairer(stream_context& ctx, const std::vector<scan_input*>& copies,
           const stream_sink* stream_out, const salvage_sink* salvage,
           const std::function<void(const repaired_chunk&)>& report)
      : ctx_(ctx), rewriter_(ctx, stream_out), salvage_(salvage), report_(report) {
    for (size_t c = 0; c < copies.size(); c++) {
      walkers_.push_back(std::make_unique<copy_walker>(ctx, *copies[c], static_cast<int>(c),
                                                       static_cast<int>(copies.size())));
    }
    lone_seen_.assign(copies.size(), 0);
    capacity_ = chunk_capacity(ctx_.config.blocksize, ctx_.config.k);
    const int64_t chunk_bytes = int64_t{ctx_.config.n} * ctx_.config.blocksize;
    reach_ = std::max(place_margin + 1, reach_bytes / chunk_bytes);
    take_ = [this](chunk_instance&& c) { take(std::move(c)); };
  }
  repairer(const repairer&) = delete;
  repairer& operator=(const repairer&) = delete;

  repair_summary run() {
    for (;;) {
      const int64_t lowest = lowest_progress();
      if (lowest == INT64_MAX) break;
      // The walks furthest behind go on; the others wait for them.
      for (const std::unique_ptr<copy_walker>& w : walkers_) {
        if (!w->done() && w->progress() <= lowest + place_margin) w->step(take_);
      }
      settle_places(false);
    }
    settle_places(true);
    summary_.complete = summary_.last_found && summary_.lost == 0 && !summary_.missing.found;
    if (summary_.complete) rewriter_.finish();
    summary_.stream_bytes = rewriter_.written();
    summary_.salvage_bytes = salvage_.written();
    for (size_t c = 0; c < walkers_.size(); c++) {
      copy_summary copy{walkers_[c]->size(), walkers_[c]->stats()};
      copy.restored_from = restored_from_[static_cast<int>(c)];
      copy.conflicting = conflicting_[static_cast<int>(c)];
      summary_.copies.push_back(copy);
    }
    for (const auto& [number, list] : by_number_)
      summary_.unplaced += static_cast<int64_t>(list.size());
    return summary_;
  }

 private:
  int64_t lowest_progress() const {
    int64_t lowest = INT64_MAX;
    for (const std::unique_ptr<copy_walker>& w : walkers_) lowest = std::min(lowest, w->progress());
    return lowest;
  }

  // Files a chunk instance by the number its own blocks rebuild to, or by its place when they do
  // not rebuild it, or rebuild it unchecked to a number that is not its place (an unchecked
  // rebuild with a block of another version in it can carry any number).
  void take(chunk_instance&& c) {
    highest_slot_ = std::max(highest_slot_, c.slot);
    held_chunk h;
    h.chunk = std::move(c);
    if (h.chunk.present >= ctx_.config.k) {
      auto own = std::make_unique<settled>(settle(ctx_, {&h.chunk}));
      if (own->ok) {
        h.rebuilt = true;
        h.chunk_id = get_chunk_id(own->data.data());
        h.own = std::move(own);
      }
    }
    const int64_t slot = h.chunk.slot;
    if (h.own && (h.own->confirmed || h.chunk_id == -1 || h.chunk_id == slot)) {
      const int32_t id = h.chunk_id;
      if (id == -1) {
        // Behind a last chunk of its copy with other data it is never this stream's (see
        // behind_a_last()), so it is not kept: a copy of many streams one after another costs no
        // more memory than one.
        if (behind_a_last(h, slot)) return;
        last_.push_back(std::move(h));
      } else if (id < 0 || id < next_ || id > highest_slot_ + reach_) {
        summary_.unplaced++;  // already written, or a number the stream cannot reach
      } else {
        by_number_[id].push_back(std::move(h));
      }
      return;
    }
    // Unchecked (no more blocks than k rebuild it), its number is evidence only when its block 0
    // is among them: the digest of that block covers the header. A header that only the rebuild
    // makes may be noise (blocks of several chunks rebuild one), and names no place. With block 0
    // the number is the best word on where the chunk belongs when the stream can reach that
    // place, and when the header is one the encoder writes: at its own slot it could only
    // conflict with the chunk there.
    if (h.own && h.chunk.offsets[0] >= 0 && h.chunk_id >= next_ &&
        h.chunk_id <= highest_slot_ + reach_ && as_written(h.own->data.data())) {
      by_number_[h.chunk_id].push_back(std::move(h));
      return;
    }
    // A chunk already written again (a chunk moved or repeated) has no place left.
    if (h.own && h.chunk_id >= 0 && h.chunk_id < next_) {
      summary_.unplaced++;
      return;
    }
    h.own.reset();
    // Too few blocks to rebuild it (or blocks that disagree), but a first data block, which holds
    // the header as written: its number says where the chunk belongs better than the count of
    // places, which chunks lost whole before it put off.
    if (h.chunk.offsets[0] >= 0 && as_written(h.chunk.blocks.data())) {
      const int32_t id = get_chunk_id(h.chunk.blocks.data());
      if (id >= 0 && id != slot) {
        if (id < next_) {
          summary_.unplaced++;
        } else if (id <= highest_slot_ + reach_) {
          by_number_[id].push_back(std::move(h));
        }
        if (id < next_ || id <= highest_slot_ + reach_) return;
      }
    }
    if (slot >= next_) by_slot_[slot].push_back(std::move(h));
  }

  // Whether a chunk's header (at the start of its first data packet) holds a length that the
  // encoder writes: no more than the chunk holds.
  bool as_written(const uint8_t* packet0) const {
    return get_clen(packet0) <= static_cast<uint32_t>(capacity_);
  }

  // Settles the places that every copy has walked far enough past, or at the end all of them.
  void settle_places(bool at_end) {
    for (;;) {
      const int64_t place = next_;
      const int64_t lowest = lowest_progress();
      // Once every walk is over, the end settles what is left.
      if (!at_end && (lowest == INT64_MAX || lowest <= place + place_margin)) return;
      if (restore(place, at_end)) {
        if (summary_.last_found) return;
        continue;
      }
      if (!at_end) {
        if (lowest > place + reach_) {
          write_lost(place, false);
          continue;
        }
        return;
      }
      // At the end: a place with numbered chunks or other blocks after it is a lost chunk; the
      // place after all of them is the last chunk's.
      if (more_after(place)) {
        write_lost(place, false);
        continue;
      }
      write_lost(place, true);
      return;
    }
  }

  // Whether chunks or blocks of places after this one are at hand (a numbered chunk for this one,
  // blocks at a later place, the last chunk found at a later place): then this place is not the
  // last chunk's.
  bool more_after(int64_t place) const {
    if (by_number_.lower_bound(place) != by_number_.end()) return true;
    // Blocks further on that rebuild no chunk count too: a chunk damaged beyond repair may stand
    // there. But not blocks enough for a chunk that disagree, behind a last chunk of their own
    // copy: that copy's stream ended before them, and they are its trailing data mixed up.
    // Nor blocks that all repeat blocks of chunks restored already: a copy that holds stretches
    // twice, whose walk then counts its places past the stream's own.
    for (auto at = by_slot_.upper_bound(place); at != by_slot_.end(); ++at) {
      for (const held_chunk& h : at->second) {
        const bool mixed = h.chunk.present >= ctx_.config.k;
        const bool trailing = std::any_of(last_.begin(), last_.end(), [&](const held_chunk& g) {
          return g.own && g.chunk.copy == h.chunk.copy && g.chunk.slot < h.chunk.slot &&
                 g.chunk.slot <= place;
        });
        if (!(mixed && trailing) && !repeats_restored(h.chunk)) return true;
      }
    }
    // A last chunk further on counts, unless it repeats one at or before this place (the last
    // chunk written twice): the decoder stops at the first.
    const auto repeats_earlier = [this, place](const held_chunk& later) {
      return std::any_of(last_.begin(), last_.end(), [&](const held_chunk& h) {
        return h.chunk.slot <= place && h.own && later.own && h.own->data == later.own->data;
      });
    };
    return std::any_of(last_.begin(), last_.end(), [&](const held_chunk& h) {
      return h.chunk.slot > place && !repeats_earlier(h) && !behind_a_last(h, place);
    });
  }

  // The digest in a block's trailer names it (its first 8 bytes are plenty to tell the blocks of
  // a few chunks apart): the blocks of the chunks restored last (a bounded number, the oldest
  // forgotten first) are remembered by it.
  uint64_t block_name(const uint8_t* block) const {
    uint64_t name = 0;
    memcpy(&name, block + ctx_.payload_len + 2, sizeof name);
    return name;
  }

  void remember_restored(const uint8_t* block) {
    const uint64_t name = block_name(block);
    if (!restored_names_.insert(name).second) return;
    if (restored_order_.size() == restored_memory) {
      restored_names_.erase(restored_order_[restored_next_]);
      restored_order_[restored_next_] = name;
    } else {
      restored_order_.push_back(name);
    }
    restored_next_ = (restored_next_ + 1) % restored_memory;
  }

  // Whether every block the instance holds is one of a chunk restored already, or of a last chunk
  // found.
  bool repeats_restored(const chunk_instance& c) const {
    if (c.present == 0) return false;
    const int64_t b = ctx_.config.blocksize;
    for (int p = 0; p < ctx_.config.n; p++) {
      if (c.offsets[p] < 0) continue;
      const uint8_t* block = c.blocks.data() + p * b;
      if (restored_names_.count(block_name(block)) > 0) continue;
      const bool of_last = std::any_of(last_.begin(), last_.end(), [&](const held_chunk& h) {
        return h.chunk.offsets[p] >= 0 &&
               memcmp(h.chunk.blocks.data() + p * b, block, static_cast<size_t>(b)) == 0;
      });
      if (!of_last) return false;
    }
    return true;
  }

  // Whether a last chunk lies behind another one of its own copy, at or before this place, that
  // rebuilds from its own blocks to other data: a stream has one last chunk, and the decoder stops
  // at the first, so what follows it in that copy is another stream's, or another version's,
  // trailing data. (The same chunk written twice is the stream's own, out of place.)
  bool behind_a_last(const held_chunk& h, int64_t place) const {
    return std::any_of(last_.begin(), last_.end(), [&](const held_chunk& g) {
      return &g != &h && g.own && g.chunk.copy == h.chunk.copy && g.chunk.slot < h.chunk.slot &&
             g.chunk.slot <= place && !(h.own && h.own->data == g.own->data);
    });
  }

  // The instances that may hold the chunk of this place, and whether the last chunk is expected
  // there.
  std::vector<held_chunk*> gather(int64_t place, bool at_end, bool* as_last) {
    std::vector<held_chunk*> group;
    *as_last = false;
    const auto numbered = by_number_.find(place);
    if (numbered != by_number_.end()) {
      for (held_chunk& h : numbered->second) group.push_back(&h);
    } else if (at_end && !more_after(place) && !last_.empty()) {
      *as_last = true;
      for (held_chunk& h : last_) {
        if (!behind_a_last(h, place)) group.push_back(&h);
      }
    }
    const auto partial = by_slot_.find(place);
    if (partial != by_slot_.end()) {
      for (held_chunk& h : partial->second) group.push_back(&h);
    }
    return group;
  }

  bool restore(int64_t place, bool at_end) {
    bool as_last = false;
    std::vector<held_chunk*> group = gather(place, at_end, &as_last);
    if (group.empty()) return false;
    settled merged_storage;
    settled alone_storage;
    const settled* merged = settle_group(group, place, merged_storage);
    if (!rebuilds_place(*merged, group, place, at_end)) {
      // The fragments together make no chunk of this place. Fragments join a chunk only on
      // evidence: the instances that rebuild it by themselves (its own blocks, one island of one
      // copy) are its core, and any other fragment is taken in only when more blocks than k then
      // agree, which checks the join. A fragment that contradicts the core is a stray of another
      // place (blocks that a shift next to it numbered into this one), and never costs the chunk.
      std::vector<held_chunk*> core;
      for (held_chunk* h : group) {
        if (h->own) core.push_back(h);
      }
      if (core.empty() || core.size() == group.size()) return false;
      const settled* alone = settle_group(core, place, alone_storage);
      if (!rebuilds_place(*alone, core, place, at_end)) return false;
      for (held_chunk* h : group) {
        if (h->own) continue;
        std::vector<held_chunk*> joined = core;
        joined.push_back(h);
        settled with = settle(ctx_, instances(joined), place);
        if (with.ok && with.confirmed && with.data == alone->data) {
          core = std::move(joined);
          alone_storage = std::move(with);
          alone = &alone_storage;
        } else {
          summary_.unplaced++;
        }
      }
      group = std::move(core);
      merged = alone;
      // pkt_table holds the rebuild of the last settling tried.
      const size_t packet = static_cast<size_t>(ctx_.payload_len);
      for (int j = 0; j < ctx_.config.k; j++)
        memcpy(ctx_.pkt_table[j], merged->data.data() + j * packet, packet);
    }
    if (const held_chunk* other = other_version(group, *merged)) {
      versions_ = {place, merged->data, other->own->data};
      return false;
    }
    std::vector<held_chunk*> claimants;
    if (!merged->confirmed) {
      settled checked;
      bool conflict = false;
      claimants = claimants_of(place, group, *merged, checked, &conflict);
      if (conflict) return false;
      if (!claimants.empty()) {
        group.insert(group.end(), claimants.begin(), claimants.end());
        merged_storage = std::move(checked);
        merged = &merged_storage;
      }
    }
    const int32_t id = get_chunk_id(merged->data.data());
    write_restored(place, group, *merged, id == -1);
    // The highest first, so that taking one out of its list moves none of those still to go.
    std::sort(claimants.begin(), claimants.end(), std::greater<>());
    for (held_chunk* c : claimants) {
      const int64_t slot = c->chunk.slot;
      std::vector<held_chunk>& list = by_slot_[slot];
      list.erase(list.begin() + (c - list.data()));
      if (list.empty()) by_slot_.erase(slot);
    }
    by_number_.erase(place);
    by_slot_.erase(place);
    if (as_last || id == -1) last_.clear();
    return true;
  }

  // The instances at later places whose own blocks, exactly k of them, rebuild a chunk numbered
  // for this place without its block 0 (a number nothing checks, so they were filed by their
  // slot), for a chunk that nothing checks either. Taken in, they check it: those with which more
  // blocks than k agree are returned, with the rebuild they make in `checked`. One that rebuilds
  // other data with a header the encoder writes, and that the chunk's blocks cannot check, is
  // another version of the chunk, as good evidence as the settled one: a conflict (versions_),
  // which no count of blocks decides. (A chunk joined across a shift from blocks of two places
  // and the chunk's own blocks further on, beyond a last chunk moved forward, are such versions.)
  std::vector<held_chunk*> claimants_of(int64_t place, const std::vector<held_chunk*>& group,
                                        const settled& s, settled& checked, bool* conflict) {
    std::vector<held_chunk*> taken;
    for (auto at = by_slot_.upper_bound(place); at != by_slot_.end(); ++at) {
      for (held_chunk& h : at->second) {
        if (!h.rebuilt || h.chunk_id != place || h.chunk.offsets[0] >= 0) continue;
        std::vector<held_chunk*> joined = group;
        joined.insert(joined.end(), taken.begin(), taken.end());
        joined.push_back(&h);
        settled with = settle(ctx_, instances(joined), place);
        if (with.ok && with.confirmed && get_chunk_id(with.data.data()) == place) {
          taken.push_back(&h);
          checked = std::move(with);
          continue;
        }
        if (!taken.empty()) continue;
        const settled own = settle(ctx_, {&h.chunk});
        if (own.ok && own.data != s.data && get_chunk_id(own.data.data()) == place &&
            as_written(own.data.data())) {
          versions_ = {place, s.data, own.data};
          *conflict = true;
          return {};
        }
      }
    }
    // pkt_table holds the rebuild of the last settling tried; the caller expects the chunk's.
    const std::vector<uint8_t>& chunk = taken.empty() ? s.data : checked.data;
    const size_t packet = static_cast<size_t>(ctx_.payload_len);
    for (int j = 0; j < ctx_.config.k; j++)
      memcpy(ctx_.pkt_table[j], chunk.data() + j * packet, packet);
    return taken;
  }

  // An instance of the group that rebuilds by itself, from one island, a chunk with the settled
  // chunk's number but other data, using a block that disagrees with the settled chunk and that no
  // other chunk held or restored accounts for (a packet of zeros accounts for nothing); or null.
  // Blocks that one copy holds in a row, one of them nobody else's, were written together: a
  // version somebody wrote, not a stray that the settled chunk's parity may outvote. Two versions
  // are a conflict, which no count of blocks decides. (Any block among those that disagree that is
  // another chunk's makes the instance a mix of two chunks instead.)
  const held_chunk* other_version(const std::vector<held_chunk*>& group, const settled& s) {
    const int n = ctx_.config.n;
    const int k = ctx_.config.k;
    const int64_t b = ctx_.config.blocksize;
    const size_t packet = static_cast<size_t>(ctx_.payload_len);
    // pkt_table holds the settled chunk, as the caller expects of it afterwards.
    for (int j = 0; j < k; j++) memcpy(ctx_.pkt_table[j], s.data.data() + j * packet, packet);
    const int32_t id = get_chunk_id(s.data.data());
    const auto held_elsewhere = [&](const held_chunk& h, const uint8_t* block, int p) {
      const auto holds = [&](const held_chunk& g) {
        return &g != &h && std::find(group.begin(), group.end(), &g) == group.end() &&
               g.chunk.offsets[p] >= 0 &&
               memcmp(g.chunk.blocks.data() + p * b, block, static_cast<size_t>(b)) == 0;
      };
      if (std::any_of(last_.begin(), last_.end(), holds)) return true;
      for (const auto& [number, list] : by_number_) {
        if (std::any_of(list.begin(), list.end(), holds)) return true;
      }
      for (const auto& [slot, list] : by_slot_) {
        if (std::any_of(list.begin(), list.end(), holds)) return true;
      }
      return false;
    };
    for (size_t m = 0; m < group.size(); m++) {
      const held_chunk& h = *group[m];
      if (!h.own || !h.own->ok || h.own->data == s.data || get_chunk_id(h.own->data.data()) != id ||
          !borne_out(*h.own, {group[m]})) {
        continue;
      }
      bool differs = false;
      bool mixed = false;
      for (int p = 0; p < n && !mixed; p++) {
        const uint8_t* block = h.chunk.blocks.data() + p * b;
        if (h.own->use[0][p] != agrees || first_difference(ctx_, block, p) < 0) continue;
        differs = true;
        // A packet of zeros, which many chunks have, tells nothing of where it came from.
        const bool zeros = std::all_of(block, block + packet, [](uint8_t x) { return x == 0; });
        mixed =
            !zeros && (restored_names_.count(block_name(block)) > 0 || held_elsewhere(h, block, p));
      }
      if (differs && !mixed) return &h;
    }
    return nullptr;
  }

  // Whether the rebuild rests on evidence: more blocks than k agree with it, or one island of one
  // copy holds k of them (as the decoder's come from one stream), or its blocks come from islands
  // whose positions are the blocks' own. Fragments that a shift separates, joined by exactly k
  // blocks with nothing to check them, may be another place's blocks that a stretch of as many
  // bytes put there, and are no evidence.
  bool borne_out(const settled& s, const std::vector<held_chunk*>& group) const {
    if (s.confirmed) return true;
    std::map<std::pair<int, int64_t>, std::set<int>> parts;  // positions used, by island
    bool anchored = true;
    for (size_t m = 0; m < group.size(); m++) {
      const std::vector<uint8_t>& use = s.use[m];
      if (std::none_of(use.begin(), use.end(), [](uint8_t u) { return u == agrees; })) continue;
      const chunk_instance& c = group[m]->chunk;
      std::set<int>& used = parts[{c.copy, c.island}];
      for (size_t p = 0; p < use.size(); p++) {
        if (use[p] == agrees) used.insert(static_cast<int>(p));
      }
      anchored = anchored && walkers_[c.copy]->stats().islands[c.island].anchored();
    }
    // One island that rebuilds it by itself is the decoder's evidence; the others agree with it.
    const bool one_rebuilds = std::any_of(parts.begin(), parts.end(), [this](const auto& part) {
      return static_cast<int>(part.second.size()) >= ctx_.config.k;
    });
    return parts.size() <= 1 || anchored || one_rebuilds;
  }

  // Whether a rebuild from exactly k blocks, which nothing checks, uses a block that checks another
  // chunk held: one whose own rebuild gives that very packet at that position, and which did not
  // rebuild from that block itself (or did, with more than k blocks agreeing). The block is that
  // chunk's, taken in where a walk expected one of this chunk's; a rebuild with it is a mix of two
  // chunks, whatever its header says.
  bool claimed_elsewhere(const settled& s, const std::vector<held_chunk*>& group) {
    if (s.confirmed) return false;
    const int n = ctx_.config.n;
    const int64_t b = ctx_.config.blocksize;
    const size_t packet = static_cast<size_t>(ctx_.payload_len);
    std::vector<std::pair<const uint8_t*, int>> used;
    for (size_t m = 0; m < group.size(); m++) {
      for (int p = 0; p < n; p++) {
        if (s.use[m][p] == agrees) used.emplace_back(group[m]->chunk.blocks.data() + p * b, p);
      }
    }
    const auto claims = [&](held_chunk& other) {
      if (!other.own || std::find(group.begin(), group.end(), &other) != group.end() ||
          other.own->data == s.data) {
        return false;
      }
      const std::vector<uint64_t>& names = encoded_names(other);
      for (const auto& [block, p] : used) {
        if (packet_name(block) != names[p]) continue;
        const bool rebuilt_from_it = other.chunk.offsets[p] >= 0 &&
                                     memcmp(other.chunk.blocks.data() + p * b, block, packet) == 0;
        if (rebuilt_from_it && !other.own->confirmed) continue;
        for (int j = 0; j < ctx_.config.k; j++)
          memcpy(ctx_.pkt_table[j], other.own->data.data() + j * packet, packet);
        const bool agrees_there = first_difference(ctx_, block, p) < 0;
        for (int j = 0; j < ctx_.config.k; j++)
          memcpy(ctx_.pkt_table[j], s.data.data() + j * packet, packet);
        if (agrees_there) return true;
      }
      return false;
    };
    for (held_chunk& h : last_) {
      if (claims(h)) return true;
    }
    for (auto& [number, list] : by_number_) {
      for (held_chunk& h : list) {
        if (claims(h)) return true;
      }
    }
    return false;
  }

  uint64_t packet_name(const uint8_t* packet) const {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(packet), ctx_.payload_len));
  }

  // The names of the packets a held chunk's own rebuild gives at every position.
  const std::vector<uint64_t>& encoded_names(held_chunk& h) {
    if (!h.encoded.empty()) return h.encoded;
    const int n = ctx_.config.n;
    const int k = ctx_.config.k;
    const int64_t b = ctx_.config.blocksize;
    const size_t packet = static_cast<size_t>(ctx_.payload_len);
    scratch_.resize(static_cast<size_t>(n * b));
    uint8_t* data_packets[256];
    for (int j = 0; j < k; j++) {
      data_packets[j] = scratch_.data() + j * b;
      memcpy(data_packets[j], h.own->data.data() + j * packet, packet);
    }
    complete_chunk(ctx_, scratch_.data(), data_packets);
    for (int p = 0; p < n; p++) h.encoded.push_back(packet_name(scratch_.data() + p * b));
    return h.encoded;
  }

  static std::vector<const chunk_instance*> instances(const std::vector<held_chunk*>& group) {
    std::vector<const chunk_instance*> chunks;
    for (const held_chunk* h : group) chunks.push_back(&h->chunk);
    return chunks;
  }

  // The settling of the group: its one instance's own rebuild, or one made in `storage`.
  const settled* settle_group(const std::vector<held_chunk*>& group, int64_t place,
                              settled& storage) {
    if (group.size() == 1 && group[0]->own) return group[0]->own.get();
    storage = settle(ctx_, instances(group), place);
    return &storage;
  }

  // Whether the settling rebuilt the chunk of this place: its number, or the last chunk's where
  // nothing numbered follows.
  bool rebuilds_place(const settled& s, const std::vector<held_chunk*>& group, int64_t place,
                      bool at_end) {
    if (!s.ok || !borne_out(s, group) || claimed_elsewhere(s, group)) return false;
    const int32_t id = get_chunk_id(s.data.data());
    return id == place || (id == -1 && at_end && !more_after(place));
  }

  chunk_source source_of(const held_chunk& h, const std::vector<uint8_t>* use) const {
    const int64_t b = ctx_.config.blocksize;
    chunk_source src;
    src.copy = h.chunk.copy;
    src.slot = h.chunk.slot;
    for (int p = 0; p < ctx_.config.n; p++) {
      const int64_t offset = h.chunk.offsets[p];
      if (offset < 0) continue;
      if (src.used.empty() && src.inconsistent.empty()) src.offset = offset - p * b;
      if (use == nullptr || (*use)[p] == agrees) {
        src.used.push_back(p);
      } else {
        src.inconsistent.push_back(p);
        src.left_out.push_back(offset);
      }
    }
    return src;
  }

  void write_restored(int64_t place, std::vector<held_chunk*>& group, const settled& s, bool last) {
    const int n = ctx_.config.n;
    repaired_chunk r;
    r.number = place;
    r.header_known = true;
    r.clen = get_clen(s.data.data());
    r.chunk_id = get_chunk_id(s.data.data());
    r.data_offset = data_offset_;
    r.data_length = std::min<int64_t>(r.clen, capacity_);
    std::map<int, std::set<int>> used_by_copy;
    std::set<int> copies_whole;
    std::set<int> in_place;  // positions used from instances at this place
    int elsewhere = 0;       // the most blocks used from one instance at another place
    bool intact = true;
    for (size_t m = 0; m < group.size(); m++) {
      const held_chunk& h = *group[m];
      chunk_source src = source_of(h, &s.use[m]);
      for (const int p : src.used)
        remember_restored(h.chunk.blocks.data() + p * ctx_.config.blocksize);
      if (h.chunk.slot == place) {
        in_place.insert(src.used.begin(), src.used.end());
      } else if (!src.used.empty()) {
        elsewhere = std::max(elsewhere, static_cast<int>(src.used.size()));
      }
      if (!src.used.empty()) used_by_copy[src.copy].insert(src.used.begin(), src.used.end());
      const bool whole = static_cast<int>(src.used.size()) == n;
      if (!whole || h.chunk.slot != place || copies_whole.count(src.copy) > 0) intact = false;
      copies_whole.insert(src.copy);
      summary_.inconsistent += static_cast<int64_t>(src.inconsistent.size());
      // A block 0 left out whose header, as the encoder writes it, names a later place: that
      // chunk was there, whatever becomes of its other blocks.
      if (h.chunk.offsets[0] >= 0 && s.use[m][0] == left_out) {
        const uint8_t* block0 = h.chunk.blocks.data();
        const int32_t id = get_chunk_id(block0);
        if (id > place && id > named_later_.id && as_written(block0)) {
          named_later_ = {id, h.chunk.copy, h.chunk.offsets[0]};
        }
      }
      r.sources.push_back(std::move(src));
    }
    if (copies_whole.size() != walkers_.size()) intact = false;
    // Held at another place: a copy holds it whole there (a chunk moved), or the blocks there were
    // needed. A few blocks of it found elsewhere beside the chunk in its place (a stretch
    // exchanged with another chunk's) do not make it one.
    r.out_of_place = elsewhere >= ctx_.config.k ||
                     (elsewhere > 0 && static_cast<int>(in_place.size()) < ctx_.config.k);
    // The original blocks are what the encoder writes for the data when all n agree and the data
    // area after the user bytes is zero, as the encoder leaves it. A chunk is intact only when
    // they also go out as they are: full, or the last one holding at least a byte; a repaired
    // stream made of intact chunks alone is then the input itself.
    const uint8_t* user = s.data.data() + HEADER_LEN;
    const int64_t area = static_cast<int64_t>(s.data.size()) - HEADER_LEN;
    const bool as_encoded =
        s.whole >= 0 && r.clen <= static_cast<uint64_t>(capacity_) &&
        std::all_of(user + r.data_length, user + area, [](uint8_t x) { return x == 0; });
    const bool in_layout = last ? r.clen >= 1 : r.data_length == capacity_;
    if (!as_encoded || !in_layout) intact = false;
    r.status = intact ? repair_status::intact : repair_status::repaired;
    // Restored thanks to several copies: none of them holds k agreeing blocks of it.
    size_t most = 0;
    for (const auto& [copy, positions] : used_by_copy) most = std::max(most, positions.size());
    if (used_by_copy.size() > 1 && static_cast<int>(most) < ctx_.config.k) summary_.merged++;
    for (const auto& [copy, positions] : used_by_copy) restored_from_[copy]++;
    std::stable_sort(r.sources.begin(), r.sources.end(),
                     [](const chunk_source& a, const chunk_source& b) { return a.copy < b.copy; });

    // Where each copy's blocks of the chunk begin and end: what stands before the last chunk is
    // judged against the end of the chunk before it.
    std::map<int, block_at> first;
    std::map<int, block_at> final;
    for (size_t m = 0; m < group.size(); m++) {
      const held_chunk& h = *group[m];
      for (int p = 0; p < n; p++) {
        if (s.use[m][p] != agrees) continue;
        const block_at at{h.chunk.offsets[p], p, h.chunk.island, h.chunk.slot};
        auto [f, new_first] = first.try_emplace(h.chunk.copy, at);
        if (!new_first && at.offset < f->second.offset) f->second = at;
        auto [e, new_final] = final.try_emplace(h.chunk.copy, at);
        if (!new_final && at.offset > e->second.offset) e->second = at;
      }
    }
    account_lone(s);
    if (last) judge_before_last(place, first, continuing(group, s));
    for (const auto& [copy, at] : final) tails_[copy] = {place, at};

    if (complete_so_far_) {
      std::vector<uint8_t> original;
      if (as_encoded) original = std::move(group[s.whole]->chunk.blocks);
      rewriter_.add(user, r.data_length, std::move(original), r.chunk_id);
    }
    salvage_.bytes(user, r.data_length);
    data_offset_ += r.data_length;
    if (last) summary_.last_found = true;
    next_++;
    account(r);
  }

  // The copies in which a block of this chunk stands exactly where the next chunk's block of its
  // position stands in a stream without damage, counted from the last block of the last chunk
  // restored from that copy: nothing was taken out or put in between on balance, so no chunk fits
  // between them. (The distance alone says it: islands and the walk's numbering can go on across
  // a block written again.)
  std::set<int> continuing(const std::vector<held_chunk*>& group, const settled& s) const {
    const int n = ctx_.config.n;
    const int64_t b = ctx_.config.blocksize;
    std::set<int> copies;
    for (size_t m = 0; m < group.size(); m++) {
      const chunk_instance& c = group[m]->chunk;
      const auto t = tails_.find(c.copy);
      if (t == tails_.end()) continue;
      const block_at& tail = t->second.at;
      for (int p = 0; p < n; p++) {
        if (s.use[m][p] != agrees) continue;
        if (c.offsets[p] - tail.offset == int64_t{n - tail.position + p} * b) copies.insert(c.copy);
      }
    }
    return copies;
  }

  // Whether anything in the copies says that chunks were lost whole before the last chunk, which
  // is placed after the highest number found: its own number (-1) does not say where it stood.
  // In each copy that holds the last chunk, what stands between the end of the last chunk restored
  // with blocks of that copy (the chunk before the last, or an earlier one) and the last chunk's
  // first block is judged. Nothing is missing where a block of the last chunk stands exactly one
  // chunk's distance on from the chunk before, as in a stream without damage (continuing()); or
  // where the bytes between are no more than the positions missing there can have held: damage
  // inside one of the two chunks (the positions missing lie in the tail of the one before, the last
  // chunk beginning with its block 0, or in the head of the last chunk, the one before ending with
  // its last block), and in a copy whose last chunk restored is an earlier one, the chunks between,
  // damaged, in as many bytes as they take. Bytes beyond that (the remains of whole chunks, or
  // bytes inserted: no copy tells them apart), damage that runs from one chunk into the other (a
  // deletion across it may have taken any number of chunks), and intact blocks between that no
  // restored chunk holds (chunks that rebuild nothing) are evidence that chunks may be gone. One
  // copy in which the chunks follow each other settles it. Where the last chunk stands before the
  // chunk before it in a copy, what follows that chunk up to the copy's end is judged in the same
  // way.
  void judge_before_last(int64_t place, const std::map<int, block_at>& first,
                         const std::set<int>& continuing) {
    const int n = ctx_.config.n;
    const int64_t b = ctx_.config.blocksize;
    if (numbered_behind(place, first)) return;
    bool evidence = false;
    missing_before_last found;
    for (const auto& [copy, at] : first) {
      // The last chunk restored with blocks of this copy; before the first, the copy's start.
      chunk_tail before{-1, {-b, n - 1, -1, -1}};
      const auto t = tails_.find(copy);
      if (t != tails_.end()) before = t->second;
      const int64_t end = before.at.offset + b;
      // Where the last chunk stands before the one before it in this copy, the copy's end stands
      // in its place: what follows the chunk before it up to there is judged the same way.
      const bool ahead = at.offset < end;
      const int64_t size = walkers_[copy]->size();
      if (ahead && size < 0) continue;
      const int64_t to = ahead ? size : at.offset;
      const int position = ahead ? 0 : at.position;
      const bool next = before.place == place - 1;
      if (next && continuing.count(copy) > 0) return;
      // The only chunk, with its block 0 where a copy begins: nothing stood before it there.
      if (place == 0 && at.offset == 0 && at.position == 0) return;
      const int64_t between = to - end;
      // The bytes the positions missing here can have held: the tail of the chunk before, the
      // chunks restored from other copies alone, and the head of the last chunk. More are the
      // remains of something else.
      const int64_t room = (n - 1 - before.at.position) * b + (place - 1 - before.place) * n * b +
                           int64_t{position} * b;
      const bool tail_damage = before.at.position < n - 1 && position == 0;
      const bool head_damage = before.at.position == n - 1 && position > 0;
      const bool clean = before.at.position == n - 1 && position == 0 && between == 0;
      bool strays = false;
      for (const island_span& i : walkers_[copy]->stats().islands) {
        const int64_t number = &i - walkers_[copy]->stats().islands.data();
        if (number == before.at.island || (!ahead && number == at.island)) continue;
        strays = strays || (i.start < to && i.end > end);
      }
      if ((!next || tail_damage || head_damage || clean) && between <= room && !strays) continue;
      if (!evidence) {
        evidence = true;
        found = {true, copy, std::max<int64_t>(end, 0), to, data_offset_};
      }
    }
    // A block 0 of a chunk numbered at or after the last chunk's place, left out of another
    // chunk's: that chunk stood before the last one and is not restored.
    if (!evidence && named_later_.id >= place) {
      evidence = true;
      found = {true, named_later_.copy, named_later_.offset, named_later_.offset + b, data_offset_};
    }
    // An intact block that no alignment put in place and no restored chunk accounts for, in a copy
    // before its last chunk: a chunk's remains, which stood somewhere before the last one.
    for (const pending_lone& l : lone_pending_) {
      const auto at = first.find(l.copy);
      if (evidence || at == first.end() || l.block.offset >= at->second.offset) continue;
      evidence = true;
      found = {true, l.copy, l.block.offset, l.block.offset + b, data_offset_};
    }
    if (evidence) summary_.missing = found;
  }

  // Whether, behind the last chunk in a copy that holds it, blocks that no number placed rebuild a
  // chunk numbered with the last chunk's place and full, as every chunk but the last is (even from
  // exactly k blocks, which nothing checks): that chunk stood before the last one, which the copy
  // holds moved forward, and it is not restored. The summary says so.
  bool numbered_behind(int64_t place, const std::map<int, block_at>& first) {
    const int n = ctx_.config.n;
    const int64_t b = ctx_.config.blocksize;
    for (auto& [slot, list] : by_slot_) {
      for (const held_chunk& h : list) {
        const auto at = first.find(h.chunk.copy);
        if (at == first.end() || h.chunk.present < ctx_.config.k ||
            slot > at->second.slot + reach_) {
          continue;
        }
        int64_t from = -1;
        int64_t to = -1;
        for (int p = 0; p < n; p++) {
          if (h.chunk.offsets[p] < 0) continue;
          if (from < 0) from = h.chunk.offsets[p];
          to = h.chunk.offsets[p] + b;
        }
        if (from <= at->second.offset) continue;
        const settled own = settle(ctx_, {&h.chunk});
        if (!own.ok || get_chunk_id(own.data.data()) != place ||
            get_clen(own.data.data()) != static_cast<uint32_t>(capacity_)) {
          continue;
        }
        summary_.missing = {true, h.chunk.copy, from, to, data_offset_};
        return true;
      }
    }
    return false;
  }

  // Takes in the lone blocks the walks have found since the last chunk restored, and lets go of
  // those that a restored chunk accounts for: one of its blocks again (its digest names it), or the
  // packet this chunk gives at the block's index. A lone block is compared with the chunks restored
  // within the walks' reach of where it was found, and with the blocks they used after that.
  void account_lone(const settled& s) {
    for (size_t c = 0; c < walkers_.size(); c++) {
      const std::vector<lone_block>& found = walkers_[c]->stats().lone;
      for (size_t& seen = lone_seen_[c]; seen < found.size(); seen++) {
        lone_pending_.push_back({static_cast<int>(c), found[seen], next_});
      }
    }
    if (lone_pending_.empty()) return;
    const int k = ctx_.config.k;
    const size_t packet = static_cast<size_t>(ctx_.payload_len);
    for (int j = 0; j < k; j++) memcpy(ctx_.pkt_table[j], s.data.data() + j * packet, packet);
    std::map<int, uint64_t> made;  // this chunk's packets' names, by index, as asked for
    std::erase_if(lone_pending_, [&](const pending_lone& l) {
      if (restored_names_.count(l.block.name) > 0) return true;
      if (next_ - l.found_at > reach_) return false;
      auto m = made.find(l.block.index);
      if (m == made.end()) {
        const uint8_t* mine = nullptr;
        if (l.block.index < k) {
          mine = ctx_.pkt_table[l.block.index];
        } else {
          fec_encode_pkt(ctx_.codec, ctx_.pkt_table, ctx_.block_buffer, l.block.index,
                         ctx_.payload_len);
          mine = ctx_.block_buffer;
        }
        m = made.emplace(l.block.index, packet_name(mine)).first;
      }
      return m->second == l.block.packet;
    });
  }

  // A place whose chunk cannot be restored: its data packets that some copy holds are salvaged in
  // place, zeros elsewhere. Its length is the one in its header when a block 0 with this place's
  // number (or, for the last chunk, -1) is at hand, else the chunk's capacity; the place of a
  // last chunk not found at all has no length: everything from there on is lost.
  void write_lost(int64_t place, bool last) {
    const int n = ctx_.config.n;
    const int k = ctx_.config.k;
    const int64_t b = ctx_.config.blocksize;
    bool as_last = false;
    std::vector<held_chunk*> group = gather(place, true, &as_last);
    repaired_chunk r;
    r.number = place;
    r.status = repair_status::lost;
    r.data_offset = data_offset_;
    r.data_length = capacity_;
    std::set<int> positions;
    for (const held_chunk* h : group) {
      r.sources.push_back(source_of(*h, nullptr));
      if (h->chunk.slot != place) r.out_of_place = true;
      for (int p = 0; p < n; p++) {
        if (h->chunk.offsets[p] >= 0) positions.insert(p);
      }
      const uint8_t* block0 = h->chunk.blocks.data();
      const int32_t id = h->chunk.offsets[0] >= 0 ? get_chunk_id(block0) : -2;
      if (!r.header_known && (id == place || (id == -1 && (last || as_last)))) {
        r.header_known = true;
        r.clen = get_clen(block0);
        r.chunk_id = id;
        r.data_length = std::min<int64_t>(r.clen, capacity_);
      }
    }
    std::stable_sort(r.sources.begin(), r.sources.end(),
                     [](const chunk_source& a, const chunk_source& b) { return a.copy < b.copy; });
    r.why = group.empty()                            ? loss::missing
            : static_cast<int>(positions.size()) < k ? loss::too_few
                                                     : loss::inconsistent;
    if (r.why == loss::inconsistent && group.size() > 1) {
      std::vector<const chunk_instance*> chunks;
      for (const held_chunk* h : group) chunks.push_back(&h->chunk);
      const settled s = settle(ctx_, chunks, place);
      for (const std::vector<int>& counts : s.versions) {
        std::map<int, int> by_copy;
        for (size_t m = 0; m < group.size(); m++) {
          if (counts[m] > 0) by_copy[group[m]->chunk.copy] += counts[m];
        }
        r.versions.emplace_back(by_copy.begin(), by_copy.end());
      }
      if (r.versions.empty() && versions_.place == place) {
        // Versions that instances rebuild by themselves (other_version()).
        const size_t packet = static_cast<size_t>(ctx_.payload_len);
        for (const std::vector<uint8_t>* version : {&versions_.settled, &versions_.other}) {
          for (int j = 0; j < k; j++)
            memcpy(ctx_.pkt_table[j], version->data() + j * packet, packet);
          std::map<int, int> by_copy;
          for (const held_chunk* h : group) {
            for (int p = 0; p < n; p++) {
              if (h->chunk.offsets[p] >= 0 &&
                  first_difference(ctx_, h->chunk.blocks.data() + p * b, p) < 0) {
                by_copy[h->chunk.copy]++;
              }
            }
          }
          r.versions.emplace_back(by_copy.begin(), by_copy.end());
        }
      }
      if (!r.versions.empty()) {
        r.why = loss::versions;
        std::set<int> holders;
        for (const held_chunk* h : group) holders.insert(h->chunk.copy);
        for (const int copy : holders) conflicting_[copy]++;
      }
    }
    if (group.empty() && last) {
      // Nothing of the last chunk: the restored data ends at an unknown point from here on.
      add_range(summary_.lost_data, data_offset_, -1);
      complete_so_far_ = false;
      return;
    }
    {
      const int64_t packet = ctx_.payload_len;
      for (int i = 0; i < k; i++) {
        const int64_t start = i == 0 ? 0 : i * packet - HEADER_LEN;
        if (start >= r.data_length) break;
        const int64_t span = std::min(i == 0 ? packet - HEADER_LEN : packet, r.data_length - start);
        const held_chunk* holder = nullptr;
        for (const held_chunk* h : group) {
          if (holder == nullptr && h->chunk.offsets[i] >= 0) holder = h;
        }
        // Of two versions neither is known to be the data, nor is any of blocks that disagree
        // where decoding cannot tell the wrong ones (as the scan salvages such a chunk): lost.
        if (holder != nullptr && r.why == loss::too_few) {
          salvage_.bytes(holder->chunk.blocks.data() + i * b + (i == 0 ? HEADER_LEN : 0), span);
        } else {
          salvage_.zeros(span);
          add_range(r.lost, data_offset_ + start, span);
        }
      }
    }
    data_offset_ += r.data_length;
    // Unless this place holds the last chunk's header (-1), more chunks followed it, or may have:
    // the rest of the data is lost, to an unknown end.
    if (last && !(r.header_known && r.chunk_id == -1)) add_range(r.lost, data_offset_, -1);
    complete_so_far_ = false;
    by_number_.erase(place);
    by_slot_.erase(place);
    if (as_last) last_.clear();
    next_++;
    account(r);
  }

  void account(const repaired_chunk& r) {
    summary_.chunks++;
    switch (r.status) {
      case repair_status::intact:
        summary_.intact++;
        break;
      case repair_status::repaired:
        summary_.repaired++;
        break;
      case repair_status::lost:
        summary_.lost++;
        break;
    }
    if (r.out_of_place) summary_.out_of_place++;
    for (const byte_range& lost : r.lost) {
      add_range(summary_.lost_data, lost.start, lost.length);
      if (lost.length > 0) summary_.lost_bytes += lost.length;
    }
    report_(r);
  }

  stream_context& ctx_;
  std::vector<std::unique_ptr<copy_walker>> walkers_;
  std::function<void(chunk_instance&&)> take_;
  stream_rewriter rewriter_;
  salvage_writer salvage_;
  const std::function<void(const repaired_chunk&)>& report_;
  int64_t capacity_ = 0;
  int64_t reach_ = 0;  // places

  std::map<int64_t, std::vector<held_chunk>> by_number_;  // rebuilt: by their number
  std::vector<held_chunk> last_;                          // rebuilt, numbered -1
  std::map<int64_t, std::vector<held_chunk>> by_slot_;    // not rebuilt alone: by their place
  int64_t highest_slot_ = 0;
  int64_t next_ = 0;  // the next place to write
  int64_t data_offset_ = 0;
  bool complete_so_far_ = true;
  std::map<int, int64_t> restored_from_;         // per copy: chunks restored with its blocks
  std::unordered_set<uint64_t> restored_names_;  // blocks of the chunks restored last, by digest
  std::vector<uint64_t> restored_order_;         // the same, oldest at restored_next_ when full
  size_t restored_next_ = 0;
  std::map<int, int64_t> conflicting_;  // per copy: chunks lost as versions, holding its blocks
  // The block 0 with the highest number among those left out of the chunk of one place that name
  // a later one (its number, copy and offset; number -1: none): the one that can outlast them all.
  struct named_block {
    int32_t id = -1;
    int copy = 0;
    int64_t offset = 0;
  };
  named_block named_later_;
  // A place lost because an instance rebuilds another version by itself (other_version()): the
  // two versions, for the report.
  struct two_versions {
    int64_t place = -1;
    std::vector<uint8_t> settled;
    std::vector<uint8_t> other;
  };
  two_versions versions_;
  std::map<int, chunk_tail> tails_;  // per copy: the last block of the last chunk it gave
  std::vector<uint8_t> scratch_;     // a chunk encoded to name its packets
  // Lone blocks the walks found that no restored chunk accounts for yet, with the place being
  // restored when they were taken in; and per copy, how many of its walk's have been taken in.
  struct pending_lone {
    int copy = 0;
    lone_block block;
    int64_t found_at = 0;
  };
  std::vector<pending_lone> lone_pending_;
  std::vector<size_t> lone_seen_;
  repair_summary summary_;
};

}  // namespace

repair_summary repair_copies(stream_context& ctx, const std::vector<scan_input*>& copies,
                             const stream_sink* stream_out, const salvage_sink* salvage,
                             const std::function<void(const repaired_chunk&)>& on_chunk) {
  repairer r(ctx, copies, stream_out, salvage, on_chunk);
  return r.run();
}
