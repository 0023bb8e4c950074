"""Shared fixtures and the temporal-walk checker of the Python test suite.

Every walk a test draws goes through check_walks: consecutive entries are
joined by a real edge of the graph in the walk's direction, timestamps rise
strictly in stored order, the first (forward) or last (backward) entry holds
the sentinel time, and the rest of the row holds the padding.
"""

import collections
import math
import os

# The suite makes thousands of tiny calls (a host pick opens an OpenMP team for
# its single random number). Spinning idle workers between such calls starve a
# shared machine and make each call cost milliseconds; sleeping workers keep the
# suite at seconds. Read by the OpenMP runtime when _corvane loads it below.
os.environ.setdefault("OMP_WAIT_POLICY", "passive")

import numpy as np  # noqa: E402
import pytest  # noqa: E402

import _corvane  # noqa: E402

INT64_MIN = np.iinfo(np.int64).min
INT64_MAX = np.iinfo(np.int64).max

BIASES = ["Uniform", "Linear", "ExponentialIndex", "ExponentialWeight"]
DIRECTIONS = ["Forward_In_Time", "Backward_In_Time"]


def _cuda_device_present():
    """Whether GPU objects can be made: a CUDA build on a machine with a device."""
    try:
        _corvane.UniformRandomPicker(use_gpu=True)
    except RuntimeError:
        return False
    return True


CUDA_DEVICE = _cuda_device_present()
requires_cuda_device = pytest.mark.skipif(not CUDA_DEVICE, reason="no CUDA device")


class EdgeSet:
    """The edges of a graph as (source, target, timestamp) triples."""

    def __init__(self, sources, targets, timestamps, is_directed):
        self.is_directed = is_directed
        self.triples = set(zip(np.asarray(sources).tolist(), np.asarray(targets).tolist(),
                               np.asarray(timestamps).tolist()))
        self.out_nodes = {s for s, _, _ in self.triples}
        self.in_nodes = {t for _, t, _ in self.triples}
        self.nodes = self.out_nodes | self.in_nodes

    def joins(self, u, v, t):
        """An edge u -> v at time t (either orientation when undirected)."""
        if (u, v, t) in self.triples:
            return True
        return not self.is_directed and (v, u, t) in self.triples


def check_walks(result, edges, max_walk_len, walk_direction="Forward_In_Time", padding=-1):
    """Checks every walk of a walk result; returns the start node of each non-empty walk.

    In stored order a walk reads forward in time. Forward walks start with
    (start node, INT64_MIN) and entry j >= 1 carries the time of the edge from
    entry j-1; backward walks end with (start node, INT64_MAX) and entry j
    carries the time of the edge to entry j+1.
    """
    nodes, times, lens = result
    assert nodes.dtype == np.int32 and times.dtype == np.int64 and lens.dtype == np.uint64
    num_walks = lens.shape[0]
    assert nodes.shape == (num_walks, max_walk_len) and times.shape == (num_walks, max_walk_len)
    forward = walk_direction == "Forward_In_Time"
    starts = []
    for w in range(num_walks):
        k = int(lens[w])
        assert 0 <= k <= max_walk_len, f"walk {w}: length {k}"
        assert np.all(nodes[w, k:] == padding), f"walk {w}: padding {nodes[w]}"
        assert np.all(times[w, k:] == -1), f"walk {w}: padding times {times[w]}"
        if k == 0:
            continue
        row_nodes = nodes[w, :k].tolist()
        row_times = times[w, :k].tolist()
        assert all(n in edges.nodes for n in row_nodes), f"walk {w}: unknown node in {row_nodes}"
        assert all(a < b for a, b in zip(row_times, row_times[1:])), f"walk {w}: times {row_times}"
        if forward:
            assert row_times[0] == INT64_MIN, f"walk {w}: {row_times}"
            hops = [(row_nodes[j - 1], row_nodes[j], row_times[j]) for j in range(1, k)]
            starts.append(row_nodes[0])
        else:
            assert row_times[-1] == INT64_MAX, f"walk {w}: {row_times}"
            hops = [(row_nodes[j], row_nodes[j + 1], row_times[j]) for j in range(k - 1)]
            starts.append(row_nodes[-1])
        for u, v, t in hops:
            assert edges.joins(u, v, t), f"walk {w}: no edge {u}->{v} at {t} in {row_nodes} {row_times}"
    return starts


def edges_of(walker):
    """{(source, target): timestamp} of the object's edges, through NetworkX."""
    return {(u, v): d["timestamp"] for u, v, d in walker.to_networkx().edges(data=True)}


def random_temporal_graph(seed, num_nodes=30, num_edges=300, num_times=60):
    """Edges with repeated timestamps, parallel edges and self-loops."""
    rng = np.random.default_rng(seed)
    sources = rng.integers(0, num_nodes, num_edges, dtype=np.int32)
    targets = rng.integers(0, num_nodes, num_edges, dtype=np.int32)
    timestamps = rng.integers(1, num_times + 1, num_edges, dtype=np.int64)
    return sources, targets, timestamps


@pytest.fixture(scope="session")
def graph_seed():
    seed = 20240611
    print(f"graph seed: {seed}")
    return seed


@pytest.fixture(scope="session")
def loaded_walker(graph_seed):
    """Factory: a Corvane object holding the seeded random graph, and its EdgeSet.

    Objects are shared by every test asking for the same settings; such tests
    only draw walks and must not change the graph.
    """
    made = {}

    def make(is_directed, **kwargs):
        key = (is_directed, tuple(sorted(kwargs.items())))
        if key not in made:
            sources, targets, timestamps = random_temporal_graph(graph_seed)
            walker = _corvane.Corvane(is_directed, **kwargs)
            walker.add_multiple_edges(sources, targets, timestamps)
            made[key] = walker, EdgeSet(sources, targets, timestamps, is_directed)
        return made[key]

    return make


def start_counts(starts):
    return collections.Counter(starts)


def assert_distribution(counts, expected):
    expected = np.asarray(expected, dtype=float)
    assert math.isclose(expected.sum(), 1.0)
    n = counts.sum()
    sigma = np.sqrt(expected * (1 - expected) / n)
    observed = counts / n
    for i, (o, p, s) in enumerate(zip(observed, expected, sigma)):
        assert abs(o - p) <= 4 * s, f"bin {i}: observed {o:.4f}, expected {p:.4f} +- {4 * s:.4f}"


def linear_weights(n, prioritize_end):
    w = np.arange(1, n + 1, dtype=float)
    return (w if prioritize_end else w[::-1]) / w.sum()
