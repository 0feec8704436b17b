// The sweep every link's fault test runs: a scenario once to count its seam calls, then once per
// call with that call failing, each in a fresh World. Whatever fails, the scenario gives one of
// its error statuses, or succeeds only when the failed call is one it may do without; the
// caller's check adds what that link must also hold (results, released handles).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fault_injection.h"

namespace morvex::test {

// What one run gave: its status and what it returned through parameters.
struct SweepResult {
  int status = 0;
  std::vector<int> outputs;
  bool operator==(const SweepResult& other) const {
    return status == other.status && outputs == other.outputs;
  }
};

template <typename World>
struct SweepScenario {
  std::string name;
  // Runs the calls under test with call `k` failing (0: none) and closes what it opened.
  std::function<SweepResult(World&, int k)> run;
  std::set<int> errorStatuses;  // what a failure may give
  // Calls whose failure the library works around by design (the call still succeeds).
  std::set<std::string> tolerated;
};

// `check(world, got, expected)` runs after every failed-call run, inside its trace.
template <typename World>
void SweepEachCall(
    const SweepScenario<World>& scenario,
    const std::function<void(World&, const SweepResult& got, const SweepResult& expected)>& check) {
  SweepResult expected;
  int calls = 0;
  {
    World world;
    expected = scenario.run(world, 0);
    calls = Faults().calls();
    ASSERT_EQ(expected.status, 0);
    ASSERT_GT(calls, 0);
  }
  for (int k = 1; k <= calls; ++k) {
    World world;
    const SweepResult got = scenario.run(world, k);
    const std::string failed = Faults().failed();
    SCOPED_TRACE("call " + std::to_string(k) + " failed: " + failed);
    ASSERT_FALSE(failed.empty());
    if (got.status == 0) {
      EXPECT_EQ(scenario.tolerated.count(failed), 1u);
    } else {
      EXPECT_EQ(scenario.errorStatuses.count(got.status), 1u) << got.status;
    }
    check(world, got, expected);
  }
}

// Names the instantiated cases after their scenarios.
struct SweepScenarioName {
  template <typename World>
  std::string operator()(const ::testing::TestParamInfo<SweepScenario<World>>& info) const {
    return info.param.name;
  }
};

}  // namespace morvex::test
