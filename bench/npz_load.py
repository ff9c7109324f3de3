"""The yardstick for loading a .ztd file: numpy's np.load of every member of the same file (a
.ztd is a ZIP of .npy members), timed in-process, median of the runs in milliseconds.

    /usr/bin/python3 bench/npz_load.py FILE.ztd [RUNS]     (needs Debian's python3-numpy)
"""

import statistics
import sys
import time

import numpy as np


def load_all(path: str) -> int:
    total = 0
    with np.load(path, allow_pickle=False) as z:
        for key in z.files:
            total += z[key].nbytes
    return total


def main(path: str, runs: int) -> None:
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        load_all(path)
        times.append((time.perf_counter() - t0) * 1000.0)
    print(f"np.load of every member: median {statistics.median(times):.1f} ms of {runs} runs")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 15)
