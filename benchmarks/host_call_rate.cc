// The in-process rate of one host call: THREADS threads each make the call the way the HTTP host
// does (RunCall: object context, creation by ProgID, late-bound call, release) for SECONDS
// seconds. The load benchmark (host_load.sh) prints it beside the rate over HTTP, so that the
// cost of the transport shows on its own.
//
//   host_call_rate METHOD PROPERTY_STRING [USER_ID] --threads N --seconds S
//
// Prints one line: "calls/s=R p50_ms=M" (M the median time of one call).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "host/call_runner.h"
#include "host/host_environment.h"

namespace {

using Clock = std::chrono::steady_clock;

int Usage() {
  std::cerr << "usage: host_call_rate METHOD PROPERTY_STRING [USER_ID] --threads N --seconds S\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kalvune;
  std::vector<std::string> words;
  int threads = 1;
  double seconds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::clamp(std::atof(argv[++i]), 0.1, 600.0);
    } else {
      words.emplace_back(argv[i]);
    }
  }
  if (words.size() < 2 || words.size() > 3) return Usage();

  host::PrepareHostProcess();
  const host::TypeCatalog catalog(host::ServedTypeLibraries());
  const host::MethodSignature method =
      catalog.FindMethod(u"Kalvune.CUserZBInfo", FromUtf8(words[0]));
  std::vector<Variant> args{Variant(FromUtf8(words[1]))};
  if (words.size() == 3) args.emplace_back(std::atoi(words[2].c_str()));
  host::RunCall(method, args);  // warm the caches and the session pool

  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(seconds));
  std::vector<std::vector<double>> durations(threads);
  std::vector<std::thread> workers;
  const Clock::time_point start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (Clock::time_point now = Clock::now(); now < end;) {
        host::RunCall(method, args);
        const Clock::time_point after = Clock::now();
        durations[t].push_back(std::chrono::duration<double, std::milli>(after - now).count());
        now = after;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  for (const std::vector<double>& each : durations) all.insert(all.end(), each.begin(), each.end());
  if (all.empty()) return 1;
  std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
  std::cout << "calls/s=" << static_cast<long>(all.size() / elapsed)
            << " p50_ms=" << all[all.size() / 2] << '\n';
  return 0;
}
