"""The module as it ships: it links no CUDA library, so it loads and walks on the
CPU in a process whose loader cannot see the CUDA toolkit's libraries, and GPU
objects there are refused with a RuntimeError."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import _corvane

HERE = pathlib.Path(__file__).resolve().parent
LOADER = pathlib.Path("/lib64/ld-linux-x86-64.so.2")
CUDA_LIBRARY = re.compile(r"\blib(cuda|cudart|curand)\b[^\s]*")


def test_module_links_no_cuda_library():
    ldd = shutil.which("ldd")
    if ldd is None:
        pytest.skip("ldd is not installed")
    out = subprocess.run([ldd, _corvane.__file__], capture_output=True, text=True, check=True).stdout
    assert not CUDA_LIBRARY.search(out), out


CHILD = textwrap.dedent("""
    import ctypes, sys
    for name in ("libcudart.so.13", "libcurand.so.10", "libcudart.so", "libcurand.so"):
        try:
            ctypes.CDLL(name)
        except OSError:
            continue
        print("the loader still finds " + name)
        sys.exit(3)
    import _corvane
    from conftest import EdgeSet, check_walks, random_temporal_graph
    sources, targets, timestamps = random_temporal_graph(11)
    walker = _corvane.Corvane(True)
    walker.add_multiple_edges(sources, targets, timestamps)
    result = walker.get_random_walks_and_times(5, "Uniform", 500)
    starts = check_walks(result, EdgeSet(sources, targets, timestamps, True), 5)
    assert len(starts) > 0
    try:
        _corvane.Corvane(True, use_gpu=True)
    except RuntimeError as error:
        print("GPU object refused:", error)
    else:
        print("a GPU object was made")
        sys.exit(4)
    print("CPU walks without the CUDA libraries")
""")


def test_module_walks_on_the_cpu_without_the_cuda_libraries():
    if not LOADER.exists():
        pytest.skip(f"no {LOADER} to run a process without the loader's cache")
    # --inhibit-cache drops the folders of ld.so.conf (where the toolkit's
    # libraries are registered); only the system's own library folders remain.
    system_dirs = [d for d in ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu") if os.path.isdir(d)]
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    env["PYTHONPATH"] = os.pathsep.join([str(HERE), os.path.dirname(_corvane.__file__)])
    child = subprocess.run(
        [str(LOADER), "--inhibit-cache", "--library-path", ":".join(system_dirs), sys.executable, "-c", CHILD],
        capture_output=True, text=True, cwd=HERE, env=env, timeout=300)
    assert child.returncode == 0, child.stdout + child.stderr
    assert "CPU walks without the CUDA libraries" in child.stdout
    assert "GPU object refused" in child.stdout
