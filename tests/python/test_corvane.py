"""The Python class Corvane: construction, edge batches, walk requests and their results."""

import gc

import numpy as np
import pytest

import _corvane
from conftest import (BIASES, CUDA_DEVICE, DIRECTIONS, INT64_MAX, INT64_MIN, EdgeSet, check_walks, edges_of,
                      start_counts)


# ---- Construction -------------------------------------------------------------------

def test_constructor_defaults_and_explicit_none_agree():
    for walker in (_corvane.Corvane(True),
                   _corvane.Corvane(True, False, None, None, None, None)):
        assert walker.get_node_count() == 0 and walker.get_edge_count() == 0
        assert walker.get_memory_used() == 0
        ids = walker.get_node_ids()
        assert ids.dtype == np.int32 and ids.shape == (0,)
        # No window by default: an edge far older than the latest one stays.
        walker.add_multiple_edges([0, 1], [1, 2], [1, 10**12])
        assert walker.get_edge_count() == 2
        # Padding -1, and no weights: ExponentialWeight is refused.
        nodes, times, _ = walker.get_random_walks_and_times(5, "Uniform", 20)
        assert np.all(nodes[:, 3:] == -1) and np.all(times[:, 3:] == -1)
        with pytest.raises(ValueError, match="ExponentialWeight"):
            walker.get_random_walks_and_times(5, "ExponentialWeight", 1)


def test_use_gpu_none_means_cpu():
    walker = _corvane.Corvane(False, use_gpu=None)
    walker.add_multiple_edges([0], [1], [3])
    assert walker.get_edge_count() == 1


@pytest.mark.parametrize("factory", [
    lambda: _corvane.Corvane(True, use_gpu=True),
    lambda: _corvane.Corvane(False, True, 10, True, 1.0, -1),
    lambda: _corvane.LinearRandomPicker(use_gpu=True),
    lambda: _corvane.ExponentialIndexRandomPicker(True),
    lambda: _corvane.UniformRandomPicker(use_gpu=True),
    lambda: _corvane.WeightBasedRandomPicker(use_gpu=True),
], ids=["Corvane", "Corvane-positional", "Linear", "ExponentialIndex", "Uniform", "WeightBased"])
@pytest.mark.skipif(CUDA_DEVICE, reason="a CUDA device is present, so GPU objects are made")
def test_gpu_objects_are_refused_when_no_device_serves_them(factory):
    # Without a device (or in a CPU-only build, which has no GPU code at all).
    with pytest.raises(RuntimeError, match="GPU"):
        factory()


def test_objects_cannot_be_copied():
    import copy
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges([0], [1], [3])
    with pytest.raises(TypeError):
        copy.copy(walker)
    with pytest.raises(TypeError):
        copy.deepcopy(walker)
    assert walker.get_edge_count() == 1


# ---- Edge batches ---------------------------------------------------------------------

BATCHES = [
    ("lists", [0, 1, 2], [1, 2, 3], [10, 20, 30], {(0, 1): 10, (1, 2): 20, (2, 3): 30}),
    ("tuples", (0, 1), (1, 2), (10, 20), {(0, 1): 10, (1, 2): 20}),
    ("int32 arrays", np.array([4, 5], np.int32), np.array([5, 6], np.int32), np.array([1, 2], np.int64),
     {(4, 5): 1, (5, 6): 2}),
    ("int64 ids", np.array([4, 5], np.int64), np.array([5, 6], np.int64), np.array([1, 2], np.int64),
     {(4, 5): 1, (5, 6): 2}),
    ("small ints", np.array([1, 2], np.int8), np.array([2, 3], np.uint16), np.array([7, 8], np.int32),
     {(1, 2): 7, (2, 3): 8}),
    ("float timestamps truncate", [0, 1], [1, 2], [10.9, 20.2], {(0, 1): 10, (1, 2): 20}),
    ("float ids truncate", np.array([0.0, 1.7]), [1, 2], [5, 6], {(0, 1): 5, (1, 2): 6}),
    ("strided views", np.arange(8, dtype=np.int32)[::2], np.arange(1, 9, dtype=np.int32)[::2],
     np.arange(100, 108, dtype=np.int64)[::2], {(0, 1): 100, (2, 3): 102, (4, 5): 104, (6, 7): 106}),
    ("reversed views", np.array([0, 1, 2], np.int32)[::-1], np.array([5, 6, 7], np.int32)[::-1],
     np.array([1, 2, 3], np.int64)[::-1], {(2, 7): 3, (1, 6): 2, (0, 5): 1}),
    ("column of a 2-D array", np.array([[0, 9], [1, 9]], np.int32)[:, 0],
     np.array([[1, 9], [2, 9]], np.int64)[:, 0], np.array([[4, 0], [5, 0]])[:, 0], {(0, 1): 4, (1, 2): 5}),
    ("empty", [], [], [], {}),
]


