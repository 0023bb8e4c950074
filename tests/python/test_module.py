"""The module _corvane: its contents, signatures, docstrings and import check."""

import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import _corvane

CLASSES = ["Corvane", "LinearRandomPicker", "ExponentialIndexRandomPicker",
           "UniformRandomPicker", "WeightBasedRandomPicker"]
# Private names: the five test hooks, which report the result memory kept for
# reuse (test_result_memory.py), lower the memory budget (test_memory_limits.py),
# make the seeds that picks draw for themselves repeatable (test_pickers.py) and
# hold the GPU lock as another thread's GPU call would (test_threads.py).
PRIVATE = ["_hold_gpu_lock_for_tests", "_release_gpu_lock_for_tests", "_result_memory_for_tests",
           "_set_memory_budget_for_tests", "_set_seed_source_for_tests"]


def test_module_holds_only_the_five_classes():
    assert _corvane.__doc__ is None
    public = [name for name in dir(_corvane) if not name.startswith("_")]
    assert sorted(public) == sorted(CLASSES)
    private = [name for name in dir(_corvane) if name.startswith("_") and not name.startswith("__")]
    assert private == PRIVATE
    for name in CLASSES:
        cls = getattr(_corvane, name)
        assert isinstance(cls, type)
        assert cls.__doc__ is None, name
        assert hasattr(cls, "_pybind11_conduit_v1_")


def signature_line(func):
    return func.__doc__.splitlines()[0]


def argument_names(func):
    """Names of the arguments after self, read from the generated signature."""
    line = signature_line(func)
    inside = line[line.index("(") + 1: line.rindex(")")]
    return re.findall(r"(?:^|, )(\w+): ", inside)[1:]


INT = r"typing\.SupportsInt[^,]*"  # pybind11 3 spells an int argument with SupportsInt
SIGNATURES = [
    ("Corvane.__init__", ["is_directed", "use_gpu", "max_time_capacity", "enable_weight_computation",
                          "timescale_bound", "walk_padding_value"],
     [r"is_directed: bool,", r"use_gpu: bool = False", rf"max_time_capacity: {INT}\| None = None",
      r"enable_weight_computation: bool \| None = None",
      r"timescale_bound: typing\.SupportsFloat[^,]*\| None = None", rf"walk_padding_value: {INT}\| None = None"]),
    ("Corvane.add_multiple_edges", ["sources", "targets", "timestamps"],
     [r"sources: typing\.Annotated\[numpy\.typing\.ArrayLike, numpy\.int32\]",
      r"targets: typing\.Annotated\[numpy\.typing\.ArrayLike, numpy\.int32\]",
      r"timestamps: typing\.Annotated\[numpy\.typing\.ArrayLike, numpy\.int64\]\) -> None"]),
    ("Corvane.get_random_walks_and_times_for_all_nodes",
     ["max_walk_len", "walk_bias", "num_walks_per_node", "initial_edge_bias", "walk_direction"],
     [rf"max_walk_len: {INT}, walk_bias: str, num_walks_per_node: {INT}, initial_edge_bias: str \| None = None, "
      r"walk_direction: str = 'Forward_In_Time'\) -> tuple\[[^]]*numpy\.int32\], [^]]*numpy\.int64\], "
      r"[^]]*numpy\.uint64\]\]"]),
    ("Corvane.get_random_walks_and_times",
     ["max_walk_len", "walk_bias", "num_walks_total", "initial_edge_bias", "walk_direction"],
     [r"initial_edge_bias: str \| None = None, walk_direction: str = 'Forward_In_Time'\)"]),
    ("Corvane.get_node_ids", [], [r"-> numpy\.typing\.NDArray\[numpy\.int32\]"]),
    ("Corvane.get_memory_used", [], [r"\(self: _corvane\.Corvane\) -> int"]),
    ("Corvane.add_edges_from_networkx", ["arg0"], [r"arg0: object\) -> None"]),
    ("Corvane.to_networkx", [], [r"-> object"]),
    ("LinearRandomPicker.__init__", ["use_gpu"], [r"use_gpu: bool = False"]),
    ("LinearRandomPicker.pick_random", ["start", "end", "prioritize_end"],
     [rf"start: {INT}, end: {INT}, prioritize_end: bool = True\) -> int"]),
    ("ExponentialIndexRandomPicker.pick_random", ["start", "end", "prioritize_end"],
     [r"prioritize_end: bool = True\) -> int"]),
    ("UniformRandomPicker.pick_random", ["start", "end", "prioritize_end"], [r"prioritize_end: bool = True"]),
    ("WeightBasedRandomPicker.__init__", ["use_gpu"], [r"use_gpu: bool = False"]),
    ("WeightBasedRandomPicker.pick_random", ["cumulative_weights", "group_start", "group_end"],
     [r"cumulative_weights: collections\.abc\.Sequence\[typing\.SupportsFloat[^]]*\], "
      rf"group_start: {INT}, group_end: {INT}\) -> int"]),
]


