// SPDX-License-Identifier: MIT
// profiles.h - the named parameter sets of -p/--profile: -b, -n and -k chosen for a kind of medium.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// -b, -n and -k.
struct parameter_set {
  int32_t blocksize;
  int32_t n;
  int32_t k;
};

struct profile {
  const char* name;
  int32_t blocksize;
  int32_t n;
  int32_t k;
  const char* medium;  // what it is for
  int64_t unit;        // the medium's unit of loss: a sector, a tape record
  const char* units;   // its name, plural
  double rate;         // the share of units lost at random that it is made for
  const char* memory;  // the memory it needs, when more than a few MiB; else null
  // The parameters the profile gave in kestrune 1.0, when they differ: the streams written then
  // carry them, and a restore with the profile takes them where the stream's blocks say so (their
  // k, in every block's trailer, tells the two apart). Blocksize 0: none.
  parameter_set earlier;
};

// The profile of that name, or null.
const profile* find_profile(const char* name);

// The names, in the order --help lists them, separated by ", ".
std::string profile_names();

// The stream bytes per user byte, less one: n blocks of blocksize bytes for the k * (blocksize -
// 18) - 8 user bytes of a full chunk (its trailers and its header counted).
double overhead(int32_t blocksize, int32_t n, int32_t k);

// The longest burst of damage that a chunk of these parameters survives wherever it falls: it
// touches at most n - k blocks.
int64_t longest_burst(int32_t blocksize, int32_t n, int32_t k);

// A count of bytes as --help gives it: "124 KiB", "4.2 MiB".
std::string byte_count(int64_t bytes);

// An expected count of lost chunks as --help gives it: two significant digits, "under 0.001" below
// that.
std::string expected_count(double count);

// The profile lines of --help.
void print_profiles(FILE* out);
