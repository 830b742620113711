// Cost of case-insensitive names in a directory that fills up: a spool
// directory receives N files written with OutputFile, and before each one
// three names that do not exist yet are checked with file_exists, as a writer
// choosing free job names does. Argument: N. One iteration fills one fresh
// directory; "per_file" is the time per written file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/path.h"
#include "tests/test_support.h"

namespace {

// job_name - the name of kind ('D', 'X', 'C' or lower case) for job i. The
// files are written in upper case and checked in lower case, so no check is
// answered by the exact name: every one has to ask the directory.
std::string job_name(char kind, long i, bool upper) {
  char buf[32];
  std::snprintf(buf, sizeof buf, upper ? "%c.SITEA%05lX" : "%c.sitea%05lx", kind, i);
  return buf;
}

void BM_SpoolFill(benchmark::State& state) {
  const long n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<testing_support::ScratchDir>();
    platform::name_cache_reset();
    state.ResumeTiming();
    long missing = 0;
    for (long i = 0; i < n; ++i) {
      // Three free names per file, checked in another case than written.
      for (char kind : {'d', 'x', 'c'})
        if (!platform::file_exists(dir->file(job_name(kind, i, false)))) ++missing;
      platform::OutputFile out;
      if (!out.open(dir->file(job_name('D', i, true))) || !out.write("data\n") || !out.commit(false)) {
        state.SkipWithError("writing a spool file failed");
        break;
      }
    }
    benchmark::DoNotOptimize(missing);
    state.PauseTiming();
    dir.reset();
    state.ResumeTiming();
  }
  state.counters["dir_reads"] = static_cast<double>(platform::name_cache_reads());
  state.counters["per_file"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_SpoolFill)->Arg(1000)->Arg(15000)->Unit(benchmark::kMillisecond)->Iterations(1);
