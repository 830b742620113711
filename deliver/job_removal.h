// deliver/job_removal.h - the files of delivered jobs removed while the next
// jobs are handed over.
//
// JobRemover removes the files of each job handed to it in three threads of
// its own, one for each kind of file: the command file of a job goes first
// (what is left of the job then is no job any more), its execute and data
// files after it, side by side, while the next job's command file may
// already be going. Removals wait on the file system's journal; on a busy
// disk three at a time take about half as long as one after the other, and
// none of them holds up the program being started.
//
// Contract: jobs are removed in the order they were added; for each job the
// command file is removed (or found unremovable) before its execute and
// data files are touched. settle(c, n) returns once at most c added jobs
// still have their command file and at most n are not yet removed and
// collected, with the failures of those collected. The deliverer settles to
// (1, 2) before it starts a program: killed outright, it leaves complete at
// most the job it was handing over and the one before it, and of older jobs
// at most the execute and data files of one (no job without its command
// file). A path already gone is no failure. The destructor removes what is
// queued and ends the threads.
//
// Threads: they take no signal (the stop signals reach the main thread) and
// touch nothing but the paths handed to them (platform::file_remove_exact).
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace deliver {

// RemovalFailure - a path that could not be removed, with its errno.
struct RemovalFailure {
  std::string path;
  int error = 0;
};

class JobRemover {
 public:
  // The files of a job, in their order of removal: command, execute, data
  // (resolved names).
  using JobPaths = std::array<std::string, 3>;

  JobRemover() = default;
  ~JobRemover();
  JobRemover(const JobRemover&) = delete;
  JobRemover& operator=(const JobRemover&) = delete;

  // add - queue the removal of a delivered job's files.
  void add(JobPaths paths);
  // settle - wait until at most commands added jobs still have their
  // command file and at most pending (not below commands) are not yet
  // removed and collected; for each job collected now that left a file, its
  // failures (oldest job first).
  std::vector<std::vector<RemovalFailure>> settle(std::size_t commands, std::size_t pending);

 private:
  struct Job {
    JobPaths paths;
    std::array<bool, 3> done{};
    std::array<int, 3> error{};
  };
  // start - the three threads, with every signal blocked.
  void start();
  // run - the thread for the files of kind (0 command, 1 execute, 2 data).
  void run(std::size_t kind);

  std::mutex lock_;
  // Each thread waits on its own: work_[kind] for the remover of that kind
  // of file, settled_ for the caller in settle(); a change wakes only the
  // one it lets go on.
  std::array<std::condition_variable, 3> work_;
  std::condition_variable settled_;
  std::deque<Job> jobs_;             // added and not yet collected
  std::size_t first_ = 0;            // number of the front job (jobs collected so far)
  std::array<std::size_t, 3> next_{};  // number of the next job each thread takes
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace deliver
