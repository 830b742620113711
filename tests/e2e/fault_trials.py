#!/usr/bin/env python3
"""Fault injection: fail each file-system call of a run in turn.

Usage: fault_trials.py [--binary build/vesk] [--shim build/tests/libvesk_fault_shim.so]
                       [--families create,write,sync,close,rename,unlink]
                       [--errnos ENOSPC,EIO] [--compress none|gzip] [--sample N]
                       [--sides ftn,uucp,services] [--jobs N] [--keep] [--verbose]

A small installation is run once with the fault library
(tests/fault/fault_shim.cc) counting the calls of each family: on the FTN
side three packets (netmails, echomails, both); on the Internet side rmail
jobs (one to two users, one bounced), rnews jobs (plain, gzip, compress) and
.Bag batches (plain with "#! rmail" entries, compress, gzip), each in the
spool as the transport leaves it; for the mail services two file-server
request files (a text file in two parts and a binary file in three
uuencoded parts; a MIME message) and two queued list mails for members on
both sides (--sides picks them; the default is ftn,uucp). Then, for every
family, every call index and every errno, a fresh copy is run with that one
call failing, and checked:

- no partial file published: every published job has all its files, every
  batch is complete by its counts, every mail data file is complete (the
  files a file-server message carries decoded), every outbound packet reads
  whole;
- no message lost: each one is out in a sent job or a published packet (or
  in a fast-return job the gateway left for its next run), or its input is
  still in the inbound directory (or set aside as .bad), the spool, the
  .Bag directory or the list's queue directory;
- every input the run deleted (or renamed as sent) went only after what was
  gated from it was published and flushed (the library's trace of the run);
- every input still there was named by a status line that says why;
- the totals and traffic-log lines of the run count what it sent;
- the packets set aside are renamed back, as the sysop would, and a clean
  run (no fault) delivers every message and leaves nothing behind.

"kill" among the errnos kills the run with SIGKILL just before the call
instead: a crash trial at every call of the run (checked like one, the
status lines excepted).

--sample N fails at most N calls per family (evenly spread, first and last
included) instead of every one. Prints the calls counted, the number failed
in turn and the counts per family; exits 1 on anything but duplicates, 77
when the library is missing, or crashwrite (package crashmail) that the FTN
side's packets are made with.
"""

import argparse
import collections
import concurrent.futures
import errno
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_packets as fp  # noqa: E402
import trial_checks as tc  # noqa: E402
import trial_inputs as ti  # noqa: E402

FAMILIES = ("create", "write", "sync", "close", "rename", "unlink")
COMPRESSION = {"none": "", "gzip": "COMPRESS gzip\nUSING-GZIP"}
HERE = os.path.dirname(os.path.abspath(__file__))


def parse_args(argv):
    build = os.path.normpath(os.path.join(HERE, "..", "..", "build"))
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--binary", default=os.path.join(build, "vesk"))
    p.add_argument("--shim", default=os.path.join(build, "tests", "libvesk_fault_shim.so"))
    p.add_argument("--families", default=",".join(FAMILIES))
    p.add_argument("--errnos", default="ENOSPC,EIO", help="errnos the calls fail with; kill: SIGKILL before the call")
    p.add_argument("--compress", choices=sorted(COMPRESSION), default="none")
    p.add_argument("--sample", type=int, default=0, help="at most this many calls per family (0: all)")
    p.add_argument("--sides", default="ftn,uucp",
                   help="inputs: ftn (packets), uucp (jobs and .Bag files), services (requests, list mail)")
    p.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    p.add_argument("--keep", action="store_true", help="keep the installations of failed trials")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args(argv)
    args.binary = os.path.abspath(args.binary)
    args.shim = os.path.abspath(args.shim)
    return args


def small_installation(sides):
    """FTN side: three packets (three netmails; four echomails; a netmail
    and two echomails). Internet side: four rmail jobs (the second to two
    users, the third bounced), three rnews jobs (plain, gzip, compress) and
    three .Bag batches (plain with two "#! rmail" entries, compress, gzip).
    Services: trial_inputs.services_traffic."""
    rng = random.Random(9)
    inputs = []
    if "ftn" in sides:
        templates = ti.Templates()
        number = 1
        for name, kinds in (("00000001.pkt", "NNN"), ("00000002.pkt", "EEEE"), ("00000003.pkt", "NEE")):
            msgs, toks = [], []
            for k in kinds:
                m, t = ti.packed_message(templates, k, number, rng.randint(2, 6), rng)
                number += 1
                msgs.append(m)
                toks.append(t)
            inputs.append(ti.FtnPacket(name, ti.packet_bytes(templates, msgs), toks))
    if "uucp" in sides:
        inputs += ti.uucp_traffic(rng, mail_jobs=4, articles=3, small_batches=2, bags=3)
    if "services" in sides:
        inputs += ti.services_traffic(rng)
    return inputs


def library_works(shim):
    """The library fails the first create of a probe file with ENOSPC."""
    with tempfile.TemporaryDirectory(prefix="vesk-fault-") as work:
        probe = os.path.join(work, "probe")
        env = dict(os.environ, **tc.fault_env(shim, family="create", call=1, errno="ENOSPC", path=probe))
        code = "import errno, sys\ntry:\n    open(sys.argv[1], 'w')\nexcept OSError as e:\n    sys.exit(e.errno)"
        r = subprocess.run([sys.executable, "-c", code, probe], env=env)
        return r.returncode == errno.ENOSPC and not os.path.exists(probe)


