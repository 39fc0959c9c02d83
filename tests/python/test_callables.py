"""Python callables held by C++: released at once with the interpreter lock, queued
without it, and left alone once the interpreter is exiting."""

import gc
import weakref

import tolvo_sdk

import hooks

hooks.require()  # releases off the interpreter lock are made by a test hook


class Callback:
    def __call__(self, *args):
        pass


def test_release_without_the_lock_waits_for_the_next_acquisition():
    callback = Callback()
    alive = weakref.ref(callback)
    queued_after_drop, queued_after_guard = tolvo_sdk._release_callable_off_thread(callback)
    assert (queued_after_drop, queued_after_guard) == (1, 0)
    del callback
    gc.collect()
    assert alive() is None


def test_repeated_releases_leave_nothing_behind():
    callbacks = [Callback() for _ in range(100)]
    alive = [weakref.ref(c) for c in callbacks]
    for callback in callbacks:
        assert tolvo_sdk._release_callable_off_thread(callback) == (1, 0)
    del callbacks, callback
    gc.collect()
    assert all(ref() is None for ref in alive)


def test_no_release_once_the_interpreter_is_exiting(run_fresh):
    result = run_fresh("""
        import atexit, sys, weakref

        class Callback:
            def __call__(self):
                pass

        def after_module_exit_hook():
            callback = Callback()
            alive = weakref.ref(callback)
            counts = tolvo_sdk._release_callable_off_thread(callback)
            del callback
            sys.stdout.write(f"{counts} {alive() is not None}\\n")
            sys.stdout.flush()

        atexit.register(after_module_exit_hook)
        import tolvo_sdk
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "(0, 0) True"
