#include "uiengine/message_loop.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "uiengine/resources.h"

namespace uiengine {

struct TaskPoster::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  // Null once the loop is destroyed; Wake is called under the mutex so the backend cannot
  // go away during it.
  Backend* backend = nullptr;
};

bool TaskPoster::Post(std::function<void()> task) const {
  if (!queue_ || !task) return false;
  std::lock_guard lock(queue_->mutex);
  if (!queue_->backend) return false;
  queue_->tasks.push_back(std::move(task));
  queue_->backend->Wake();
  return true;
}

MessageLoop& MessageLoop::Current() {
  thread_local std::unique_ptr<MessageLoop> loop(new MessageLoop());
  return *loop;
}

MessageLoop::MessageLoop() : backend_(Resources::CreateBackend()), queue_(std::make_shared<TaskPoster::Queue>()) {
  queue_->backend = backend_.get();
}

MessageLoop::~MessageLoop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->backend = nullptr;
    dropped.swap(queue_->tasks);
  }
}

int MessageLoop::Run() {
  quit_ = false;
  while (!quit_) Turn(true, nullptr);
  quit_ = false;
  return quitCode_;
}

void MessageLoop::Quit(int code) {
  quit_ = true;
  quitCode_ = code;
}

void MessageLoop::RunUntil(const std::function<bool()>& done) {
  while (!quit_ && !done()) Turn(true, &done);
}

void MessageLoop::RunPending() {
  // Bounded, so that a task that keeps posting itself cannot hold a test forever.
  for (int turn = 0; turn < 1000; ++turn) {
    Turn(false, nullptr);
    std::lock_guard lock(queue_->mutex);
    if (queue_->tasks.empty()) break;
  }
  RunBeforeWait();
}

bool MessageLoop::RunOneTask() {
  std::function<void()> task;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->tasks.empty()) return false;
    task = std::move(queue_->tasks.front());
    queue_->tasks.pop_front();
  }
  task();
  return true;
}

void MessageLoop::Turn(bool wait, const std::function<bool()>* done) {
  while (RunOneTask()) {
    if (quit_ || (done && (*done)())) return;
  }
  FireTimers();
  if (quit_ || (done && (*done)())) return;
  RunBeforeWait();
  bool pending;
  {
    std::lock_guard lock(queue_->mutex);
    pending = !queue_->tasks.empty();
  }
  auto timeout = (!wait || pending) ? std::chrono::milliseconds(0) : TimeToNextTimer();
  backend_->WaitAndDispatch(timeout);
}

void MessageLoop::RunBeforeWait() {
  // Iterate over the ids: a step may remove another.
  std::vector<StepId> steps;
  for (auto& [id, step] : beforeWait_) steps.push_back(id);
  for (StepId id : steps) {
    auto it = beforeWait_.find(id);
    if (it != beforeWait_.end()) it->second();
  }
}

std::chrono::milliseconds MessageLoop::TimeToNextTimer() const {
  // With no timer, wake now and then anyway: a lost wake would then cost a delay, not a hang.
  auto wait = std::chrono::milliseconds(1000);
  auto now = std::chrono::steady_clock::now();
  for (auto& [id, timer] : timers_) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(timer.due - now);
    wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
  }
  return wait;
}

void MessageLoop::FireTimers() {
  auto now = std::chrono::steady_clock::now();
  std::vector<TimerId> due;
  for (auto& [id, timer] : timers_) {
    if (timer.due <= now) due.push_back(id);
  }
  for (TimerId id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // killed by an earlier callback
    Timer& timer = it->second;
    timer.due += timer.period;
    // A loop that was busy (a long task, a modal run elsewhere) skips missed ticks rather
    // than firing a burst of them.
    if (timer.due <= now) timer.due = now + timer.period;
    auto callback = timer.callback;  // the callback may kill or replace its own timer
    callback();
    if (quit_) return;
  }
}

MessageLoop::TimerId MessageLoop::SetTimer(std::chrono::milliseconds period, std::function<void()> callback) {
  period = std::max(period, std::chrono::milliseconds(1));
  TimerId id = nextTimer_++;
  timers_[id] = Timer{period, std::chrono::steady_clock::now() + period, std::move(callback)};
  return id;
}

void MessageLoop::KillTimer(TimerId id) { timers_.erase(id); }

MessageLoop::StepId MessageLoop::AddBeforeWait(std::function<void()> step) {
  StepId id = nextStep_++;
  beforeWait_[id] = std::move(step);
  return id;
}

void MessageLoop::RemoveBeforeWait(StepId id) { beforeWait_.erase(id); }

}  // namespace uiengine
