"""Requests whose memory follows from their input are compared with what the process can have.

A batch's largest node id sizes every per-node array of the stores, and a walk
request's count and length size its result. Beyond the memory the process can
have (physical memory, or the address-space limit when set) the request is
refused with MemoryError before anything is acquired, and the object is left as
it was. The private hook _set_memory_budget_for_tests lowers that figure, so
the refusals are reached without depending on the machine's size.
"""

import contextlib
import os
import resource
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _corvane
from conftest import EdgeSet, check_walks

GIB = 1 << 30
DENSE_IDS = "the stores are indexed by node id, so ids should be dense"


@contextlib.contextmanager
def memory_budget(limit):
    """The module's memory budget lowered to `limit` bytes for the block."""
    _corvane._set_memory_budget_for_tests(limit)
    try:
        yield
    finally:
        _corvane._set_memory_budget_for_tests(None)


def machine_budget():
    return _corvane._set_memory_budget_for_tests(None)


def small_graph(is_directed=True, **kwargs):
    walker = _corvane.Corvane(is_directed, **kwargs)
    sources, targets, timestamps = [0, 1, 2, 1], [1, 2, 3, 3], [1, 2, 3, 4]
    walker.add_multiple_edges(sources, targets, timestamps)
    return walker, EdgeSet(sources, targets, timestamps, is_directed)


def assert_unchanged(walker, edges):
    """The small graph is intact: counts, ids, and walks over its edges only."""
    assert walker.get_edge_count() == 4 and walker.get_node_count() == 4
    assert walker.get_node_ids().tolist() == [0, 1, 2, 3]
    for direction in ("Forward_In_Time", "Backward_In_Time"):
        result = walker.get_random_walks_and_times(4, "Uniform", 50, walk_direction=direction)
        assert len(check_walks(result, edges, 4, direction)) == 50


def result_bytes(result):
    return sum(array.nbytes for array in result)


# ---- The figure itself ------------------------------------------------------------------

def test_machine_budget_is_physical_memory_or_the_address_space_limit():
    physical = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    soft, _ = resource.getrlimit(resource.RLIMIT_AS)
    expected = physical if soft == resource.RLIM_INFINITY else min(physical, soft)
    assert machine_budget() == expected


def test_hook_lowers_the_budget_and_refuses_nonsense():
    with memory_budget(12345):
        assert _corvane._set_memory_budget_for_tests(12345) == 12345
        # A cap above the machine's figure does not raise it.
        assert _corvane._set_memory_budget_for_tests(1 << 62) == machine_budget()
    with pytest.raises(ValueError, match="at least 1 byte"):
        _corvane._set_memory_budget_for_tests(0)
    with pytest.raises(TypeError):
        _corvane._set_memory_budget_for_tests(-1)


ADDRESS_SPACE_CHILD = """
import resource
resource.setrlimit(resource.RLIMIT_AS, (8 << 30, resource.getrlimit(resource.RLIMIT_AS)[1]))
import _corvane
walker = _corvane.Corvane(True)
walker.add_multiple_edges([0], [1], [1])
print(_corvane._set_memory_budget_for_tests(None))
try:
    walker.add_multiple_edges([0], [500_000_000], [2])  # 18 GB of per-node arrays
except MemoryError as error:
    print(error)
print(walker.get_edge_count())
"""


def under_address_sanitizer():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


@pytest.mark.skipif(under_address_sanitizer(),
                    reason="AddressSanitizer maps terabytes of shadow memory: no address-space limit fits under it")
def test_address_space_limit_bounds_the_budget():
    # Without the hook: a child process whose address space is limited to 8 GiB.
    done = subprocess.run([sys.executable, "-c", ADDRESS_SPACE_CHILD], capture_output=True, text=True,
                          timeout=300, cwd=os.path.dirname(__file__))
    assert done.returncode == 0, done.stderr
    budget, message, edges = done.stdout.strip().splitlines()
    assert int(budget) == 8 << 30
    assert "more than the 8.0 GiB this process can have (address-space limit)" in message
    assert DENSE_IDS in message and edges == "1"


# ---- Batches -----------------------------------------------------------------------------

@pytest.mark.parametrize("is_directed", [True, False], ids=["directed", "undirected"])
@pytest.mark.parametrize("weights", [False, True], ids=["plain", "weights"])
def test_batch_estimate_follows_the_real_store_memory(is_directed, weights):
    # An edge at a large id makes the per-id arrays nearly all of the stores' memory.
    # The estimate must not exceed what the stores really take (a refusal is then
    # never a false alarm), and must come close to it (the per-id bytes are real).
    largest = 300_000
    measured = _corvane.Corvane(is_directed, enable_weight_computation=weights)
    measured.add_multiple_edges([0, 5], [largest, 5], [1, 2])
    used = measured.get_memory_used()
    for limit, accepted in ((used, True), (int(used * 0.95), False)):
        walker = _corvane.Corvane(is_directed, enable_weight_computation=weights)
        with memory_budget(limit):
            if accepted:
                walker.add_multiple_edges([0, 5], [largest, 5], [1, 2])
            else:
                with pytest.raises(MemoryError, match=DENSE_IDS):
                    walker.add_multiple_edges([0, 5], [largest, 5], [1, 2])
        assert walker.get_edge_count() == (2 if accepted else 0)
        assert walker.get_memory_used() == (used if accepted else 0)


