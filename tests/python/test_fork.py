"""A process forked from one that has used the module can use it too.

Neither thread runtime of the native code survives fork(): the child has only
the forking thread while the runtimes' pools still describe the parent's
workers, and a parallel call would wait for them for ever. The module runs a
forked child's work on its calling thread instead. Here the parent first wakes
both pools (a batch whose time span sends its sort to the library's parallel
sort, and walks over an OpenMP team); then a child made by multiprocessing's
"fork" start method adds a batch of its own to the inherited object and draws
walks, and sends its results back. A child that does not answer in time has
hung and fails the test instead of blocking the run.
"""

import multiprocessing
import os

import numpy as np
import pytest

import _corvane
from conftest import EdgeSet, check_walks

CHILD_TIMEOUT = 300  # seconds; the child's work takes a few seconds, more under the sanitizers
WALK_LEN = 8
WALKS = 4000


def wide_batch(seed, num_edges=200_000, num_nodes=5_000):
    """Random edges whose timestamps span about 2**60: a span that wide does not fit
    a radix key beside the batch position, so the batch goes to the parallel sort."""
    rng = np.random.default_rng(seed)
    sources = rng.integers(0, num_nodes, num_edges, dtype=np.int32)
    targets = rng.integers(0, num_nodes, num_edges, dtype=np.int32)
    timestamps = rng.integers(1, 2**60, num_edges, dtype=np.int64)
    return sources, targets, timestamps


def thread_count():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


def draw(walker):
    """One request per direction, with a weighted and an unweighted bias."""
    return [("Forward_In_Time", walker.get_random_walks_and_times(WALK_LEN, "ExponentialWeight", WALKS)),
            ("Backward_In_Time", walker.get_random_walks_and_times(
                WALK_LEN, "Uniform", WALKS, walk_direction="Backward_In_Time"))]


def child_work(walker, batch, connection):
    try:
        walker.add_multiple_edges(*batch)
        drawn = draw(walker)
        connection.send((walker.get_edge_count(), drawn, thread_count()))
    except BaseException as error:  # reported by the parent
        connection.send(error)
    finally:
        connection.close()


@pytest.mark.filterwarnings(
    "ignore:This process .* is multi-threaded, use of fork\\(\\) may lead to deadlocks:DeprecationWarning")
def test_a_forked_child_adds_a_batch_and_draws_walks(graph_seed):
    first = wide_batch(graph_seed)
    second = wide_batch(graph_seed + 1)
    walker = _corvane.Corvane(True, enable_weight_computation=True)
    walker.add_multiple_edges(*first)
    parent_edges = EdgeSet(*first, True)
    for direction, result in draw(walker):
        assert len(check_walks(result, parent_edges, WALK_LEN, direction)) > WALKS // 2
    if (os.cpu_count() or 1) > 1 and os.environ.get("OMP_NUM_THREADS", "") in ("", "0"):
        assert thread_count() > 1, "the parent's thread pools are not running: the test would show nothing"

    receiver, sender = multiprocessing.Pipe(duplex=False)
    child = multiprocessing.get_context("fork").Process(target=child_work, args=(walker, second, sender))
    child.start()
    sender.close()
    try:
        answered = receiver.poll(CHILD_TIMEOUT)
        answer = receiver.recv() if answered else None
    finally:
        if child.is_alive() and not answered:
            child.kill()
        child.join(CHILD_TIMEOUT)
        receiver.close()
    assert answered, f"the forked child hung (no answer within {CHILD_TIMEOUT} s)"
    if isinstance(answer, BaseException):
        raise answer
    edge_count, drawn, child_threads = answer
    assert child.exitcode == 0

    both = EdgeSet(np.concatenate([first[0], second[0]]), np.concatenate([first[1], second[1]]),
                   np.concatenate([first[2], second[2]]), True)
    assert edge_count == 2 * len(first[0])
    for direction, result in drawn:
        assert len(check_walks(result, both, WALK_LEN, direction)) > WALKS // 2
    # Its work ran on its calling thread: no pool was started in the child.
    assert child_threads == 1
    # The parent's object is its own: the child's batch is not in it.
    assert walker.get_edge_count() == len(first[0])
