#include "python/py/deferred_release.hpp"

#include <atomic>
#include <memory>

#include "core/shutdown.hpp"
#include "python/py/gil.hpp"

namespace tolvo_sdk::python::py {
namespace {

// A lock-free stack: a thread that holds the interpreter lock must never wait for a
// lock of ours, and the drain runs right after the interpreter lock is taken.
struct PendingRelease {
    PyObject* object;
    PendingRelease* next;
};

std::atomic<PendingRelease*> pending_head{nullptr};
std::atomic<std::size_t> pending_count{0};

void push_pending(PyObject* object) {
    auto* node = std::make_unique<PendingRelease>(PendingRelease{object, nullptr}).release();
    pending_count.fetch_add(1, std::memory_order_relaxed);
    node->next = pending_head.load(std::memory_order_relaxed);
    while (!pending_head.compare_exchange_weak(node->next, node, std::memory_order_release,
                                               std::memory_order_relaxed)) {
    }
}

}  // namespace

void release_reference(PyObject* object) {
    if (object == nullptr || core::interpreter_exiting()) return;
    if (this_thread_holds_gil()) {
        Py_DECREF(object);
        return;
    }
    push_pending(object);
}

void drain_deferred_releases() {
    if (core::interpreter_exiting()) return;
    auto* taken = pending_head.exchange(nullptr, std::memory_order_acquire);
    // The stack holds the newest first; release in the order the references were dropped.
    PendingRelease* in_order = nullptr;
    while (taken != nullptr) {
        auto* next = taken->next;
        taken->next = in_order;
        in_order = taken;
        taken = next;
    }
    while (in_order != nullptr) {
        std::unique_ptr<PendingRelease> node(in_order);
        in_order = node->next;
        pending_count.fetch_sub(1, std::memory_order_relaxed);
        Py_DECREF(node->object);  // may run Python code that queues or releases more
    }
}

std::size_t deferred_release_count() {
    return pending_count.load(std::memory_order_relaxed);
}

}  // namespace tolvo_sdk::python::py