@pytest.mark.parametrize("name, sources, targets, timestamps, expected", BATCHES, ids=[b[0] for b in BATCHES])
def test_add_multiple_edges_accepts_array_likes(name, sources, targets, timestamps, expected):
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges(sources, targets, timestamps)
    assert walker.get_edge_count() == len(expected)
    assert edges_of(walker) == expected
    assert walker.get_node_ids().tolist() == sorted({n for pair in expected for n in pair})


SHAPE_ERRORS = [
    ("2-D sources", np.zeros((2, 2), np.int32), [1, 2], [1, 2], "Arrays must be 1-dimensional"),
    ("2-D timestamps and other lengths", [1, 2], [1, 2], np.zeros((3, 1)), "Arrays must be 1-dimensional"),
    ("0-D targets", [1], 5, [1], "Arrays must be 1-dimensional"),
    ("shorter targets", [1, 2, 3], [1, 2], [1, 2, 3], "All arrays must have the same length"),
    ("longer timestamps", [1], [2], [1, 2], "All arrays must have the same length"),
]


@pytest.mark.parametrize("name, sources, targets, timestamps, message", SHAPE_ERRORS,
                         ids=[e[0] for e in SHAPE_ERRORS])
def test_add_multiple_edges_shape_errors(name, sources, targets, timestamps, message):
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges([7], [8], [1])
    with pytest.raises(RuntimeError) as error:
        walker.add_multiple_edges(sources, targets, timestamps)
    assert str(error.value) == message
    assert edges_of(walker) == {(7, 8): 1}


BAD_IDS = [
    ("negative", [0, -1], [1, 2], "sources holds -1"),
    ("negative target", [0, 1], [1, -5], "targets holds -5"),
    ("2**31 in a list", [0, 2**31], [1, 2], "sources holds 2147483648"),
    ("wraps to a small id", np.array([2**32 + 5], np.int64), [1], "sources holds 4294967301"),
    ("uint32 above int32", [1], np.array([2**31], np.uint32), "targets holds 2147483648"),
    ("uint64 huge", np.array([2**64 - 1], np.uint64), [1], "sources holds 18446744073709551615"),
    ("beyond int64 (object)", [0, 2**70], [1, 1], "sources holds 1180591620717411303424"),
    ("negative float", [-0.5], [1], "sources holds -0.5"),
    ("nan", [np.nan], [1], "sources holds nan"),
    ("float 2**31", [0.0], [2.0**31], "targets holds 2147483648.0"),
]


@pytest.mark.parametrize("name, sources, targets, shown", BAD_IDS, ids=[b[0] for b in BAD_IDS])
def test_node_ids_outside_int32_are_refused_before_the_cast(name, sources, targets, shown):
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges([7], [8], [1])
    timestamps = list(range(len(np.atleast_1d(sources))))
    with pytest.raises(ValueError) as error:
        walker.add_multiple_edges(sources, targets, timestamps)
    assert str(error.value).startswith("Node ids must be integers in [0, 2147483647]: ")
    assert shown in str(error.value)
    assert edges_of(walker) == {(7, 8): 1} and walker.get_node_count() == 2


