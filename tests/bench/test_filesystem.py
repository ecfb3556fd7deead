#!/usr/bin/env python3
"""bench/run names the file system of its scratch files from the files' own
statfs, so that it can where /proc/mounts tells nothing (in a chroot it has
no entry for them).  Checked in a mount namespace whose /proc is an empty
tmpfs, on a tmpfs of its own.

    test_filesystem.py BENCH_RUN

Exit status 0: bench/run said tmpfs; 1: it did not; 77 (skipped): no mount
namespace can be made here."""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile


def inside(bench_run, scratch):
    for target in ("/proc", scratch):
        subprocess.run(["mount", "-t", "tmpfs", "none", target], check=True)
    if os.path.exists("/proc/mounts"):
        print("/proc/mounts is still there")
        return 1
    loader = importlib.machinery.SourceFileLoader("bench_run", bench_run)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("bench_run", loader))
    loader.exec_module(module)
    found = module.filesystem_of(scratch)
    print("bench/run says the files are on %s (a tmpfs, with no /proc/mounts)" % found)
    return 0 if found == "tmpfs" else 1


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--inside":
        return inside(sys.argv[2], sys.argv[3])
    bench_run = os.path.abspath(sys.argv[1])
    if subprocess.run(["unshare", "-rm", "true"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        # The two lines of a skip as GoogleTest writes them, for ctest-results.
        print("test_filesystem.py: Skipped\nno mount namespace can be made here (unshare -rm)")
        return 77
    with tempfile.TemporaryDirectory() as scratch:
        return subprocess.run(["unshare", "-rm", sys.executable, os.path.abspath(__file__),
                               "--inside", bench_run, scratch]).returncode


if __name__ == "__main__":
    sys.exit(main())
