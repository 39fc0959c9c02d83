"""Whose thread runs a headset's algorithm results, under contention: one thread feeds
device `a` through eeg_engine_feed_data while another feeds headset `b` (EEG and heartbeats)
through feed_received_data, and the main thread keeps changing the meditation settings and
reloading the emotion model. `a`'s results run on thread `a`, inside the call that completes
them; `b`'s run on neither feeder's thread. Each repeat is a fresh interpreter of a few
rounds, so the pools' threads start anew and a hang fails instead of stalling the suite.

Both feeders stay alive until every result is checked: a thread's identity may be handed to
a new thread once it has ended."""

from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPEATS = 8
ROUNDS = 3
PACKETS = 200

SCRIPT = f"""
import math, sys, tempfile, threading
sys.path.insert(0, {str(HERE)!r})
import tolvo_sdk
import emotion_model_files as files

PACKETS = {PACKETS}
WAIT_S = 30
model = files.write_model(tempfile.mktemp(suffix=".bin"), files.demo_model(trees=5, depth=3))
tolvo_sdk.algo_initialize()
tolvo_sdk.load_emotion_model(model)


def meditation_results(packets):
    # The 40th packet of 32 samples completes the first inference, every 8th one after it the next.
    return 0 if packets < 40 else (packets - 40) // 8 + 1


class Round:
    def __init__(self, number):
        self.a, self.b = f"a-{{number}}", f"b-{{number}}"
        self.condition = threading.Condition()
        self.results = []            # (kind, device, thread ident, inside one of a's calls)
        self.a_inside = threading.local()
        self.idents = {{}}
        self.fed = {{"a": threading.Event(), "b": threading.Event()}}
        self.checked = threading.Event()
        self.errors = []

    def callback(self, kind):
        def record(device, *values):
            inside = getattr(self.a_inside, "call", False)
            with self.condition:
                self.results.append((kind, device, threading.get_ident(), inside))
                self.condition.notify_all()
        return record

    def count(self, kind, device):
        return sum(1 for k, d, _, _ in self.results if k == kind and d == device)

    def feed_a(self):
        self.idents["a"] = threading.get_ident()
        try:
            for seq in range(PACKETS):
                values = [20 * math.sin(0.1 * i + seq) for i in range(224)]
                self.a_inside.call = True
                tolvo_sdk.eeg_engine_feed_data(self.a, values, 7, None, 256, seq, 0, 0)
                self.a_inside.call = False
                with self.condition:
                    got = self.count("meditation", self.a)
                if got != meditation_results(seq + 1):
                    self.errors.append(f"after packet {{seq}} of a: {{got}} meditation results")
        finally:
            self.fed["a"].set()
            self.checked.wait(WAIT_S)

    def feed_b(self):
        self.idents["b"] = threading.get_ident()
        try:
            for seq in range(PACKETS):
                tolvo_sdk.feed_received_data(self.b, tolvo_sdk.create_mock_eeg_data(seq, 256))
                if seq % 4 == 0:
                    rr = 800 if seq % 8 else 850
                    tolvo_sdk.feed_received_data(
                        self.b, tolvo_sdk.create_mock_ppg_data_with_vitals(seq, 70, 98, rr, True))
        finally:
            self.fed["b"].set()
            self.checked.wait(WAIT_S)

    def run(self):
        tolvo_sdk.create_callback_transport(self.b, lambda device_id, chunk: None)
        for kind in ("meditation", "emotion", "emotion_quality", "stress"):
            getattr(tolvo_sdk, f"set_{{kind}}_callback")(self.callback(kind))
        feeders = [threading.Thread(target=self.feed_a), threading.Thread(target=self.feed_b)]
        for feeder in feeders:
            feeder.start()
        setting = 0
        while not all(done.is_set() for done in self.fed.values()):
            setting += 1
            tolvo_sdk.set_meditation_filter_mode(setting % 3)
            tolvo_sdk.set_meditation_smoothing_window(1 + setting % 20)
            tolvo_sdk.load_emotion_model(model)
        with self.condition:
            # 50 heartbeats: a stress score from the 40th on.
            arrived = self.condition.wait_for(
                lambda: self.count("meditation", self.b) >= meditation_results(PACKETS)
                and self.count("stress", self.b) >= 11, WAIT_S)
            results = list(self.results)
        self.check(arrived, results)
        self.checked.set()
        for feeder in feeders:
            feeder.join()
        tolvo_sdk.destroy_callback_transport(self.b)
        return self.errors

    def check(self, arrived, results):
        if not arrived:
            self.errors.append("b's results did not all arrive: " +
                               f"{{self.count('meditation', self.b)}} meditation, {{self.count('stress', self.b)}} stress")
        a, b = self.idents["a"], self.idents["b"]
        for kind, device, ident, inside in results:
            if device == self.a and (ident != a or not inside):
                self.errors.append(f"{{kind}} of a ran on {{'thread a' if ident == a else 'another thread'}}"
                                   f"{{'' if inside else ' outside its call'}}")
            if device == self.b and ident in (a, b):
                self.errors.append(f"{{kind}} of b ran on {{'thread a' if ident == a else 'b feeder'}}")


for number in range({ROUNDS}):
    errors = Round(number).run()
    assert not errors, errors[:5]
print("FINISHED")
"""


@pytest.mark.parametrize("repeat", range(REPEATS))
def test_results_run_where_the_readme_says_under_contention(run_fresh, repeat):
    result = run_fresh(SCRIPT, timeout=120)
    assert result.returncode == 0, result.stderr[-4000:]
    assert result.stdout.split() == ["FINISHED"]