def method(path):
    cls, name = path.split(".")
    return getattr(getattr(_corvane, cls), name)


@pytest.mark.parametrize("path, names, patterns", SIGNATURES, ids=[case[0] for case in SIGNATURES])
def test_signatures(path, names, patterns):
    func = method(path)
    assert argument_names(func) == names
    for pattern in patterns:
        assert re.search(pattern, signature_line(func)), (pattern, signature_line(func))


FIRST_LINES = [
    (_corvane.Corvane.__init__, "Initialize the Corvane instance."),
    (_corvane.Corvane.add_multiple_edges, "Add multiple directed edges to the temporal graph."),
    (_corvane.Corvane.get_random_walks_and_times_for_all_nodes,
     "Generate temporal random walks with timestamps starting from all nodes."),
    (_corvane.Corvane.get_random_walks_and_times, "Generate temporal random walks with timestamps."),
    (_corvane.Corvane.get_node_count, "Get total number of nodes in the graph."),
    (_corvane.Corvane.get_edge_count, "Returns the total number of directed edges in the temporal graph."),
    (_corvane.Corvane.get_node_ids,
     "Returns a NumPy array containing the IDs of all nodes in the temporal graph."),
    (_corvane.Corvane.clear, "Clears and reinitiates the underlying graph."),
    (_corvane.Corvane.get_memory_used, "Returns the memory used by the application in bytes."),
    (_corvane.Corvane.add_edges_from_networkx, "Add edges from a NetworkX graph."),
    (_corvane.Corvane.to_networkx, "Export graph to NetworkX format."),
    (_corvane.LinearRandomPicker.__init__, "Initialize linear time decay random picker."),
    (_corvane.ExponentialIndexRandomPicker.__init__,
     "Initialize index based exponential time decay random picker."),
    (_corvane.UniformRandomPicker.__init__, "Initialize uniform random picker."),
    (_corvane.WeightBasedRandomPicker.__init__,
     "Initialize weight-based exponential time decay random picker."),
    (_corvane.LinearRandomPicker.pick_random, "Pick random index with linear time decay probability."),
    (_corvane.ExponentialIndexRandomPicker.pick_random,
     "Pick random index with index based exponential time decay probability."),
    (_corvane.UniformRandomPicker.pick_random, "Pick random index with uniform probability."),
    (_corvane.WeightBasedRandomPicker.pick_random,
     "Pick random index with exponential weight-based probability using cumulative weights."),
]


def own_docstring(func):
    """The docstring after pybind11's signature line (and its blank line), dedented."""
    signature, _, rest = func.__doc__.partition("\n\n")
    assert rest.startswith("\n"), "each docstring begins with a line break"
    return textwrap.dedent(rest[1:])


@pytest.mark.parametrize("func, first", FIRST_LINES, ids=[case[1][:40] for case in FIRST_LINES])
def test_docstring_first_lines(func, first):
    assert own_docstring(func).splitlines()[0] == first


