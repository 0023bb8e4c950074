"""Several Python threads: the native work runs without the GIL, and calls on one object stay safe.

Every method converts its arguments, releases the GIL for the native work and
takes it again for the results. Calls on one Corvane object are ordered by its
reader/writer lock: walk requests and queries run together, a batch or clear
runs alone.
"""

import contextlib
import os
import select
import signal
import sys
import threading
import time
import warnings

import networkx as nx
import numpy as np
import pytest

import _corvane
from conftest import EdgeSet, check_walks, random_temporal_graph
from conftest import assert_distribution, linear_weights


@contextlib.contextmanager
def no_forced_switches():
    """Threads give up the GIL only when they wait or release it themselves.

    CPython otherwise makes a thread that holds the GIL for 5 ms hand it over, and
    a test could not tell a released GIL from a forced switch.
    """
    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        yield
    finally:
        sys.setswitchinterval(interval)


def run_beside(call):
    """Runs call() in a new thread; returns how many loop rounds this thread made while it ran.

    Without forced switches the new thread holds the GIL from its start until it
    gives it up itself: start() returns before the call has finished only when the
    call released the GIL. This thread then loops (the call cannot finish its
    results while this thread holds the GIL) and waits for it.
    """
    finished = threading.Event()
    errors = []

    def work():
        try:
            call()
        except BaseException as error:  # reported by the test thread
            errors.append(error)
        finally:
            finished.set()

    with no_forced_switches():
        worker = threading.Thread(target=work)
        worker.start()
        rounds = 0
        while rounds < 1000 and not finished.is_set():
            rounds += 1
        worker.join()
    if errors:
        raise errors[0]
    return rounds


@pytest.fixture(scope="module")
def big_graph(graph_seed):
    """A graph on which each call below works for a tenth of a second or more."""
    sources, targets, timestamps = random_temporal_graph(graph_seed, num_nodes=20_000, num_edges=1_000_000,
                                                         num_times=100_000)
    return sources, targets, timestamps, EdgeSet(sources, targets, timestamps, True)


# Calls whose native work is long: a quick one may take the GIL back before the
# waiting thread has woken up, and so could not show the release.
LONG_CALLS = [
    ("walks", lambda w: w.get_random_walks_and_times(20, "ExponentialWeight", 300_000)),
    ("walks from all nodes", lambda w: w.get_random_walks_and_times_for_all_nodes(20, "Uniform", 15)),
    ("batch", lambda w: w.add_multiple_edges([0, 1, 2], [3, 4, 5], [100_001, 100_002, 100_003])),
    ("networkx batch", lambda w: w.add_edges_from_networkx(nx.DiGraph([(6, 7, {"timestamp": 100_004})]))),
]


@pytest.mark.parametrize("name, call", LONG_CALLS, ids=[c[0] for c in LONG_CALLS])
def test_python_threads_run_during_long_native_work(name, call, big_graph):
    sources, targets, timestamps, edges = big_graph
    walker = _corvane.Corvane(True, enable_weight_computation=True)
    walker.add_multiple_edges(sources, targets, timestamps)
    results = []
    assert run_beside(lambda: results.append(call(walker))) == 1000
    if name.startswith("walks"):
        check_walks(tuple(array[:1000] for array in results[0]), edges, 20)
    else:
        assert walker.get_edge_count() == len(sources) + (3 if name == "batch" else 1)