TIMESTAMP_RULE = ("Timestamps must be numbers that truncate to an integer in "
                  "[-9223372036854775807, 9223372036854775806] (the two int64 extremes mark the start entries "
                  "of walks): timestamps holds ")
BAD_TIMESTAMPS = [
    ("nan", [1.0, np.nan], "nan"),
    ("inf", [np.inf], "inf"),
    ("-inf", [5, -np.inf], "-inf"),
    ("first bad value is named", [1, np.nan, np.inf], "nan"),
    ("float beyond int64", [1e30], "1e+30"),
    ("float -1e30", np.array([-1e30]), "-1e+30"),
    ("float 2**63", [2.0**63], "9.223372036854776e+18"),
    ("float -2**63 truncates to the reserved minimum", [-2.0**63], "-9.223372036854776e+18"),
    ("float16 inf", np.array([1, np.inf], np.float16), "inf"),
    ("float32 beyond int64", np.array([3e38], np.float32), "3e+38"),
    ("long double truncating to the reserved maximum",
     np.array([np.longdouble(2**63 - 1) + np.longdouble(0.5)], np.longdouble), "9.2233720368547758075e+18"),
    ("uint64 2**64 - 1", np.array([2**64 - 1], np.uint64), "18446744073709551615"),
    ("uint64 2**63", np.array([7, 2**63], np.uint64), "9223372036854775808"),
    ("reserved maximum", np.array([2**63 - 1]), "9223372036854775807"),
    ("reserved minimum", np.array([0, -2**63], np.int64), "-9223372036854775808"),
    ("reserved maximum in a list", [2**63 - 1], "9223372036854775807"),
    ("beyond int64 in a list", [1, 2**70], "1180591620717411303424"),
    ("below int64 in a list", [-2**63 - 1], "-9223372036854775809"),
    ("mixed list with a large float", [1, 2.5, 2**64, 1e300], "18446744073709551616"),
    ("complex nan", np.array([1 + 0j, complex(np.nan, 0)]), "nan"),
    ("NaT", np.array(["2020-01-01", "NaT"], "datetime64[s]"), "-9223372036854775808"),
    ("string of the reserved maximum", np.array(["9223372036854775807"]), "9223372036854775807"),
]


@pytest.mark.parametrize("name, timestamps, shown", BAD_TIMESTAMPS, ids=[b[0] for b in BAD_TIMESTAMPS])
def test_timestamps_outside_int64_or_reserved_are_refused_before_the_cast(name, timestamps, shown):
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges([7], [8], [1])
    n = len(timestamps)
    with pytest.raises(ValueError) as error:
        walker.add_multiple_edges(list(range(n)), list(range(1, n + 1)), timestamps)
    assert str(error.value) == TIMESTAMP_RULE + shown
    assert edges_of(walker) == {(7, 8): 1} and walker.get_node_count() == 2


GOOD_TIMESTAMPS = [
    ("int64 extremes but one", np.array([-2**63 + 1, 2**63 - 2]), [-2**63 + 1, 2**63 - 2]),
    ("uint64 up to the maximum but one", np.array([0, 2**63 - 2], np.uint64), [0, 2**63 - 2]),
    ("floats next to the extremes", [-2.0**63 + 2048, 2.0**63 - 1024], [-2**63 + 2048, 2**63 - 1024]),
    ("negative floats truncate toward zero", [-1.9, 2.9], [-1, 2]),
    ("long double", np.array([-7.25, np.longdouble(2**63 - 2) + np.longdouble(0.5)], np.longdouble),
     [-7, 2**63 - 2]),
    ("float16", np.array([3.5, 100], np.float16), [3, 100]),
    ("complex takes the real part", np.array([4.7 + 2j, 5 - 1j]), [4, 5]),
    ("datetime64 counts", np.array(["1970-01-01T00:00:03", "1970-01-01T00:00:09"], "datetime64[s]"), [3, 9]),
    ("timedelta64 counts", np.array([12, 15], "timedelta64[ms]"), [12, 15]),
    ("bools", np.array([False, True]), [0, 1]),
    ("integers in a list of objects", np.array([3, 2**62], dtype=object), [3, 2**62]),
    ("integer strings", np.array(["-12", "40"]), [-12, 40]),
]


