/*
 * Records, for each running watch, the first state of every record that writers report, and later
 * replays the differences into a link index. The mutex guards the list of watches and the notes
 * made into them, while the atomic count lets writers skip it when no watch runs.
 */
#include "store/record_change_watch.h"

#include <algorithm>
#include <string>

namespace vesk {

const Record* RecordChangeWatch::Watch::before(std::string_view id) const {
  auto it = firsts_.find(id);
  // An id noted as added also gives null; touched() tells it apart from an unchanged one.
  if (it == firsts_.end() || !it->second) return nullptr;
  return &*it->second;
}

// A record added and removed again has neither form and is passed over. After note_all there is
// nothing to walk, so check all() first.
void RecordChangeWatch::Watch::follow(ReverseLinkIndex& links, const RecordMap& now) const {
  for (const auto& [id, first] : firsts_) {
    const Record* current = now.find_value(id);
    if (first && current) {
      links.note_replace(*first, *current);
    } else if (first) {
      links.note_remove(*first);
    } else if (current) {
      links.note_insert(*current);
    }
  }
}

std::shared_ptr<RecordChangeWatch::Watch> RecordChangeWatch::start() {
  auto watch = std::make_shared<Watch>();
  std::lock_guard<std::mutex> g(mu_);
  watches_.push_back(watch);
  running_.store(watches_.size(), std::memory_order_release);
  return watch;
}

void RecordChangeWatch::stop(const std::shared_ptr<Watch>& watch) {
  std::lock_guard<std::mutex> g(mu_);
  std::erase(watches_, watch);
  running_.store(watches_.size(), std::memory_order_release);
}

void RecordChangeWatch::note(const Record& held) {
  // A watch starts under the map's lock, which a writer holds for writing
  // when it notes: a watch started before this change is seen here.
  if (running_.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> g(mu_);
  for (const std::shared_ptr<Watch>& w : watches_) {
    // The first note wins: for a record changed from A to B to C, A is kept, since that is what
    // the copy holds.
    if (!w->all_ && !w->firsts_.contains(held.id)) w->firsts_.emplace(held.id, held);
  }
}

void RecordChangeWatch::note_added(std::string_view id) {
  if (running_.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> g(mu_);
  for (const std::shared_ptr<Watch>& w : watches_) {
    if (!w->all_ && !w->firsts_.contains(id)) w->firsts_.emplace(std::string(id), std::nullopt);
  }
}

void RecordChangeWatch::note_all() {
  if (running_.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> g(mu_);
  for (const std::shared_ptr<Watch>& w : watches_) {
    w->all_ = true;
    w->firsts_.clear();
  }
}

}  // namespace vesk
