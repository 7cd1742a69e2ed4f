// A table of named objects: lookup by exact name, iteration in the order the
// objects were added. Every named-object table of the framework (variables,
// vectors, matrices, functions, ...) is one of these.
//
// The table owns its records; pointers to them stay valid until the record is
// erased, because expressions and other records keep them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

template <typename T>
class ordered_map {
 public:
  using items_type = std::vector<std::unique_ptr<T>>;

  // The record of that name, or null.
  T *find(std::string_view name) const {
    auto found = index_.find(name);
    return found == index_.end() ? nullptr : found->second;
  }

  // Adds a record under a name that is not in the table yet; returns it.
  // The name must stay the record's name until it is erased.
  T *insert(std::string name, std::unique_ptr<T> item) {
    T *raw = item.get();
    auto [where, added] = index_.emplace(std::move(name), raw);
    if (!added)
      return nullptr;
    items_.push_back(std::move(item));
    return raw;
  }

  // Destroys the record of that name; false when there is none.
  bool erase(std::string_view name) {
    auto found = index_.find(name);
    if (found == index_.end())
      return false;
    T *raw = found->second;
    index_.erase(found);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->get() == raw) {
        items_.erase(it);
        break;
      }
    }
    return true;
  }

  // Destroys every record, first defined first.
  void clear() {
    index_.clear();
    for (auto &item : items_)
      item.reset();
    items_.clear();
  }

  // Destroys every record, last defined first.
  void clear_last_first() {
    index_.clear();
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
      it->reset();
    items_.clear();
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // Definition order.
  const items_type &items() const { return items_; }
  typename items_type::const_iterator begin() const { return items_.begin(); }
  typename items_type::const_iterator end() const { return items_.end(); }

 private:
  // Transparent hashing: lookups by string_view or C string build no string.
  struct name_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  items_type items_;
  std::unordered_map<std::string, T *, name_hash, std::equal_to<>> index_;
};
