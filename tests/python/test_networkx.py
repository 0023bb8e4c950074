"""NetworkX exchange: add_edges_from_networkx and to_networkx."""

import networkx as nx
import numpy as np
import pytest

import _corvane
from conftest import EdgeSet, check_walks, edges_of


def timed_graph(graph_type, triples):
    graph = graph_type()
    for u, v, t in triples:
        graph.add_edge(u, v, timestamp=t)
    return graph


@pytest.mark.parametrize("is_directed, graph_type", [(True, nx.DiGraph), (False, nx.Graph)],
                         ids=["directed", "undirected"])
def test_round_trip(is_directed, graph_type):
    triples = [(0, 1, 5), (1, 2, 7), (2, 0, 9), (3, 1, 2), (1, 0, 11)]
    source = timed_graph(graph_type, triples)
    walker = _corvane.Corvane(is_directed)
    walker.add_edges_from_networkx(source)
    assert walker.get_edge_count() == source.number_of_edges()
    back = walker.to_networkx()
    assert type(back) is graph_type
    assert sorted(back.nodes) == sorted(source.nodes)
    def keyed(graph):
        return {(u, v) if is_directed else frozenset((u, v)): d["timestamp"] for u, v, d in graph.edges(data=True)}

    assert keyed(back) == keyed(source)
    kept = [(u, v, d["timestamp"]) for u, v, d in source.edges(data=True)]
    edges = EdgeSet(*zip(*kept), is_directed)
    for direction in ("Forward_In_Time", "Backward_In_Time"):
        check_walks(walker.get_random_walks_and_times(4, "Uniform", 100, walk_direction=direction), edges, 4,
                    direction)


def test_export_keeps_the_latest_of_parallel_edges_and_no_isolated_nodes():
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges([4, 4, 4], [6, 6, 6], [30, 10, 20])
    graph = walker.to_networkx()
    assert list(graph.nodes) == [4, 6]
    assert edges_of(walker) == {(4, 6): 30}
    assert all(type(x) is int for x in (*next(iter(graph.edges)), graph.edges[4, 6]["timestamp"]))


def test_multigraph_and_extra_attributes_are_read():
    graph = nx.MultiDiGraph()
    graph.add_edge(0, 1, timestamp=3, weight=2.5)
    graph.add_edge(0, 1, timestamp=4)
    walker = _corvane.Corvane(True)
    walker.add_edges_from_networkx(graph)
    assert walker.get_edge_count() == 2


def test_empty_graph_changes_nothing():
    walker = _corvane.Corvane(False)
    walker.add_multiple_edges([1], [2], [3])
    walker.add_edges_from_networkx(nx.Graph())
    assert edges_of(walker) == {(1, 2): 3}
    assert type(_corvane.Corvane(True).to_networkx()) is nx.DiGraph


def test_graph_is_passed_by_position_only():
    walker = _corvane.Corvane(True)
    with pytest.raises(TypeError):
        walker.add_edges_from_networkx(nx_graph=nx.DiGraph())


FAILING_GRAPHS = [
    ("missing timestamp", [(0, 1, {"timestamp": 1}), (1, 2, {})], KeyError, "timestamp"),
    ("negative node", [(0, 1, {"timestamp": 1}), (-1, 2, {"timestamp": 2})], ValueError, "edge source holds -1"),
    ("node 2**31", [(0, 2**31, {"timestamp": 1})], ValueError, "edge target holds 2147483648"),
    ("node beyond int64", [(2**70, 1, {"timestamp": 1})], ValueError, "holds 1180591620717411303424"),
    ("numpy node beyond int32", [(np.int64(2**33), 1, {"timestamp": 1})], ValueError, "holds 8589934592"),
    ("string node", [(0, 1, {"timestamp": 1}), ("a", 1, {"timestamp": 2})], RuntimeError, ""),
    ("float timestamp", [(0, 1, {"timestamp": 1.5})], RuntimeError, ""),
    # Values that do not convert are named with their edge.
    ("string source named", [(0, 1, {"timestamp": 1}), ("a", 1, {"timestamp": 2})], RuntimeError,
     "NetworkX edge ('a', 1): the source 'a' does not convert to an integer"),
    ("float target named", [(0, 1.5, {"timestamp": 1})], RuntimeError,
     "NetworkX edge (0, 1.5): the target 1.5 does not convert to an integer"),
    ("float timestamp named", [(0, 1, {"timestamp": 1.5})], RuntimeError,
     "NetworkX edge (0, 1): the timestamp 1.5 does not convert to an integer"),
    ("nan timestamp", [(2, 3, {"timestamp": float("nan")})], RuntimeError,
     "NetworkX edge (2, 3): the timestamp nan does not convert to an integer"),
    ("string timestamp", [(0, 1, {"timestamp": "5"})], RuntimeError,
     "NetworkX edge (0, 1): the timestamp '5' does not convert to an integer"),
    ("None timestamp", [(0, 1, {"timestamp": None})], RuntimeError,
     "NetworkX edge (0, 1): the timestamp None does not convert to an integer"),
    # Integers outside the accepted range are the ValueError of the array checks.
    ("reserved maximum timestamp", [(0, 1, {"timestamp": 2**63 - 1})], ValueError,
     "the timestamp of edge (0, 1) holds 9223372036854775807"),
    ("reserved minimum timestamp", [(0, 1, {"timestamp": np.int64(-2**63)})], ValueError,
     "the timestamp of edge (0, 1) holds -9223372036854775808"),
    ("timestamp beyond int64", [(0, 1, {"timestamp": 2**64})], ValueError,
     "the timestamp of edge (0, 1) holds 18446744073709551616"),
    ("uint64 timestamp beyond int64", [(0, 1, {"timestamp": np.uint64(2**64 - 1)})], ValueError,
     "the timestamp of edge (0, 1) holds 18446744073709551615"),
]


@pytest.mark.parametrize("name, items, error, text", FAILING_GRAPHS, ids=[f[0] for f in FAILING_GRAPHS])
def test_a_failing_edge_adds_nothing(name, items, error, text):
    graph = nx.DiGraph()
    graph.add_edges_from(items)
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges([7], [8], [1])
    with pytest.raises(error) as raised:
        walker.add_edges_from_networkx(graph)
    assert text in str(raised.value)
    assert "cast" not in str(raised.value) and "PYBIND11" not in str(raised.value)
    assert edges_of(walker) == {(7, 8): 1}


def test_timestamps_next_to_the_reserved_values_are_kept():
    graph = nx.DiGraph()
    graph.add_edge(0, 1, timestamp=-2**63 + 1)
    graph.add_edge(1, 2, timestamp=np.uint64(2**63 - 2))
    walker = _corvane.Corvane(True)
    walker.add_edges_from_networkx(graph)
    assert edges_of(walker) == {(0, 1): -2**63 + 1, (1, 2): 2**63 - 2}
    edges = EdgeSet([0, 1], [1, 2], [-2**63 + 1, 2**63 - 2], True)
    for direction in ("Forward_In_Time", "Backward_In_Time"):
        check_walks(walker.get_random_walks_and_times(3, "Uniform", 50, walk_direction=direction), edges, 3,
                    direction)
