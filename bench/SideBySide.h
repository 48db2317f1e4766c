// A timed comparison of our code against a peer doing the same work, for the benchmark programs:
// the two sides run in turn (the order swapped every round, so neither always runs first or in the
// other's wake), each run's output is checked, and the median and the minimum of each side are
// reported with the ratio of the peer's time to ours (above 1: ours is faster).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace sidebyside {

struct Side {
  std::string name;
  std::function<void()> prepare;       // untimed, before each run
  std::function<void()> run;           // timed
  std::function<std::string()> check;  // untimed, after each run: empty when the output is right
  std::function<void()> cleanUp;       // untimed, after the check
};

struct Times {
  std::vector<double> seconds;
  double Median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    const std::size_t n = s.size();
    return n == 0 ? 0 : n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
  }
  double Min() const { return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end()); }
};

struct Result {
  Times peer, ours;
  double MedianRatio() const { return ours.Median() > 0 ? peer.Median() / ours.Median() : 0; }
  double MinRatio() const { return ours.Min() > 0 ? peer.Min() / ours.Min() : 0; }
};

inline void RunOnce(Side& side, Times& times) {
  if (side.prepare) side.prepare();
  const auto start = std::chrono::steady_clock::now();
  side.run();
  times.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  const std::string wrong = side.check ? side.check() : std::string();
  if (side.cleanUp) side.cleanUp();
  if (!wrong.empty()) {
    std::fprintf(stderr, "%s: wrong output: %s\n", side.name.c_str(), wrong.c_str());
    std::exit(1);
  }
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

// Rounds from SIDEBYSIDE_ROUNDS, else fallback (at least five either way).
inline int Rounds(int fallback = 7) {
  const char* text = std::getenv("SIDEBYSIDE_ROUNDS");
  const int n = text ? std::atoi(text) : fallback;
  return std::max(n, 5);
}

inline void Print(const char* title, const Side& peer, const Side& ours, const Result& r, const char* target) {
  std::printf("%s\n", title);
  auto line = [](const std::string& name, const Times& t) {
    std::printf("  %-44s median %9.3f s   min %9.3f s   runs", name.c_str(), t.Median(), t.Min());
    for (double s : t.seconds) std::printf(" %.3f", s);
    std::printf("\n");
  };
  line(peer.name, r.peer);
  line(ours.name, r.ours);
  std::printf("  peer time / our time: median %.3f, minimum %.3f (%s)\n", r.MedianRatio(), r.MinRatio(), target);
}

}  // namespace sidebyside