def test_the_node_id_space_of_the_graph_counts_too():
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges([0], [400_000], [1])
    with memory_budget(walker.get_memory_used() // 2):
        # A batch of small ids still leaves arrays over every id up to 400000.
        with pytest.raises(MemoryError, match="node ids up to 3 needs .* from 0 to 400000"):
            walker.add_multiple_edges([1, 2], [2, 3], [2, 3])
    assert walker.get_edge_count() == 1


@pytest.mark.parametrize("is_directed", [True, False], ids=["directed", "undirected"])
def test_the_largest_id_is_refused_for_its_memory_not_by_an_overflow(is_directed):
    # 2**31 - 1 is a valid id: the node count 2**31 is formed without overflow, and the
    # arrays over every id up to it (some 60 GB or more) are what the refusal names.
    walker, edges = small_graph(is_directed)
    with memory_budget(8 * GIB):
        with pytest.raises(MemoryError, match=DENSE_IDS) as error:
            walker.add_multiple_edges([0], [2**31 - 1], [5])
    message = str(error.value)
    assert message.startswith("A batch with node ids up to 2147483647 needs ")
    assert "for each node id from 0 to 2147483647" in message
    assert_unchanged(walker, edges)


def test_networkx_batches_are_checked_too():
    import networkx as nx
    graph = nx.DiGraph()
    graph.add_edge(0, 10**8, timestamp=3)
    walker, edges = small_graph()
    with memory_budget(GIB):
        with pytest.raises(MemoryError, match=DENSE_IDS):
            walker.add_edges_from_networkx(graph)
    assert_unchanged(walker, edges)


# ---- Walk requests -----------------------------------------------------------------------

@pytest.mark.parametrize("all_nodes", [False, True], ids=["total", "all-nodes"])
def test_walk_estimate_is_the_size_of_the_result(all_nodes):
    walker, edges = small_graph()
    method = walker.get_random_walks_and_times_for_all_nodes if all_nodes else walker.get_random_walks_and_times
    count = 50  # per node for all-nodes requests: 200 walks
    size = result_bytes(method(7, "Uniform", count))
    with memory_budget(size):
        result = method(7, "Uniform", count)
        check_walks(result, edges, 7)
        assert result_bytes(result) == size
    with memory_budget(size - 1):
        with pytest.raises(MemoryError, match="for its result"):
            method(7, "Uniform", count)
    assert_unchanged(walker, edges)


HUGE_REQUESTS = [
    ("longest walk", 2**31 - 1, 1),          # 24 GiB of one row
    ("most walks", 1, 2**31 - 1),            # 40 GiB of one-entry walks
    ("both", 2**31 - 1, 2**31 - 1),          # beyond 64-bit byte counts
    ("2**18 longest walks", 2**31 - 1, 2**18),
]


@pytest.mark.parametrize("hooked", [True, False], ids=["hook", "machine"])
@pytest.mark.parametrize("name, max_walk_len, num_walks", HUGE_REQUESTS, ids=[r[0] for r in HUGE_REQUESTS])
def test_huge_walk_requests_are_refused_before_any_allocation(hooked, name, max_walk_len, num_walks):
    need = num_walks * max_walk_len * 12 + num_walks * 8
    if not hooked and need <= machine_budget():
        pytest.skip(f"this machine could hold {need} bytes: the request would really be drawn")
    walker, edges = small_graph()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with memory_budget(GIB) if hooked else contextlib.nullcontext():
        with pytest.raises(MemoryError) as error:
            walker.get_random_walks_and_times(max_walk_len, "Uniform", num_walks)
    message = str(error.value)
    assert message.startswith(f"A request of num_walks_total={num_walks} with max_walk_len={max_walk_len} needs ")
    assert "this process can have" in message
    if need >= 2**64:
        assert "needs 16 EiB or more" in message
    # Refused before the result was acquired: the peak resident size did not grow by it.
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 256 * 1024
    assert_unchanged(walker, edges)


def test_walks_from_all_nodes_count_every_node():
    walker, edges = small_graph()
    # 4 nodes x 2**20 walks of 1000 entries: 48 GiB.
    with pytest.raises(MemoryError) as error:
        walker.get_random_walks_and_times_for_all_nodes(1000, "Uniform", 2**20)
    assert str(error.value).startswith(
        "A request of num_walks_per_node=1048576 from each of 4 nodes with max_walk_len=1000 needs ")
    assert_unchanged(walker, edges)


def test_argument_errors_come_before_the_memory_check():
    walker, _ = small_graph()
    with memory_budget(1):
        for args, message in (((0, "Uniform", 5), "max_walk_len must be at least 1"),
                              ((5, "Uniform", -1), "must not be negative")):
            with pytest.raises(ValueError, match=message):
                walker.get_random_walks_and_times(*args)
        with pytest.raises(ValueError, match="2\\^31"):
            walker.get_random_walks_and_times_for_all_nodes(2, "Uniform", 2**31 // 4 + 1)
