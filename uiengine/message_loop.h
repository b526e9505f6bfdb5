#pragma once
// The event loop of a window thread: tasks posted from any thread, timers, the backend's
// native input, and a repaint step before every wait. Runs nest (a modal window runs the
// loop of its thread until it closes), so timers and posted work go on underneath.
//
// Each turn: run the posted tasks (one at a time, in order), fire the due timers, run the
// before-wait steps (painting), then wait in the backend for input, a wake or the next timer.
//
// Threads: Current() makes one loop per thread; Post and TaskPoster may be used from any
// thread, everything else only on the loop's own thread. A task posted never runs inside
// Post.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "uiengine/backend.h"

namespace uiengine {

// Posts to a loop from any thread, and stays safe to use after the loop's thread ended
// (posting then fails).
class TaskPoster {
 public:
  TaskPoster() = default;
  // False when the loop is gone; the task is then dropped unrun.
  bool Post(std::function<void()> task) const;
  explicit operator bool() const { return queue_ != nullptr; }

 private:
  friend class MessageLoop;
  struct Queue;
  explicit TaskPoster(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<Queue> queue_;
};

class MessageLoop {
 public:
  using TimerId = std::uint64_t;
  using StepId = std::uint64_t;

  // This thread's loop, made (with its backend, see Resources::CreateBackend) on first use.
  static MessageLoop& Current();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  Backend& GetBackend() { return *backend_; }

  // Any thread.
  bool Post(std::function<void()> task) { return Poster().Post(std::move(task)); }
  TaskPoster Poster() const { return TaskPoster(queue_); }

  // Runs until Quit.
  int Run();
  // Ends the innermost Run and every nested RunUntil with it; Run returns `code`.
  void Quit(int code = 0);
  // Runs turns until `done` is true (checked before every turn and after every task) or
  // Quit is called.
  void RunUntil(const std::function<bool()>& done);
  // Turns without waiting until no task is left: what was posted and injected so far, and
  // what it caused, has run, and the frames are painted.
  void RunPending();

  // A periodic timer; the first call comes `period` from now.
  TimerId SetTimer(std::chrono::milliseconds period, std::function<void()> callback);
  void KillTimer(TimerId id);

  // Called on every turn before the loop waits.
  StepId AddBeforeWait(std::function<void()> step);
  void RemoveBeforeWait(StepId id);

 private:
  MessageLoop();
  // One turn; `wait` false never blocks.
  void Turn(bool wait, const std::function<bool()>* done);
  bool RunOneTask();
  void FireTimers();
  void RunBeforeWait();
  std::chrono::milliseconds TimeToNextTimer() const;

  struct Timer {
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point due;
    std::function<void()> callback;
  };

  std::unique_ptr<Backend> backend_;
  std::shared_ptr<TaskPoster::Queue> queue_;
  std::map<TimerId, Timer> timers_;
  TimerId nextTimer_ = 1;
  std::map<StepId, std::function<void()>> beforeWait_;
  StepId nextStep_ = 1;
  bool quit_ = false;
  int quitCode_ = 0;
};

}  // namespace uiengine
