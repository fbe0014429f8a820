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
// thread that made the batch, once per interval for as long as posts keep
// coming: a repeating timer on that thread, which stops when a tick finds
// nothing. Only a post that finds the timer stopped (the thread idle for
// this batch) costs a wake-up; the others only add to the batch. Posting
// never waits for the draining thread.
template <typename Item>
class CrossThreadBatch {
 public:
  // Called with the items in arrival order; empty when only Wake was called.
  using Drain = std::function<void(std::vector<Item>& items)>;

  CrossThreadBatch(int intervalMs, Drain drain) : timer_(new QTimer), drain_(std::move(drain)) {
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(intervalMs);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { Tick(); });
  }
  CrossThreadBatch(const CrossThreadBatch&) = delete;
  CrossThreadBatch& operator=(const CrossThreadBatch&) = delete;

  // Any thread.
  void Post(Item item) {
    Arrive([&item](std::vector<Item>& pending) { pending.push_back(std::move(item)); });
  }

  // Any thread: asks for a drain without an item, for news that is kept
  // elsewhere (such as the tables' changed cells).
  void Wake() {
    Arrive([this](std::vector<Item>&) { woken_ = true; });
  }

  // The draining thread: hands over whatever has arrived, at once.
  void DrainNow() {
    std::vector<Item> items;
    if (Take(items)) drain_(items);
  }

  // Whether the timer is stopped and the next post wakes the thread.
  bool IsIdle() const {
    std::lock_guard lock(mutex_);
    return !running_;
  }

 private:
  template <typename Add>
  void Arrive(Add&& add) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      add(pending_);
      wake = !running_;
      running_ = true;
    }
    // The timer lives on the draining thread: start it there.
    if (wake)
      QMetaObject::invokeMethod(timer_.get(), qOverload<>(&QTimer::start), Qt::QueuedConnection);
  }

  // Moves what has arrived into items; false when nothing has.
  bool Take(std::vector<Item>& items) {
    std::lock_guard lock(mutex_);
    items.swap(pending_);
    const bool woken = woken_;
    woken_ = false;
    return woken || !items.empty();
  }

  void Tick() {
    std::vector<Item> items;
    if (Take(items)) {
      drain_(items);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      // Something may have come since the look above; it is taken next tick.
      if (woken_ || !pending_.empty()) return;
      running_ = false;
    }
    // A post from now on finds the batch idle and queues a start behind this.
    timer_->stop();
  }

  std::unique_ptr<QTimer> timer_;
  Drain drain_;
  mutable std::mutex mutex_;
  std::vector<Item> pending_;
  bool woken_ = false;
  bool running_ = false;
};

}  // namespace marloway
