"""Checks that every kernel the core library's CUDA units compile is in the
installed module and in every native test program.

A unit that only defines kernels, which no host code references, is left out by
a linker that takes members of a static archive on demand; its kernels would
then be missing from what ships although the build compiled them. This lists the
kernels (entry functions of the fat binaries, read with cuobjdump) of the core's
CUDA objects, of the module and of the test programs, and fails when one of the
core's kernels is missing. It also checks that the host code has no fused
multiply-add instructions (the core library, the host code of its CUDA objects and
the installed module), so that host walks and pickers round as the kernels built
with --fmad=false do.

Usage: python check_kernels.py BUILD_DIR [--module PATH]
(the module defaults to the _corvane that this interpreter imports).
"""

import argparse
import collections
import glob
import os
import re
import shutil
import subprocess
import sys

import fma_scan


def find_cuobjdump():
    """cuobjdump of the PyPI package nvidia-cuda-cuobjdump, else the one on PATH."""
    try:
        import nvidia
        for base in nvidia.__path__:
            found = sorted(glob.glob(os.path.join(base, "*", "bin", "cuobjdump")))
            if found:
                return found[-1]
    except ImportError:
        pass
    return shutil.which("cuobjdump")


def kernels_of(cuobjdump, path):
    """The mangled names of the kernels in the fat binaries of an object, archive or program."""
    run = subprocess.run([cuobjdump, "-res-usage", path], capture_output=True, text=True)
    if run.returncode != 0 and "does not contain device code" not in run.stderr:
        sys.exit(f"cuobjdump failed on {path}: {run.stderr.strip()}")
    return set(re.findall(r"^\s*Function ([^\s:]+):", run.stdout, re.MULTILINE))


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True).stdout
    return dict(zip(names, out.splitlines()))


def family(demangled):
    """The kernel's name without its namespace, template arguments and parameters."""
    head = re.sub(r"^void ", "", demangled).replace("(anonymous namespace)::", "")
    depth, name = 0, ""
    for ch in head:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0:
            break
        elif depth == 0:
            name += ch
    return name.split("::")[-1]


def is_library_kernel(demangled):
    """A kernel that thrust or CUB instantiate (their namespaces, CCCL's versioned ones too)."""
    return re.match(r"^(void )?(thrust|cub|cuda)\b", demangled) is not None


def core_cuda_objects(build_dir):
    """The CUDA objects of the core library: the list the build writes, or (a build
    tree without it) those under the core library's target folder."""
    listed = os.path.join(build_dir, "corvane_cuda_objects.txt")
    if os.path.exists(listed):
        with open(listed) as f:
            return sorted(line.strip() for line in f if line.strip())
    objects = []
    for target in ("corvane_core.dir", "corvane_cuda.dir"):
        objects += glob.glob(os.path.join(build_dir, "CMakeFiles", target, "**", "*.cu.o"), recursive=True)
    return sorted(objects)


def test_programs(build_dir):
    folder = os.path.join(build_dir, "tests", "native")
    return sorted(p for p in glob.glob(os.path.join(folder, "test_*"))
                  if os.path.isfile(p) and os.access(p, os.X_OK) and "." not in os.path.basename(p))


def host_fma_counts(build_dir, objects, module):
    """{path: {mnemonic: count}} of the fused multiply-adds in the host code of the
    core library, its CUDA objects and the module; None without objdump."""
    if not fma_scan.objdump():
        return None
    paths = [os.path.join(build_dir, "libcorvane_core.a")] + objects + [module]
    return {path: fma_scan.fused_multiply_adds(path) for path in paths if os.path.exists(path)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--module")
    args = parser.parse_args()

    cuobjdump = find_cuobjdump()
    if not cuobjdump:
        sys.exit("no cuobjdump: install the PyPI package nvidia-cuda-cuobjdump")
    module = args.module
    if module is None:
        import _corvane
        module = _corvane.__file__

    objects = core_cuda_objects(args.build_dir)
    if not objects:
        sys.exit(f"no CUDA objects of the core library under {args.build_dir}: was the GPU code built?")
    library = set()
    for obj in objects:
        library |= kernels_of(cuobjdump, obj)
    names = demangle(sorted(library))
    ours = collections.Counter(family(names[k]) for k in library if not is_library_kernel(names[k]))
    print(f"core library: {len(library)} kernels in {len(objects)} CUDA objects")

    failed = False
    for path in [module] + test_programs(args.build_dir):
        missing = library - kernels_of(cuobjdump, path)
        label = os.path.relpath(path, args.build_dir) if path != module else f"module {path}"
        if missing:
            failed = True
            lost = collections.Counter(family(names[k]) for k in missing)
            print(f"MISSING {len(missing)} of {len(library)} kernels in {label}: "
                  + ", ".join(f"{n} x{c}" for n, c in sorted(lost.items())))
        else:
            print(f"ok: all {len(library)} kernels in {label}")

    print("corvane's kernels by name: " + ", ".join(f"{n} {c}" for n, c in sorted(ours.items())))
    print(f"thrust's and CUB's kernels: {len(library) - sum(ours.values())}")

    fma = host_fma_counts(args.build_dir, objects, module)
    if fma is None:
        failed = True
        print("FAILED: no objdump, so the host code could not be checked for fused multiply-adds")
    else:
        for path, found in fma.items():
            if found:
                failed = True
                print(f"FAILED: {sum(found.values())} fused multiply-add instructions in the host code of {path}: "
                      + fma_scan.describe(found))
        if not any(fma.values()):
            print(f"ok: no fused multiply-add instructions in the host code of {len(fma)} files "
                  f"(the core library, {len(fma) - 2} CUDA objects, the module)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
