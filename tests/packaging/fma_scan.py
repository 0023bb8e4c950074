"""Counts the fused multiply-add instructions in the host code of objects,
archives and shared libraries, read with objdump.

The forms counted are x86's FMA3 and FMA4 (vfmadd..., vfmsub..., vfnmadd...,
vfnmsub..., vfmaddsub..., vfmsubadd...) and aarch64's (fmadd, fmsub, fnmadd,
fnmsub, and the vector fmla, fmls).
"""

import collections
import re
import shutil
import subprocess

FUSED = re.compile(r"^(v?fn?m(add|sub)[0-9a-z]*|fml[as])$")


def objdump():
    return shutil.which("objdump")


def fused_multiply_adds(path):
    """{mnemonic: count} of the fused multiply-adds in the code of `path`."""
    run = subprocess.run([objdump(), "-d", "--no-show-raw-insn", path], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"objdump failed on {path}: {run.stderr.strip()}")
    found = collections.Counter()
    for line in run.stdout.splitlines():
        # "  4010a0:\tvfmadd132sd %xmm2,%xmm1,%xmm0": the mnemonic follows the address.
        fields = line.split("\t")
        if len(fields) < 2 or not fields[0].rstrip().endswith(":"):
            continue
        mnemonic = fields[1].split(" ", 1)[0].strip()
        if FUSED.match(mnemonic):
            found[mnemonic] += 1
    return found


def describe(found):
    return ", ".join(f"{name} x{count}" for name, count in sorted(found.items()))
