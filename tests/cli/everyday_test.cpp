// SPDX-License-Identifier: MIT
// everyday_test.cpp - the command lines a new user runs: a profile restored with --detect (also
// beside -p, and through tar -I), the advice after a restore that finds nothing of the first chunk,
// a protected stream refused to a terminal, kestrune-scan with a profile, and a salvage that is cut
// short leaving nothing that looks whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace kestrune::test::cli {
namespace {

// Runs kestrune, named so, with standard input from the file.
run_result kestrune(const std::vector<std::string>& args, const std::string& input,
                    run_options options = {}) {
  options.argv0 = "kestrune";
  options.stdin_file = input;
  return run_program(args, options);
}

run_result scan(const std::vector<std::string>& args, run_options options = {}) {
  options.program = KESTRUNE_SCAN_BINARY;
  options.argv0 = "kestrune-scan";
  return run_program(args, options);
}

const std::string no_stream_advice =
    "kestrune: no block of the first chunk fits -b 1024 -n 18 -k 14: the input is not a protected "
    "stream, or one written with other parameters (a profile?); try kestrune -d --detect, or "
    "kestrune-scan\n";

// Restores with --detect whatever wrote the stream: a profile, the defaults, or a profile other
// than the one given beside --detect (the stream's blocks win); with nothing to detect from, the
// profile given is used and said so.
TEST(Everyday, DetectRestoresWhatAProfileWrote) {
  const temp_dir dir;
  const std::string data = pattern_bytes(700'000, 11);
  write_file(dir.file("data"), data);
  struct row {
    std::vector<std::string> written_with;
    std::vector<std::string> restored_with;
  };
  const row rows[] = {
      {{"-p", "disk"}, {"-d", "--detect"}},
      {{}, {"-d", "--detect", "-p", "disk"}},
      {{"-p", "optical"}, {"-d", "-p", "network", "--detect"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.written_with) + " then " +
                 ::testing::PrintToString(r.restored_with));
    run_options to_file;
    to_file.stdout_file = dir.file("stream");
    ASSERT_EQ(kestrune(r.written_with, dir.file("data"), to_file).status, 0);
    const run_result back = kestrune(r.restored_with, dir.file("stream"));
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == data);
    EXPECT_EQ(back.err, "");
  }
  write_file(dir.file("empty"), "");
  const run_result none = kestrune({"-d", "--detect", "-p", "disk"}, dir.file("empty"));
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "kestrune: parameters not found: the input is empty; give -b, -n and -k; restoring "
            "with -p disk (-b 4096 -n 255 -k 198)\n"
            "kestrune: unrecoverable error -- too many bad blocks\n");
}