def test_docstring_sections():
    init = [line.strip() for line in own_docstring(_corvane.Corvane.__init__).splitlines()]
    assert "walk_padding_value (int, optional): Padding node value for prematurely broken walks. " \
           "Default is -1." in init
    walks = own_docstring(_corvane.Corvane.get_random_walks_and_times)
    for line in ['- "Uniform": Equal probability for all edges', '- "ExponentialWeight": Exponential decay '
                 'with weights', "num_walks_total (int): Total Number of walks to generate.",
                 "- 1D array of actual walk lengths (shape: [num_walks])"]:
        assert line in walks
    assert '- "Uniform": Equal probability\n' in own_docstring(
        _corvane.Corvane.get_random_walks_and_times_for_all_nodes)
    pick = own_docstring(_corvane.LinearRandomPicker.pick_random)
    assert "prioritize_end (bool, optional): Prioritize recent timestamps. Default: True" in pick


def test_keyword_and_positional_arguments():
    walker = _corvane.Corvane(True)  # only is_directed lacks a default
    walker.add_multiple_edges(sources=[0], targets=[1], timestamps=[5])
    nodes, _, _ = walker.get_random_walks_and_times(max_walk_len=2, walk_bias="Uniform", num_walks_total=1,
                                                    initial_edge_bias=None, walk_direction="Forward_In_Time")
    assert nodes.tolist() == [[0, 1]]
    assert _corvane.UniformRandomPicker(use_gpu=False).pick_random(start=2, end=3, prioritize_end=False) == 2


# ---- Import check -----------------------------------------------------------------

SHIM = r"""
#include <stdlib.h>
const char* Py_GetVersion(void) { return getenv("CORVANE_FAKE_PYTHON_VERSION"); }
"""


@pytest.fixture(scope="module")
def version_shim(tmp_path_factory):
    """A preloadable library whose Py_GetVersion reports a version of our choice."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the Py_GetVersion shim")
    folder = tmp_path_factory.mktemp("shim")
    (folder / "shim.c").write_text(SHIM)
    library = folder / "libshim.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), str(folder / "shim.c")], check=True)
    return library


def import_under_version(library, version):
    code = textwrap.dedent("""
        import ctypes, os, sys
        ctypes.pythonapi.Py_GetVersion.restype = ctypes.c_char_p
        # The module resolves Py_GetVersion like this lookup in the global scope.
        if ctypes.pythonapi.Py_GetVersion().decode() != os.environ["CORVANE_FAKE_PYTHON_VERSION"]:
            print("NOT-INTERPOSED"); sys.exit(0)
        try:
            import _corvane
        except ImportError as error:
            print("ImportError:" + str(error)); sys.exit(0)
        print("OK:" + ",".join(sorted(n for n in dir(_corvane) if not n.startswith("_"))))
    """)
    # After what is preloaded already (a sanitizer's run-time must stay first).
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD", ""), str(library)]))
    env = dict(os.environ, LD_PRELOAD=preload, CORVANE_FAKE_PYTHON_VERSION=version)
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    if done.stdout.startswith("NOT-INTERPOSED"):
        pytest.skip("this interpreter binds Py_GetVersion internally; the version cannot be faked")
    return done.stdout.strip()


COMPILED = f"{sys.version_info.major}.{sys.version_info.minor}"
VERSIONS = [
    (f"{COMPILED}.99 (main, fake)", True),
    (f"{COMPILED}", True),
    ("3.8.18 (default, fake)" if COMPILED != "3.8" else "3.9.0 (fake)", False),
    (f"{COMPILED}0.1 (fake)", False),   # e.g. 3.110: a further digit
    (f"{COMPILED[:-1]} (fake)", False),  # e.g. 3.1 for 3.11
    ("4.0.0", False),
]


@pytest.mark.parametrize("version, loads", VERSIONS)
def test_import_checks_the_compiled_python_version(version_shim, version, loads):
    outcome = import_under_version(version_shim, version)
    if loads:
        assert outcome == "OK:" + ",".join(sorted(CLASSES))
    else:
        assert outcome == ("ImportError:Python version mismatch: module was compiled for Python "
                           f"{COMPILED}, but the interpreter version is incompatible: {version}.")
