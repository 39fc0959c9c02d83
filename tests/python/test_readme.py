"""The README's usage example and its BLE central walkthrough run as written, in a fresh
interpreter, and do what the README says: the printed results it gives, and the time-out
warning it quotes."""

import pathlib
import re

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def section(title):
    return README.read_text(encoding="utf-8").split(f"\n## {title}\n", 1)[1].split("\n## ", 1)[0]


def usage_section():
    return section("Usage")


def first_python_block(title):
    blocks = re.findall(r"^```python\n(.*?)^```$", section(title), flags=re.M | re.S)
    assert blocks, f"no python example under ## {title}"
    return blocks[0]


def usage_example():
    return first_python_block("Usage")


def quoted_timeout_warning():
    """The README's quoted warning as a pattern: its message id is only an example."""
    (quoted,) = re.findall(r'"(⏰ send_and_wait timeout: [^"]*)"', usage_section().replace("\n  ", " "))
    return re.escape(quoted).replace("msg_id=3", r"msg_id=\d+")


def test_the_usage_example_runs_and_shows_the_contract(run_fresh):
    done = run_fresh(usage_example())
    assert done.returncode == 0, done.stderr
    assert "Traceback" not in done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 4, done.stdout
    assert lines[0] == "True {'serial_number': 'SN123456789'}"
    assert lines[1] == "[False, None]"
    assert lines[2].startswith("AA:BB:CC:DD:EE:FF EEGData(seq_num=32,")
    assert lines[3] == "{'total_received': 1, 'total_lost': 0, 'loss_rate': 0.0}"
    # One time-out per unanswered command, on the logger the README names.
    timeouts = re.findall(rf"^WARNING:tolvo_sdk\.model\.device:{quoted_timeout_warning()}$", done.stderr, flags=re.M)
    assert len(timeouts) == 2, done.stderr


def test_the_ble_central_walkthrough_runs_against_the_bluez_standin_and_prints_what_it_says(run_fresh, standin):
    title = "The module's own BLE central"
    standin.add_headset()
    done = run_fresh(first_python_block(title), env={"DBUS_SYSTEM_BUS_ADDRESS": standin.address})
    assert done.returncode == 0, done.stderr
    assert done.stderr == "", "no warning, no error"
    printed = re.search(r"^It prints:\n\n((?:    .*\n)+)", section(title), flags=re.M).group(1)
    assert done.stdout.splitlines() == [line[4:] for line in printed.splitlines()]
    assert standin.state()["connected"] == 0
