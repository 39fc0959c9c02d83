"""The bridge from the module's log records to Python's logging."""

import logging
import sys

import pytest
import tolvo_sdk

import hooks

hooks.require()  # the records come from the logging test hook

TESTING_TARGET = "tolvo_sdk::python::testing"


@pytest.mark.parametrize("level, python_level", [
    ("error", logging.ERROR),
    ("warning", logging.WARNING),
    ("info", logging.INFO),
    ("debug", logging.DEBUG),
])
def test_record_reaches_the_target_logger_at_its_level(caplog, level, python_level):
    tolvo_sdk._emit_log(TESTING_TARGET, level, f"a {level} record")
    records = [r for r in caplog.records if r.getMessage() == f"a {level} record"]
    assert len(records) == 1
    assert records[0].name == "tolvo_sdk.python.testing"
    assert records[0].levelno == python_level


@pytest.mark.parametrize("target, logger_name", [
    ("tolvo_sdk::model::device", "tolvo_sdk.model.device"),
    ("qv_ble_core::connect", "qv_ble_core.connect"),
    ("tolvo_sdk::proto::tolvo::msg_builder::commands", "tolvo_sdk.proto.tolvo.msg_builder.commands"),
    ("plain", "plain"),
])
def test_logger_name_is_the_target_with_dots(caplog, target, logger_name):
    tolvo_sdk._emit_log(target, "info", "named")
    assert [r.name for r in caplog.records if r.getMessage() == "named"] == [logger_name]


@pytest.mark.parametrize("message", ["⚠️ send_and_wait timeout", "100% done %s %d", "{} braces {0}", ""])
def test_message_text_is_passed_unchanged(caplog, message):
    tolvo_sdk._emit_log("tolvo_sdk::python::texts", "warning", message)
    assert [r.getMessage() for r in caplog.records if r.name == "tolvo_sdk.python.texts"] == [message]


def test_unknown_level_name_is_refused():
    with pytest.raises(ValueError):
        tolvo_sdk._emit_log(TESTING_TARGET, "trace", "never")


def test_a_failure_inside_logging_is_reported_and_not_left_pending(monkeypatch, caplog):
    class Failing(logging.Filter):
        def filter(self, record):
            raise RuntimeError("filter broke")

    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    logger = logging.getLogger("tolvo_sdk.python.failing")
    failing = Failing()
    logger.addFilter(failing)
    try:
        assert tolvo_sdk._emit_log("tolvo_sdk::python::failing", "info", "lost") is None
    finally:
        logger.removeFilter(failing)
    assert [type(u.exc_value) for u in unraisable] == [RuntimeError]
    tolvo_sdk._emit_log("tolvo_sdk::python::failing", "info", "after")
    assert [r.getMessage() for r in caplog.records if r.name == "tolvo_sdk.python.failing"] == ["after"]


def test_levels_are_read_once_per_logger(run_fresh):
    result = run_fresh("""
        import logging
        seen = []
        class Keep(logging.Handler):
            def emit(self, record):
                seen.append(record.getMessage())
        logging.getLogger().addHandler(Keep())
        logging.getLogger("tolvo_sdk.python.cached").setLevel(logging.WARNING)
        import tolvo_sdk
        tolvo_sdk._emit_log("tolvo_sdk::python::cached", "info", "info before")
        tolvo_sdk._emit_log("tolvo_sdk::python::cached", "warning", "warning before")
        logging.getLogger("tolvo_sdk.python.cached").setLevel(logging.DEBUG)
        tolvo_sdk._emit_log("tolvo_sdk::python::cached", "info", "info after")
        tolvo_sdk._emit_log("tolvo_sdk::python::cached", "error", "error after")
        print(seen)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['warning before', 'error after']"


def test_records_under_a_contended_lock_arrive_in_order_without_deadlock(run_fresh):
    # The hook's native thread logs while holding a lock that the calling thread waits
    # for with the interpreter lock held; a deadlock ends the child at the time-out.
    result = run_fresh("""
        import logging, threading
        main_thread = threading.get_ident()
        seen = []
        class Keep(logging.Handler):
            def emit(self, record):
                seen.append((record.getMessage(), record.thread != main_thread))
        logging.getLogger().setLevel(logging.DEBUG)
        logging.getLogger().addHandler(Keep())
        import tolvo_sdk
        messages = [f"record {i}" for i in range(50)]
        for _ in range(20):
            seen.clear()
            tolvo_sdk._log_under_contended_lock("tolvo_sdk::python::contended", messages)
            assert seen == [(m, True) for m in messages], seen
        print("ok")
    """, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_records_after_interpreter_exit_are_dropped(run_fresh):
    # Exit hooks run last-registered first, so this one runs after the module's own.
    result = run_fresh("""
        import atexit, logging, sys
        seen = []
        class Keep(logging.Handler):
            def emit(self, record):
                seen.append(record.getMessage())
        logging.getLogger().setLevel(logging.DEBUG)
        logging.getLogger().addHandler(Keep())

        def after_module_exit_hook():
            tolvo_sdk._emit_log("tolvo_sdk::python::known", "info", "known after exit")
            tolvo_sdk._emit_log("tolvo_sdk::python::fresh", "info", "fresh after exit")
            sys.stdout.write(repr(seen) + "\\n")
            sys.stdout.flush()

        atexit.register(after_module_exit_hook)
        import tolvo_sdk
        tolvo_sdk._emit_log("tolvo_sdk::python::known", "info", "known before exit")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['known before exit']"
