#pragma once

#include <QMetaObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace marloway {

// Items that any thread posts, handed in arrival order to one drain on the
// thread that made the batch. The first post after a drain wakes that thread
// through a short single-shot timer; later posts only add to the batch, so a
// flood of posts costs one wake-up per interval instead of one per item.
// Posting never waits for the draining thread.
template <typename Item>
class CrossThreadBatch {
 public:
  using Drain = std::function<void(std::vector<Item>& items)>;

  CrossThreadBatch(int coalesceMs, Drain drain) : timer_(new QTimer), drain_(std::move(drain)) {
    timer_->setSingleShot(true);
    timer_->setInterval(coalesceMs);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { DrainNow(); });
  }
  CrossThreadBatch(const CrossThreadBatch&) = delete;
  CrossThreadBatch& operator=(const CrossThreadBatch&) = delete;

  // Any thread.
  void Post(Item item) {
    PostWith([&item](std::vector<Item>& pending) { pending.push_back(std::move(item)); });
  }

  // Any thread: `add` appends to the pending items under the batch's lock,
  // so that several items arrive as one.
  template <typename Add>
  void PostWith(Add&& add) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      add(pending_);
      wake = !wakeQueued_;
      wakeQueued_ = true;
    }
    // The timer lives on the draining thread: start it there.
    if (wake) {
      QMetaObject::invokeMethod(timer_.get(), qOverload<>(&QTimer::start), Qt::QueuedConnection);
    }
  }

  // The draining thread: hands over whatever has arrived, at once.
  void DrainNow() {
    std::vector<Item> items;
    {
      std::lock_guard lock(mutex_);
      items.swap(pending_);
      wakeQueued_ = false;
    }
    if (!items.empty()) drain_(items);
  }

 private:
  std::unique_ptr<QTimer> timer_;
  Drain drain_;
  std::mutex mutex_;
  std::vector<Item> pending_;
  bool wakeQueued_ = false;
};

}  // namespace marloway
