"""ExponentialWeight steps over timelines that span up to 2^60 time units.

In a directed graph, node 1 is reached at time 0 through the edge 0 -> 1 and
then chooses between its edges at times 1 and 2 (forward; backward walks run on the mirrored graph and
choose between -1 and -2). One more edge of node 1 lies `far` away on the other
side of time 0, so it is never eligible, but it stretches the node's timeline to
a span of far + 2. Whatever far is, the nearer edge weighs e^s times the farther
one (s = 1 with the raw time scale, timescale_bound <= 0; s = 2 with a
timescale_bound of twice the span), so the step takes it with probability
1 / (1 + e^-s).

Walks draw their numbers from the system's non-deterministic source, so there is
no seed to fix: each proportion is checked within 5 standard errors
(sigma = sqrt(p (1 - p) / n)), and each test asserts that its band is narrow
enough to tell the written probability from the 0.739 that a span of 3e14 used
to give. Every walk goes through the temporal-invariant checker (each distinct
row once, after checking that every row equals one of them: the rows of one
request repeat a handful of walks).
"""

import math

import numpy as np
import pytest

import _corvane
from conftest import EdgeSet, check_walks

WALKS_PER_NODE = 200_000
SPANS = [3 * 10**14, 10**15, 2**53, 2**56, 2**60]


def mirrored(sources, targets, timestamps, forward):
    """The graph as given (forward walks) or mirrored in time (backward walks)."""
    if forward:
        return sources, targets, timestamps
    return targets, sources, [-t for t in timestamps]


def check_each_distinct_walk(result, edges, max_walk_len, direction):
    """check_walks over the distinct rows of a result, after proving that every row equals one of them."""
    nodes, times, lens = result
    rows = np.concatenate([nodes.astype(np.int64), times, lens.astype(np.int64)[:, None]], axis=1)
    # A row key (a wrapping sum of odd multiples of the columns) groups the rows; equal keys of
    # different rows would fail the comparison below rather than hide a row.
    mix = np.arange(rows.shape[1], dtype=np.uint64) * np.uint64(0x9E3779B97F4A7C16) + np.uint64(1)
    keys = (rows.view(np.uint64) * mix).sum(axis=1, dtype=np.uint64)
    _, first, inverse = np.unique(keys, return_index=True, return_inverse=True)
    assert np.array_equal(rows, rows[first][inverse.ravel()])
    check_walks((nodes[first], times[first], lens[first]), edges, max_walk_len, direction)


@pytest.mark.parametrize("scaled", [False, True], ids=["raw", "scaled"])
@pytest.mark.parametrize("direction", ["Forward_In_Time", "Backward_In_Time"])
@pytest.mark.parametrize("far", SPANS, ids=["3e14", "1e15", "2^53", "2^56", "2^60"])
def test_step_prefers_the_nearer_group_whatever_the_span(far, direction, scaled):
    forward = direction == "Forward_In_Time"
    sources, targets, timestamps = mirrored([0, 1, 1, 1], [1, 2, 3, 4], [0, 1, 2, -far], forward)
    bound = 2.0 * (far + 2) if scaled else -1.0
    s = 2.0 if scaled else 1.0
    p = 1 / (1 + math.exp(-s))
    walker = _corvane.Corvane(True, enable_weight_computation=True, timescale_bound=bound)
    walker.add_multiple_edges(np.array(sources, dtype=np.int32), np.array(targets, dtype=np.int32),
                              np.array(timestamps, dtype=np.int64))
    edges = EdgeSet(sources, targets, timestamps, True)

    result = walker.get_random_walks_and_times_for_all_nodes(3, "ExponentialWeight", WALKS_PER_NODE,
                                                             initial_edge_bias="Uniform",
                                                             walk_direction=direction)
    check_each_distinct_walk(result, edges, 3, direction)
    nodes, times, lens = result
    # Walks that start at node 0 and take the edge to node 1 at time 0, then one step from there.
    # Stored rows read forward in time: [0, 1, next] forward, [next, 1, 0] backward.
    start, middle, step = (0, 1, 2) if forward else (2, 1, 0)
    through = (lens == 3) & (nodes[:, start] == 0) & (nodes[:, middle] == 1)
    step_times = times[through, step]
    n = step_times.size
    # Node 0 starts WALKS_PER_NODE walks, each through node 1 at time 0, from where a step
    # always exists; no walk of another start node has this shape.
    assert n == WALKS_PER_NODE
    nearer = 1 if forward else -1
    assert set(np.unique(step_times).tolist()) <= {nearer, 2 * nearer}
    sigma = math.sqrt(p * (1 - p) / n)
    assert 5 * sigma < 0.0075
    observed = float(np.mean(step_times == nearer))
    assert abs(observed - p) <= 5 * sigma, f"observed {observed:.4f}, expected {p:.4f} +- {5 * sigma:.4f}"
