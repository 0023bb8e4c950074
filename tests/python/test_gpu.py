"""GPU objects end to end: walks of both requests, the edge count and the picker
classes with use_gpu=True. Every test here needs a CUDA device and skips
without one (the refusal at construction is tested in test_corvane.py)."""

import numpy as np
import pytest

import _corvane
from conftest import (BIASES, DIRECTIONS, assert_distribution, check_walks, linear_weights,
                      random_temporal_graph, requires_cuda_device, start_counts, EdgeSet)

pytestmark = requires_cuda_device


@pytest.fixture(scope="module", params=[True, False], ids=["directed", "undirected"])
def gpu_walker(request, graph_seed):
    sources, targets, timestamps = random_temporal_graph(graph_seed)
    walker = _corvane.Corvane(request.param, use_gpu=True, enable_weight_computation=True)
    walker.add_multiple_edges(sources, targets, timestamps)
    return walker, EdgeSet(sources, targets, timestamps, request.param)


def test_edge_and_node_counts_match_the_cpu_object(gpu_walker, graph_seed):
    walker, edges = gpu_walker
    cpu = _corvane.Corvane(edges.is_directed)
    cpu.add_multiple_edges(*random_temporal_graph(graph_seed))
    assert walker.get_edge_count() == cpu.get_edge_count()
    assert walker.get_node_count() == cpu.get_node_count()
    assert list(walker.get_node_ids()) == list(cpu.get_node_ids())


@pytest.mark.parametrize("direction", DIRECTIONS)
@pytest.mark.parametrize("bias", BIASES)
def test_walks_of_both_requests_keep_the_temporal_invariant(gpu_walker, bias, direction):
    walker, edges = gpu_walker
    result = walker.get_random_walks_and_times(6, bias, 2000, walk_direction=direction)
    assert len(check_walks(result, edges, 6, direction)) > 0
    per_node = 3
    result = walker.get_random_walks_and_times_for_all_nodes(5, bias, per_node, walk_direction=direction)
    starts = check_walks(result, edges, 5, direction)
    assert result[2].shape[0] == per_node * walker.get_node_count()
    # A walk that found an edge starts at its start node: no node starts more than per_node walks.
    assert all(count <= per_node for count in start_counts(starts).values())


def test_linear_picker_on_the_device_follows_its_rule():
    picker = _corvane.LinearRandomPicker(use_gpu=True)
    picks = [picker.pick_random(0, 10, prioritize_end=True) for _ in range(3000)]
    assert_distribution(np.bincount(picks, minlength=10), linear_weights(10, True))


def test_weighted_picker_on_the_device_returns_absolute_positions():
    picker = _corvane.WeightBasedRandomPicker(use_gpu=True)
    picks = {picker.pick_random([0.2, 0.5, 1.0], 1, 3) for _ in range(200)}
    assert picks <= {1, 2}
    assert _corvane.UniformRandomPicker(use_gpu=True).pick_random(4, 4) == -1
