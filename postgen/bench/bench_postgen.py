#!/usr/bin/env python3
"""Compares a whole postgen run with `openssl dgst -sha256` on the same image.

Makes an image (256 MiB by default) in a scratch directory, runs postgen's
normal flow and openssl's digest on it alternately, several times each, and
prints every wall time, the median ratio postgen/openssl (goal: at most 0.85,
since postgen reads the image while it hashes it) and postgen's peak resident
memory (goal: at most 16 MiB above openssl's, whatever the image size).

usage: bench_postgen.py POSTGEN_BINARY [IMAGE_MIB [RUNS]]
e.g.   python3 postgen/bench/bench_postgen.py build/postgen/postgen 256 5
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE_CONFIG = os.path.join(HERE, "..", "examples", "post.ini")
TIME = "/usr/bin/time"  # GNU time, Debian package "time"
RATIO_GOAL = 0.85
MEMORY_GOAL_MIB = 16


def timed_run(argv, cwd):
    """Runs argv under /usr/bin/time with output discarded; returns (seconds,
    peak RSS in KiB). The peak comes from time(1), whose own small process is
    what the child starts from, so this script's memory does not count."""
    report = os.path.join(cwd, ".time_report")
    start = time.perf_counter()
    result = subprocess.run([TIME, "-f", "%M", "-o", report] + argv, cwd=cwd,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("%s exited with %d" % (argv[0], result.returncode))
    with open(report) as lines:
        peak_kib = int(lines.read().split()[-1])
    return elapsed, peak_kib


def make_image(path, mib):
    chunk = os.urandom(1 << 20)
    with open(path, "wb") as image:
        for i in range(mib):
            # Vary each MiB a little so the file is not one repeated block.
            image.write(i.to_bytes(4, "little") + chunk[4:])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    postgen = os.path.abspath(sys.argv[1])
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    openssl = shutil.which("openssl") or sys.exit("openssl not found")
    if not os.access(TIME, os.X_OK):
        sys.exit("%s not found (Debian package time)" % TIME)

    with tempfile.TemporaryDirectory(prefix="bench_postgen_") as work:
        make_image(os.path.join(work, "image.bin"), mib)
        shutil.copy(EXAMPLE_CONFIG, os.path.join(work, "post.ini"))
        postgen_argv = [postgen, "--input", "image.bin", "--config", "post.ini", "--output", "post.bin"]
        openssl_argv = [openssl, "dgst", "-sha256", "image.bin"]
        # Warm-up: the page cache holds the image and the key is generated and
        # stored, so every measured run does the same work.
        timed_run(postgen_argv, work)
        timed_run(openssl_argv, work)

        postgen_times, openssl_times, ratios, peaks, openssl_peaks = [], [], [], [], []
        for run in range(1, runs + 1):
            p_time, p_rss = timed_run(postgen_argv, work)
            o_time, o_rss = timed_run(openssl_argv, work)
            openssl_peaks.append(o_rss)
            postgen_times.append(p_time)
            openssl_times.append(o_time)
            ratios.append(p_time / o_time)
            peaks.append(p_rss)
            print("run %d: postgen %.3f s, openssl dgst -sha256 %.3f s, ratio %.3f, postgen max RSS %.1f MiB"
                  % (run, p_time, o_time, p_time / o_time, p_rss / 1024.0))

        peak_mib = max(peaks) / 1024.0
        median_ratio = statistics.median(ratios)
        print("image %d MiB, %d runs each" % (mib, runs))
        print("median postgen %.3f s, median openssl %.3f s"
              % (statistics.median(postgen_times), statistics.median(openssl_times)))
        print("median ratio postgen/openssl: %.3f (goal <= %.2f) %s"
              % (median_ratio, RATIO_GOAL, "met" if median_ratio <= RATIO_GOAL else "NOT met"))
        base_mib = max(openssl_peaks) / 1024.0
        print("postgen peak RSS: %.1f MiB (goal <= openssl's %.1f MiB + %d MiB) %s"
              % (peak_mib, base_mib, MEMORY_GOAL_MIB,
                 "met" if peak_mib <= base_mib + MEMORY_GOAL_MIB else "NOT met"))


if __name__ == "__main__":
    main()
