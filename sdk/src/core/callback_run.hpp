#pragma once
// A run of application callbacks that one thread makes back to back. The binding layer may
// keep what every callback needs (the interpreter lock) from the run's start to its end, so
// a run of n callbacks takes it once instead of n times, which spares a thread wake-up for
// each while other threads want it too. Between the callbacks of a run the thread waits for
// nothing, lock or otherwise; runs nest, and only the outermost acts.

namespace tolvo_sdk::core {

struct CallbackRunHooks {
    void (*begin)() = nullptr;
    void (*end)() = nullptr;
};

// Installed once by the binding layer; without hooks a run changes nothing.
void set_callback_run_hooks(CallbackRunHooks hooks);

class CallbackRun {
public:
    CallbackRun();
    ~CallbackRun();
    CallbackRun(const CallbackRun&) = delete;
    CallbackRun& operator=(const CallbackRun&) = delete;
};

}  // namespace tolvo_sdk::core
