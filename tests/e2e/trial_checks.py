"""The common part of the crash and fault trials: a scratch installation with
given inputs, runs of the built binary, and the checks of what a run left.

A Trial holds one installation, its inputs (trial_inputs) and its output
readers (trial_outputs). The checks are separate functions over a trial that
add to a Counter; the scripts pick the ones that fit the moment:

    after an interrupted or failed run:
        check_published(trial, counts)   no published job without all its
                                         files, every batch and mail complete
        check_not_lost(trial, counts)    every message left, or its input is
                                         still there (or set aside)
    after a clean run to completion:
        check_published, check_delivered (every message left at least once),
        check_leftovers (nothing of ours left behind), count_duplicates

The counter names are the report's columns (COLUMNS); every one except
"duplicates" is a failure.
"""

import collections
import os
import re
import shutil
import struct
import subprocess
import tempfile

from trial_outputs import PROBLEMS, UucpSpool, installation_leftovers

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "ftn")

LOST = "lost messages"
NOT_DELIVERED = "not delivered by the clean run"
LEFTOVERS = "leftovers after the clean run"
DUPLICATES = "duplicates"
RUN_FAILED = "clean run failed"
TOTALS = "totals miscounted"
TRAFFIC = "traffic log miscounted"
COLUMNS = PROBLEMS + (LOST, NOT_DELIVERED, LEFTOVERS, RUN_FAILED, TOTALS, TRAFFIC, DUPLICATES)
FAILURES = tuple(c for c in COLUMNS if c != DUPLICATES)
# Leftovers by kind, counted next to the columns.
LEFT_PREFIX = "left: "


# Every trial keeps a traffic log, so that its counts can be compared with
# what left.
TRIAL_CONFIG = "LOGTRAFFIC logs/traffic.log"


def base_config(extra=""):
    """The FTN-phase fixture configuration with extra lines in front (the
    first line of a keyword counts)."""
    with open(os.path.join(FIXTURES, "gateway.cfg")) as f:
        base = f.read()
    lines = "".join(line.strip() + "\n" for line in extra.strip().splitlines() if line.strip())
    return lines + base


def make_installation(inst_dir, inputs, cfg_extra="", sequence=(0x100, 0x12AB)):
    """Write a scratch installation: configuration, message file, sequence
    file, the usual directories and the inputs."""
    for sub in ("inbound", "spool", "logs", "outbound"):
        os.makedirs(os.path.join(inst_dir, sub), exist_ok=True)
    shutil.copy(os.path.join(FIXTURES, "GATEWAY.MSG"), os.path.join(inst_dir, "GATEWAY.MSG"))
    with open(os.path.join(inst_dir, "gateway.cfg"), "w") as f:
        f.write(base_config(cfg_extra + "\n" + TRIAL_CONFIG))
    with open(os.path.join(inst_dir, "SEQUENCE.VSK"), "wb") as f:
        f.write(struct.pack("<II", *sequence))
    for i in inputs:
        i.place(inst_dir)


def switches_for(inputs):
    """Run switches: only the phases the inputs need."""
    phases = {p for i in inputs for p in i.phases}
    return sorted(phases) if len(phases) == 1 else []


def vesk_command(binary, inputs, lock=True):
    cmd = [binary, "gateway.cfg", "/NOVIDEO", "/NOLOGO"] + switches_for(inputs)
    if not lock:
        cmd.append("/NOLOCK")
    return cmd


def vesk_env(inst_dir, extra=None):
    env = dict(os.environ, TEMP=inst_dir, TMP=inst_dir)
    # A sanitizer build accepts a preloaded library before its runtime.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
    env.update(extra or {})
    return env


def fault_env(shim, **settings):
    """Environment that preloads the fault library with the given settings
    (family, call, errno, action, from_on, path, counts, trace)."""
    env = {"LD_PRELOAD": shim}
    env.update({"VESK_FAULT_" + k.upper(): str(v) for k, v in settings.items()})
    return env


