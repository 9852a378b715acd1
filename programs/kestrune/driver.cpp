// SPDX-License-Identifier: MIT
// driver.cpp - the command line: options, checks, start-up, and the choice of encoding or decoding.
#include "programs/kestrune/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "kestrune.h"
#include "programs/common/diag.h"
#include "programs/common/io.h"
#include "programs/common/numbers.h"
#include "programs/common/odds.h"
#include "programs/common/profiles.h"
#include "programs/common/progress.h"
#include "programs/kestrune/detect.h"

namespace {

// What the command line asks for.
struct run_options {
  int32_t blocksize = 1024;  // bytes per block in the stream: packet plus trailer
  int32_t n = 18;            // blocks per chunk
  int32_t k = 14;            // data packets per chunk
  bool decode_mode = false;
  int verbose = 0;                   // report level on standard error
  bool input_is_pipe = false;        // the input cannot seek
  bool progress = false;             // the progress line on standard error (--progress)
  bool stats = false;                // the decoder's summary on standard error (--stats)
  const char* input_name = nullptr;  // the input file named on the command line; null: stdin
};

// The project version from CMake (project() in the top-level CMakeLists.txt).
const char* const version = KESTRUNE_VERSION;
// bench/sweep rebuilds with other values to measure them.
#ifndef KESTRUNE_SWEEP_STDIO_BUFFER
#define KESTRUNE_SWEEP_STDIO_BUFFER (1 << 20)
#endif
constexpr size_t stdio_buffer_size = KESTRUNE_SWEEP_STDIO_BUFFER;

// The stdio buffers live until the process ends; the C library lets go of them at exit.
char* input_buffer;
char* output_buffer;

[[noreturn]] void usage() {
  note("usage: %s [-v] [-d] [-b<blocksize>] [-n<n>] [-k<k>] [file]\n",
       program_name != nullptr ? program_name : "kestrune");
  exit(1);
}

// --help: the usage line, every option and the profiles, on standard output; exit status 0.
[[noreturn]] void help() {
  printf("usage: %s [-v] [-d] [-b<blocksize>] [-n<n>] [-k<k>] [file]\n",
         program_name != nullptr ? program_name : "kestrune");
  fputs(
      "Protects a byte stream against lost or damaged blocks (file or standard input to\n"
      "standard output), or restores it.\n"
      "\n"
      "  -d            restore (also when the program is invoked as kestrune-decode)\n"
      "  -b blocksize  bytes per block, trailer included (default 1024; a K after the number\n"
      "                multiplies it by 1024, and is the only suffix: 64K, not 1M)\n"
      "  -n n          blocks per chunk, data and parity (default 18, 2 to 256)\n"
      "  -k k          data blocks per chunk (default 14, 1 to n): n - k may be lost\n"
      "  -p, --profile NAME  -b, -n and -k for a kind of medium (see below); -b, -n and -k\n"
      "                given beside it win\n"
      "  --detect      with -d: find -b, -n and -k from the stream's intact blocks (those\n"
      "                given win; with -p, the profile's are used when the blocks tell\n"
      "                nothing); -v says what was found\n"
      "  -v            report on standard error; -vv also every chunk and dropped block\n"
      "  --progress    show bytes done, rate, percentage and time left on standard error\n"
      "  --stats       with -d: a summary of the damage found, on standard error\n"
      "  --help        print this help\n"
      "  --version     print the version\n"
      "\n"
      "Profiles (overhead counts trailers and chunk headers; units of the medium lost\n"
      "at random, each alike and alone, and lost chunks expected per TiB of data):\n",
      stdout);
  print_profiles(stdout);
  printf(
      "The defaults cost %.1f%%; 1%% of 4 KiB sectors lost costs them %s lost chunks\n"
      "per TiB: choose a profile for the medium.\n",
      100 * overhead(1024, 18, 14),
      expected_count(lost_chunks_per_tib(1024, 18, 14, 4096, 0.01)).c_str());
  fputs(
      "\n"
      "Restore with the -b, -n and -k (or the profile) that wrote the stream, or with\n"
      "--detect. kestrune-scan checks a stream chunk by chunk, finds its parameters and\n"
      "salvages what a restore cannot.\n"
      "Exit status: 0 done, 1 usage error or failure (the stream not wholly restored).\n"
      "See kestrune(1) and kestrune-scan(1).\n",
      stdout);
  if (fflush(stdout) != 0 || ferror(stdout)) die("write error");
  exit(0);
}

[[noreturn]] void print_version() {
  printf("kestrune %s\n", version);
  if (fflush(stdout) != 0 || ferror(stdout)) die("write error");
  exit(0);
}

// What a run keeps for its callbacks: the progress line, and whether the decoder found no block
// of the first chunk at all.
struct run_state {
  progress_meter meter;
  int n = 0;
  bool nothing_fits = false;
};

// What the command line asks beside the settings: a profile, detection, and which of -b, -n and -k
// it gives (they win over both).
struct parameter_choice {
  const profile* chosen = nullptr;
  bool detect = false;
  kestrune_params given{0, 0, 0};
  unsigned known = 0;  // KESTRUNE_GIVEN_* flags
};

// The profile of that name; an unknown one is a usage error.
const profile* profile_or_usage(const char* name, const char* program) {
  const profile* found = find_profile(name);
  if (found == nullptr) {
    note("%s: unknown profile '%s' (profiles: %s)\n", program, name, profile_names().c_str());
    usage();
  }
  return found;
}

// "--NAME", which getopt gives as option '-' with NAME as its argument: --detect, --profile NAME
// and --profile=NAME. Anything else fails as getopt fails an unknown option.
void long_option(const char* name, int argc, char** argv, parameter_choice& choice,
                 run_options& config) {
  const char* value = nullptr;
  if (strcmp(name, "help") == 0) help();
  if (strcmp(name, "version") == 0) print_version();
  if (strcmp(name, "detect") == 0) {
    choice.detect = true;
    return;
  }
  if (strcmp(name, "progress") == 0) {
    config.progress = true;
    return;
  }
  if (strcmp(name, "stats") == 0) {
    config.stats = true;
    return;
  }
  if (strncmp(name, "profile=", 8) == 0) {
    value = name + 8;
  } else if (strcmp(name, "profile") == 0) {
    if (optind >= argc) {
      note("%s: option '--profile' requires an argument\n", argv[0]);
      usage();
    }
    value = argv[optind++];
  } else {
    note("%s: invalid option -- '-'\n", argv[0]);
    usage();
  }
  choice.chosen = profile_or_usage(value, argv[0]);
}

// The settings from the profile, then those given: -b, -n and -k win in whatever order they come.
void apply_choice(const parameter_choice& choice, run_options& config) {
  if (choice.chosen != nullptr) {
    config.blocksize = choice.chosen->blocksize;
    config.n = choice.chosen->n;
    config.k = choice.chosen->k;
  }
  if ((choice.known & KESTRUNE_GIVEN_BLOCKSIZE) != 0) config.blocksize = choice.given.blocksize;
  if ((choice.known & KESTRUNE_GIVEN_N) != 0) config.n = choice.given.n;
  if ((choice.known & KESTRUNE_GIVEN_K) != 0) config.k = choice.given.k;
}

bool name_selects_decode(const char* name) {
  if (name == nullptr) return false;
  const size_t length = strlen(name);
  return length >= 6 && strcmp(name + length - 6, "decode") == 0;
}

void verbose_report(const run_options& c) {
  note("Kestrune v%s\n", version);
  note("(K, N) = (%d, %d)\n", c.k, c.n);
  note("Blocksize = %d\n", c.blocksize);
  // Both products fit: the start-up checks keep n * blocksize below 2^31.
  const kestrune_params params{c.blocksize, c.n, c.k};
  const int32_t user_bytes = static_cast<int32_t>(kestrune_chunk_capacity(&params));
  const int32_t block_bytes = c.blocksize * c.n;
  if (c.decode_mode) {
    note("Decode mode.\n");
    if (c.input_is_pipe) note("Input is a pipe.\n");
    if (c.verbose >= 2) {
      note("Reading data in chunks of %d bytes.\n", block_bytes);
      note("Writing data in chunks of %d bytes.\n", user_bytes);
    }
  } else {
    note("Encode mode.\n");
    if (c.verbose >= 2) {
      note("Reading data in chunks of %d bytes.\n", user_bytes);
      note("Writing data in chunks of %d bytes.\n", block_bytes);
    }
  }
}

}  // namespace

