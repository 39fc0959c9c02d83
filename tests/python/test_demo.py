"""examples/demo.py, as `make demo` runs it, against the module under test: every section
does what it prints, and a successful run logs no warning or error."""

import os
import re
import subprocess
import sys
from pathlib import Path

DEMO = Path(__file__).resolve().parents[2] / "examples" / "demo.py"
DEMO_TIMEOUT_S = 180


def test_the_demo_runs_every_section_without_a_warning():
    done = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True, timeout=DEMO_TIMEOUT_S,
                          env=dict(os.environ))
    output = done.stdout + done.stderr
    assert done.returncode == 0, output
    assert "Traceback" not in output
    assert re.findall(r"^(?:WARNING|ERROR|CRITICAL)\b.*$", output, flags=re.M) == []
    assert "arrived in time" not in done.stdout, done.stdout  # "not every ... arrived in time"
    for shown in ["  the headset saw 7 command frames",
                  "  EEG loss: received 9, lost 1, 10.0% lost",
                  "  C0:FF:EE:00:00:01: ConnectionState.Disconnected",
                  "  EEG over notifications: 50 packets",
                  "  EEG loss: received 20, lost 0, 0.0% lost",
                  "Emotion model loaded: True",
                  "  update completed"]:
        assert shown in done.stdout.splitlines(), shown
    assert re.search(r"^  emotion +valence ", done.stdout, flags=re.M), done.stdout
    assert re.search(r"^  Completed +\[#{30}\] 100\.0%", done.stdout, flags=re.M), done.stdout
