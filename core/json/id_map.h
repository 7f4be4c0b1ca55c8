// Records by id, kept as one sorted array: what the documents hold per
// profile, per device and per peer.
//
// The interface is the part of std::map<std::string, T> the documents use
// (find, operator[], try_emplace, erase, iteration in ascending byte order of
// the ids), but the entries lie side by side: reading a document appends
// them in the order they come, with no node per entry, and going through
// them walks memory in order. Lookups are binary searches.
//
// Unlike std::map, inserting or erasing moves the entries behind it: it
// invalidates iterators and references into the map, and an insert in the
// middle costs time linear in the size. Build large maps in ascending order
// (appends are amortised constant) or through `from_unsorted`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zelm::json {

template <class T>
class IdMap {
 public:
  using key_type = std::string;
  using mapped_type = T;
  using value_type = std::pair<std::string, T>;
  using Entries = std::vector<value_type>;
  using iterator = typename Entries::iterator;
  using const_iterator = typename Entries::const_iterator;
  using size_type = std::size_t;

  IdMap() = default;
  // Repeated ids: the first entry stays, as in std::map.
  IdMap(std::initializer_list<value_type> entries) {
    for (const auto& e : entries) try_emplace(e.first, e.second);
  }

  // Takes entries in any order; repeated ids keep the later entry.
  static IdMap from_unsorted(Entries entries) {
    IdMap m;
    m.entries_ = std::move(entries);
    m.unordered_ = true;
    m.restore_order();
    return m;
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  bool empty() const { return entries_.empty(); }
  size_type size() const { return entries_.size(); }
  void clear() {
    entries_.clear();
    unordered_ = false;
  }
  void reserve(size_type n) { entries_.reserve(n); }

  iterator lower_bound(std::string_view id) {
    return std::lower_bound(entries_.begin(), entries_.end(), id, KeyLess{});
  }
  const_iterator lower_bound(std::string_view id) const {
    return std::lower_bound(entries_.begin(), entries_.end(), id, KeyLess{});
  }

  iterator find(std::string_view id) {
    const auto it = lower_bound(id);
    return it != entries_.end() && it->first == id ? it : entries_.end();
  }
  const_iterator find(std::string_view id) const {
    const auto it = lower_bound(id);
    return it != entries_.end() && it->first == id ? it : entries_.end();
  }
  bool contains(std::string_view id) const { return find(id) != entries_.end(); }
  size_type count(std::string_view id) const { return contains(id) ? 1 : 0; }

  // Throws std::out_of_range for an id that is not there, as std::map does.
  T& at(std::string_view id) {
    const auto it = find(id);
    if (it == entries_.end()) throw_missing();
    return it->second;
  }
  const T& at(std::string_view id) const {
    const auto it = find(id);
    if (it == entries_.end()) throw_missing();
    return it->second;
  }

  T& operator[](std::string_view id) { return try_emplace(id).first->second; }

  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::string_view id, Args&&... args) {
    auto it = end_or_lower_bound(id);
    if (it != entries_.end() && it->first == id) return {it, false};
    it = entries_.emplace(it, std::piecewise_construct, std::forward_as_tuple(id),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {it, true};
  }

  template <class V>
  std::pair<iterator, bool> insert_or_assign(std::string_view id, V&& value) {
    auto [it, inserted] = try_emplace(id, std::forward<V>(value));
    if (!inserted) it->second = std::forward<V>(value);
    return {it, inserted};
  }

  iterator erase(const_iterator pos) { return entries_.erase(pos); }
  size_type erase(std::string_view id) {
    const auto it = find(id);
    if (it == entries_.end()) return 0;
    entries_.erase(it);
    return 1;
  }

  bool operator==(const IdMap& other) const { return entries_ == other.entries_; }

  // For readers, which take entries as they come: `append` puts an entry at
  // the end whatever its id, and `restore_order` afterwards sorts the
  // entries by id, keeping the later of repeated ids. Between the two the
  // map must not be searched.
  value_type& append(std::string id) {
    if (entries_.capacity() == 0) entries_.reserve(4);  // spares the first doublings
    if (!entries_.empty() && !(entries_.back().first < id)) unordered_ = true;
    return entries_.emplace_back(std::move(id), T{});
  }
  void restore_order() {
    if (!unordered_) return;
    unordered_ = false;
    std::stable_sort(entries_.begin(), entries_.end(), EntryLess{});
    // Within a run of equal ids, the last one (the latest) stays.
    auto out = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const auto next = std::next(it);
      if (next != entries_.end() && next->first == it->first) continue;
      if (out != it) *out = std::move(*it);
      ++out;
    }
    entries_.erase(out, entries_.end());
  }

 private:
  struct KeyLess {
    bool operator()(const value_type& e, std::string_view id) const { return e.first < id; }
  };
  struct EntryLess {
    bool operator()(const value_type& a, const value_type& b) const { return a.first < b.first; }
  };

  // Appending in ascending order needs no search.
  iterator end_or_lower_bound(std::string_view id) {
    if (entries_.empty() || entries_.back().first < id) return entries_.end();
    return lower_bound(id);
  }

  [[noreturn]] static void throw_missing();

  Entries entries_;
  bool unordered_ = false;  // only between append and restore_order
};

template <class T>
void IdMap<T>::throw_missing() {
  throw std::out_of_range("IdMap::at: no entry with this id");
}

}  // namespace zelm::json
