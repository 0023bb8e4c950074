"""Walk-result memory kept for reuse: a dropped result's blocks serve the next request.

The arrays of a result of 2 MiB or more go, when NumPy drops them, to a small
process-wide cache that the next request of fitting size takes from. The cache
keeps at most one recent result (and at most 1/8 of the memory the process can
have), gives back what the next request does not take, and clear() on any
object gives back everything. The private hook _result_memory_for_tests reports
what is kept. Every walk drawn here is checked against the temporal invariant:
reused memory holds an earlier result, and every slot must be written again.
"""

import threading

import numpy as np
import pytest

import _corvane
from conftest import EdgeSet, check_walks, random_temporal_graph
from test_threads import fork_during

MiB = 1 << 20
# 2000 walks of 300 slots: node ids 2.4 MB and timestamps 4.8 MB, both kept-size
# blocks (whole huge pages: 4 MiB and 6 MiB); the lengths (16 kB) are malloc's.
WALKS, WIDTH = 2000, 300
KEPT_BYTES = 4 * MiB + 6 * MiB


def address(array):
    return array.__array_interface__["data"][0]


def stats():
    return _corvane._result_memory_for_tests()


@pytest.fixture
def empty_cache():
    """Starts and ends with nothing kept (clear() of any object gives back the process's kept blocks)."""
    _corvane.Corvane(True).clear()
    yield
    _corvane.Corvane(True).clear()


@pytest.fixture(scope="module")
def graph(graph_seed):
    sources, targets, timestamps = random_temporal_graph(graph_seed)
    walkers = {}
    for padding in (-1, 9):
        walker = _corvane.Corvane(True, walk_padding_value=padding)
        walker.add_multiple_edges(sources, targets, timestamps)
        walkers[padding] = walker
    return walkers, EdgeSet(sources, targets, timestamps, True)


def draw(walker, edges, width=WIDTH, direction="Forward_In_Time", padding=-1, walks=WALKS):
    result = walker.get_random_walks_and_times(width, "Uniform", walks, walk_direction=direction)
    check_walks(result, edges, width, direction, padding)
    return result


def test_dropped_result_serves_the_same_request(graph, empty_cache):
    walkers, edges = graph
    first = draw(walkers[-1], edges)
    addresses = [address(a) for a in first[:2]]
    del first
    kept = stats()
    assert kept["retained_bytes"] == KEPT_BYTES and kept["retained_blocks"] == 2
    second = draw(walkers[-1], edges)
    assert [address(a) for a in second[:2]] == addresses
    after = stats()
    assert after["reused_blocks"] == kept["reused_blocks"] + 2
    assert after["missed_blocks"] == kept["missed_blocks"]
    assert after["retained_bytes"] == 0


# Reused memory holds the earlier walks: a request with another padding, a shorter
# row or the other direction must write every slot of its own rows again.
@pytest.mark.parametrize("padding, width, direction", [
    (9, WIDTH, "Forward_In_Time"),
    (-1, 270, "Backward_In_Time"),
    (9, 290, "Backward_In_Time"),
])
def test_reused_memory_holds_only_the_new_walks(graph, empty_cache, padding, width, direction):
    walkers, edges = graph
    first = draw(walkers[-1], edges)
    first[0].fill(12345)  # a result its owner wrote over
    first[1].fill(777)
    node_block = address(first[0])
    del first
    reused = stats()["reused_blocks"]
    second = draw(walkers[padding], edges, width, direction, padding)
    assert address(second[0]) == node_block
    assert stats()["reused_blocks"] == reused + 2


def test_retained_memory_stays_within_one_result(graph, empty_cache):
    walkers, edges = graph
    held = [draw(walkers[-1], edges) for _ in range(3)]  # three results alive at once
    del held
    kept = stats()
    assert kept["cap_bytes"] == KEPT_BYTES
    assert kept["retained_bytes"] == KEPT_BYTES


def test_retained_memory_stays_within_an_eighth_of_the_memory_budget(graph, empty_cache):
    walkers, edges = graph
    _corvane._set_memory_budget_for_tests(8 * 6 * MiB)  # bound 6 MiB: one block of the result, not both
    try:
        result = draw(walkers[-1], edges)
        del result
        kept = stats()
    finally:
        _corvane._set_memory_budget_for_tests(None)
    assert kept["cap_bytes"] == 6 * MiB
    assert kept["retained_bytes"] <= 6 * MiB and kept["retained_blocks"] == 1


def test_clear_of_any_object_releases_what_is_kept(graph, empty_cache):
    walkers, edges = graph
    result = draw(walkers[-1], edges)
    del result
    assert stats()["retained_bytes"] == KEPT_BYTES
    other = _corvane.Corvane(False)
    other.clear()
    assert stats()["retained_bytes"] == 0 and stats()["retained_blocks"] == 0
    missed = stats()["missed_blocks"]
    draw(walkers[-1], edges)  # fresh memory again
    assert stats()["missed_blocks"] == missed + 2


def test_a_request_that_takes_nothing_releases_what_is_kept(graph, empty_cache):
    walkers, edges = graph
    result = draw(walkers[-1], edges)
    del result
    missed = stats()["missed_blocks"]
    larger = draw(walkers[-1], edges, walks=4 * WALKS)  # fits no kept block
    assert stats()["missed_blocks"] == missed + 2
    assert stats()["retained_bytes"] == 0
    del larger


def test_results_outlive_the_object_and_its_clear(graph, empty_cache, graph_seed):
    _, edges = graph
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges(*random_temporal_graph(graph_seed))
    result = draw(walker, edges)
    copies = [a.copy() for a in result]
    walker.clear()
    del walker
    for array, copy in zip(result, copies):
        assert np.array_equal(array, copy)


def test_concurrent_requests_and_drops(graph, empty_cache):
    walkers, edges = graph
    errors = []

    def work(padding, width):
        try:
            for _ in range(4):
                result = draw(walkers[padding], edges, width, "Forward_In_Time", padding)
                del result
        except BaseException as error:  # reported by the test thread
            errors.append(error)

    threads = [threading.Thread(target=work, args=((-1, 9)[t % 2], (WIDTH, 280)[t % 3 == 0])) for t in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors[0]
    kept = stats()
    assert kept["retained_bytes"] <= kept["cap_bytes"]


# The child only drops, reads and gives back kept memory, each of which takes the
# cache's lock: it draws no walks, since the OpenMP thread team of the parent does
# not survive fork().
def test_fork_during_requests_and_drops_leaves_the_cache_usable(graph, empty_cache):
    walkers, edges = graph
    held = [draw(walkers[-1], edges)]

    def requests():
        for _ in range(20):
            result = draw(walkers[-1], edges)
            del result

    def in_child():
        held.clear()  # the inherited result goes to the cache (or past its bound, to the system)
        before = stats()
        _corvane.Corvane(True).clear()
        return before["retained_bytes"] <= before["cap_bytes"], stats()["retained_bytes"]

    assert fork_during(requests, in_child) == "(True, 0)"
