"""Checks a build of the module for a newer x86-64 level (-march=x86-64-v3, as
-march=native gives on most machines): its code holds no fused multiply-add, and
its walks for a fixed seed equal those of the default build.

A compiler that may contract a*b+c into one fused multiply-add rounds once where
the default build (whose target lacks the instruction) and the kernels
(--fmad=false) round twice, and weights and picks could then differ; the build
turns contraction off on every host compile (CMakeLists.txt).

Usage: python check_march.py MODULE_DIR
  MODULE_DIR  the folder of the _corvane built with -march=x86-64-v3; the default
              build is the _corvane this interpreter imports without it.
"""

import glob
import os
import subprocess
import sys
import tempfile

import fma_scan

HERE = os.path.dirname(os.path.abspath(__file__))

# What x86-64-v3 asks of the processor, as /proc/cpuinfo names it (abm: lzcnt).
X86_64_V3_FLAGS = {"avx", "avx2", "bmi1", "bmi2", "f16c", "fma", "abm", "movbe", "xsave"}
AARCH64_FUSED = ["fmadd", "fmsub", "fnmadd", "fnmsub", "fmla", "fmls"]


def missing_cpu_flags():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return X86_64_V3_FLAGS - set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return X86_64_V3_FLAGS


def scanner_sees_contraction():
    """The scan is not blind: g++ -march=x86-64-v3 contracts a*b+c, and not with -ffp-contract=off."""
    assert all(fma_scan.FUSED.match(m) for m in AARCH64_FUSED), "the scan misses an aarch64 form"
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "probe.cpp")
        with open(source, "w") as f:
            f.write("double probe(double a, double b, double c) { return a * b + c; }\n")
        counts = []
        for extra in ([], ["-ffp-contract=off"]):
            obj = os.path.join(work, "probe.o")
            subprocess.run(["g++", "-std=c++17", "-O3", "-march=x86-64-v3", *extra, "-c", source, "-o", obj],
                           check=True)
            counts.append(sum(fma_scan.fused_multiply_adds(obj).values()))
    return counts[0] > 0 and counts[1] == 0


def fingerprint(pythonpath):
    env = dict(os.environ)
    if pythonpath:
        env["PYTHONPATH"] = pythonpath + os.pathsep + env.get("PYTHONPATH", "")
    run = subprocess.run([sys.executable, os.path.join(HERE, "walk_fingerprint.py")], env=env,
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"the walk fingerprint failed ({pythonpath or 'default build'}):\n{run.stderr}")
    return run.stdout.splitlines(), run.stderr.strip()


def main():
    module_dir = os.path.abspath(sys.argv[1])
    modules = glob.glob(os.path.join(module_dir, "_corvane*.so"))
    if len(modules) != 1:
        sys.exit(f"expected one _corvane module in {module_dir}, found {modules}")
    module = modules[0]

    if not scanner_sees_contraction():
        sys.exit("the fused multiply-add scan does not see g++'s contraction of a*b+c: it cannot be trusted")
    found = fma_scan.fused_multiply_adds(module)
    if found:
        sys.exit(f"FAILED: {sum(found.values())} fused multiply-add instructions in {module}: "
                 + fma_scan.describe(found))
    print(f"ok: no fused multiply-add instructions in {module}")

    missing = missing_cpu_flags()
    if missing:
        print(f"SKIPPED: the walks of the x86-64-v3 module: this processor lacks {', '.join(sorted(missing))}")
        return 0
    default_lines, default_module = fingerprint(None)
    v3_lines, v3_module = fingerprint(module_dir)
    if v3_module != f"module {module}" or default_module == v3_module:
        sys.exit(f"the fingerprints did not run the two builds: {default_module!r} and {v3_module!r}")
    differing = [a.rsplit(" ", 1)[0] for a, b in zip(default_lines, v3_lines) if a != b]
    if differing or len(default_lines) != len(v3_lines):
        print(f"FAILED: walks of the x86-64-v3 module differ from the default build's in {len(differing)} of "
              f"{len(default_lines) - 1} requests:")
        for name in differing[:20]:
            print(f"  {name}")
        return 1
    print(f"ok: the x86-64-v3 module's walks equal the default build's ({default_module}): "
          f"{default_lines[-1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
