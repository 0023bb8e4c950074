"""Prints a fingerprint of the walks the importable _corvane draws for a fixed seed.

One line per request: every walk bias, start bias (none and the four) and
direction, as total and as all-nodes requests, on a directed and an undirected
graph that keep weights and a time window and took several batches. Each line
holds the SHA-256 of the request's three arrays; the last line the hash of all.
Every walk is first checked against the temporal invariant (the edges kept by
the window, rising times). check_march.py compares the output of two builds.

Usage: python walk_fingerprint.py   (the module is the one `import _corvane` finds)
"""

import hashlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import numpy as np  # noqa: E402

import _corvane  # noqa: E402
from conftest import BIASES, DIRECTIONS, EdgeSet, check_walks, random_temporal_graph  # noqa: E402

SEED = 20261215
WINDOW = 3000  # of 5000 time units: each batch moves it and drops older edges
BATCHES = 4
WALK_LEN = 12
WALKS_TOTAL = 1500
WALKS_PER_NODE = 2


def loaded_walker(is_directed):
    """A walker with weights and a window after several batches, and the edges it keeps."""
    walker = _corvane.Corvane(is_directed, enable_weight_computation=True, max_time_capacity=WINDOW,
                              timescale_bound=40.0)
    batches = [random_temporal_graph(SEED + k, num_nodes=500, num_edges=5000, num_times=5000)
               for k in range(BATCHES)]
    for k, (sources, targets, timestamps) in enumerate(batches):
        walker.add_multiple_edges(sources, targets, timestamps + 1000 * k)
    sources = np.concatenate([b[0] for b in batches])
    targets = np.concatenate([b[1] for b in batches])
    timestamps = np.concatenate([b[2] + 1000 * k for k, b in enumerate(batches)])
    kept = timestamps > timestamps.max() - WINDOW
    assert walker.get_edge_count() == int(kept.sum()), "the window kept other edges than those after the cutoff"
    return walker, EdgeSet(sources[kept], targets[kept], timestamps[kept], is_directed)


def main():
    _corvane._set_seed_source_for_tests(SEED)
    digest_all = hashlib.sha256()
    requests = 0
    for is_directed in (True, False):
        walker, edges = loaded_walker(is_directed)
        for bias in BIASES:
            for start_bias in [None] + BIASES:
                for direction in DIRECTIONS:
                    for all_nodes in (False, True):
                        if all_nodes:
                            result = walker.get_random_walks_and_times_for_all_nodes(
                                WALK_LEN, bias, WALKS_PER_NODE, initial_edge_bias=start_bias,
                                walk_direction=direction)
                        else:
                            result = walker.get_random_walks_and_times(
                                WALK_LEN, bias, WALKS_TOTAL, initial_edge_bias=start_bias, walk_direction=direction)
                        check_walks(result, edges, WALK_LEN, direction)
                        digest = hashlib.sha256()
                        for array in result:
                            digest.update(np.ascontiguousarray(array).tobytes())
                        name = (f"{'directed' if is_directed else 'undirected'} {bias} start={start_bias} "
                                f"{direction} {'all-nodes' if all_nodes else 'total'}")
                        print(f"{name} {digest.hexdigest()}")
                        digest_all.update(digest.digest())
                        requests += 1
    print(f"ALL {requests} requests {digest_all.hexdigest()}")
    print(f"module {_corvane.__file__}", file=sys.stderr)


if __name__ == "__main__":
    main()
