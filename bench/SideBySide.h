// A timed comparison of our code against a peer doing the same work, for the benchmark programs:
// the two sides run in turn (the order swapped every round, so neither always runs first or in the
// other's wake), each run's output is checked, and the median and the minimum of each side's wall
// time and CPU time are reported with the ratios of the peer's figures to ours (above 1: ours is
// faster or cheaper). A run that fails or whose output is wrong ends the program with status 1
// before anything is compared, so no ratio is ever printed for work that was not done.
//
// CPU time is user + system time of this process (every thread of it) plus that of the children it
// waited for during the run, so a peer started as a child process (ffmpeg, find) is counted whole.
// Nothing else may run in the process while a side runs. A side whose cost is that of a stretch of
// real time (a recording once it runs, without its start-up) measures itself instead: its
// measuredRun returns the wall and CPU seconds of the stretch it measured. PinCpus puts both sides on
// the same CPUs.
#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sidebyside {

// Wall and CPU seconds of one measured stretch.
struct Measured {
  double seconds = 0;
  double cpuSeconds = 0;
};

struct Side {
  std::string name;
  std::function<void()> prepare;       // untimed, before each run
  std::function<void()> run;           // timed
  std::function<std::string()> check;  // untimed, after each run: empty when the output is right
  std::function<void()> cleanUp;       // untimed, after the check
  std::function<Measured()> measuredRun = nullptr;  // in place of run: a run that measures itself
};

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double Min(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

struct Times {
  std::vector<double> seconds;     // wall time of each run
  std::vector<double> cpuSeconds;  // user + system time of each run
  double Median() const { return sidebyside::Median(seconds); }
  double Min() const { return sidebyside::Min(seconds); }
  double CpuMedian() const { return sidebyside::Median(cpuSeconds); }
  double CpuMin() const { return sidebyside::Min(cpuSeconds); }
};

struct Result {
  Times peer, ours;
  double MedianRatio() const { return ours.Median() > 0 ? peer.Median() / ours.Median() : 0; }
  double MinRatio() const { return ours.Min() > 0 ? peer.Min() / ours.Min() : 0; }
  double CpuMedianRatio() const { return ours.CpuMedian() > 0 ? peer.CpuMedian() / ours.CpuMedian() : 0; }
  double CpuMinRatio() const { return ours.CpuMin() > 0 ? peer.CpuMin() / ours.CpuMin() : 0; }
};

// User + system seconds of this process and of the children it has waited for.
inline double CpuSecondsSoFar() {
  auto seconds = [](int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return tv(usage.ru_utime) + tv(usage.ru_stime);
  };
  return seconds(RUSAGE_SELF) + seconds(RUSAGE_CHILDREN);
}

[[noreturn]] inline void Fail(const std::string& side, const std::string& what) {
  std::fprintf(stderr, "%s: %s; no ratio is given\n", side.c_str(), what.c_str());
  std::exit(1);
}

// The timed part of one run of side: its own measure, else the wall and CPU time of run().
inline Measured TimedRun(Side& side) {
  if (side.measuredRun) return side.measuredRun();
  Measured measured;
  const double cpuStart = CpuSecondsSoFar();
  const auto start = std::chrono::steady_clock::now();
  side.run();
  measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measured.cpuSeconds = CpuSecondsSoFar() - cpuStart;
  return measured;
}

inline void RunOnce(Side& side, Times& times) {
  std::string wrong;
  try {
    if (side.prepare) side.prepare();
    const Measured measured = TimedRun(side);
    times.seconds.push_back(measured.seconds);
    times.cpuSeconds.push_back(measured.cpuSeconds);
    wrong = side.check ? side.check() : std::string();
    if (side.cleanUp) side.cleanUp();
  } catch (const std::exception& e) {
    Fail(side.name, std::string("run failed: ") + e.what());
  }
  if (!wrong.empty()) Fail(side.name, "wrong output: " + wrong);
}

// rounds of both sides (at least five), the peer first in even rounds, ours first in odd ones.
inline Result Compare(Side peer, Side ours, int rounds) {
  Result r;
  rounds = std::max(rounds, 5);
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      RunOnce(peer, r.peer);
      RunOnce(ours, r.ours);
    } else {
      RunOnce(ours, r.ours);
      RunOnce(peer, r.peer);
    }
  }
  return r;
}