class Trial:
    def __init__(self, binary, inputs, outputs=None, cfg_extra="", keep=False, prefix="vesk-trial-"):
        self.binary = binary
        self.inputs = inputs
        self.outputs = outputs or [UucpSpool()]
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.keep = keep
        make_installation(self.dir, inputs, cfg_extra)
        self.tokens = [t for i in inputs for t in i.tokens]
        self.last_output = ""

    def command(self, lock=True):
        return vesk_command(self.binary, self.inputs, lock)

    def run(self, env_extra=None, timeout=600):
        """One run to its end; (exit code, output)."""
        r = subprocess.run(self.command(), cwd=self.dir, env=vesk_env(self.dir, env_extra),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout)
        self.last_output = r.stdout.decode("latin-1")
        return r.returncode, self.last_output

    def start(self, env_extra=None):
        return subprocess.Popen(self.command(), cwd=self.dir, env=vesk_env(self.dir, env_extra),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def view(self):
        claimed = frozenset(f for i in self.inputs for f in i.files(self.dir))
        views = [o.read(self.dir, claimed) for o in self.outputs]
        total = views[0]
        for v in views[1:]:
            total.merge(v)
        return total

    def log(self):
        p = os.path.join(self.dir, "logs", "vesk.log")
        if not os.path.exists(p):
            return ""
        with open(p, "rb") as f:
            return f.read().decode("latin-1")

    def traffic_of_last_run(self):
        """Traffic-log lines of the last run (after its "** " line)."""
        p = os.path.join(self.dir, "logs", "traffic.log")
        if not os.path.exists(p):
            return None
        with open(p, "rb") as f:
            lines = f.read().decode("latin-1").split("\n")
        starts = [i for i, line in enumerate(lines) if line.startswith("** ")]
        return lines[starts[-1] + 1:] if starts else lines

    def cleanup(self, failed):
        if self.keep and failed:
            return
        shutil.rmtree(self.dir, ignore_errors=True)


def check_published(trial, counts, view, notes):
    for kind in PROBLEMS:
        counts[kind] += view.problems[kind]
    notes += view.details


def check_not_lost(trial, counts, view, notes):
    """Every message is out in a sent job, or its input still waits."""
    for i in trial.inputs:
        if i.pending(trial.dir):
            continue
        lost = [t for t in i.tokens if view.tokens[t] == 0]
        if lost:
            counts[LOST] += len(lost)
            notes.append("%s: %d messages neither sent nor kept (%s...)" % (i.name, len(lost), lost[0]))


def check_delivered(trial, counts, view, notes):
    missing = [t for t in trial.tokens if view.tokens[t] == 0]
    if missing:
        counts[NOT_DELIVERED] += len(missing)
        notes.append("%d messages never left (%s...)" % (len(missing), missing[0]))


def check_leftovers(trial, counts, view, notes):
    """After a complete run: nothing in the outputs that belongs to no sent
    job, no input left, nothing else of ours in the installation."""
    left = list(view.leftovers)
    output_dirs = {d for o in trial.outputs for d in o.dirs}
    input_dirs = {d for i in trial.inputs for d in i.dirs}
    left += installation_leftovers(trial.dir, output_dirs, input_dirs)
    counts[LEFTOVERS] += len(left)
    for _, why in left:
        counts[LEFT_PREFIX + re.sub(r" \(pid \d+\)", "", why)] += 1
    if left:
        kinds = collections.Counter(why for _, why in left)
        notes.append("left behind: " + ", ".join("%d %s" % (n, k) for k, n in sorted(kinds.items())) +
                     " (e.g. %s)" % left[0][0])


def count_duplicates(trial, counts, view, notes):
    counts[DUPLICATES] += sum(n - 1 for t, n in view.tokens.items() if n > 1)


def check_counts(trial, counts, sent, output, notes, traffic=True):
    """The totals of a run that reached its end, and its traffic-log lines
    for mail ("eo:") and news ("no:"), equal the messages it sent."""
    totals = re.findall(r"Total messages to Usenet: (\d+)", output)
    if not totals:
        return
    if int(totals[-1]) != sent:
        counts[TOTALS] += 1
        notes.append("\"Total messages to Usenet: %s\" for %d messages sent" % (totals[-1], sent))
    lines = trial.traffic_of_last_run() if traffic else None
    if lines is not None:
        logged = sum(1 for line in lines if line.startswith(("eo:", "no:")))
        if logged != sent:
            counts[TRAFFIC] += 1
            notes.append("traffic log: %d mail and news lines for %d messages sent" % (logged, sent))


def require_clean_run(trial, env_extra=None, what="a clean run"):
    """Run to completion; the run must publish complete jobs with every
    message, else the script stops (the installation is unusable)."""
    code, out = trial.run(env_extra)
    counts, notes = collections.Counter(), []
    view = trial.view()
    check_published(trial, counts, view, notes)
    check_delivered(trial, counts, view, notes)
    trial.cleanup(False)
    if code != 0 or failed(counts):
        raise SystemExit("%s does not gate the installation (exit %d): %s\n%s" % (what, code, "; ".join(notes), out))
    return out


def after_interruption(trial, counts, notes, output=None, traffic=True):
    """Checks after a run that was killed (output None) or failed."""
    view = trial.view()
    check_published(trial, counts, view, notes)
    check_not_lost(trial, counts, view, notes)
    if output is not None:
        check_counts(trial, counts, sum(view.tokens.values()), output, notes, traffic)
    return view


def after_clean_run(trial, counts, notes, before):
    """A clean run to completion; before is the view of the outputs before it."""
    code, out = trial.run()
    if code != 0:
        counts[RUN_FAILED] += 1
        notes.append("clean run exited %d: %s" % (code, out.strip().splitlines()[-1:] or ""))
    view = trial.view()
    check_counts(trial, counts, sum(view.tokens.values()) - sum(before.tokens.values()), out, notes)
    before = sum(counts[k] for k in PROBLEMS)
    check_published(trial, counts, view, notes)
    if sum(counts[k] for k in PROBLEMS) > before:
        notes.append("(after the clean run)")
    check_delivered(trial, counts, view, notes)
    check_leftovers(trial, counts, view, notes)
    count_duplicates(trial, counts, view, notes)


def failed(counts):
    return any(counts[k] for k in FAILURES)


def print_table(title, rows, out):
    """rows: [(label, Counter)]; one line per count (the leftovers also by
    kind), one column per row."""
    kinds = sorted({k for _, counts in rows for k in counts if k.startswith(LEFT_PREFIX)})
    lines = []
    for c in COLUMNS:
        lines.append((c, c))
        if c == LEFTOVERS:
            lines += [("  of which " + k[len(LEFT_PREFIX):], k) for k in kinds]
    width = max(len(label) for label, _ in lines)
    out.write("%s\n" % title)
    if len(rows) > 1:
        out.write("  %-*s  %s\n" % (width, "", "  ".join("%8s" % label[:8] for label, _ in rows)))
    for label, key in lines:
        out.write("  %-*s  %s\n" % (width, label, "  ".join("%8d" % counts[key] for _, counts in rows)))
