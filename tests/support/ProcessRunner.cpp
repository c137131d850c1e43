/*
 * Runs a program under full control of the test. runProcess builds argv and a C-locale
 * environment, opens four close-on-exec pipes (input, output, error, exec status) and forks; the
 * child rewires its streams in becomeChild and execs. The parent learns from the status pipe
 * whether exec failed, then polls, feeding standard input without blocking and draining both
 * outputs until they close or the deadline passes, and finally reaps the child under the same
 * deadline. runSorvel and environmentWithoutIcu are thin conveniences over ProcessRequest.
 */
#include "support/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cerrno>
#include <thread>
#include <tuple>

extern char** environ;

namespace sorvel::testing {

namespace {

// Exit status of a child whose chdir or exec failed; the parent detects that case from the status
// pipe instead.
constexpr int kExecFailed = 127;
// poll waits at most this long at a time, so the deadline is checked at least every 100 ms.
constexpr std::chrono::milliseconds kPollSlice{100};

bool isLocaleVariable(std::string_view entry) {
  return entry.starts_with("LC_") || entry.starts_with("LANG=") || entry.starts_with("LANGUAGE=");
}

// The inherited environment loses every locale entry and gains LC_ALL=C and LANG=C; each extra
// entry then removes earlier ones with the same "NAME=" prefix, e.g. "LANG=en" replaces "LANG=C".
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!isLocaleVariable(*e)) entries.emplace_back(*e);
  }
  entries.emplace_back("LC_ALL=C");
  entries.emplace_back("LANG=C");
  for (const std::string& entry : extra) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(entries, [&name](const std::string& e) { return e.starts_with(name); });
    entries.push_back(entry);
  }
  return entries;
}

