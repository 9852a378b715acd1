// SPDX-License-Identifier: MIT
// process.cpp - fork/exec of the program under test with redirected standard streams.
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string temp_root() {
  // An unset or empty TMPDIR falls back to /tmp.
  const char* tmp = getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

void redirect(int fd, const std::string& path, int flags) {
  // O_CREAT in flags uses mode 0644. This runs in the forked child, so a failed open ends it with
  // status 126 before exec rather than throwing.
  const int opened = open(path.c_str(), flags, 0644);
  if (opened < 0) _exit(126);
  if (opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

// Writes the bytes into the pipe from a child of its own, so that a program that stops reading
// early cannot block the test.
pid_t start_feeder(int write_end, const std::string& bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    // With SIGPIPE ignored, a reader that has gone away makes write fail, ending the loop instead
    // of killing the feeder. Short writes and EINTR are retried.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = write(write_end, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    _exit(0);
  }
  return pid;
}

// The test's environment with the settings added, a later setting of a name replacing an earlier
// one.
std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; entry++) env.push_back(*entry);
  for (const std::string& setting : settings) {
    // The name keeps its '=', so a setting for FOO removes FOO=... but not FOOBAR=...
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
    env.push_back(setting);
  }
  return env;
}

}  // namespace

std::string kestrune_path() { return KESTRUNE_BINARY; }

temp_dir::temp_dir() {
  std::string pattern = temp_root() + "/kestrune-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in the buffer in place and creates the directory.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string pattern_bytes(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  // A deterministic shift-and-xor generator, so the same size and seed always give the same bytes.
  // Each byte is taken from bits 24 to 31 of the state.
  uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (size_t i = 0; i < size; i++) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

run_result run_program(const std::vector<std::string>& args, const run_options& options) {
  // An empty program means the kestrune binary.
  const std::string program = options.program.empty() ? kestrune_path() : options.program;
  // Standard output and standard error are captured to files in a directory removed when
  // run_program returns.
  temp_dir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");

  std::vector<std::string> env = environment_with(options.env);
  std::vector<char*> envp;
  for (std::string& setting : env) envp.push_back(setting.data());
  envp.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // A pipe is made only when there are bytes to feed.
  if (options.stdin_bytes && pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");

  // A pseudo-terminal for standard output or standard error, in raw mode so that what the program
  // writes arrives unchanged.
  // The test holds its side open from the start, so that reading the other side waits for the
  // program rather than finding no terminal yet.
  int terminal = -1;
  int terminal_side = -1;
  if (options.stdout_terminal || options.stderr_terminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
      throw std::runtime_error("no pseudo-terminal");
    terminal_side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    termios raw{};
    if (terminal_side < 0 || tcgetattr(terminal_side, &raw) != 0)
      throw std::runtime_error("no pseudo-terminal");
    cfmakeraw(&raw);
    tcsetattr(terminal_side, TCSANOW, &raw);
  }

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, standard input comes from the first that applies: closed, a named file, the
  // feeder pipe, or else /dev/null.
  if (pid == 0) {
    if (options.close_stdin) {
      close(0);
    } else if (options.stdin_file) {
      redirect(0, *options.stdin_file, O_RDONLY);
    } else if (options.stdin_bytes) {
      dup2(pipe_fds[0], 0);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    } else {
      redirect(0, "/dev/null", O_RDONLY);
    }
    if (options.close_stdout) {
      close(1);
    } else if (options.stdout_terminal) {
      dup2(terminal_side, 1);
    } else {
      redirect(1, options.stdout_file.value_or(out_path), O_WRONLY | O_CREAT | O_TRUNC);
    }
    if (options.stderr_terminal) {
      dup2(terminal_side, 2);
    } else {
      redirect(2, err_path, O_WRONLY | O_CREAT | O_TRUNC);
    }
    if (terminal >= 0) {
      // Once dup2 has put the terminal on 1 or 2, the child's extra descriptors are closed so that
      // only those streams hold it.
      close(terminal);
      close(terminal_side);
    }

    std::vector<char*> argv;
    // no_argv gives the program an argv that is only the terminating null.
    if (!options.no_argv) {
      argv.push_back(const_cast<char*>(options.argv0 ? options.argv0->c_str() : program.c_str()));
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only if execve fails, so status 127 marks a program that could not be run.
    _exit(127);
  }

  // The parent drops its terminal side after the fork, so that reading the master ends with EIO
  // once every holder in the child is gone.
  if (terminal_side >= 0) close(terminal_side);
  pid_t feeder = -1;
  if (options.stdin_bytes) {
    close(pipe_fds[0]);
    // The feeder is forked after the program. The parent then closes both pipe ends, so the
    // program sees end of input once the feeder is done.
    feeder = start_feeder(pipe_fds[1], *options.stdin_bytes);
    close(pipe_fds[1]);
  }

  // What the terminal shows, read until the program and its children have let go of it (EIO).
  std::string shown;
  if (terminal >= 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      shown.append(buffer, static_cast<size_t>(got));
    }
    close(terminal);
  }

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (feeder > 0) {
    // The program may exit without reading everything, leaving the feeder blocked in write, so it
    // is killed rather than awaited.
    kill(feeder, SIGKILL);
    waitpid(feeder, nullptr, 0);
  }

  run_result result;
  // A death by signal becomes 128 plus the signal number, e.g. 137 for SIGKILL.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  // Nothing is read back when standard output went to the caller's file or was closed.
  if (!options.stdout_file && !options.close_stdout) result.out = read_file(out_path);
  result.err = options.stderr_terminal ? shown : read_file(err_path);
  // When both streams share the terminal, everything shown is reported as standard error and out
  // stays empty.
  if (options.stdout_terminal && !options.stderr_terminal) result.out = shown;
  return result;
}
