#pragma once
// Calls made in a child forked while the module was in use need threads that the child does
// not have: they raise at once instead of waiting for them. The check reads one flag and
// takes no lock, since a lock of ours may have been held by a parent thread at the fork.

namespace tolvo_sdk::python::py {

// True, with a RuntimeError set, in such a child; false, with nothing set, anywhere else.
bool refuse_in_forked_child();

}  // namespace tolvo_sdk::python::py