// The pointers address the strings' own buffers and stay valid only while `strings` lives
// unchanged; the final nullptr ends the list as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    std::array<int, 2> fds{};
    // Close-on-exec keeps the unused pipe ends out of the program and makes the status pipe's
    // write end close when exec succeeds, which the parent reads as end of file.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
};

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Only async-signal-safe calls between fork and exec.
// A failure is reported as its errno on `status`, which exec closes when it succeeds.
[[noreturn]] void becomeChild(const ProcessRequest& request, const Pipe& in, const Pipe& out, const Pipe& err,
                              const Pipe& status, int inputFile, char** argv, char** envp) {
  ::dup2(inputFile >= 0 ? inputFile : in.read, STDIN_FILENO);
  ::dup2(out.write, STDOUT_FILENO);
  ::dup2(err.write, STDERR_FILENO);
  // The test process ignores SIGPIPE; the program must start with the usual dispositions.
  ::signal(SIGPIPE, SIG_DFL);
  // A child inherits the parent's blocked signals; an empty mask starts the program with none
  // blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // setrlimit failures are ignored; the program then runs without that limit.
  if (request.addressSpaceLimit != 0) {
    const rlimit limit{request.addressSpaceLimit, request.addressSpaceLimit};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  if (request.fileSizeLimit != 0) {
    const rlimit limit{request.fileSizeLimit, request.fileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // A failed chdir skips exec and reports chdir's errno instead; execve returns only when it
  // fails.
  if (request.workingDirectory.empty() || ::chdir(request.workingDirectory.c_str()) == 0) ::execve(argv[0], argv, envp);
  const int error = errno;
  [[maybe_unused]] const ssize_t n = ::write(status.write, &error, sizeof error);
  ::_exit(kExecFailed);
}

}  // namespace

// Worked examples: "a\nb\n" gives {"a","b"}, "a\n\nb" gives {"a","","b"}, and "" gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> ProcessResult::stdoutLines() const { return splitLines(stdoutText); }
std::vector<std::string> ProcessResult::stderrLines() const { return splitLines(stderrText); }

ProcessResult runProcess(const ProcessRequest& request) {
  // A child that stops reading must not take the test process down with it.
  ::signal(SIGPIPE, SIG_IGN);

  // argv[0] doubles as the path given to execve, so `program` must be a path; PATH is not
  // searched.
  std::vector<std::string> argStrings{request.program};
  argStrings.insert(argStrings.end(), request.args.begin(), request.args.end());
  std::vector<std::string> envStrings = childEnvironment(request.environment);
  std::vector<char*> argv = pointers(argStrings);
  std::vector<char*> envp = pointers(envStrings);

  ProcessResult result;
  int inputFile = -1;
  if (!request.stdinFile.empty()) {
    inputFile = ::open(request.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
    // An input file that cannot be opened or positioned ends the call before any fork, with
    // started false.
    if (inputFile < 0 || ::lseek(inputFile, request.stdinFileOffset, SEEK_SET) != request.stdinFileOffset) {
      closeFd(inputFile);
      return result;
    }
  }
  Pipe in, out, err, status;
  // The && chain stops at the first pipe that fails, and then no child is forked.
  const bool piped = in.open() && out.open() && err.open() && status.open();
  const pid_t pid = piped ? ::fork() : -1;
  if (pid == 0) becomeChild(request, in, out, err, status, inputFile, argv.data(), envp.data());
  // The parent closes the child's ends: without this the output pipes would never reach end of
  // file and the status read would block forever.
  for (int* fd : {&in.read, &out.write, &err.write, &status.write, &inputFile}) closeFd(*fd);
  int execError = 0;
  // This read waits until the child either execs (end of file, 0 bytes) or writes its errno; the
  // errno itself is not kept in the result.
  const bool execFailed = pid > 0 && ::read(status.read, &execError, sizeof execError) > 0;
  closeFd(status.read);
  if (pid < 0 || execFailed) {
    for (int* fd : {&in.write, &out.read, &err.read}) closeFd(*fd);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return result;
  }
  result.started = true;

  // The bytes being written: stdinBytes, then stdinRepeated over and over.
  const std::string* writing = &request.stdinBytes;
  std::size_t written = 0;
  // Switches to stdinRepeated, restarting at its first byte, when it is not empty; once on it, it
  // keeps returning true, so the input never ends. With nothing more to write it returns false.
  auto nextBytes = [&] {
    if (writing == &request.stdinRepeated || !request.stdinRepeated.empty()) {
      writing = &request.stdinRepeated;
      written = 0;
      return true;
    }
    return false;
  };
  // With a file as input, or no bytes at all, the pipe closes at once so the child sees end of
  // input immediately.
  if (!request.stdinFile.empty() || (request.stdinBytes.empty() && !nextBytes())) closeFd(in.write);
  // Non-blocking, so a full pipe makes write return EAGAIN instead of stalling the loop while
  // output waits to be drained.
  if (in.write >= 0) ::fcntl(in.write, F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  std::array<char, 4096> buffer{};

  while (out.read >= 0 || err.read >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // poll ignores negative descriptors, so closed streams simply never report events.
    std::array<pollfd, 3> watch{{{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}}};
    const int ready = ::poll(watch.data(), watch.size(), static_cast<int>(std::min(left, kPollSlice).count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;

    // POLLERR and POLLHUP are included so that a child that closed its input makes the write fail
    // (EPIPE, as SIGPIPE is ignored) and the pipe gets closed.
    if (in.write >= 0 && (watch[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(in.write, writing->data() + written, writing->size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || (written == writing->size() && !nextBytes())) {
        closeFd(in.write);
      }
    }
    for (auto [index, fd, text] :
         {std::tuple{0, &out.read, &result.stdoutText}, std::tuple{1, &err.read, &result.stderrText}}) {
      // End of file, or any error other than EINTR, closes that stream; the loop ends once both
      // are closed.
      if (*fd < 0 || (watch[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(*fd, buffer.data(), buffer.size());
      if (n > 0) {
        text->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        closeFd(*fd);
      }
    }
  }
  for (int* fd : {&in.write, &out.read, &err.read}) closeFd(*fd);

  // The output may be closed before the process ends: the time limit holds for the wait too.
  int waitStatus = 0;
  for (;;) {
    // After a kill the wait blocks; otherwise the child is polled every 5 ms against the deadline,
    // since it may outlive its closed output.
    const pid_t done = ::waitpid(pid, &waitStatus, result.timedOut ? 0 : WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0 && std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
    } else if (done == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (WIFEXITED(waitStatus)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    result.signal = WTERMSIG(waitStatus);
  }
  return result;
}

// Everything else keeps ProcessRequest's defaults: the built program, a 30-second limit, no
// resource limits.
ProcessResult runSorvel(const std::vector<std::string>& args, const std::string& stdinBytes,
                        const std::string& workingDirectory) {
  ProcessRequest request;
  request.args = args;
  request.stdinBytes = stdinBytes;
  request.workingDirectory = workingDirectory;
  return runProcess(request);
}

std::vector<std::string> environmentWithoutIcu() {
  // An instrumented program checks that its sanitizer runtime is the first library loaded; the
  // preloaded one comes before it, and is harmless.
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  // Existing sanitizer options are kept, with the new one appended after a ':'; childEnvironment
  // then replaces any inherited LD_PRELOAD or ASAN_OPTIONS with these entries.
  std::string options = sanitizerOptions != nullptr ? std::string(sanitizerOptions) + ":" : std::string();
  return {std::string("LD_PRELOAD=") + SORVEL_REFUSE_ICU, "ASAN_OPTIONS=" + options + "verify_asan_link_order=0"};
}

}  // namespace sorvel::testing
