"""Checks an installed _corvane in the running environment (the wheel test).

Run by test_wheel.sh with the interpreter of the environment that the wheel
was installed into. Adds a batch whose timestamps span 2**60 (so ingestion
takes the TBB-backed parallel sort), draws walks with every bias in both
directions on a directed and an undirected graph, checks each walk against
the temporal invariant, and then checks that the TBB library mapped into
this process is the one in this environment. Exits non-zero on any fault.
"""

import os
import sys

import numpy as np

import _corvane

BIASES = ["Uniform", "Linear", "ExponentialIndex", "ExponentialWeight"]
DIRECTIONS = ["Forward_In_Time", "Backward_In_Time"]
NUM_NODES, NUM_EDGES, WALK_LEN, NUM_WALKS = 500, 100_000, 8, 2000
FIRST, LAST = np.iinfo(np.int64).min, np.iinfo(np.int64).max


def check_walks(walks, edges, is_directed, direction):
    """Every row: a real edge between consecutive entries, in the walk's direction,
    at strictly rising times in stored order; sentinel time at the start entry,
    padding after the walk's length. Returns the number of steps taken."""
    nodes, times, lens = walks
    steps = 0
    for row in range(len(lens)):
        k = int(lens[row])
        assert 0 <= k <= WALK_LEN, f"row {row}: length {k}"
        assert (nodes[row, k:] == -1).all() and (times[row, k:] == -1).all(), f"row {row}: padding"
        if k == 0:
            continue
        ns, ts = nodes[row, :k].tolist(), times[row, :k].tolist()
        assert all(a < b for a, b in zip(ts, ts[1:])), f"row {row}: times {ts}"
        if direction == "Forward_In_Time":
            assert ts[0] == FIRST, f"row {row}: start time {ts[0]}"
            hops = zip(ns, ns[1:], ts[1:])  # entry j was reached at time ts[j]
        else:
            assert ts[-1] == LAST, f"row {row}: start time {ts[-1]}"
            hops = zip(ns, ns[1:], ts[:-1])  # entry j leaves at time ts[j]
        for u, v, t in hops:
            joined = (u, v, t) in edges or (not is_directed and (v, u, t) in edges)
            assert joined, f"row {row}: no edge {u} -> {v} at {t} in {ns} {ts}"
            steps += 1
    return steps


def main():
    rng = np.random.default_rng(20240611)
    sources = rng.integers(0, NUM_NODES, NUM_EDGES, dtype=np.int32)
    targets = rng.integers(0, NUM_NODES, NUM_EDGES, dtype=np.int32)
    # A few thousand distinct times spread over 2**60: too wide for the radix sort.
    timestamps = rng.integers(0, 4000, NUM_EDGES, dtype=np.int64) << 48
    edges = set(zip(sources.tolist(), targets.tolist(), timestamps.tolist()))
    steps = 0
    for is_directed in (True, False):
        walker = _corvane.Corvane(is_directed, enable_weight_computation=True)
        walker.add_multiple_edges(sources, targets, timestamps)
        assert walker.get_edge_count() == NUM_EDGES, walker.get_edge_count()
        for bias in BIASES:
            for direction in DIRECTIONS:
                walks = walker.get_random_walks_and_times(
                    max_walk_len=WALK_LEN, walk_bias=bias, num_walks_total=NUM_WALKS,
                    walk_direction=direction)
                steps += check_walks(walks, edges, is_directed, direction)
    assert steps > 0, "no walk took a step"

    env = os.path.realpath(sys.prefix)
    with open("/proc/self/maps") as maps:
        tbb = {line.split()[-1] for line in maps if "/libtbb." in line}
    assert tbb, "no libtbb mapped into the process"
    assert all(os.path.realpath(p).startswith(env + os.sep) for p in tbb), f"libtbb not from {env}: {tbb}"
    print(f"{_corvane.__file__}: {2 * len(BIASES) * len(DIRECTIONS) * NUM_WALKS} walks, "
          f"{steps} steps checked; libtbb mapped from {sorted(tbb)}")


if __name__ == "__main__":
    main()
