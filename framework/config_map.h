// The hash map of the driver's configuration names.
//
// The order in which options are applied is observable, so the map keeps the
// iteration order of a chained hash table: 17 bins (grown to the next prime
// when the load passes 2.25 entries per bin), hash = hash * 33 + c over the
// UTF-16 units of the key, bins visited from 0 up and, within a bin, the most
// recently added key first (also after growth).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace kvx {

template <class V>
class CConfigMap {
public:
    static constexpr std::uint32_t kInitialBins = 17;

    static std::uint32_t Hash(WStringView key)
    {
        std::uint32_t h = 0;
        for (OLECHAR c : key) {
            h = h * 33u + static_cast<std::uint32_t>(c);
        }
        return h;
    }

    CConfigMap() { bins_.resize(kInitialBins); }
    CConfigMap(const CConfigMap& o) { CopyFrom(o); }
    CConfigMap& operator=(const CConfigMap& o)
    {
        if (this != &o) {
            CConfigMap copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    // A moved-from map is empty and usable.
    CConfigMap(CConfigMap&& o) noexcept
        : bins_(std::move(o.bins_)), count_(std::exchange(o.count_, 0)), nextSeq_(std::exchange(o.nextSeq_, 0))
    {
        o.bins_.clear();
    }
    CConfigMap& operator=(CConfigMap&& o) noexcept
    {
        if (this != &o) {
            FreeChains();
            bins_ = std::move(o.bins_);
            o.bins_.clear();
            count_ = std::exchange(o.count_, 0);
            nextSeq_ = std::exchange(o.nextSeq_, 0);
        }
        return *this;
    }
    ~CConfigMap() { FreeChains(); }

    size_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    size_t BinCount() const { return bins_.empty() ? kInitialBins : bins_.size(); }

    // Sets the value of key; an existing key keeps its place in the order.
    void SetAt(WStringView key, V value)
    {
        if (Node* n = Find(key)) {
            n->value = std::move(value);
            return;
        }
        if (bins_.empty()) {
            bins_.resize(kInitialBins);
        }
        auto node = std::make_unique<Node>(Node{WString(key), std::move(value), nextSeq_++, nullptr});
        Insert(std::move(node));
        ++count_;
        if (count_ > static_cast<size_t>(static_cast<double>(bins_.size()) * kHighLoad)) {
            Rehash(NextBinCount(count_));
        }
    }

    const V* Lookup(WStringView key) const
    {
        const Node* n = const_cast<CConfigMap*>(this)->Find(key);
        return n ? std::addressof(n->value) : nullptr;
    }
    V* Lookup(WStringView key)
    {
        Node* n = Find(key);
        return n ? std::addressof(n->value) : nullptr;
    }

    bool RemoveKey(WStringView key)
    {
        if (bins_.empty()) {
            return false;
        }
        std::unique_ptr<Node>* link = &bins_[Hash(key) % bins_.size()];
        while (*link) {
            if ((*link)->key == key) {
                std::unique_ptr<Node> removed = std::move(*link);
                *link = std::move(removed->next);
                --count_;
                return true;
            }
            link = &(*link)->next;
        }
        return false;
    }

    void RemoveAll()
    {
        FreeChains();
        bins_.clear();
        bins_.resize(kInitialBins);
        count_ = 0;
        nextSeq_ = 0;
    }

    // Visits every pair in the map's order; stops early when f returns false.
    // f must not change the map.
    template <class F>
    void ForEach(F&& f) const
    {
        for (const auto& b : bins_) {
            for (const Node* n = b.get(); n; n = n->next.get()) {
                if constexpr (std::is_same_v<std::invoke_result_t<F, const WString&, const V&>, bool>) {
                    if (!f(n->key, n->value)) {
                        return;
                    }
                } else {
                    f(n->key, n->value);
                }
            }
        }
    }

    // The keys in the map's order.
    std::vector<WString> Keys() const
    {
        std::vector<WString> keys;
        ForEach([&](const WString& k, const V&) { keys.push_back(k); });
        return keys;
    }

private:
    struct Node {
        WString key;
        V value;
        std::uint64_t seq;  // order of addition; keeps "newest first" across growth
        std::unique_ptr<Node> next;
    };

    static constexpr double kOptimalLoad = 0.75;
    static constexpr double kHighLoad = 2.25;

    static std::uint32_t NextBinCount(size_t count)
    {
        static constexpr std::uint32_t kPrimes[] = {
            17,     23,     29,     37,     41,      53,      67,      83,      103,     131,    163,
            211,    257,    331,    409,    521,     647,     821,     1031,    1291,    1627,   2053,
            2591,   3251,   4099,   5167,   6521,    8209,    10331,   13007,   16411,   20663,  26017,
            32771,  41299,  52021,  65537,  82571,   104033,  131101,  165161,  208067,  262147, 330287,
            416147, 524309, 660563, 832229, 1048583, 1321139, 1664543, 2097169, 4194319,
        };
        const auto wanted = static_cast<std::uint64_t>(static_cast<double>(count) / kOptimalLoad);
        for (std::uint32_t p : kPrimes) {
            if (p >= wanted) {
                return p;
            }
        }
        return static_cast<std::uint32_t>(wanted | 1u);
    }

    Node* Find(WStringView key)
    {
        if (bins_.empty()) {
            return nullptr;
        }
        for (Node* n = bins_[Hash(key) % bins_.size()].get(); n; n = n->next.get()) {
            if (n->key == key) {
                return n;
            }
        }
        return nullptr;
    }

    void Insert(std::unique_ptr<Node> node)
    {
        auto& head = bins_[Hash(node->key) % bins_.size()];
        node->next = std::move(head);
        head = std::move(node);
    }

    // Redistributes the nodes oldest first, so every bin again lists its most
    // recently added key first.
    void Rehash(std::uint32_t binCount)
    {
        std::vector<std::unique_ptr<Node>> nodes;
        nodes.reserve(count_);
        for (auto& b : bins_) {
            while (b) {
                std::unique_ptr<Node> n = std::move(b);
                b = std::move(n->next);
                nodes.push_back(std::move(n));
            }
        }
        std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a->seq < b->seq; });
        bins_.clear();
        bins_.resize(binCount);
        for (auto& n : nodes) {
            Insert(std::move(n));
        }
    }

    // Copies the bins chain by chain: the copy has the same order, also after
    // growth or removals.
    void CopyFrom(const CConfigMap& o)
    {
        bins_.resize(o.BinCount());
        for (size_t i = 0; i < o.bins_.size(); ++i) {
            std::unique_ptr<Node>* tail = &bins_[i];
            for (const Node* n = o.bins_[i].get(); n; n = n->next.get()) {
                *tail = std::make_unique<Node>(Node{n->key, n->value, n->seq, nullptr});
                tail = &(*tail)->next;
            }
        }
        count_ = o.count_;
        nextSeq_ = o.nextSeq_;
    }

    // Unlinks every chain iteratively, so long chains cannot overflow the stack.
    void FreeChains() noexcept
    {
        for (auto& b : bins_) {
            while (b) {
                b = std::move(b->next);
            }
        }
    }

    std::vector<std::unique_ptr<Node>> bins_;
    size_t count_ = 0;
    std::uint64_t nextSeq_ = 0;
};

}  // namespace kvx