// Voluntary and involuntary context switches so far of this process and of the children it has
// waited for.
inline std::pair<long, long> ContextSwitchesSoFar() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return {self.ru_nvcsw + children.ru_nvcsw, self.ru_nivcsw + children.ru_nivcsw};
}

// For a profiler: `runs` runs of one side alone, each prepared, checked and cleaned up as in a
// comparison, and printed with its wall and CPU time and the context switches of its timed part.
inline void RunAlone(Side& side, int runs) {
  for (int run = 0; run < std::max(runs, 1); ++run) {
    if (side.prepare) side.prepare();
    const auto before = ContextSwitchesSoFar();
    const Measured measured = TimedRun(side);
    const auto after = ContextSwitchesSoFar();
    if (const std::string wrong = side.check ? side.check() : std::string(); !wrong.empty())
      Fail(side.name, "wrong output: " + wrong);
    if (side.cleanUp) side.cleanUp();
    std::printf("%s: wall %.3f s, cpu %.3f s, voluntary switches %ld, involuntary %ld\n", side.name.c_str(),
                measured.seconds, measured.cpuSeconds, after.first - before.first, after.second - before.second);
  }
}

// Rounds from SIDEBYSIDE_ROUNDS, else fallback (at least five either way).
inline int Rounds(int fallback = 7) {
  const char* text = std::getenv("SIDEBYSIDE_ROUNDS");
  const int n = text ? std::atoi(text) : fallback;
  return std::max(n, 5);
}

// The figures of both sides, wall time and CPU time, every run, and that every output was checked.
inline void Print(const char* title, const Side& peer, const Side& ours, const Result& r, const char* target) {
  std::printf("%s\n", title);
  auto line = [](const std::string& name, const char* what, const std::vector<double>& values) {
    std::printf("  %-40s %-4s median %9.3f s   min %9.3f s   runs", name.c_str(), what, Median(values), Min(values));
    for (double s : values) std::printf(" %.3f", s);
    std::printf("\n");
  };
  line(peer.name, "wall", r.peer.seconds);
  line(peer.name, "cpu", r.peer.cpuSeconds);
  line(ours.name, "wall", r.ours.seconds);
  line(ours.name, "cpu", r.ours.cpuSeconds);
  std::printf("  %zu rounds, every output of both sides checked\n", r.ours.seconds.size());
  std::printf("  peer time / our time: median %.3f, minimum %.3f (%s)\n", r.MedianRatio(), r.MinRatio(), target);
  std::printf("  peer CPU / our CPU:   median %.3f, minimum %.3f\n", r.CpuMedianRatio(), r.CpuMinRatio());
}

// Pins this process, and so every child it starts, to the CPUs listed in SIDEBYSIDE_CPUS ("4,5"),
// else to the first `count` CPUs it may run on now, so that both sides run on the same CPUs (as
// `taskset -c` would). Returns the CPUs as text; exits when they cannot be had.
inline std::string PinCpus(int count = 2) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) Fail("pinning", "sched_getaffinity failed");
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  std::string text;
  if (const char* list = std::getenv("SIDEBYSIDE_CPUS")) {
    for (const char* p = list; *p;) {
      char* end = nullptr;
      const long cpu = std::strtol(p, &end, 10);
      if (end == p || cpu < 0 || cpu >= CPU_SETSIZE) Fail("pinning", std::string("bad SIDEBYSIDE_CPUS: ") + list);
      CPU_SET(static_cast<int>(cpu), &chosen);
      p = *end == ',' ? end + 1 : end;
    }
  } else {
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &chosen);
        ++taken;
      }
  }
  if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) Fail("pinning", "sched_setaffinity failed");
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &chosen)) {
      if (!text.empty()) text += ',';
      text += std::to_string(cpu);
    }
  return text;
}

}  // namespace sidebyside
