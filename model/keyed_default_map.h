#pragma once
// An ordered map with a stored default: indexing a missing key inserts a copy of the default.
// Derivative maps of the projection carry a zero array of the right length as their default,
// so a key without an entry reads as zeros.

#include <Eigen/Dense>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace qvs {

template <typename K, typename V>
class keyed_default_map {
public:
    keyed_default_map() = default;
    explicit keyed_default_map(V default_value) : default_(std::move(default_value)) {}

    keyed_default_map(const keyed_default_map&) = default;
    keyed_default_map& operator=(const keyed_default_map&) = default;
    keyed_default_map(keyed_default_map&& other) noexcept
        : entries_(std::move(other.entries_)), default_(std::move(other.default_)) {
        other.entries_.clear();
    }
    // The target takes the source's entries (the source is left empty) and the two exchange defaults.
    keyed_default_map& operator=(keyed_default_map&& other) noexcept {
        if (this != &other) {
            entries_.clear();
            entries_.swap(other.entries_);
        }
        std::swap(default_, other.default_);
        return *this;
    }

    // Get-or-insert.
    V& operator[](K key) {
        auto it = entries_.find(key);
        if (it == entries_.end()) it = entries_.emplace(std::move(key), default_).first;
        return it->second;
    }

    // Stores `value` under `key` without copying the default first; replaces a present value.
    V& insert_or_assign(K key, V&& value) {
        return entries_.insert_or_assign(std::move(key), std::move(value)).first->second;
    }

    // Non-inserting look-ups.
    const V* find(const K& key) const {
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    V* find(const K& key) {
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    const V& at(const K& key) const { return entries_.at(key); }
    V& at(const K& key) { return entries_.at(key); }
    bool contains(const K& key) const { return entries_.count(key) != 0; }

    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(entries_.size());
        for (const auto& e : entries_) out.push_back(e.first);
        return out;
    }

    const V& default_value() const { return default_; }
    // For callers that refill a map in place: the default can be reset without a new map.
    V& mutable_default() { return default_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto erase(typename std::map<K, V>::iterator it) { return entries_.erase(it); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::map<K, V> entries_;
    V default_{};
};

using index = std::uint64_t;
using index_pair = std::pair<std::uint64_t, std::uint64_t>;
using index_list = std::vector<std::uint64_t>;

template <typename V>
std::vector<int> map_keys(const keyed_default_map<int, V>& m) {
    return m.keys();
}

namespace detail {
inline void collect_keys(std::vector<int>&) {}
template <typename M, typename... Rest>
void collect_keys(std::vector<int>& out, const M& m, const Rest&... rest) {
    for (const auto& e : m) out.push_back(e.first);
    collect_keys(out, rest...);
}
// Sorted union of the keys of the maps, each key once.
template <typename... Maps>
std::vector<int> key_union(const Maps&... maps) {
    std::vector<int> keys;
    keys.reserve((maps.size() + ...));
    collect_keys(keys, maps...);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}
}  // namespace detail

template <typename A, typename B>
std::vector<int> union_of_keys(const A& a, const B& b) {
    return detail::key_union(a, b);
}
template <typename A, typename B, typename C>
std::vector<int> union_of_keys(const A& a, const B& b, const C& c) {
    return detail::key_union(a, b, c);
}
template <typename A, typename B, typename C, typename D>
std::vector<int> union_of_keys(const A& a, const B& b, const C& c, const D& d) {
    return detail::key_union(a, b, c, d);
}

namespace detail {
template <typename V>
V zero_like_rows(Eigen::Index n);
template <>
inline Eigen::MatrixX3d zero_like_rows<Eigen::MatrixX3d>(Eigen::Index n) {
    return Eigen::MatrixX3d::Zero(n, 3);
}
template <>
inline Eigen::RowVectorXd zero_like_rows<Eigen::RowVectorXd>(Eigen::Index n) {
    return Eigen::RowVectorXd::Zero(n);
}
template <>
inline Eigen::VectorXd zero_like_rows<Eigen::VectorXd>(Eigen::Index n) {
    return Eigen::VectorXd::Zero(n);
}
}  // namespace detail

// Builds an int-keyed map by calling node(k) once for each key of `keys` that `wanted_keys` holds.
// V is Eigen::MatrixX3d, Eigen::RowVectorXd or Eigen::VectorXd; `reference`'s row count sets the default's size.
template <typename V, typename Ref, typename Node>
keyed_default_map<int, V> tabulate_by_key(const Ref& reference, Node&& node, const std::vector<int>& keys,
                                          const std::map<int, int>& wanted_keys) {
    keyed_default_map<int, V> result(detail::zero_like_rows<V>(reference.rows()));
    for (int k : keys) {
        if (wanted_keys.count(k) == 0) continue;
        result.insert_or_assign(k, node(k));
    }
    return result;
}

}  // namespace qvs
