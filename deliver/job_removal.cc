// deliver/job_removal.cc - the files of delivered jobs removed while the next
// jobs are handed over.
#include "deliver/job_removal.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "platform/file.h"

namespace deliver {

JobRemover::~JobRemover() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ending_ = true;
  }
  for (auto& w : work_) w.notify_one();
  for (std::thread& t : threads_) t.join();
}

void JobRemover::start() {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  for (std::size_t kind = 0; kind < 3; ++kind) threads_.emplace_back(&JobRemover::run, this, kind);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void JobRemover::add(JobPaths paths) {
  if (threads_.empty()) start();
  {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back(Job{std::move(paths), {}, {}});
  }
  work_[0].notify_one();
}

void JobRemover::run(std::size_t kind) {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    // The next job of this kind is there, and (for an execute or data file)
    // its command file has been dealt with.
    auto ready = [&] {
      const std::size_t i = next_[kind] - first_;
      return i < jobs_.size() && (kind == 0 || jobs_[i].done[0]);
    };
    work_[kind].wait(guard, [&] { return ready() || (ending_ && next_[kind] - first_ >= jobs_.size()); });
    if (!ready()) return;
    const std::string path = jobs_[next_[kind] - first_].paths[kind];
    guard.unlock();
    const int error = platform::file_remove_exact(path) == 0 || errno == ENOENT ? 0 : errno;
    guard.lock();
    Job& job = jobs_[next_[kind] - first_];
    job.done[kind] = true;
    job.error[kind] = error;
    ++next_[kind];
    if (kind == 0) {
      work_[1].notify_one();
      work_[2].notify_one();
    }
    settled_.notify_one();
  }
}

std::vector<std::vector<RemovalFailure>> JobRemover::settle(std::size_t commands, std::size_t pending) {
  std::vector<std::vector<RemovalFailure>> out;
  std::unique_lock<std::mutex> guard(lock_);
  // The command files go one after the other, so the jobs from next_[0] on
  // are the ones that still have theirs.
  settled_.wait(guard, [&] { return first_ + jobs_.size() - next_[0] <= commands; });
  while (jobs_.size() > pending) {
    settled_.wait(guard, [&] {
      const Job& j = jobs_.front();
      return j.done[0] && j.done[1] && j.done[2];
    });
    const Job& j = jobs_.front();
    std::vector<RemovalFailure> failures;
    for (std::size_t kind = 0; kind < 3; ++kind)
      if (j.error[kind] != 0) failures.push_back({j.paths[kind], j.error[kind]});
    if (!failures.empty()) out.push_back(std::move(failures));
    jobs_.pop_front();
    ++first_;
  }
  return out;
}

}  // namespace deliver