def count_calls(args, packets, cfg):
    """Calls per family of a clean run, and the trace line of each call."""
    trial = tc.Trial(args.binary, packets, cfg_extra=cfg, prefix="vesk-fault-count-")
    with tempfile.TemporaryDirectory(prefix="vesk-fault-") as work:
        counts_file = os.path.join(work, "counts")
        trace_file = os.path.join(work, "trace")
        tc.require_clean_run(trial, tc.fault_env(args.shim, counts=counts_file, trace=trace_file),
                             "a clean run under the library")
        if not os.path.exists(counts_file):
            sys.exit("the fault library wrote no counts: is %s loaded?" % args.shim)
        with open(counts_file) as f:
            calls = {w[0]: int(w[1]) for w in (line.split() for line in f) if len(w) == 2}
        what = {}
        with open(trace_file, errors="replace") as f:
            for line in f:
                family, index, rest = line.rstrip("\n").split(" ", 2)
                what[(family, int(index))] = rest
    return calls, what


def indices(count, sample):
    if not sample or count <= sample:
        return list(range(1, count + 1))
    step = (count - 1) / (sample - 1) if sample > 1 else 0
    return sorted({1 + round(i * step) for i in range(sample)} | {count})


def rename_back(trial):
    """Packets set aside as .bad get their names back (the sysop's job)."""
    for p in trial.inputs:
        for n in p.set_aside(trial.dir):
            os.rename(os.path.join(trial.dir, "inbound", n), os.path.join(trial.dir, "inbound", p.name))


def one_case(args, packets, cfg, what, family, index, err):
    trial = tc.Trial(args.binary, packets, cfg_extra=cfg, keep=args.keep, prefix="vesk-fault-")
    counts, notes = collections.Counter(), []
    # The trace lives beside the installation, out of the checks' way.
    trace = trial.dir + ".trace"
    if err == "kill":
        code, out = trial.run(tc.fault_env(args.shim, family=family, call=index, action="kill", trace=trace))
        # Killed: a crash, whose output says nothing.
        before = tc.after_interruption(trial, counts, notes, trace=trace)
    else:
        code, out = trial.run(tc.fault_env(args.shim, family=family, call=index, errno=err, trace=trace))
        # A failed write of the traffic log itself is no miscount.
        traffic_call = "traffic.log" in what.get((family, index), "")
        before = tc.after_interruption(trial, counts, notes, out, traffic=not traffic_call, trace=trace)
    if not (args.keep and tc.failed(counts)) and os.path.exists(trace):
        os.remove(trace)
    aside = sum(len(p.set_aside(trial.dir)) for p in trial.inputs)
    rename_back(trial)
    tc.after_clean_run(trial, counts, notes, before)
    bad = tc.failed(counts)
    trial.cleanup(bad)
    return counts, notes, code, aside, trial.dir if bad and args.keep else None


def main(argv):
    args = parse_args(argv)
    sides = args.sides.split(",")
    if "ftn" in sides and not fp.crashwrite_available():
        print("skipped: crashwrite (package crashmail) is not installed")
        return 77
    if not os.path.exists(args.shim):
        print("skipped: no fault library at %s" % args.shim)
        return 77
    if not library_works(args.shim):
        print("the fault library does not fail a write-open of a probe file: %s" % args.shim)
        return 1
    families = [f for f in args.families.split(",") if f]
    errnos = [e for e in args.errnos.split(",") if e]
    packets = small_installation(sides)
    cfg = COMPRESSION[args.compress]
    calls, what = count_calls(args, packets, cfg)
    print("installation: %s%s; calls of a clean run: %s" %
          (ti.describe(packets), " (compressed batches out)" if cfg else "",
           ", ".join("%s %d" % (f, calls.get(f, 0)) for f in FAMILIES)))

    cases = [(f, i, e) for f in families for i in indices(calls.get(f, 0), args.sample) for e in errnos]
    per_family = {f: collections.Counter() for f in families}
    failed_cases = []
    set_aside = collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {pool.submit(one_case, args, packets, cfg, what, *c): c for c in cases}
        for fut in concurrent.futures.as_completed(futures):
            family, index, err = futures[fut]
            counts, notes, code, aside, kept = fut.result()
            per_family[family].update(counts)
            per_family[family]["failed in turn"] += 1
            set_aside[family] += aside
            if tc.failed(counts):
                failed_cases.append((family, index, err, counts, notes, code, kept))
            elif args.verbose:
                print("ok: %s call %d (%s) with %s, exit %d" % (family, index, what.get((family, index), "?"),
                                                               err, code))

    failed_cases.sort(key=lambda c: (FAMILIES.index(c[0]), c[1], c[2]))
    for family, index, err, counts, notes, code, kept in failed_cases:
        found = ", ".join("%s %d" % (c, counts[c]) for c in tc.COLUMNS if counts[c])
        print("FAIL %s call %d (%s) with %s, exit %d: %s%s" %
              (family, index, what.get((family, index), "?"), err, code, found, " [kept %s]" % kept if kept else ""))
        for n in notes[:4 if not args.verbose else 20]:
            print("    " + n)
    print()
    total_failed = sum(per_family[f]["failed in turn"] for f in families)
    print("failed in turn: %d calls (%s), each with %s: %d runs" %
          (total_failed // max(1, len(errnos)),
           ", ".join("%s %d" % (f, per_family[f]["failed in turn"] // max(1, len(errnos))) for f in families),
           " and ".join(errnos), total_failed))
    print("packets set aside by the failing run (renamed back before the clean run): %s" %
          ", ".join("%s %d" % (f, set_aside[f]) for f in families))
    tc.print_table("counts per family (%d cases failed):" % len(failed_cases),
                   [(f, per_family[f]) for f in families], sys.stdout)
    return 1 if failed_cases else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
