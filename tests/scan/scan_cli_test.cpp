// SPDX-License-Identifier: MIT
// scan_cli_test.cpp - kestrune-scan's command line: kestrune's checks and messages for -b, -n and
// -k, its own options, usage errors, unreadable inputs and unwritable salvage files; and the
// restore command it prints, run as printed.
#include <gtest/gtest.h>

#include "tests/scan/scan_support.h"

namespace kestrune::test {
namespace {

// Every stream these tests write uses this geometry. No run passes it back through -b, -n or -k,
// so a restore command that decodes it has to carry the geometry itself.
const stream_geometry g{.blocksize = 128, .n = 6, .k = 4};

// The exact usage text some errors end with. It begins with the scan program's path as it was run,
// since run_program passes that path as argv[0].
std::string usage_line() {
  return "usage: " + scan_path() +
         " [-b<blocksize>] [-n<n>] [-k<k>] [-p<profile>] [--json] [--all] [--tar] [--min-spare N] "
         "[--salvage "
         "FILE]"
         " [--repair OUT] [file...]\n";
}

// Most cases also name a readable stream, so that only the option under test can fail. A case
// passes only if the exit status is 1, standard output is empty and standard error is exactly the
// expected text.
TEST(ScanCommandLine, BadArgumentsEndWithStatusOneAndNoReport) {
  const temp_dir dir;
  const std::string stream_path = dir.file("stream.kst");
  write_file(stream_path, encode(pattern_bytes(1000, test_seed()), g));
  struct bad {
    std::vector<std::string> args;
    std::string err_start;  // the start of standard error
    bool then_usage;        // and the usage text last
  };
  // The prefix of every fatal message: the scan program's path and a colon.
  const std::string fatal = scan_path() + ": ";
  // Two file operands print the usage text alone, with no message before it. A directory passes
  // the open check and fails when it is read, so it gets "read error" rather than "can't open". A
  // salvage path inside a directory that does not exist gives "can't write".
  const bad cases[] = {
      {{"-n", "1", stream_path}, fatal + "invalid (k, n)\n", false},
      {{"-n", "257", "-k", "3", stream_path}, fatal + "invalid (k, n)\n", false},
      {{"-k", "0", stream_path}, fatal + "invalid (k, n)\n", false},
      {{"-k", "300", stream_path}, fatal + "invalid (k, n)\n", false},
      {{"-n", "4", "-k", "5", stream_path}, fatal + "invalid (k, n)\n", false},
      {{"-b", "25", stream_path}, fatal + "invalid blocksize\n", false},
      {{"-b", "8192K", "-n", "256", stream_path}, fatal + "invalid blocksize\n", false},
      {{"-b", "26", "-k", "1", stream_path}, fatal + "invalid blocksize\n", false},
      {{"--min-spare", "x", stream_path}, fatal + "invalid --min-spare\n", false},
      {{"--min-spare", "-1", stream_path}, fatal + "invalid --min-spare\n", false},
      {{"--min-spare", "257", stream_path}, fatal + "invalid --min-spare\n", false},
      {{stream_path, stream_path}, "", true},
      {{"-x", stream_path}, fatal + "invalid option -- 'x'\n", true},
      {{"--salvage"}, fatal + "option '--salvage' requires an argument\n", true},
      {{dir.file("missing.kst")}, fatal + "can't open '" + dir.file("missing.kst") + "'\n", false},
      {{dir.path()}, fatal + "read error\n", false},
      {{"--salvage", dir.file("no/such/dir"), stream_path},
       fatal + "can't write '" + dir.file("no/such/dir") + "'\n",
       false},
  };
  for (const bad& c : cases) {
    // Labels a failing case with its argument list.
    SCOPED_TRACE(testing::PrintToString(c.args));
    run_options options;
    options.program = scan_path();
    // With no stdin option set, run_program gives the program /dev/null as standard input.
    const run_result r = run_program(c.args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Standard error is compared whole, so any extra line, even a trailing one, fails the case.
    EXPECT_EQ(r.err, c.err_start + (c.then_usage ? usage_line() : ""));
  }
}

// The printed command restores the stream when a shell runs it, whatever the file is called.
TEST(ScanCommandLine, RestoreCommandRunsAsPrinted) {
  const std::string data = pattern_bytes(3000, test_seed());
  const temp_dir dir;
  // The name holds a quote, spaces and something that looks like an option. A restore command that
  // does not quote or separate it properly would break or misread it.
  const std::string path = dir.file("it's a -b 99 stream.kst");
  write_file(path, encode(data, g));
  run_options options;
  options.program = scan_path();
  // The -- ends option parsing, so the path is always read as an operand.
  const run_result r = run_program({"--json", "--", path}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  const json_value s = read_json_report(r.out).summary;
  EXPECT_EQ(s["input"].string(), path);
  const std::string restore = s["restore"].string();
  // An rfind at position 0 tests whether the string starts with the prefix. Here the prefix is the
  // bare program name.
  ASSERT_EQ(restore.rfind("kestrune ", 0), 0u) << restore;

  run_options shell;
  shell.program = "/bin/sh";
  // substr(9) drops the 9 characters of "kestrune ". The shell runs "$0" with the rest of the
  // printed command split and unquoted by the shell itself. $0 is set to the real binary's path.
  const run_result restored =
      run_program({"-c", "\"$0\" " + restore.substr(9), kestrune_path()}, shell);
  EXPECT_EQ(restored.status, 0) << restored.err;
  // The restored standard output must equal the original data byte for byte.
  EXPECT_TRUE(same_bytes(restored.out, data));
}

}  // namespace
}  // namespace kestrune::test
