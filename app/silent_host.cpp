#include "app/silent_host.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

#include "app/logger.h"
#include "platform/worker_pool.h"
#include "report/data_report.h"

void SilentInstallHost::Run() {
  DataReport::Instance().ReportEvent(1, 0, 0, 0);
  GetNeedInstallComponentLocalInfo();
  const bool allInstalled = std::all_of(localInfo_.begin(), localInfo_.end(),
                                        [](const auto& entry) { return entry.second.installed; });
  if (allInstalled) {
    installState_ = 10;
    DataReport::Instance().ReportEvent(2, 0, 0, 0);
    OnInstallComplete();
  } else {
    lumalib::WorkerPool::Instance().Post(lumalib::Callback<void()>([this] { DoInstallComponent(); }));
  }
  // Every task waiting is taken at once: a download posts one per network read.
  std::deque<Task> batch;
  while (!done_) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !tasks_.empty(); });
      batch.swap(tasks_);
    }
    for (; !batch.empty() && !done_; batch.pop_front()) batch.front()();
  }
  // The entry stops the task runner next, which drops reports still queued; with no window
  // to close by hand they would be the last events of every silent run. A marker posted
  // after them runs once all of them have started; Stop then waits for those.
  auto drained = std::make_shared<std::promise<void>>();
  std::future<void> marker = drained->get_future();
  lumalib::WorkerPool::Instance().Post(lumalib::Callback<void()>([drained] { drained->set_value(); }));
  marker.wait_for(std::chrono::seconds(10));
}

void SilentInstallHost::PostTask(Task task) {
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex_);
    wasEmpty = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  // The loop waits only for an empty queue to fill.
  if (wasEmpty) wake_.notify_one();
}

void SilentInstallHost::OnInstallComplete() {
  // The finishing step (front end, desktop shortcut) joins here.
  done_ = true;
}

void SilentInstallHost::OnInstallFailed() {
  DataReport::Instance().ReportEvent(1001, ResultCode(), 0, 0);
  PostTask([this] { done_ = true; });
}