@pytest.mark.parametrize("name, timestamps, stored", GOOD_TIMESTAMPS, ids=[g[0] for g in GOOD_TIMESTAMPS])
def test_timestamps_inside_the_range_are_cast(name, timestamps, stored):
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges([0, 1], [1, 2], timestamps)
    assert edges_of(walker) == {(0, 1): stored[0], (1, 2): stored[1]}
    edges = EdgeSet([0, 1], [1, 2], stored, True)
    for direction in DIRECTIONS:
        result = walker.get_random_walks_and_times(3, "Uniform", 50, walk_direction=direction)
        assert len(check_walks(result, edges, 3, direction)) == 50


def test_timestamps_of_other_shapes_keep_the_shape_errors():
    walker = _corvane.Corvane(True)
    with pytest.raises(RuntimeError, match="Arrays must be 1-dimensional"):
        walker.add_multiple_edges([1], [2], np.array([[np.nan]]))
    with pytest.raises(RuntimeError, match="All arrays must have the same length"):
        walker.add_multiple_edges([1], [2], [np.nan, 1])
    assert walker.get_edge_count() == 0


@pytest.mark.parametrize("sources", [np.array([1 + 0j]), np.array([1.0], np.longdouble)], ids=["complex", "longdouble"])
def test_node_ids_of_other_float_dtypes_cast_without_warnings(sources):
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges(sources, [2], [3])
    assert edges_of(walker) == {(1, 2): 3}
    with pytest.raises(ValueError, match="sources holds"):
        walker.add_multiple_edges(sources * 2.0**40, [2], [3])


@pytest.mark.parametrize("sources", [["a", "b"], [[1, 2], [3]], object()], ids=["strings", "ragged", "object"])
def test_add_multiple_edges_refuses_what_numpy_cannot_read(sources):
    walker = _corvane.Corvane(True)
    with pytest.raises(TypeError):
        walker.add_multiple_edges(sources, [1, 2], [1, 2])
    assert walker.get_edge_count() == 0


# ---- Walk arguments ---------------------------------------------------------------------

ARGUMENT_ERRORS = [
    ("walk bias", dict(walk_bias="uniform"), "Invalid picker type: uniform"),
    ("initial bias", dict(initial_edge_bias="Bogus"), "Invalid picker type: Bogus"),
    ("bias before direction", dict(walk_bias="First", walk_direction="forward"), "Invalid picker type: First"),
    ("initial bias before direction", dict(initial_edge_bias="Last", walk_direction="x"),
     "Invalid picker type: Last"),
    ("direction", dict(walk_direction="forward"), "Invalid walk direction: forward"),
    ("max_walk_len 0", dict(max_walk_len=0), "max_walk_len must be at least 1"),
    ("max_walk_len -3", dict(max_walk_len=-3), "max_walk_len must be at least 1"),
    ("max_walk_len 2**31", dict(max_walk_len=2**31), "max_walk_len = 2147483648 does not fit"),
    ("negative count", dict(count=-1), "must not be negative"),
    ("count 2**31", dict(count=2**31), "= 2147483648 does not fit a 32-bit signed integer"),
    ("weights off", dict(walk_bias="ExponentialWeight"), "ExponentialWeight"),
    ("weights off, start bias", dict(initial_edge_bias="ExponentialWeight"), "ExponentialWeight"),
]


