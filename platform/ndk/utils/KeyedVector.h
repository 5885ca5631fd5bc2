// KeyedVector for the NDK build: the part of libutils' android::KeyedVector this
// library uses, with its semantics: entries kept sorted by key, add() replacing
// the value of a key already present, indexOfKey() -1 (NAME_NOT_FOUND is
// negative) for a missing key. The desktop build uses libutils itself. A value
// type; not thread-safe on one object.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace android {

template <typename KEY, typename VALUE>
class KeyedVector {
 public:
  size_t size() const { return items_.size(); }
  bool isEmpty() const { return items_.empty(); }
  void clear() { items_.clear(); }

  ssize_t add(const KEY& key, const VALUE& value) {
    auto it = lower(key);
    if (it != items_.end() && !(key < it->first)) {
      it->second = value;
    } else {
      it = items_.insert(it, std::make_pair(key, value));
    }
    return static_cast<ssize_t>(it - items_.begin());
  }
  ssize_t replaceValueFor(const KEY& key, const VALUE& value) { return add(key, value); }

  ssize_t indexOfKey(const KEY& key) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), key,
                               [](const std::pair<KEY, VALUE>& e, const KEY& k) { return e.first < k; });
    if (it == items_.end() || key < it->first) return -1;
    return static_cast<ssize_t>(it - items_.begin());
  }
  ssize_t removeItem(const KEY& key) {
    ssize_t i = indexOfKey(key);
    if (i >= 0) items_.erase(items_.begin() + i);
    return i;
  }

  const KEY& keyAt(size_t index) const { return items_[index].first; }
  const VALUE& valueAt(size_t index) const { return items_[index].second; }
  VALUE& editValueAt(size_t index) { return items_[index].second; }
  const VALUE& operator[](size_t index) const { return valueAt(index); }

 private:
  typename std::vector<std::pair<KEY, VALUE>>::iterator lower(const KEY& key) {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const std::pair<KEY, VALUE>& e, const KEY& k) { return e.first < k; });
  }

  std::vector<std::pair<KEY, VALUE>> items_;
};

}  // namespace android
