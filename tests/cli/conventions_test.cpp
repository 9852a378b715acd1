// SPDX-License-Identifier: MIT
// conventions_test.cpp - the Unix conventions of both programs, run as built: --help and --version
// (and kestrune-scan's -h and -V) as the first argument only, every other command line as before;
// kestrune-scan's "-" operand, its options after the operand and its salvage to standard output.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace kestrune::test::conventions {
namespace {

// The version both tools must print, taken from the build's KESTRUNE_VERSION.
const std::string version = KESTRUNE_VERSION;

enum class tool { kestrune, scan };

// kestrune comes from the support helper, kestrune-scan from the path the build defines.
std::string path_of(tool t) { return t == tool::kestrune ? kestrune_path() : KESTRUNE_SCAN_BINARY; }
std::string name_of(tool t) { return t == tool::kestrune ? "kestrune" : "kestrune-scan"; }

// Makes the directory the working directory for the object's lifetime.
class scoped_cwd {
 public:
  // The previous directory is captured in the initializer before the change. If the change throws,
  // no destructor runs, and the working directory was never moved.
  explicit scoped_cwd(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  // Copying is deleted so that only one object restores the saved directory.
  ~scoped_cwd() { std::filesystem::current_path(previous_); }
  scoped_cwd(const scoped_cwd&) = delete;
  scoped_cwd& operator=(const scoped_cwd&) = delete;

 private:
  std::filesystem::path previous_;
};

// Runs the tool under its plain name (or argv0) in an empty working directory, so that operands
// such as "--help" name no file.
run_result run_tool(tool t, const std::vector<std::string>& args, run_options how = {},
                    const std::string& argv0 = "") {
  // how is taken by value, so the caller's options stay unchanged. An empty argv0 means the tool's
  // plain name.
  how.program = path_of(t);
  how.argv0 = argv0.empty() ? name_of(t) : argv0;
  // dir is declared before in_dir, so on return in_dir goes first and restores the working
  // directory before the temporary directory is removed.
  const temp_dir dir;
  const scoped_cwd in_dir(dir.path());
  return run_program(args, how);
}

// Splits at '\n' and drops the empty piece after a final newline: "a\nb\n" gives {"a", "b"},
// "a\n\nb" gives {"a", "", "b"}, and "" gives none. At npos, substr takes the rest of the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The usage line, as the tool prints it last after an unknown option.
std::string usage_line(tool t, const std::string& argv0 = "") {
  // Uses "-x" as the unknown option and runs it under the same argv0 as the case being checked.
  // The last stderr line gets back the newline that lines_of removed; with no stderr the result is
  // "".
  const run_result r = run_tool(t, {"-x"}, {}, argv0);
  const std::vector<std::string> lines = lines_of(r.err);
  return lines.empty() ? "" : lines.back() + "\n";
}

// The options a usage line names: "[-b<blocksize>]" gives -b, "[--min-spare N]" --min-spare.
std::vector<std::string> options_in_usage(const std::string& usage) {
  std::vector<std::string> options;
  for (size_t open = usage.find("[-"); open != std::string::npos;
       open = usage.find("[-", open + 1)) {
    size_t end = open + 2;
    while (end < usage.size() &&
           (usage[end] == '-' || std::isalpha(static_cast<unsigned char>(usage[end])))) {
      end++;
    }
    // A one-letter option runs into its argument ("-b<blocksize>"): keep the letter alone.
    if (usage[open + 2] != '-') end = open + 3;
    options.push_back(usage.substr(open + 1, end - open - 1));
  }
  return options;
}

// ---- The first argument.

enum class outcome { help, version, as_before };

// One command line and what it must do, run under argv0 or the plain name when argv0 is empty.
// then_usage is false where no usage line follows err.
struct first_argument_case {
  const char* name;
  tool program;
  std::vector<std::string> args;
  outcome expected;
  std::string err;  // as_before: standard error, the usage line excepted
  bool then_usage = true;
  std::string argv0 = "";
};

// gtest prints a case by its name alone in failure messages.
void PrintTo(const first_argument_case& c, std::ostream* os) { *os << c.name; }

class FirstArgument : public ::testing::TestWithParam<first_argument_case> {};

TEST_P(FirstArgument, HelpVersionOrTheOldBehaviour) {
  const first_argument_case& c = GetParam();
  // The usage line comes from a separate run under the same argv0, so the help is compared with
  // what this tool prints as its usage.
  const run_result r = run_tool(c.program, c.args, {}, c.argv0);
  const std::string usage = usage_line(c.program, c.argv0);
  ASSERT_EQ(usage.rfind("usage: ", 0), 0u) << usage;
  switch (c.expected) {
    case outcome::version:
      EXPECT_EQ(r.status, 0);
      // The version line names the tool plainly even under another argv0, such as
      // /usr/bin/kestrune-decode.
      EXPECT_EQ(r.out, name_of(c.program) + " " + version + "\n");
      EXPECT_EQ(r.err, "");
      break;
    case outcome::help: {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      // The usage line of the usage error first, then a line for every option it names.
      ASSERT_EQ(r.out.substr(0, usage.size()), usage);
      const std::vector<std::string> lines = lines_of(r.out.substr(usage.size()));
      std::vector<std::string> listed = options_in_usage(usage);
      listed.insert(listed.end(), {"--help", "--version"});
      // An option counts as explained when a line starts with it after spaces, as "  -b SIZE ...",
      // or names it after a comma, as "  -h, --help". Only the first occurrence in each line is
      // checked against the indent.
      for (const std::string& option : listed) {
        bool found = false;
        for (const std::string& line : lines) {
          const size_t at = line.find(option);
          found = found || (line.find_first_not_of(' ') == at && at != std::string::npos) ||
                  line.find(", " + option) != std::string::npos;
        }
        EXPECT_TRUE(found) << option << " is not explained in\n" << r.out;
      }
      // The help must point to the manual page, as "kestrune(1)".
      EXPECT_NE(r.out.find(name_of(c.program) + "(1)"), std::string::npos);
      break;
    }
    case outcome::as_before:
      // A usage error: status 1, nothing on stdout, and err followed by the usage line unless
      // then_usage is false.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err + (c.then_usage ? usage : ""));
      break;
  }
}

// Prefixes of the messages each tool prints before failing, under its plain name.
const std::string k_fatal = "kestrune: ";
const std::string scan_fatal = "kestrune-scan: ";

// kestrune takes only the exact long forms: "--he", "--helpx", -h and -V are invalid options. It
// honours them after other options. After the operand, "--version" gives only the usage line.
// After "--", "--help" is a file to open, reported without usage. Help and version still work
// under the decode name.
INSTANTIATE_TEST_SUITE_P(
    Kestrune, FirstArgument,
    ::testing::Values(
        first_argument_case{"help", tool::kestrune, {"--help"}, outcome::help, ""},
        first_argument_case{"help_ignores_the_rest",
                            tool::kestrune,
                            {"--help", "-x", "missing", "missing"},
                            outcome::help,
                            ""},
        first_argument_case{"help_under_the_decode_name",
                            tool::kestrune,
                            {"--help"},
                            outcome::help,
                            "",
                            true,
                            "kestrune-decode"},
        first_argument_case{"version", tool::kestrune, {"--version"}, outcome::version, ""},
        first_argument_case{"version_under_the_decode_name",
                            tool::kestrune,
                            {"--version", "-d"},
                            outcome::version,
                            "",
                            true,
                            "/usr/bin/kestrune-decode"},
        first_argument_case{"bogus",
                            tool::kestrune,
                            {"--bogus"},
                            outcome::as_before,
                            k_fatal + "invalid option -- '-'\n"},
        first_argument_case{"abbreviated_help",
                            tool::kestrune,
                            {"--he"},
                            outcome::as_before,
                            k_fatal + "invalid option -- '-'\n"},
        first_argument_case{"help_with_a_suffix",
                            tool::kestrune,
                            {"--helpx"},
                            outcome::as_before,
                            k_fatal + "invalid option -- '-'\n"},
        first_argument_case{"no_h_letter",
                            tool::kestrune,
                            {"-h"},
                            outcome::as_before,
                            k_fatal + "invalid option -- 'h'\n"},
        first_argument_case{"no_V_letter",
                            tool::kestrune,
                            {"-V"},
                            outcome::as_before,
                            k_fatal + "invalid option -- 'V'\n"},
        first_argument_case{
            "help_after_an_option", tool::kestrune, {"-d", "--help"}, outcome::help, ""},
        first_argument_case{"version_after_an_option",
                            tool::kestrune,
                            {"-d", "-p", "disk", "--version"},
                            outcome::version,
                            ""},
        first_argument_case{"version_after_the_operand",
                            tool::kestrune,
                            {"data", "--version"},
                            outcome::as_before,
                            ""},
        first_argument_case{"help_after_double_dash_is_a_file",
                            tool::kestrune,
                            {"--", "--help"},
                            outcome::as_before,
                            k_fatal + "can't open '--help'\n",
                            false}),
    [](const ::testing::TestParamInfo<first_argument_case>& info) {
      // The test name is the case name, so these names keep to letters, digits and underscores as
      // gtest needs.
      return std::string(info.param.name);
    });

// kestrune-scan also takes -h and -V, but only as a whole first argument: "-hV" and "-h" after
// --json fail on 'h'. "--bogus" is named in full as unrecognized. "--version" after the operand
// still prints the version, and "-V missing.kst" never opens the file.
INSTANTIATE_TEST_SUITE_P(
    Scan, FirstArgument,
    ::testing::Values(
        first_argument_case{"help", tool::scan, {"--help"}, outcome::help, ""},
        first_argument_case{"h", tool::scan, {"-h"}, outcome::help, ""},
        first_argument_case{
            "help_ignores_the_rest", tool::scan, {"-h", "--bogus", "a", "b"}, outcome::help, ""},
        first_argument_case{"version", tool::scan, {"--version"}, outcome::version, ""},
        first_argument_case{"V", tool::scan, {"-V", "missing.kst"}, outcome::version, ""},
        first_argument_case{"bogus",
                            tool::scan,
                            {"--bogus"},
                            outcome::as_before,
                            scan_fatal + "unrecognized option '--bogus'\n"},
        first_argument_case{"grouped_letters",
                            tool::scan,
                            {"-hV"},
                            outcome::as_before,
                            scan_fatal + "invalid option -- 'h'\n"},
        first_argument_case{
            "help_after_an_option", tool::scan, {"--json", "--help"}, outcome::help, ""},
        first_argument_case{"h_second",
                            tool::scan,
                            {"--json", "-h"},
                            outcome::as_before,
                            scan_fatal + "invalid option -- 'h'\n"},
        first_argument_case{"version_after_the_operand",
                            tool::scan,
                            {"missing.kst", "--version"},
                            outcome::version,
                            ""},
        first_argument_case{"help_after_double_dash_is_a_file",
                            tool::scan,
                            {"--", "--help"},
                            outcome::as_before,
                            scan_fatal + "can't open '--help'\n",
                            false}),
    [](const ::testing::TestParamInfo<first_argument_case>& info) {
      // Same naming as above; the instance prefixes Kestrune and Scan keep equal case names such
      // as help apart.
      return std::string(info.param.name);
    });

// The help and the version are checked writes too: a closed standard output fails the run.
TEST(FirstArgument, WriteErrorOnClosedOutput) {
  const struct {
    tool program;
    const char* arg;
  } cases[] = {{tool::kestrune, "--help"},
               {tool::kestrune, "--version"},
               {tool::scan, "--help"},
               {tool::scan, "-V"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(name_of(c.program) + " " + c.arg);
    run_options how;
    // Each run has standard output closed, so the help or version write fails and must give status
    // 1 and "name: write error".
    how.close_stdout = true;
    const run_result r = run_tool(c.program, {c.arg}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, name_of(c.program) + ": write error\n");
  }
}

// ---- kestrune-scan's operands.

// A stream of several chunks, damaged so that one chunk is lost and another repairable: the
// report, the exit status and the salvage all depend on every part of the command line.
struct damaged_stream {
  // dir is declared first, so it is built before the path members that call dir.file use it.
  temp_dir dir;
  std::string data_path = dir.file("data");
  std::string stream_path = dir.file("stream.kst");
  std::string data;
  std::string stream;

  damaged_stream() {
    data = pattern_bytes(9000, 7);
    write_file(data_path, data);
    run_options how;
    how.stdout_file = stream_path;
    // With no program set, run_program runs its default. With -b 512 -n 6 -k 4, a chunk takes 6 *
    // 512 = 3072 bytes and can lose n - k = 2 blocks.
    const run_result r = run_program({"-b", "512", "-n", "6", "-k", "4", data_path}, how);
    // A failed encode throws from the constructor, so the test using the stream fails before
    // scanning.
    if (r.status != 0) throw std::runtime_error("encoding failed: " + r.err);
    stream = read_file(stream_path);
    // Chunk 1 loses three of its six blocks (lost), chunk 2 one (repairable).
    stream.replace(3072 + 512, 3 * 512, 3 * 512, '\0');
    // Ten zero bytes at 6244 fall inside block 0 of chunk 2, damaging one block.
    stream.replace(2 * 3072 + 100, 10, 10, '\0');
    write_file(stream_path, stream);
  }
};

// none leaves standard input as run_program sets it, file redirects it from the stream's path, and
// pipe sends the stream's bytes.
enum class feed { none, file, pipe };

struct scan_line {
  std::vector<std::string> args;  // "@" stands for the stream's path
  feed input = feed::none;
};

// Used through PrintToString for the trace: {"-", "--json"} with a pipe prints "- --json < pipe".
std::ostream& operator<<(std::ostream& os, const scan_line& l) {
  for (const std::string& a : l.args) os << a << ' ';
  return os << (l.input == feed::file ? "< file" : l.input == feed::pipe ? "< pipe" : "");
}

// how is taken by value, and program is set last, so any program in the caller's options is
// replaced by kestrune-scan.
run_result run_scan(const damaged_stream& s, const scan_line& line, run_options how = {}) {
  std::vector<std::string> args;
  for (const std::string& a : line.args) args.push_back(a == "@" ? s.stream_path : a);
  if (line.input == feed::file) how.stdin_file = s.stream_path;
  if (line.input == feed::pipe) how.stdin_bytes = s.stream;
  how.program = KESTRUNE_SCAN_BINARY;
  return run_program(args, how);
}

// A command line that must do exactly what another one does.
struct same_as_case {
  const char* name;
  scan_line line;
  scan_line reference;
  // Both runs see POSIXLY_CORRECT, so the permuted form is checked where GNU getopt would
  // otherwise stop at the first operand.
  bool posixly_correct = false;  // run both with POSIXLY_CORRECT set
};

void PrintTo(const same_as_case& c, std::ostream* os) { *os << c.name; }

class ScanOperands : public ::testing::TestWithParam<same_as_case> {};

TEST_P(ScanOperands, DoWhatTheReferenceLineDoes) {
  const same_as_case& c = GetParam();
  const damaged_stream s;
  // The variable is set in this process's environment around both runs and unset before any
  // assertion can return early.
  if (c.posixly_correct) setenv("POSIXLY_CORRECT", "1", 1);
  const run_result got = run_scan(s, c.line);
  const run_result want = run_scan(s, c.reference);
  unsetenv("POSIXLY_CORRECT");
  SCOPED_TRACE(::testing::PrintToString(c.line) + "  vs  " + ::testing::PrintToString(c.reference));
  // The reference itself scans the stream: one chunk lost, so status 3 and a report.
  ASSERT_EQ(want.status, 3) << want.err;
  ASSERT_NE(want.out, "");
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);
}

// "-" reads standard input from a file or a pipe, also after "--". Options placed after the file
// operand, or around it, must act as if they came first.
INSTANTIATE_TEST_SUITE_P(
    Scan, ScanOperands,
    ::testing::Values(
        same_as_case{"dash_is_standard_input_file", {{"-"}, feed::file}, {{}, feed::file}},
        same_as_case{"dash_is_standard_input_pipe", {{"-"}, feed::pipe}, {{}, feed::pipe}},
        same_as_case{"dash_after_double_dash", {{"--", "-"}, feed::pipe}, {{}, feed::pipe}},
        same_as_case{"json_after_dash", {{"-", "--json"}, feed::pipe}, {{"--json"}, feed::pipe}},
        same_as_case{"json_after_the_file", {{"@", "--json"}}, {{"--json", "@"}}},
        same_as_case{"parameters_after_the_file",
                     {{"@", "-b", "512", "-n", "6", "-k", "4"}},
                     {{"-b", "512", "-n", "6", "-k", "4", "@"}}},
        same_as_case{"parameters_around_the_file",
                     {{"-n", "6", "@", "-k", "4", "--json"}},
                     {{"-n", "6", "-k", "4", "--json", "@"}}},
        same_as_case{
            "min_spare_after_the_file", {{"@", "--min-spare", "3"}}, {{"--min-spare", "3", "@"}}},
        same_as_case{"after_the_file_with_posixly_correct",
                     {{"@", "--json", "-n", "6"}},
                     {{"--json", "-n", "6", "@"}},
                     true}),
    [](const ::testing::TestParamInfo<same_as_case>& info) {
      return std::string(info.param.name);
    });

// A line that must be a usage error; err is what precedes the usage line, empty where only the
// usage line is printed.
struct scan_rejection {
  const char* name;
  std::vector<std::string> args;
  std::string err;  // before the usage line
};

TEST(ScanOperands, TwoOperandsOrABadOptionAfterTheFileAreUsageErrors) {
  const damaged_stream s;
  // Here the usage line is taken under argv0 set to the binary's path, which then also prefixes
  // the fatal messages expected below.
  const std::string usage = usage_line(tool::scan, KESTRUNE_SCAN_BINARY);
  const std::string fatal = std::string(KESTRUNE_SCAN_BINARY) + ": ";
  // Two dashes, or "--" turning --json into a second operand, are two operands. An unknown letter
  // or a --salvage with no argument after the file gives a getopt-style message.
  const scan_rejection cases[] = {
      {"two_dashes", {"-", "-"}, ""},
      {"double_dash_makes_json_a_file", {"@", "--", "--json"}, ""},
      {"all_operands_after_double_dash", {"--", "@", "--json"}, ""},
      {"unknown_letter_after_the_file", {"@", "-x"}, fatal + "invalid option -- 'x'\n"},
      {"salvage_without_its_file",
       {"@", "--salvage"},
       fatal + "option '--salvage' requires an argument\n"},
  };
  for (const scan_rejection& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has the stream on a pipe, so "-" has input; "@" is still the stream's path.
    const run_result r = run_scan(s, {c.args, feed::pipe});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + usage);
  }
}

// --salvage - writes the salvage to standard output and the report to standard error: the same
// bytes and the same report (naming "-") as a salvage to a file.
struct salvage_case {
  // Options go before the salvage option; input none scans the file "@", and the others scan "-"
  // from standard input.
  const char* name;
  std::vector<std::string> options;
  feed input;
};

void PrintTo(const salvage_case& c, std::ostream* os) { *os << c.name; }

class SalvageToStandardOutput : public ::testing::TestWithParam<salvage_case> {};

TEST_P(SalvageToStandardOutput, MatchesASalvageToAFile) {
  const salvage_case& c = GetParam();
  const damaged_stream s;
  // "@" when the stream is named on the command line, "-" when it comes on standard input.
  const std::string operand = c.input == feed::none ? "@" : "-";
  const std::string salvage_path = s.dir.file("salvage.out");

  scan_line to_file{c.options, c.input};
  to_file.args.insert(to_file.args.end(), {"--salvage", salvage_path, operand});
  const run_result want = run_scan(s, to_file);
  // Status 3 for the lost chunk. With the salvage in a file, the report goes to stdout and stderr
  // must be empty.
  ASSERT_EQ(want.status, 3) << want.err;
  ASSERT_EQ(want.err, "");
  const std::string salvaged = read_file(salvage_path);
  // As long as the data (the lost chunk's header survives), and chunk 0 is the user's data.
  ASSERT_EQ(salvaged.size(), s.data.size());
  // Only the first 1000 bytes are compared, all inside chunk 0, which the damage leaves whole.
  EXPECT_EQ(salvaged.substr(0, 1000), s.data.substr(0, 1000));

  scan_line to_stdout{c.options, c.input};
  to_stdout.args.insert(to_stdout.args.end(), {"--salvage", "-", operand});
  const run_result got = run_scan(s, to_stdout);
  EXPECT_EQ(got.status, want.status);
  // Compared with == and a short message, so that a mismatch does not print both salvages in full.
  EXPECT_TRUE(got.out == salvaged) << "standard output is not the salvage";
  std::string report = want.out;
  // Each occurrence of the salvage path in the report becomes "-". The search resumes at at + 1,
  // past the shorter "-" just written, so it never finds its own replacement.
  for (size_t at = report.find(salvage_path); at != std::string::npos;
       at = report.find(salvage_path, at + 1)) {
    report.replace(at, salvage_path.size(), "-");
  }
  EXPECT_EQ(got.err, report);
}

// Text and --json reports, each with the stream named as a file or piped to "-".
INSTANTIATE_TEST_SUITE_P(Scan, SalvageToStandardOutput,
                         ::testing::Values(salvage_case{"text_from_a_file", {}, feed::none},
                                           salvage_case{"json_from_a_file", {"--json"}, feed::none},
                                           salvage_case{"text_from_a_pipe", {}, feed::pipe},
                                           salvage_case{
                                               "json_from_a_pipe", {"--json"}, feed::pipe}),
                         [](const ::testing::TestParamInfo<salvage_case>& info) {
                           return std::string(info.param.name);
                         });

TEST(SalvageToStandardOutput, ClosedStandardOutputCannotBeWritten) {
  const damaged_stream s;
  run_options how;
  how.close_stdout = true;
  // With stdout closed, the salvage to "-" cannot be written. The message names "-" and carries
  // the binary's path as prefix, as in the rejection test.
  const run_result r = run_scan(s, {{"--salvage", "-", "@"}}, how);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(KESTRUNE_SCAN_BINARY) + ": can't write '-'\n");
}

}  // namespace
}  // namespace kestrune::test::conventions