@pytest.mark.parametrize("all_nodes", [False, True], ids=["total", "all-nodes"])
@pytest.mark.parametrize("name, change, message", ARGUMENT_ERRORS, ids=[e[0] for e in ARGUMENT_ERRORS])
def test_walk_argument_errors(all_nodes, name, change, message):
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges([0, 1], [1, 2], [1, 2])
    args = dict(max_walk_len=4, walk_bias="Uniform", count=3, initial_edge_bias=None,
                walk_direction="Forward_In_Time")
    args.update(change)
    count = args.pop("count")
    method = walker.get_random_walks_and_times_for_all_nodes if all_nodes else walker.get_random_walks_and_times
    args["num_walks_per_node" if all_nodes else "num_walks_total"] = count
    with pytest.raises(ValueError) as error:
        method(**args)
    assert message in str(error.value)
    assert walker.get_edge_count() == 2


def test_too_many_walks_from_all_nodes_is_refused_before_any_work():
    walker = _corvane.Corvane(False)
    walker.add_multiple_edges([0, 1], [1, 2], [1, 2])  # 3 active nodes
    with pytest.raises(ValueError, match="2\\^31"):
        walker.get_random_walks_and_times_for_all_nodes(2, "Uniform", 2**31 // 3 + 1)


def test_walk_request_beyond_memory_is_a_memory_error():
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges([0], [1], [1])
    # 2**18 rows of 2**31 - 1 entries exceed any address space: the allocation fails at once.
    with pytest.raises(MemoryError):
        walker.get_random_walks_and_times(2**31 - 1, "Uniform", 2**18)
    assert walker.get_random_walks_and_times(2, "Uniform", 1)[2].tolist() == [2]


# ---- Walk results ---------------------------------------------------------------------

def test_result_arrays_are_owned_views_of_the_walk_memory():
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges([0, 1, 2], [1, 2, 3], [1, 2, 3])
    nodes, times, lens = walker.get_random_walks_and_times(5, "Linear", 7)
    for array, dtype, shape, strides in ((nodes, np.int32, (7, 5), (20, 4)), (times, np.int64, (7, 5), (40, 8)),
                                         (lens, np.uint64, (7,), (8,))):
        assert array.dtype == dtype and array.shape == shape and array.strides == strides
        assert array.flags.c_contiguous and array.flags.writeable and not array.flags.owndata
        assert type(array.base).__name__ == "PyCapsule"


def test_results_outlive_clear_and_the_object():
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges([0, 1, 2], [1, 2, 3], [1, 2, 3])
    edges = EdgeSet([0, 1, 2], [1, 2, 3], [1, 2, 3], True)
    first = walker.get_random_walks_and_times(4, "Uniform", 50)
    second = walker.get_random_walks_and_times_for_all_nodes(4, "Uniform", 5, walk_direction="Backward_In_Time")
    expected = [a.copy() for a in first]
    walker.clear()
    assert walker.get_edge_count() == 0 and walker.get_node_count() == 0 and walker.get_memory_used() == 0
    del walker
    gc.collect()
    for array, copy in zip(first, expected):
        assert np.array_equal(array, copy)
    check_walks(first, edges, 4)
    check_walks(second, edges, 4, "Backward_In_Time")
    # Writing into one result changes only that result.
    first[0][:] = 99
    assert not np.any(second[0] == 99)


@pytest.mark.parametrize("all_nodes", [False, True], ids=["total", "all-nodes"])
@pytest.mark.parametrize("max_walk_len", [1, 6])
def test_requests_without_walks_return_empty_arrays(all_nodes, max_walk_len):
    empty = _corvane.Corvane(True)
    loaded = _corvane.Corvane(True)
    loaded.add_multiple_edges([0], [1], [1])
    requests = [(empty, 3), (loaded, 0)] if all_nodes else [(loaded, 0)]
    for walker, count in requests:
        method = (walker.get_random_walks_and_times_for_all_nodes if all_nodes
                  else walker.get_random_walks_and_times)
        nodes, times, lens = method(max_walk_len, "Uniform", count)
        assert nodes.dtype == np.int32 and nodes.shape == (0, max_walk_len)
        assert times.dtype == np.int64 and times.shape == (0, max_walk_len)
        assert lens.dtype == np.uint64 and lens.shape == (0,)


def test_total_walks_on_an_empty_graph_are_empty_rows():
    nodes, times, lens = _corvane.Corvane(False, walk_padding_value=-9).get_random_walks_and_times(3, "Uniform", 4)
    assert lens.tolist() == [0] * 4 and np.all(nodes == -9) and np.all(times == -1)


@pytest.mark.parametrize("is_directed", [True, False], ids=["directed", "undirected"])
@pytest.mark.parametrize("direction", DIRECTIONS)
@pytest.mark.parametrize("bias", BIASES)
@pytest.mark.parametrize("initial_bias", [None, "Uniform", "ExponentialIndex"])
def test_every_walk_is_a_temporal_walk(loaded_walker, is_directed, direction, bias, initial_bias):
    walker, edges = loaded_walker(is_directed, enable_weight_computation=True, walk_padding_value=-3)
    result = walker.get_random_walks_and_times(8, bias, 300, initial_bias, direction)
    starts = check_walks(result, edges, 8, direction, padding=-3)
    assert len(starts) == 300  # every walk over the whole graph finds a start edge
    assert result[2].max() >= 3  # the graph has long time-respecting paths


@pytest.mark.parametrize("is_directed", [True, False], ids=["directed", "undirected"])
@pytest.mark.parametrize("direction", DIRECTIONS)
@pytest.mark.parametrize("bias", ["Uniform", "ExponentialWeight"])
def test_walks_from_all_nodes_start_at_every_node(loaded_walker, is_directed, direction, bias):
    walker, edges = loaded_walker(is_directed, enable_weight_computation=True)
    per_node = 4
    result = walker.get_random_walks_and_times_for_all_nodes(6, bias, per_node, walk_direction=direction)
    assert result[2].shape == (walker.get_node_count() * per_node,)
    starts = start_counts(check_walks(result, edges, 6, direction))
    # A node starts a walk when it has an edge on the side the walk uses.
    if not is_directed:
        able = edges.nodes
    else:
        able = edges.out_nodes if direction == "Forward_In_Time" else edges.in_nodes
    assert starts == {node: per_node for node in able}
    assert int(np.sum(result[2] == 0)) == per_node * (len(edges.nodes) - len(able))
    assert set(walker.get_node_ids().tolist()) == edges.nodes


@pytest.mark.parametrize("all_nodes", [False, True], ids=["total", "all-nodes"])
def test_repeated_requests_draw_fresh_walks(loaded_walker, all_nodes):
    # Every request seeds its numbers afresh: two requests of 2000 walks on a graph
    # with many choices per step agree on every row only if their numbers repeat.
    walker, edges = loaded_walker(True)
    if all_nodes:
        first, second = (walker.get_random_walks_and_times_for_all_nodes(8, "Uniform", 10) for _ in range(2))
    else:
        first, second = (walker.get_random_walks_and_times(8, "Uniform", 2000) for _ in range(2))
    for result in (first, second):
        check_walks(result, edges, 8)
    assert not (np.array_equal(first[0], second[0]) and np.array_equal(first[1], second[1]))


@pytest.mark.parametrize("direction, sentinel", [("Forward_In_Time", INT64_MIN), ("Backward_In_Time", INT64_MAX)])
def test_walks_of_length_one_hold_their_start_node(loaded_walker, direction, sentinel):
    walker, edges = loaded_walker(True)
    nodes, times, lens = walker.get_random_walks_and_times(1, "Uniform", 100, walk_direction=direction)
    check_walks((nodes, times, lens), edges, 1, direction)
    assert np.all(lens == 1) and np.all(times[:, 0] == sentinel)


def test_time_window_drops_old_edges():
    walker = _corvane.Corvane(True, max_time_capacity=10)
    walker.add_multiple_edges(list(range(10)), list(range(1, 11)), list(range(11, 21)))
    assert walker.get_edge_count() == 10
    walker.add_multiple_edges([10, 11], [11, 12], [25, 25])
    # latest 25, cutoff 15: the edges at 11..15 go, 16..25 stay.
    kept = {**{(i, i + 1): i + 11 for i in range(5, 10)}, (10, 11): 25, (11, 12): 25}
    assert edges_of(walker) == kept
    assert walker.get_edge_count() == 7 and walker.get_node_count() == 8
    surviving = EdgeSet([u for u, _ in kept], [v for _, v in kept], list(kept.values()), True)
    for direction in DIRECTIONS:
        check_walks(walker.get_random_walks_and_times(6, "Uniform", 200, walk_direction=direction),
                    surviving, 6, direction)


def test_counts_and_node_ids_follow_the_batches():
    walker = _corvane.Corvane(False)
    walker.add_multiple_edges([5, 3], [9, 5], [2, 1])
    assert walker.get_node_ids().tolist() == [3, 5, 9]
    assert walker.get_node_count() == 3 and walker.get_edge_count() == 2
    used = walker.get_memory_used()
    assert used > 0
    walker.add_multiple_edges([], [], [])
    assert walker.get_edge_count() == 2 and walker.get_memory_used() == used
    walker.clear()
    assert walker.get_node_ids().tolist() == [] and walker.get_memory_used() == 0
    walker.add_multiple_edges([1], [2], [0])
    assert walker.get_node_ids().tolist() == [1, 2]


@pytest.mark.parametrize("is_directed", [True, False])
@pytest.mark.parametrize("window", [None, 40])
def test_time_ordered_stream_ends_as_one_batch_of_the_kept_edges(is_directed, window):
    # Batches that start at or after the latest stored time (ties included, node ids
    # growing) against one batch of the edges the stream keeps, in stream order.
    rng = np.random.default_rng(7)
    streamed = _corvane.Corvane(is_directed, max_time_capacity=window, enable_weight_computation=True)
    sources, targets, timestamps = [], [], []
    latest = 0
    for b in range(60):
        n = int(rng.integers(1, 25))
        ids = 5 + 3 * b
        s = rng.integers(0, ids, n, dtype=np.int32)
        t = rng.integers(0, ids, n, dtype=np.int32)
        ts = np.sort(latest + rng.integers(0, 4, n)).astype(np.int64)
        streamed.add_multiple_edges(s, t, ts)
        sources += s.tolist()
        targets += t.tolist()
        timestamps += ts.tolist()
        latest = timestamps[-1]
    keep = [i for i, ts in enumerate(timestamps) if window is None or ts > latest - window]
    kept = [np.array([a[i] for i in keep], dtype=dtype)
            for a, dtype in ((sources, np.int32), (targets, np.int32), (timestamps, np.int64))]
    whole = _corvane.Corvane(is_directed, max_time_capacity=window, enable_weight_computation=True)
    whole.add_multiple_edges(*kept)
    assert streamed.get_edge_count() == whole.get_edge_count() == len(keep)
    assert streamed.get_node_ids().tolist() == whole.get_node_ids().tolist()
    assert streamed.get_memory_used() == whole.get_memory_used()  # every array of the same length
    assert edges_of(streamed) == edges_of(whole)
    surviving = EdgeSet(*kept, is_directed)
    for direction in DIRECTIONS:
        check_walks(streamed.get_random_walks_and_times(8, "ExponentialWeight", 300, walk_direction=direction),
                    surviving, 8, direction)
