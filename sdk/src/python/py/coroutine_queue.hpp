#pragma once
// A lock-free hand-off list: any thread pushes, one consumer takes everything at once. The
// push that finds the list empty is told so, and is the one to wake the consumer; a thread
// holding the interpreter lock may push without waiting for anything.

#include <atomic>
#include <memory>
#include <utility>

namespace tolvo_sdk::python::py {

template <typename T>
class HandoffList {
public:
    HandoffList() = default;
    HandoffList(const HandoffList&) = delete;
    HandoffList& operator=(const HandoffList&) = delete;
    ~HandoffList() { destroy(take_newest_first()); }

    // True when the list was empty before this push.
    bool push(T value) {
        auto* node = std::make_unique<Node>(Node{std::move(value), nullptr}).release();
        auto* expected = head_.load(std::memory_order_relaxed);
        do {
            node->next = expected;
        } while (!head_.compare_exchange_weak(expected, node, std::memory_order_release,
                                              std::memory_order_relaxed));
        return expected == nullptr;
    }

    bool empty() const { return head_.load(std::memory_order_acquire) == nullptr; }

    // Calls `consume` on every value pushed so far, oldest first; returns how many.
    template <typename Consume>
    std::size_t take_all(Consume&& consume) {
        Chain rest{reverse(take_newest_first())};
        std::size_t count = 0;
        while (rest.first != nullptr) {
            std::unique_ptr<Node> owned(std::exchange(rest.first, rest.first->next));
            consume(std::move(owned->value));
            ++count;
        }
        return count;
    }

private:
    struct Node {
        T value;
        Node* next;
    };

    // Owns a chain of nodes, so values not consumed yet are freed if a consumer throws.
    struct Chain {
        Node* first;
        ~Chain() { destroy(first); }
    };

    Node* take_newest_first() { return head_.exchange(nullptr, std::memory_order_acquire); }

    static Node* reverse(Node* newest) {
        Node* oldest = nullptr;
        while (newest != nullptr) {
            auto* next = newest->next;
            newest->next = oldest;
            oldest = newest;
            newest = next;
        }
        return oldest;
    }

    static void destroy(Node* node) {
        while (node != nullptr) {
            std::unique_ptr<Node> owned(node);
            node = owned->next;
        }
    }

    std::atomic<Node*> head_{nullptr};
};

}  // namespace tolvo_sdk::python::py
