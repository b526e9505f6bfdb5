#include "platform/md5.h"

#include "platform/hex.h"
#include "platform/md5_digest.h"

namespace platform {

struct Md5::State {
  Md5Digest digest;
};

Md5::Md5() : state_(std::make_unique<State>()) {}

Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::Update(const void* data, std::size_t size) {
  if (size != 0) state_->digest.Update({static_cast<const std::uint8_t*>(data), size});
}

std::array<std::uint8_t, 16> Md5::Final() { return state_->digest.Final(); }

BackgroundMd5::BackgroundMd5() : worker_([this] { Hash(); }) {}

BackgroundMd5::~BackgroundMd5() {
  {
    // Unfinished: what is still queued will never be asked for.
    std::lock_guard lock(mutex_);
    queue_.clear();
    closed_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void BackgroundMd5::Update(std::string_view bytes) {
  // Runs of bytes are gathered into blocks, so the hashing thread is woken once a block
  // rather than once a network read.
  pending_.append(bytes);
  if (pending_.size() >= kBlock) Flush();
}

void BackgroundMd5::Flush() {
  if (pending_.empty()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queued_ < kMaxQueued; });
  queued_ += pending_.size();
  queue_.push_back(std::move(pending_));
  pending_ = std::string();
  if (!spare_.empty()) {
    pending_ = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
  pending_.reserve(kBlock);
}

std::string BackgroundMd5::HexFinal() {
  Flush();
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  worker_.join();
  return HexDigest(md5_.Final());
}

void BackgroundMd5::Hash() {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;
      chunk = std::move(queue_.front());
      queue_.pop_front();
    }
    md5_.Update(chunk.data(), chunk.size());
    {
      std::lock_guard lock(mutex_);
      queued_ -= chunk.size();
      // Blocks go round rather than back to the allocator: a new one is fresh pages the
      // kernel must fault in, a large part of what a block costs.
      if (spare_.size() < kSpareBlocks) {
        chunk.clear();
        spare_.push_back(std::move(chunk));
      }
    }
    changed_.notify_all();
  }
}

std::string HexDigest(const std::array<std::uint8_t, 16>& digest) { return HexEncode(digest.data(), digest.size()); }

std::string HexMd5(const void* data, std::size_t size) {
  Md5 md5;
  md5.Update(data, size);
  return HexDigest(md5.Final());
}

}  // namespace platform
