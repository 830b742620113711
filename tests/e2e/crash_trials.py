#!/usr/bin/env python3
"""Crash trials: run the gateway on a generated installation, kill it with
SIGKILL at a random moment, check what it left, run it again to completion
and check again.

Usage: crash_trials.py [--binary build/vesk] [--trials N] [--seed S]
                       [--echomail N] [--netmail N] [--small N]
                       [--mail-jobs N] [--articles N] [--bags N]
                       [--compress none|gzip|compress|mixed]
                       [--shim build/tests/libvesk_fault_shim.so] [--keep] [--verbose]

The installation holds, on the FTN side, one large echomail packet, one
netmail packet and a few small mixed ones; on the Internet side rmail jobs
(more than a scan commits at once), a large plain rnews batch and two small
compressed ones, and .Bag batches, plain with "#! rmail" entries and
compressed (trial_inputs). Each trial copies it, starts the run and waits a
random time between 0 and the length of a clean run (measured once per
compression setting, shortened by every run that ends before its kill), and
kills the run. Then:

- the spool as the transport reads it: no published job (C. or X. file)
  without all its files, every batch complete by its "#! rnews" counts (and
  decompressing), every mail data file complete; the outbound directory as
  a tosser reads it: every published packet whole;
- the inputs: every message is out in a sent job or a published packet, or
  its input is still there (the packet in the inbound directory or set aside
  as .bad, the job in the spool, the batch in the .Bag directory);
- with the fault library (--shim; "" for none) tracing the run's calls:
  every input the run deleted went only after what was gated from it was
  published and flushed;
- a clean run to completion, then: every message left at least once, nothing
  left behind (temporary files, X./D. files without their C. file, inputs),
  duplicates counted.

Prints one line per trial and a table of the counts; exits 1 when anything
but duplicates was found, 77 when crashwrite (package crashmail) is missing.
"""

import argparse
import collections
import os
import random
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_packets as fp  # noqa: E402
import trial_checks as tc  # noqa: E402
import trial_inputs as ti  # noqa: E402

COMPRESSION = {
    "none": "",
    "gzip": "COMPRESS gzip\nUSING-GZIP",
    "compress": "COMPRESS compress",
}


def default_binary():
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "vesk"))


def default_shim():
    path = os.path.join(os.path.dirname(default_binary()), "tests", "libvesk_fault_shim.so")
    return path if os.path.exists(path) else ""


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--binary", default=default_binary())
    p.add_argument("--trials", type=int, default=10)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--echomail", type=int, default=6000, help="messages in the large echomail packet")
    p.add_argument("--netmail", type=int, default=2000, help="messages in the netmail packet")
    p.add_argument("--small", type=int, default=4, help="small mixed packets")
    p.add_argument("--mail-jobs", type=int, default=1200, help="rmail jobs in the spool")
    p.add_argument("--articles", type=int, default=2000, help="articles in the large rnews batch")
    p.add_argument("--bags", type=int, default=3, help=".Bag batches")
    p.add_argument("--shim", default=default_shim(), help="fault library that traces the runs (\"\": none)")
    p.add_argument("--compress", choices=["none", "gzip", "compress", "mixed"], default="mixed")
    p.add_argument("--keep", action="store_true", help="keep the installations of failed trials")
    p.add_argument("--verbose", action="store_true", help="show what each trial found")
    args = p.parse_args(argv)
    args.binary = os.path.abspath(args.binary)
    args.shim = os.path.abspath(args.shim) if args.shim else ""
    return args


def trace_env(args, trace):
    """The fault library tracing the run into trace (nothing without it)."""
    return tc.fault_env(args.shim, trace=trace) if args.shim else {}


def calibrate(args, packets, cfg):
    """Length of a clean run (the shorter of two, the second with warm
    caches), traced as the trials are; the installation must gate
    completely."""
    lengths = []
    for _ in range(2):
        trial = tc.Trial(args.binary, packets, cfg_extra=cfg, prefix="vesk-crash-cal-")
        start = time.monotonic()
        tc.require_clean_run(trial, trace_env(args, os.devnull))
        lengths.append(time.monotonic() - start)
    return min(lengths)


def one_trial(args, packets, cfg, delay):
    trial = tc.Trial(args.binary, packets, cfg_extra=cfg, keep=args.keep, prefix="vesk-crash-")
    counts, notes = collections.Counter(), []
    trace = trial.dir + ".trace" if args.shim else None
    start = time.monotonic()
    proc = trial.start(trace_env(args, trace))
    try:
        proc.wait(timeout=delay)
        finished = time.monotonic() - start
    except subprocess.TimeoutExpired:
        finished = None
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
    before = tc.after_interruption(trial, counts, notes, trace=trace)
    tc.after_clean_run(trial, counts, notes, before)
    bad = tc.failed(counts)
    trial.cleanup(bad)
    if trace and not (bad and args.keep) and os.path.exists(trace):
        os.remove(trace)
    return counts, notes, finished, trial.dir if bad and args.keep else None


def main(argv):
    args = parse_args(argv)
    if not fp.crashwrite_available():
        print("skipped: crashwrite (package crashmail) is not installed")
        return 77
    rng = random.Random(args.seed)
    packets = ti.ftn_traffic(rng, echomail=args.echomail, netmail=args.netmail, small=args.small)
    packets += ti.uucp_traffic(rng, mail_jobs=args.mail_jobs, articles=args.articles, bags=args.bags)
    kinds = ["none", "gzip", "compress"] if args.compress == "mixed" else [args.compress]
    lengths = {k: calibrate(args, packets, COMPRESSION[k]) for k in kinds}
    print("installation: %s; clean run %s%s" %
          (ti.describe(packets), ", ".join("%.2f s (%s)" % (lengths[k], k) for k in kinds),
           "; calls traced" if args.shim else ""))

    total = collections.Counter()
    failures = 0
    for i in range(args.trials):
        kind = kinds[i % len(kinds)]
        delay = random.Random("%d-%d" % (args.seed, i)).uniform(0, lengths[kind])
        counts, notes, finished, kept = one_trial(args, packets, COMPRESSION[kind], delay)
        if finished is not None:
            # A run shorter than measured (a machine less busy now): later
            # kills are drawn from its length.
            lengths[kind] = min(lengths[kind], finished)
        total.update(counts)
        bad = tc.failed(counts)
        failures += bad
        found = ", ".join("%s %d" % (c, counts[c]) for c in tc.COLUMNS if counts[c])
        line = "trial %d: %s at %.3f s (%s): %s" % (i + 1, "finished before the kill" if finished is not None else "killed",
                                                    delay, kind, found or "ok")
        if kept:
            line += " [kept %s]" % kept
        print(line)
        if args.verbose or (bad and args.trials <= 20):
            for n in notes[:8]:
                print("    " + n)
        sys.stdout.flush()
    print()
    tc.print_table("%d trials, %d failed (seed %d):" % (args.trials, failures, args.seed), [("total", total)],
                   sys.stdout)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
