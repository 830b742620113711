// Per-message lookup cost over MAP, USER, SITE and BLOCKADDR sections of 10,
// 1,000 and 10,000 statements. Arguments: lines, hit (1: the wanted statement
// is near the end of its section; 0: absent, so the whole section is scanned).
// One iteration is one lookup.
#include <benchmark/benchmark.h>

#include <string>

#include "config/settings.h"
#include "config/store.h"
#include "ftn/address.h"
#include "ftn/mapping.h"
#include "ftn/section_lookup.h"
#include "ftn/template.h"
#include "tests/test_support.h"

namespace {

std::string num(long i) { return std::to_string(i); }

// node_of - a distinct FTN address for statement i ("2:<net>/<node>").
std::string node_of(long i) { return "2:" + num(250 + i / 1000) + "/" + num(i % 1000 + 1); }

// configure - a store and settings with n statements in every section.
void configure(long n) {
  testing_support::use_mapping_settings();
  config::store.main = "\nSENDTO 2:250/1\nMAPSTYLEUNDEF *user@*fnz.fidonet.org\n";

  std::string map = "\n", user = "\n", site = "\n", block = "\n";
  for (long i = 0; i < n; ++i) {
    map += "= alt.group" + num(i) + " GROUP" + num(i) + ".ECHO\n";
    user += "user" + num(i) + "@bbs.example " + node_of(i) + " User Number " + num(i) + "\n";
    site += "site" + num(i) + ".example 3:" + num(i + 1) + "/*\n";
    block += "*@SPAM" + num(i) + ".EXAMPLE\n";
  }
  config::store.map = std::move(map);
  config::store.user = std::move(user);
  config::store.site = std::move(site);
  config::store.blockaddr = std::move(block);
}

long wanted(const benchmark::State& state) { return state.range(0) - 2 < 0 ? 0 : state.range(0) - 2; }

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{10, 1000, 10000}, {1, 0}})->ArgNames({"lines", "hit"});
}

void BM_map_echo_to_news(benchmark::State& state) {
  configure(state.range(0));
  const std::string tag = state.range(1) ? "group" + num(wanted(state)) + ".echo" : "nope.echo";
  for (auto _ : state) benchmark::DoNotOptimize(ftn::map_echo_to_news(tag));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_map_echo_to_news)->Apply(sizes);

void BM_map_news_to_echo(benchmark::State& state) {
  configure(state.range(0));
  const std::string group = state.range(1) ? "alt.group" + num(wanted(state)) : "comp.none";
  for (auto _ : state) benchmark::DoNotOptimize(ftn::map_news_to_echo(group));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_map_news_to_echo)->Apply(sizes);

void BM_map_news_to_echo_fastlookup(benchmark::State& state) {
  configure(state.range(0));
  config::settings.fastlookup = true;
  const std::string group = state.range(1) ? "alt.group" + num(wanted(state)) : "comp.none";
  for (auto _ : state) benchmark::DoNotOptimize(ftn::map_news_to_echo(group));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_map_news_to_echo_fastlookup)->Apply(sizes);

// Hit: a USER statement near the end; miss: no USER statement and no SITE
// statement applies, so both sections are scanned before MAPSTYLEUNDEF.
void BM_map_ftn_sender(benchmark::State& state) {
  configure(state.range(0));
  const long i = wanted(state);
  const std::string name = state.range(1) ? "User Number " + num(i) : "Nobody Known";
  base::FtnAddress current_ftn;
  base::ftn_parse(state.range(1) ? node_of(i) : "4:1/1", current_ftn);
  for (auto _ : state) benchmark::DoNotOptimize(ftn::map_ftn_sender(name, current_ftn));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_map_ftn_sender)->Apply(sizes);

// Every USER statement's first token holds "@", so each line is normalised.
void BM_user_lookup(benchmark::State& state) {
  configure(state.range(0));
  const std::string address = state.range(1) ? "user" + num(wanted(state)) : "nobody";
  for (auto _ : state) benchmark::DoNotOptimize(ftn::user_lookup(address));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_user_lookup)->Apply(sizes);

void BM_site_lookup(benchmark::State& state) {
  configure(state.range(0));
  const std::string address = state.range(1)
                                  ? "john.smith@site" + num(wanted(state)) + ".example"
                                  : "john.smith@nowhere.example";
  for (auto _ : state) benchmark::DoNotOptimize(ftn::site_lookup(address));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_site_lookup)->Apply(sizes);

// BLOCKADDR is always scanned to the end (the last match decides).
void BM_address_blocked(benchmark::State& state) {
  configure(state.range(0));
  const std::string address =
      state.range(1) ? "joe@spam" + num(wanted(state)) + ".example" : "joe@ok.example";
  for (auto _ : state) benchmark::DoNotOptimize(ftn::address_blocked(address));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_address_blocked)->Apply(sizes);

}  // namespace
