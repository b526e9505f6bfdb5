// The task runner: bound callbacks, their instance counters, the worker pool and the
// exit-time leak report (seen from a child process's standard output).
#include "platform/worker_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Task = lumalib::Callback<void()>;
using namespace std::chrono_literals;

// Every wait in these tests is bounded: a fault fails the test instead of hanging it.
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Baselines are read first because other tests in the same process may leave callbacks or binders
// alive, so every check below is relative to them rather than to zero.
TEST(CallbackTest, CopiesShareTheBinderAndMovesEmptyTheSource) {
  const long callbacks = lumalib::CBChecker::LiveCount();
  const long binders = lumalib::BinderBase::LiveCount();
  int calls = 0;
  {
    Task first([&calls] { ++calls; });
    EXPECT_EQ(lumalib::CBChecker::LiveCount(), callbacks + 1);
    EXPECT_EQ(lumalib::BinderBase::LiveCount(), binders + 1);
    // A copy adds a callback but no binder: both Task objects refer to the one bound lambda.
    Task copy(first);
    EXPECT_EQ(lumalib::CBChecker::LiveCount(), callbacks + 2);
    EXPECT_EQ(lumalib::BinderBase::LiveCount(), binders + 1);
    // Moving passes the binder reference on. There are now three Task objects (first, copy,
    // moved), so the callback count rises, but there is still one binder.
    Task moved(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
    first();              // an empty callback does nothing
    EXPECT_EQ(lumalib::CBChecker::LiveCount(), callbacks + 3);
    copy();
    moved();
    // Two calls, through copy and moved, both reach the same lambda. The empty first added
    // nothing.
    EXPECT_EQ(calls, 2);
    {
      Task last(std::move(moved));
      // Assigning an empty Task drops copy's reference. That leaves last as the only holder, so
      // the binder still exists.
      copy = Task();
      EXPECT_EQ(lumalib::BinderBase::LiveCount(), binders + 1);
    }
    // The last reference went with `last`.
    EXPECT_EQ(lumalib::BinderBase::LiveCount(), binders);
  }
  // Once first, copy, moved and last are all gone, the callback count is back at its baseline.
  EXPECT_EQ(lumalib::CBChecker::LiveCount(), callbacks);
}

TEST(WorkerPoolTest, OneWorkerRunsTasksInPostingOrderOneAtATime) {
  // A pool with a single worker thread.
  lumalib::WorkerPool pool(1);
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> active{0};
  std::atomic<int> mostActive{0};
  for (int i = 0; i < 50; ++i) {
    pool.Post(Task([&, i] {
      // active counts task bodies running at the same moment, and mostActive keeps the peak seen.
      int now = ++active;
      int seen = mostActive.load();
      // mostActive is raised to now only if now is larger. A failed exchange reloads seen, so a
      // concurrent larger peak ends the loop.
      while (now > seen && !mostActive.compare_exchange_weak(seen, now)) {
      }
      // Yielding widens the window in which a second worker, if there were one, would enter the
      // body and push active to 2.
      std::this_thread::yield();
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      --active;
    }));
  }
  // order is written on the worker thread, so it is read under the same mutex.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return order.size() == 50;
  }));
  // After Stop the worker has ended (the Stop test below shows ThreadCount 0), so order is read
  // below without the mutex.
  pool.Stop();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  // A peak of 1 shows that no two tasks ever overlapped.
  EXPECT_EQ(mostActive.load(), 1);
}

// A report posted while the installation job runs is sent while it still runs.
TEST(WorkerPoolTest, SeveralWorkersRunTasksAtTheSameTime) {
  lumalib::WorkerPool pool(2);
  std::atomic<bool> reportSent{false};
  std::atomic<bool> jobSawReport{false};
  std::atomic<bool> jobDone{false};
  // The first task blocks until the second sets reportSent. On a single worker it would wait out
  // WaitUntil's 20 s and record false, so a pass shows the second task ran on another thread at
  // the same time.
  pool.Post(Task([&] {
    jobSawReport = WaitUntil([&] { return reportSent.load(); });
    jobDone = true;
  }));
  pool.Post(Task([&] { reportSent = true; }));
  // The outer 30 s bound exceeds the inner 20 s, so even a serialized pool ends here and fails on
  // jobSawReport instead.
  ASSERT_TRUE(WaitUntil([&] { return jobDone.load(); }, 30s));
  EXPECT_TRUE(jobSawReport.load());
  pool.Stop();
}

TEST(WorkerPoolTest, TasksPostedByTasksRun) {
  lumalib::WorkerPool pool(1);
  std::atomic<bool> inner{false};
  // The inner task can run only after the outer one returns on the single worker, so Post called
  // from inside a task must return without waiting for its task.
  pool.Post(Task([&] { pool.Post(Task([&] { inner = true; })); }));
  EXPECT_TRUE(WaitUntil([&] { return inner.load(); }));
  pool.Stop();
}

