"""Abuse runs, each in a fresh interpreter: the pool-churn recipe (rounds of 400 concurrent
commands while spare blocking threads retire, busy Python threads and two command threads)
with a short keep-alive, and a chaos run (16 threads of random calls, commands cancelled at
random, while streams run). Prints the runs that froze or failed (target: none), and the peak
thread count of 10,000 devices created, fed and removed with the engine on."""

import os
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "support"))
import benchlib  # noqa: E402,F401  (puts the tests' helpers on the path)
from abuse_scenarios import CHAOS, POOL_CHURN, play, run  # noqa: E402
from test_thread_bounds import CHURN  # noqa: E402

CHURN_RUNS = int(os.environ.get("ABUSE_CHURN_RUNS", "50"))
CHAOS_RUNS = int(os.environ.get("ABUSE_CHAOS_RUNS", "10"))
CHAOS_S = float(os.environ.get("ABUSE_CHAOS_S", "120"))
PARALLEL = int(os.environ.get("ABUSE_PARALLEL", "4"))


def report(name, outcomes):
    failed = [outcome for outcome in outcomes if outcome is not None]
    print(f"{name}: {len(failed)} of {len(outcomes)} runs failed (target 0)")
    for outcome in failed[:3]:
        print("  ", outcome.splitlines()[0] if outcome else outcome)
    return len(failed)


def main():
    with ThreadPoolExecutor(PARALLEL) as pool:
        churn = list(pool.map(lambda run: play(POOL_CHURN, 120, KEEP_ALIVE_MS=2 + run % 5, DURATION_S=10,
                                               ROUND_GAP_S=0.02), range(CHURN_RUNS)))
        report("pool churn, 10 s, keep-alive 2-6 ms", churn)
        chaos = list(pool.map(lambda seed: play(CHAOS, CHAOS_S + 120, KEEP_ALIVE_MS=5, DURATION_S=CHAOS_S,
                                                THREADS=16, SEED=seed), range(CHAOS_RUNS)))
        report(f"chaos, {CHAOS_S:.0f} s, 16 threads", chaos)
    churned = run(CHURN, 300, DEVICES=10_000)
    print("10,000 devices created, fed 8 EEG frames each and removed, engine on:",
          "froze" if churned is None else (churned.stdout.strip() or churned.stderr[-500:]))


if __name__ == "__main__":
    main()
