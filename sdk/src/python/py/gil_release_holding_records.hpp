#pragma once
// Lets go of the interpreter lock around work that takes our locks, and holds back the log
// records that work makes until the lock is back; work that takes none of our locks needs
// only PlainGilRelease. Writing a record needs the interpreter lock; a thread that waits for
// it while the interpreter exits is ended by Python, which may happen in ~PlainGilRelease
// but must not happen inside the release of one of our locks, where the buffered records
// would otherwise be written.

#include "core/lock.hpp"
#include "python/py/gil.hpp"

namespace tolvo_sdk::python::py {

class GilReleaseHoldingRecords {
public:
    GilReleaseHoldingRecords() = default;
    GilReleaseHoldingRecords(const GilReleaseHoldingRecords&) = delete;
    GilReleaseHoldingRecords& operator=(const GilReleaseHoldingRecords&) = delete;

private:
    // Destroyed in reverse: the interpreter lock comes back, then the records are written.
    core::HeldRecords records_;
    PlainGilRelease release_;
};

}  // namespace tolvo_sdk::python::py