def run_together(jobs):
    """Runs every job in its own thread, all released at once; re-raises the first failure."""
    barrier = threading.Barrier(len(jobs))
    errors = []

    def run(job):
        try:
            barrier.wait()
            job()
        except BaseException as error:
            errors.append(error)
            barrier.abort()

    threads = [threading.Thread(target=run, args=(job,)) for job in jobs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


@pytest.mark.parametrize("is_directed", [True, False], ids=["directed", "undirected"])
def test_threads_adding_batches_and_drawing_walks_on_one_object(is_directed, graph_seed):
    num_writers, batches_per_writer = 3, 12
    batches = [random_temporal_graph(graph_seed + k, num_nodes=400, num_edges=3000, num_times=5000)
               for k in range(num_writers * batches_per_writer)]
    every_edge = EdgeSet(np.concatenate([b[0] for b in batches]), np.concatenate([b[1] for b in batches]),
                         np.concatenate([b[2] for b in batches]), is_directed)
    walker = _corvane.Corvane(is_directed, enable_weight_computation=True)
    writers_left = [num_writers]
    lock = threading.Lock()
    drawn = []

    def write(k):
        for batch in batches[k::num_writers]:
            walker.add_multiple_edges(*batch)
        with lock:
            writers_left[0] -= 1

    def read(k):
        direction = ("Forward_In_Time", "Backward_In_Time")[k % 2]
        bias = ("Uniform", "ExponentialWeight")[k // 2 % 2]
        for _ in range(40):
            if k % 3 == 2:
                result = walker.get_random_walks_and_times_for_all_nodes(6, bias, 1, walk_direction=direction)
            else:
                result = walker.get_random_walks_and_times(6, bias, 300, walk_direction=direction)
            counts = (walker.get_edge_count(), walker.get_node_count())
            with lock:
                drawn.append((result, direction, counts))
                if writers_left[0] == 0:
                    return

    run_together([lambda k=k: write(k) for k in range(num_writers)] + [lambda k=k: read(k) for k in range(5)])
    assert walker.get_edge_count() == len(batches) * 3000
    assert set(walker.get_node_ids().tolist()) == every_edge.nodes
    assert drawn
    for result, direction, (edge_count, node_count) in drawn:
        # Each count is that of some number of whole batches: nothing was read half-built.
        assert edge_count % 3000 == 0 and node_count <= len(every_edge.nodes)
        check_walks(result, every_edge, 6, direction)


def test_clear_and_batches_exclude_walks(graph_seed):
    sources, targets, timestamps = random_temporal_graph(graph_seed, num_nodes=300, num_edges=20_000,
                                                         num_times=2000)
    edges = EdgeSet(sources, targets, timestamps, False)
    half = len(sources) // 2
    walker = _corvane.Corvane(False)
    drawn = []

    def rebuild():
        for _ in range(15):
            walker.clear()
            walker.add_multiple_edges(sources[:half], targets[:half], timestamps[:half])
            walker.add_multiple_edges(sources[half:], targets[half:], timestamps[half:])

    def read():
        for _ in range(60):
            drawn.append((walker.get_random_walks_and_times(5, "Linear", 200), walker.get_edge_count()))

    run_together([rebuild, read, read])
    assert walker.get_edge_count() == len(sources)
    for result, edge_count in drawn:
        assert edge_count in (0, half, len(sources))
        check_walks(result, edges, 5)


def test_picks_from_several_threads():
    picker = _corvane.LinearRandomPicker()
    per_thread = 1500
    picks = []

    def pick():
        mine = [picker.pick_random(0, 8) for _ in range(per_thread)]
        picks.extend(mine)

    run_together([pick] * 4)
    counts = np.bincount(picks, minlength=8)
    assert counts.sum() == 4 * per_thread and len(counts) == 8
    assert_distribution(counts, linear_weights(8, True))


def fork_during(call, in_child):
    """Forks while another thread is inside call()'s native work; returns what in_child() gave in the child.

    The thread is started without forced switches, so it has released the GIL in
    its native work when start() returns; the short sleep lets it take the
    object's lock. The child runs in_child() (its text, or the error it raised)
    and reports through a pipe; a child that does not answer within a minute has
    hung and fails the test.
    """
    read_end, write_end = os.pipe()
    with no_forced_switches():
        worker = threading.Thread(target=call)
        worker.start()
        time.sleep(0.02)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # forking a process that has threads
            pid = os.fork()
        if pid == 0:
            try:
                text = str(in_child())
            except BaseException as error:
                text = f"{type(error).__name__}: {error}"
            os.write(write_end, text.encode())
            os._exit(0)
        worker.join()
    os.close(write_end)
    try:
        ready, _, _ = select.select([read_end], [], [], 60)
        if not ready:
            os.kill(pid, signal.SIGKILL)
        answer = os.read(read_end, 4096).decode() if ready else None
    finally:
        os.close(read_end)
        os.waitpid(pid, 0)
    assert answer is not None, "the forked child hung"
    return answer


FORKED_WRITER = ("RuntimeError: This Corvane object was being changed by another thread when the process forked, "
                 "so its graph may be half-built: the forked process cannot use it")


def test_fork_during_a_batch_refuses_the_half_built_object(big_graph):
    sources, targets, timestamps, _ = big_graph
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges(sources, targets, timestamps)
    other = _corvane.Corvane(True)
    other.add_multiple_edges([0], [1], [1])
    answer = fork_during(lambda: walker.add_multiple_edges([0, 1], [2, 3], [5, 6]),
                         lambda: (walker.get_edge_count(), other.get_edge_count()))
    # The fork came during the batch (the likely case) or, on a slow machine, after it.
    assert answer in (FORKED_WRITER, f"({len(sources) + 2}, 1)"), answer
    assert walker.get_edge_count() == len(sources) + 2


def test_fork_during_walks_leaves_the_object_usable(big_graph):
    sources, targets, timestamps, _ = big_graph
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges(sources, targets, timestamps)

    def in_child():
        walker.clear()  # needs the lock alone: the walking thread's share is gone with it
        return walker.get_edge_count(), walker.get_node_ids().tolist()

    answer = fork_during(lambda: walker.get_random_walks_and_times(20, "Uniform", 500_000), in_child)
    assert answer == "(0, [])"
    assert walker.get_edge_count() == len(sources)


# ---- The GPU lock: no wait with the GIL held, and fork() -----------------------------

def _gpu_refusal():
    """The error of a GPU object in this build and on this machine, or None where GPU objects are made."""
    try:
        _corvane.UniformRandomPicker(use_gpu=True)
    except RuntimeError as error:
        return str(error)
    return None


GPU_REFUSAL = _gpu_refusal()
CPU_ONLY_BUILD = GPU_REFUSAL is not None and "compiled without CUDA" in GPU_REFUSAL
requires_gpu_code = pytest.mark.skipif(
    CPU_ONLY_BUILD, reason="CPU-only build: use_gpu=True is refused before any GPU lock is taken")

GPU_CONSTRUCTORS = [
    ("Corvane", lambda: _corvane.Corvane(True, use_gpu=True)),
    ("Corvane undirected, weights", lambda: _corvane.Corvane(False, use_gpu=True, enable_weight_computation=True)),
    ("LinearRandomPicker", lambda: _corvane.LinearRandomPicker(use_gpu=True)),
    ("ExponentialIndexRandomPicker", lambda: _corvane.ExponentialIndexRandomPicker(use_gpu=True)),
    ("UniformRandomPicker", lambda: _corvane.UniformRandomPicker(use_gpu=True)),
    ("WeightBasedRandomPicker", lambda: _corvane.WeightBasedRandomPicker(use_gpu=True)),
]


def made_or_refused(construct):
    """Returns "made", or the error that a GPU object gets on this machine (no device here)."""
    try:
        construct()
    except RuntimeError as error:
        return f"RuntimeError: {error}"
    return "made"


@requires_gpu_code
@pytest.mark.parametrize("name, construct", GPU_CONSTRUCTORS, ids=[c[0] for c in GPU_CONSTRUCTORS])
def test_gpu_constructor_waits_for_the_gpu_lock_without_the_gil(name, construct):
    # A native thread holds the GPU lock, as another thread's long GPU request
    # would. Without forced switches the new thread keeps the GIL from its start
    # until it gives it up itself, so this thread runs on while the constructor is
    # still unfinished only if the constructor waits without the GIL; holding it,
    # it would stop this thread until the hold times out (10 s).
    outcome = []
    _corvane._hold_gpu_lock_for_tests(10.0)
    try:
        with no_forced_switches():
            worker = threading.Thread(target=lambda: outcome.append(made_or_refused(construct)))
            worker.start()
            ran_while_waiting = not outcome
    finally:
        released_by_this_thread = _corvane._release_gpu_lock_for_tests()
    worker.join()
    assert ran_while_waiting and released_by_this_thread, "the constructor waited for the GPU lock with the GIL held"
    assert outcome == ["made" if GPU_REFUSAL is None else f"RuntimeError: {GPU_REFUSAL}"]


@requires_gpu_code
def test_fork_during_a_gpu_call_gives_a_child_whose_gpu_calls_do_not_hang():
    # fork() waits for the GPU call in progress (the hold, 0.3 s) and the child
    # finds the GPU lock free: its GPU object is made or refused, not left waiting.
    _corvane._hold_gpu_lock_for_tests(0.3)
    try:
        answer = fork_during(lambda: None, lambda: made_or_refused(lambda: _corvane.Corvane(True, use_gpu=True)))
    finally:
        _corvane._release_gpu_lock_for_tests()
    assert answer == "made" or answer.startswith("RuntimeError: GPU requested (use_gpu=True)"), answer