int kestrune_main(int argc, char** argv) {
  // Linux passes an empty name for an empty argument vector.
  program_name = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0' ? argv[0] : nullptr;

  // --help and --version as the whole first argument; after other options too (long_option()).
  if (argc > 1 && strcmp(argv[1], "--help") == 0) help();
  if (argc > 1 && strcmp(argv[1], "--version") == 0) print_version();

  run_options options;

  // "+": options end at the first operand, as POSIX says, even with glibc's getopt.
  // "-:": --NAME comes as option '-' with the argument NAME (long_option()).
  parameter_choice choice;
  int option;
  while ((option = getopt(argc, argv, "+vdb:n:k:p:-:")) != -1) {
    switch (option) {
      case 'v':
        options.verbose++;
        break;
      case 'd':
        options.decode_mode = true;
        break;
      case 'b':
        choice.given.blocksize = parse_size(optarg);
        choice.known |= KESTRUNE_GIVEN_BLOCKSIZE;
        break;
      case 'n':
        choice.given.n = parse_int(optarg);
        choice.known |= KESTRUNE_GIVEN_N;
        break;
      case 'k':
        choice.given.k = parse_int(optarg);
        choice.known |= KESTRUNE_GIVEN_K;
        break;
      case 'p':
        choice.chosen = profile_or_usage(optarg, argv[0]);
        break;
      case '-':
        long_option(optarg, argc, argv, choice, options);
        break;
      default:
        usage();
    }
  }

  apply_choice(choice, options);
  if (choice.detect && !options.decode_mode && !name_selects_decode(program_name)) {
    note("%s: --detect goes with -d\n", argv[0]);
    usage();
  }
  // With --detect, the rules that the given values take part in; the others wait for detection.
  const kestrune_params params{options.blocksize, options.n, options.k};
  const unsigned known =
      choice.detect ? choice.known : KESTRUNE_GIVEN_BLOCKSIZE | KESTRUNE_GIVEN_N | KESTRUNE_GIVEN_K;
  if (const char* error = kestrune_given_params_error(&params, known)) die("%s", error);

  const int operands = argc > optind ? argc - optind : 0;
  if (operands >= 2) usage();
  FILE* input = operands == 1 ? open_or_die(argv[optind], "r") : stdin;
  options.input_name = operands == 1 ? argv[optind] : nullptr;
  // Large buffers: chunks are read and written whole, and a pipe is read in few system calls.
  // (glibc takes the size only together with a buffer of the caller's.)
  input_buffer = static_cast<char*>(alloc_aligned_or_die(stdio_buffer_size, page_alignment));
  output_buffer = static_cast<char*>(alloc_aligned_or_die(stdio_buffer_size, page_alignment));
  setvbuf(input, input_buffer, _IOFBF, stdio_buffer_size);
  setvbuf(stdout, output_buffer, _IOFBF, stdio_buffer_size);

  if (name_selects_decode(program_name)) options.decode_mode = true;
  if (options.stats && !options.decode_mode) die("--stats goes with -d");
  // A protected stream is binary, of no use on a screen and harmful to the terminal's state.
  if (!options.decode_mode && isatty(STDOUT_FILENO) == 1) {
    die("the protected stream is not written to a terminal: redirect standard output to a file "
        "or a pipe");
  }

  // The seek also puts a seekable input at its start, even a standard input opened at an offset.
  if (fseeko(input, 0, SEEK_SET) != 0 && errno == ESPIPE) {
    options.input_is_pipe = true;
    // A pipe holds 64 KiB by default: the writer and this process then take turns every 64 KiB.
    // A larger pipe lets both run longer between switches (where the system allows it; a refusal
    // changes nothing but the speed).
#ifdef F_SETPIPE_SZ
    (void)fcntl(fileno(input), F_SETPIPE_SZ, static_cast<int>(stdio_buffer_size));
#endif
  }

  // The pipe's held head lives here until the decoder has read it.
  detect_input held;
  if (choice.detect) {
    // Beside a profile, what the stream's blocks tell wins; when they tell nothing, the profile.
    kestrune_params found = params;
    std::string not_found;
    input = detect_parameters(input, options.input_is_pipe, found, choice.known, held,
                              choice.chosen != nullptr ? &not_found : nullptr);
    if (!not_found.empty()) {
      note("%s: %s; restoring with -p %s (-b %d -n %d -k %d)\n", argv[0], not_found.c_str(),
           choice.chosen->name, found.blocksize, found.n, found.k);
    } else if (options.verbose >= 1) {
      note("detected: -b %d -n %d -k %d\n", found.blocksize, found.n, found.k);
    }
    options.blocksize = found.blocksize;
    options.n = found.n;
    options.k = found.k;
  } else if (options.decode_mode && choice.chosen != nullptr && choice.known == 0 &&
             choice.chosen->earlier.blocksize == options.blocksize) {
    // A stream written with the profile's 1.0 parameters says so by its blocks (their k tells the
    // two apart): it is restored with those. Any other answer, or none, leaves the profile's.
    const parameter_set& earlier = choice.chosen->earlier;
    kestrune_params found = params;
    std::string not_found;
    input = detect_parameters(input, options.input_is_pipe, found, KESTRUNE_GIVEN_BLOCKSIZE, held,
                              &not_found);
    if (not_found.empty() && found.n == earlier.n && found.k == earlier.k) {
      options.n = earlier.n;
      options.k = earlier.k;
    }
  }
  if (options.verbose >= 1) verbose_report(options);

  const kestrune_params stream{options.blocksize, options.n, options.k};
  const kestrune_settings settings{sizeof(kestrune_settings), options.verbose,
                                   options.stats ? 1 : 0, options.input_name};
  run_state state;
  state.n = options.n;
  if (options.progress) {
    progress_start(state.meter, program_name, "kestrune", regular_file_size(fileno(input)));
  }
  kestrune_callbacks callbacks;
  KESTRUNE_SIZED(&callbacks);
  callbacks.user = &state;
  callbacks.write = write_stdout;
  callbacks.report = [](void*, const char* line) { note("%s", line); };
  if (options.progress) {
    callbacks.progress = [](void* user, int64_t done) {
      progress_tick(static_cast<run_state*>(user)->meter, done);
    };
  }
  callbacks.chunk = [](void* user, const kestrune_decoded_chunk* c) {
    run_state& s = *static_cast<run_state*>(user);
    s.nothing_fits = c->failed != 0 && c->number == 0 && c->dropped_count == size_t(s.n);
  };

  int64_t bytes_in = 0;
  int64_t bytes_out = 0;
  if (options.decode_mode) {
    kestrune_decoder* decoder = kestrune_decoder_create(&stream, &callbacks, &settings);
    if (decoder == nullptr) die("can't malloc(%d)", static_cast<int>(sizeof(void*)));
    int fd = fileno(input);
    const kestrune_result result = options.input_is_pipe
                                       ? kestrune_decode_pipe(decoder, read_stream, input)
                                       : kestrune_decode_file(decoder, read_file_at, &fd);
    if (result != KESTRUNE_OK) {
      // Not one block of the first chunk fits: most often the wrong parameters, or no stream at
      // all. Said only to a person at a terminal; scripts see the message alone, as ever.
      if (state.nothing_fits && isatty(STDERR_FILENO) == 1) {
        note("%s%s%s\n", program_name != nullptr ? program_name : "",
             program_name != nullptr ? ": " : "", kestrune_decoder_message(decoder));
        note(
            "kestrune: no block of the first chunk fits -b %d -n %d -k %d: the input is not a "
            "protected stream, or one written with other parameters (a profile?); try "
            "kestrune -d --detect, or kestrune-scan\n",
            options.blocksize, options.n, options.k);
        exit(1);
      }
      die("%s", kestrune_decoder_message(decoder));
    }
    kestrune_decoder_free(decoder);
  } else {
    kestrune_encoder* encoder = kestrune_encoder_create(&stream, &callbacks, &settings);
    if (encoder == nullptr) die("can't malloc(%d)", static_cast<int>(sizeof(void*)));
    piece_reader reader;
    reader.file = input;
    if (options.blocksize - KESTRUNE_TRAILER_BYTES >= direct_piece_min) reader.fd = fileno(input);
    if (kestrune_encode_pull(encoder, read_pieces, &reader) != KESTRUNE_OK) {
      die("%s", kestrune_encoder_message(encoder));
    }
    bytes_in = kestrune_encoder_bytes_in(encoder);
    bytes_out = kestrune_encoder_bytes_out(encoder);
    kestrune_encoder_free(encoder);
  }
  progress_end(state.meter);

  // A failure of the last flush would otherwise lose the end of the output with exit status 0.
  if (fflush(stdout) != 0 || ferror(stdout)) die("write error");

  if (!options.decode_mode && options.verbose >= 1) {
    note("Read %ld bytes, wrote %ld bytes.\n", static_cast<long>(bytes_in),
         static_cast<long>(bytes_out));
    // 0/0 is a NaN with the sign bit set on x86-64, which printf shows as "-nan".
    const double factor = static_cast<double>(bytes_out) / static_cast<double>(bytes_in);
    note("Expansion factor = %g.\n", std::fabs(factor));
  }
  return 0;
}