TEST(WorkerPoolTest, StopWaitsForTheRunningTaskAndDropsQueuedOnes) {
  // The pool is on the heap so the test can destroy it at a chosen point and watch the queued
  // tasks go with it.
  auto pool = std::make_unique<lumalib::WorkerPool>(1);
  const long callbacks = lumalib::CBChecker::LiveCount();
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<int> ranAfter{0};
  // Each queued task captures sentinel by value, so watch expires only when every task's copy is
  // destroyed.
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;
  // The running job notices Stop (running cleared) and only then ends.
  pool->Post(Task([&] {
    started = true;
    // The job polls IsRunning, so it ends only after Stop has cleared it. finished being true
    // right after Stop shows that Stop waited for it.
    WaitUntil([&] { return !pool->IsRunning(); });
    finished = true;
  }));
  for (int i = 0; i < 3; ++i) pool->Post(Task([&ranAfter, sentinel] { ++ranAfter; }));
  // Waiting for started makes sure the job is running, not still queued, when Stop is called.
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));

  pool->Stop();
  EXPECT_TRUE(finished.load());
  // None of the three tasks queued behind the job ran, yet they still exist, as watch shows below.
  EXPECT_EQ(ranAfter.load(), 0);
  EXPECT_EQ(pool->ThreadCount(), 0u);

  pool->Stop();  // a second Stop does nothing
  pool->Post(Task([&ranAfter, sentinel] { ++ranAfter; }));  // queued, never run
  EXPECT_FALSE(pool->IsRunning());
  // From here on only the captured copies inside the four queued tasks keep the int alive.
  sentinel.reset();
  EXPECT_FALSE(watch.expired());  // the queued tasks still hold it

  pool.reset();  // queued tasks are destroyed with the pool
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(ranAfter.load(), 0);
  // The count is back at its baseline only because the pool's destructor destroyed all four queued
  // tasks.
  EXPECT_EQ(lumalib::CBChecker::LiveCount(), callbacks);
}

TEST(WorkerPoolTest, StartAfterStopRunsWithFreshThreads) {
  lumalib::WorkerPool pool(1);
  pool.Stop();
  // A stopped pool can be started again with a different thread count.
  pool.Start(2);
  EXPECT_EQ(pool.ThreadCount(), 2u);
  // Start on a running pool is ignored, so the count stays 2 rather than 5.
  pool.Start(5);  // already running
  EXPECT_EQ(pool.ThreadCount(), 2u);
  std::atomic<bool> ran{false};
  pool.Post(Task([&] { ran = true; }));
  EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
  pool.Stop();
}

// The instance is started once per process and stopped here: the case runs in a child of its
// own, so it holds however often the binary repeats it.
TEST(WorkerPoolTest, InstanceIsOneStartedPoolPerProcess) {
  // The threadsafe style re-executes the test binary for the child instead of forking a process
  // that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    lumalib::WorkerPool* seen[2] = {};
    // Instance is reached from two threads at once, and both must get the same address.
    std::thread other([&] { seen[1] = &lumalib::WorkerPool::Instance(); });
    seen[0] = &lumalib::WorkerPool::Instance();
    other.join();
    auto& pool = lumalib::WorkerPool::Instance();
    const bool one = seen[0] == seen[1] && seen[0] == &pool;
    // hardware_concurrency may return 0, so the expected size has a floor of 1.
    const bool sized = pool.ThreadCount() == std::max(1u, std::thread::hardware_concurrency());
    std::atomic<bool> ran{false};
    pool.Post(Task([&] { ran = true; }));
    const bool runs = WaitUntil([&] { return ran.load(); });
    pool.Stop();
    const bool stopped = !pool.IsRunning();
    // Each failed check is named on stderr, while the exit code carries the result.
    if (!one) std::fprintf(stderr, "two instances\n");
    if (!sized) std::fprintf(stderr, "not one thread per processor\n");
    if (!runs) std::fprintf(stderr, "a posted task did not run\n");
    if (!stopped) std::fprintf(stderr, "still running after Stop\n");
    // _Exit ends the child without static destructors or atexit handlers, so only the checks above
    // decide the code.
    std::_Exit(one && sized && runs && stopped ? 0 : 1);
  };
  // The empty pattern matches any stderr, so only the exit code matters.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

std::string RunHelper(const std::string& mode, int* status) {
  // LEAK_REPORT_HELPER names the helper executable, and the mode is its one argument.
  std::string command = std::string(LEAK_REPORT_HELPER) + " " + mode;
  FILE* child = ::popen(command.c_str(), "r");
  // A failed popen yields text that matches no expected output, so the case fails and shows why.
  if (child == nullptr) return "popen failed";
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, child)) out.append(buffer, n);
  *status = ::pclose(child);
  // The child's whole stdout is returned. status holds pclose's wait status, which is 0 only for a
  // normal exit with code 0.
  return out;
}

TEST(LeakReportTest, PrintsOneLinePerKindStillAliveAtExit) {
  const std::string line = "*** Leaked objects detected: ";
  struct Case {
    const char* mode;
    std::string output;
  };
  // Each mode leaves different objects alive at the helper's exit. There is one line per kind,
  // BinderBase before CBChecker. Two copies share one binder, while two separate callbacks have
  // two binders.
  const Case cases[] = {
      {"none", ""},
      {"dropped-by-stop", ""},
      {"two-empty", line + "2 instance(s) of class CBChecker\n"},
      {"two-copies", line + "1 instance(s) of class BinderBase\n" + line + "2 instance(s) of class CBChecker\n"},
      {"two-separate", line + "2 instance(s) of class BinderBase\n" + line + "2 instance(s) of class CBChecker\n"},
  };
  for (const auto& c : cases) {
    int status = -1;
    EXPECT_EQ(RunHelper(c.mode, &status), c.output) << c.mode;
    // A leak report does not change the helper's exit status.
    EXPECT_EQ(status, 0) << c.mode;
  }
}

}  // namespace