// tar's -I with a profile, and back with --detect, as the README shows it.
TEST(Everyday, TarThroughAProfileAndBackWithDetect) {
  const temp_dir dir;
  std::filesystem::create_directories(dir.file("src/sub"));
  write_file(dir.file("src/a"), pattern_bytes(300'000, 1));
  write_file(dir.file("src/sub/b"), pattern_bytes(5'000, 2));
  std::filesystem::create_directories(dir.file("out"));
  run_options shell;
  shell.program = "/bin/sh";
  const std::string k = kestrune_path();
  const run_result made = run_program({"-c", "cd '" + dir.path() + "' && tar -I '" + k +
                                                 " -p disk' -cf src.tar.kst src && tar -I '" + k +
                                                 " -d --detect' -xf src.tar.kst -C out"},
                                      shell);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(read_file(dir.file("out/src/a")) == read_file(dir.file("src/a")));
  EXPECT_TRUE(read_file(dir.file("out/src/sub/b")) == read_file(dir.file("src/sub/b")));
}

// When not one block of the first chunk fits, a person at a terminal is told what that usually
// means; a script sees the message alone, as ever.
TEST(Everyday, AdviceAfterNothingFitsOnlyOnATerminal) {
  const temp_dir dir;
  write_file(dir.file("data"), pattern_bytes(100'000, 3));
  run_options to_file;
  to_file.stdout_file = dir.file("disk.kst");
  ASSERT_EQ(kestrune({"-p", "disk"}, dir.file("data"), to_file).status, 0);
  for (const std::string& input : {dir.file("data"), dir.file("disk.kst")}) {
    SCOPED_TRACE(input);
    const run_result script = kestrune({"-d"}, input);
    EXPECT_EQ(script.status, 1);
    EXPECT_EQ(script.err, "kestrune: unrecoverable error -- too many bad blocks\n");
    run_options terminal;
    terminal.stderr_terminal = true;
    const run_result person = kestrune({"-d"}, input, terminal);
    EXPECT_EQ(person.status, 1);
    EXPECT_EQ(person.err,
              "kestrune: unrecoverable error -- too many bad blocks\n" + no_stream_advice);
  }
  // A stream that fits but is damaged past repair later on gets no advice.
  std::string stream = read_file(dir.file("disk.kst"));
  stream.resize(stream.size() / 2);
  write_file(dir.file("half.kst"), stream);
  run_options terminal;
  terminal.stderr_terminal = true;
  const run_result half = kestrune({"-d", "-p", "disk"}, dir.file("half.kst"), terminal);
  EXPECT_EQ(half.status, 1);
  EXPECT_EQ(half.err, "kestrune: unrecoverable error -- too many bad blocks\n");
}

// A protected stream is never written to a terminal; restored data is.
TEST(Everyday, NoStreamToATerminal) {
  const temp_dir dir;
  write_file(dir.file("data"), "hi\n");
  run_options terminal;
  terminal.stdout_terminal = true;
  const run_result refused = kestrune({}, dir.file("data"), terminal);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "kestrune: the protected stream is not written to a terminal: redirect standard "
            "output to a file or a pipe\n");
  run_options to_file;
  to_file.stdout_file = dir.file("stream");
  ASSERT_EQ(kestrune({}, dir.file("data"), to_file).status, 0);
  const run_result shown = kestrune({"-d"}, dir.file("stream"), terminal);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, "hi\n");
}

// kestrune-scan takes the profile as kestrune does: the parameters are given, not probed.
TEST(Everyday, ScanWithAProfile) {
  const temp_dir dir;
  write_file(dir.file("data"), pattern_bytes(200'000, 4));
  run_options to_file;
  to_file.stdout_file = dir.file("tape.kst");
  ASSERT_EQ(kestrune({"-p", "tape"}, dir.file("data"), to_file).status, 0);
  const run_result r = scan({"-p", "tape", dir.file("tape.kst")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("restore with: kestrune -d -b 262144 -n 80 -k 62 "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("blocksize 262144 (given)"), std::string::npos) << r.out;
  const run_result wrong = scan({"--profile", "floppy", dir.file("tape.kst")});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err.rfind("kestrune-scan: unknown profile 'floppy' (profiles: disk, optical, "
                            "tape, network)\nusage: ",
                            0),
            0u)
      << wrong.err;
}

// A salvage cut short (here by the file size limit, as a full disk or Ctrl-C would) leaves no
// file that looks finished; one that ends puts the whole file in place.
TEST(Everyday, SalvageCutShortLeavesNothing) {
  const temp_dir dir;
  const std::string data = pattern_bytes(3'000'000, 5);
  write_file(dir.file("data"), data);
  run_options to_file;
  to_file.stdout_file = dir.file("stream");
  ASSERT_EQ(kestrune({}, dir.file("data"), to_file).status, 0);
  run_options shell;
  shell.program = "/bin/sh";
  const std::string command = "'" + std::string(KESTRUNE_SCAN_BINARY) + "' --salvage '" +
                              dir.file("saved") + "' '" + dir.file("stream") + "' >/dev/null";
  const run_result cut = run_program({"-c", "ulimit -f 1000; exec " + command}, shell);
  EXPECT_NE(cut.status, 0);
  struct stat st {};
  EXPECT_NE(stat(dir.file("saved").c_str(), &st), 0) << "a partial salvage is left in place";
  const run_result whole = run_program({"-c", command}, shell);
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_TRUE(read_file(dir.file("saved")) == data);
}

}  // namespace
}  // namespace kestrune::test::cli
