// platform/spawn.cc - a program started with an argument vector and waited for.
#include "platform/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Runs a program directly, without a shell, and keeps the first line of its error output.
// spawn_start sends the child's standard error into a pipe, discards its standard output, and
// hands the process id and the pipe's read end over in a RunningProgram. spawn_finish reads that
// pipe, reaps the child and turns its wait status into a SpawnResult. Each successful spawn_start
// must be followed by one spawn_finish, which closes the descriptor and collects the child;
// spawn_wait does both in turn.
extern char** environ;

namespace platform {

namespace {

constexpr std::size_t kErrorLineMax = 511;

// The first line of the error output, gathered as it arrives.
struct ErrorLine {
  std::string text;
  bool complete = false;

  // May be called with pieces cut anywhere, since the state lives in the fields. Carriage returns
  // vanish, other control characters, tabs included, become '?', and bytes from 0x80 up are kept.
  // Once the line is complete, later data is ignored, though the callers go on reading so that the
  // program does not block on a full pipe.
  void add(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n && !complete; ++i) {
      const unsigned char c = static_cast<unsigned char>(data[i]);
      if (c == '\n') {
        complete = true;
      } else if (c == '\r') {
        continue;
      } else if (text.size() < kErrorLineMax) {
        text += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
      } else {
        complete = true;
      }
    }
  }
};

// Read what the pipe holds now without waiting.
void drain(int fd, ErrorLine& line) {
  // A descendant may still hold the write end, in which case a blocking read would wait for it
  // after the program itself has ended. Non-blocking, the read fails with EAGAIN once the pipe is
  // empty and the loop returns.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      line.add(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// The signals whose disposition this process may have changed.
void default_signals(sigset_t& set) {
  // Ignored signals stay ignored across exec, while caught ones fall back to the default by
  // themselves; the explicit reset matters for the ignored ones.
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD, SIGTSTP,
                  SIGTTIN, SIGTTOU})
    sigaddset(&set, sig);
}

SpawnResult from_wait_status(int status) {
  SpawnResult r;
  if (WIFEXITED(status)) {
    r.end = SpawnEnd::exited;
    r.status = WEXITSTATUS(status);
  } else {
    r.end = SpawnEnd::killed;
    r.status = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return r;
}

}  // namespace

bool spawn_start(const std::vector<std::string>& argv, int input_handle, RunningProgram& running,
                 SpawnResult& result) {
  // On a false return no pipe end stays open and no child is left to reap; result.status then
  // holds an errno value.
  result = SpawnResult();
  running = RunningProgram();
  if (argv.empty()) {
    result.status = EINVAL;
    return false;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow the strings of argv, which stay unchanged until posix_spawn has returned.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Close-on-exec keeps both ends out of the new program; the duplicate made on its standard error
  // lacks the flag and survives. The parent closes its own write end after the spawn, as otherwise
  // spawn_finish would never see end of file.
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.status = errno;
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Zero or a negative handle means no input: the program reads end of file from /dev/null.
  if (input_handle > 0)
    posix_spawn_file_actions_adddup2(&actions, input_handle, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  default_signals(defaults);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::fflush(nullptr);  // our buffered output must not reach the program's
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] has to be a usable path already.
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(err_pipe[0]);
    result.status = rc;
    return false;
  }
  running.pid = pid;
  running.error_fd = err_pipe[0];
  return true;
}

SpawnResult spawn_finish(RunningProgram& running) {
  // Collect the error output until the pipe closes; once the program has
  // ended, take what is there and stop (a descendant may keep it open).
  ErrorLine line;
  bool reaped = false;
  int status = 0;
  const pid_t pid = running.pid;
  struct pollfd p;
  p.fd = running.error_fd;
  p.events = POLLIN;
  char buf[4096];
  for (;;) {
    p.revents = 0;
    // The 200 ms timeout gives the loop a regular chance to notice that the program has ended
    // while a descendant keeps the pipe open and silent. A signal interrupts poll even under
    // SA_RESTART, hence the EINTR retry.
    const int ready = ::poll(&p, 1, 200);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready > 0) {
      const ssize_t n = ::read(running.error_fd, buf, sizeof buf);
      if (n > 0) {
        line.add(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;  // end of file: every writer has closed it
    }
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      reaped = true;
      drain(running.error_fd, line);
      break;
    }
  }
  ::close(running.error_fd);
  running = RunningProgram();
  SpawnResult result;
  // Reached unreaped when the pipe closed first, for instance because the program closed its
  // standard error and went on working; the wait then blocks until it ends.
  while (!reaped) {
    const pid_t w = ::waitpid(pid, &status, 0);
    if (w == pid) break;
    // Without a wait status, for example when the child was already collected elsewhere, the end
    // is reported as killed along with the error line gathered so far.
    if (w < 0 && errno != EINTR) {
      result.end = SpawnEnd::killed;
      result.error_line = line.text;
      return result;
    }
  }
  result = from_wait_status(status);
  result.error_line = line.text;
  return result;
}

SpawnResult spawn_wait(const std::vector<std::string>& argv, int input_handle) {
  RunningProgram running;
  SpawnResult result;
  if (!spawn_start(argv, input_handle, running, result)) return result;
  return spawn_finish(running);
}

// The meaning of status depends on end: an exit code, a signal number, or an errno value when the
// start failed. A status of 2 thus reads "exited with status 2" in the first case and as the text
// for ENOENT in the last.
std::string spawn_describe(const SpawnResult& result) {
  switch (result.end) {
    case SpawnEnd::exited:
      return "exited with status " + std::to_string(result.status);
    case SpawnEnd::killed: {
      const char* name = ::strsignal(result.status);
      return "was killed by signal " + std::to_string(result.status) + (name ? " (" + std::string(name) + ")" : "");
    }
    case SpawnEnd::not_started:
      break;
  }
  return "could not be started: " + std::string(std::strerror(result.status));
}

}  // namespace platform
