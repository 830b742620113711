"""The common part of the crash and fault trials: a scratch installation with
given inputs, runs of the built binary, and the checks of what a run left.

A Trial holds one installation, its inputs (trial_inputs) and its output
readers (trial_outputs). The checks are separate functions over a trial that
add to a Counter; the scripts pick the ones that fit the moment:

    after an interrupted or failed run:
        check_published(trial, counts)   no published job without all its
                                         files, every batch and mail
                                         complete, every packet whole
        check_not_lost(trial, counts)    every message left, or its input is
                                         still there (or set aside)
        check_kept_said_why(trial, ...)  every input still waiting was named
                                         by a status line that says why
        check_flushed_first(trial, ...)  with a trace of the fault library:
                                         every file for a neighbour renamed
                                         onto its name only after a flush
                                         that followed its last write, and
                                         every input deleted only after what
                                         was gated from it was published and
                                         flushed
        check_counts, check_fidonet_total  the totals and traffic lines of
                                         a run that reached its end
    after a clean run to completion:
        check_published, check_delivered (every message left at least once),
        check_leftovers (nothing of ours left behind, no input left),
        count_duplicates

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

from trial_inputs import accounting
from trial_outputs import PROBLEMS, OutboundPackets, OutputView, UucpSpool, installation_leftovers

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "ftn")

LOST = "lost messages"
UNFLUSHED = "published before their data was on disk"
EARLY = "inputs deleted before their output was on disk"
SILENT = "inputs kept without a reason"
NOT_DELIVERED = "not delivered by the clean run"
LEFTOVERS = "leftovers after the clean run"
DUPLICATES = "duplicates"
RUN_FAILED = "clean run failed"
TOTALS = "totals miscounted"
TRAFFIC = "traffic log miscounted"
COLUMNS = PROBLEMS + (UNFLUSHED, LOST, EARLY, SILENT, NOT_DELIVERED, LEFTOVERS, RUN_FAILED, TOTALS, TRAFFIC, DUPLICATES)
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
    """Write a scratch installation: configuration (with what the inputs
    need), message file, sequence file, the usual directories and the
    inputs."""
    for sub in ("inbound", "spool", "logs", "outbound", "bags"):
        os.makedirs(os.path.join(inst_dir, sub), exist_ok=True)
    shutil.copy(os.path.join(FIXTURES, "GATEWAY.MSG"), os.path.join(inst_dir, "GATEWAY.MSG"))
    needed = []
    for i in inputs:
        if i.config and i.config not in needed:
            needed.append(i.config)
    with open(os.path.join(inst_dir, "gateway.cfg"), "w") as f:
        f.write(base_config("\n".join([cfg_extra] + needed + [TRIAL_CONFIG])))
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
        self.outputs = outputs or [UucpSpool(), OutboundPackets()]
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.keep = keep
        make_installation(self.dir, inputs, cfg_extra)
        self.tokens = [t for i in inputs for t in i.tokens]
        self.last_output = ""
        self.last_code = 0

    def command(self, lock=True):
        return vesk_command(self.binary, self.inputs, lock)

    def run(self, env_extra=None, timeout=600):
        """One run to its end; (exit code, output)."""
        r = subprocess.run(self.command(), cwd=self.dir, env=vesk_env(self.dir, env_extra),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout)
        self.last_output = r.stdout.decode("latin-1")
        self.last_code = r.returncode
        return r.returncode, self.last_output

    def start(self, env_extra=None):
        return subprocess.Popen(self.command(), cwd=self.dir, env=vesk_env(self.dir, env_extra),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def view(self):
        claimed = frozenset(f for i in self.inputs for f in i.files(self.dir))
        total = OutputView()
        for o in self.outputs:
            total.merge(o.read(self.dir, claimed))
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
    """Every message (every copy of it) is out in a sent job or a published
    packet, or its input still waits."""
    for i in trial.inputs:
        if i.pending(trial.dir):
            continue
        lost = [t for t in i.tokens if view.sent(t) == 0]
        if lost:
            counts[LOST] += len(lost)
            notes.append("%s: %d messages neither sent nor kept (%s...)" % (i.name, len(lost), lost[0]))


# Status lines that name an input without saying what became of it.
PROGRESS_LINES = re.compile(r"^(Found|Opened|Closing|DOS name to find|Mail bundle name|Scanning for|Running|"
                            r"Decompressing on-the-fly|Compressing|No decompression needed|Success)")
STAMP = re.compile(r"^\d\d-\d\d-\d\d  \d\d:\d\d:\d\d ")


def check_kept_said_why(trial, counts, output, notes):
    """After a run that failed somewhere: every input still waiting was
    named by a status line of the run (its main log, or its output when
    the log could not be written) that says why (progress lines do not
    count), unless the run stopped before it was looked at, saying so."""
    log = trial.log().splitlines()
    starts = [n for n, line in enumerate(log) if re.match(r"\S+  \S+ VESK V\.", line)]
    lines = [STAMP.sub("", line) for line in output.splitlines() + log[starts[-1] if starts else 0:]]
    said = [line for line in lines if line and not PROGRESS_LINES.match(line)]
    for i in trial.inputs:
        if not i.pending(trial.dir):
            continue
        names = set(i.paths() + i.files(trial.dir))
        if any(n in line for n in names for line in said):
            continue
        # Never looked at: the run ended before the input's directory was
        # scanned, and its last lines say why it stopped.
        scanned = any(line.startswith("Found ") and any(os.path.basename(n) in line for n in names)
                      for line in lines)
        if not scanned and trial.last_code != 0:
            continue
        counts[SILENT] += 1
        notes.append("%s kept, and no status line says why" % i.name)


def read_trace(path):
    """The calls of a fault-library trace in their order: (family, function,
    paths, failed)."""
    calls = []
    if not os.path.exists(path):
        return calls
    with open(path, errors="replace") as f:
        for line in f:
            words = line.split()
            if len(words) < 4:
                continue  # a line cut by a kill
            failed = words[-1] == "FAULT"
            paths = [os.path.normpath(w) for w in words[3:len(words) - failed] if w != "-"]
            calls.append((words[0], words[2], paths, failed))
    return calls


def check_flushed_first(trial, counts, view, trace, notes):
    """Every file renamed onto its name in an output directory (a packet, a
    job file) was flushed after its last write; every input file the run
    deleted (or renamed onto a name that takes it from the work, a sent
    queue file) went only after each copy of its messages was published
    (the packet or the job's last file renamed onto its name) and a flush of
    the file system followed that publication.

    Work the run left for itself and took up again (a fast-return job its
    last UUCP scan delivered) is a relay: an input's relayed copy counts as
    published once a relay was published and flushed; a relay was deleted
    only once an output in another output directory (the netmail it became)
    was published after it, and every such output was flushed."""
    calls = read_trace(trace)
    output_dirs = {d for o in trial.outputs for d in o.dirs}
    last_write = {}  # path -> position of its last write or close
    unflushed = 0
    owner = {}
    for i in trial.inputs:
        for rel in i.paths():
            owner[os.path.normpath(rel)] = i
    def is_out(path):
        return path.split(os.sep)[0] in output_dirs and not os.path.basename(path).startswith(".")

    # Relays: output files this run published and deleted again after a
    # flush (a job withdrawn because its publication failed goes before one).
    relays, onto, sync_seen = set(), {}, -1
    for pos, (family, _, paths, failed) in enumerate(calls):
        if failed:
            continue
        if family == "rename" and len(paths) == 2:
            onto.setdefault(paths[1], pos)
        elif family == "sync":
            sync_seen = pos
        elif family == "unlink" and paths and is_out(paths[0]) and onto.get(paths[0], sync_seen) < sync_seen:
            relays.add(paths[0])
    published = {}  # path -> position of the rename that published it
    last_sync = -1
    last_relay = -1  # position of the last publication of a relay
    reported = set()

    def consumed(i, what):
        for key in i.tokens:
            found = view.published_in.get(key)
            if not found:
                continue  # not out at all: check_not_lost counts it
            if any(f in published and published[f] < last_sync for f in found):
                continue
            if key in i.relayed and -1 < last_relay < last_sync:
                continue
            if i.name not in reported:
                reported.add(i.name)
                counts[EARLY] += 1
                where = sorted(found)[0]
                notes.append("%s %s before %s was %s" % (
                    i.name, what, where, "flushed" if where in published else "published"))
            return

    for pos, (family, func, paths, failed) in enumerate(calls):
        if failed:
            continue
        if family in ("write", "close") and paths:
            last_write[paths[0]] = pos
        elif family == "rename" and len(paths) == 2:
            published.setdefault(paths[1], pos)
            written = last_write.pop(paths[0], -1)
            if os.path.basename(paths[1]).startswith("."):
                last_write[paths[1]] = written  # onto another temporary name: not out yet
            elif paths[1].split(os.sep)[0] in output_dirs and written > last_sync:
                unflushed += 1
                if unflushed == 1:
                    notes.append("%s published (from %s) before a flush after its last write" % (
                        paths[1], paths[0]))
            if paths[1] in relays:
                last_relay = pos
            i = owner.get(paths[0])
            if i and func.startswith("rename") and i.consumed_by(paths[1]):
                consumed(i, "renamed to %s" % paths[1])
        elif family == "sync":
            last_sync = pos
        elif family == "unlink" and paths and paths[0] in owner:
            consumed(owner[paths[0]], "deleted (%s)" % paths[0])
        elif family == "unlink" and paths and paths[0] in relays and paths[0] in published:
            # What it became lies in another output (a fast-return job's
            # netmail in a packet).
            top = paths[0].split(os.sep)[0]
            since = [f for f, p in published.items() if p > published[paths[0]] and is_out(f)
                     and f.split(os.sep)[0] != top]
            if not since or any(published[f] > last_sync for f in since):
                counts[EARLY] += 1
                notes.append("%s (published by the run) deleted before %s" % (
                    paths[0], "anything was published from it" if not since else
                    "%s was flushed" % sorted(f for f in since if published[f] > last_sync)[0]))
    counts[UNFLUSHED] += unflushed


def check_delivered(trial, counts, view, notes):
    missing = [t for t in trial.tokens if view.sent(t) == 0]
    if missing:
        counts[NOT_DELIVERED] += len(missing)
        notes.append("%d messages never left (%s...)" % (len(missing), missing[0]))


def check_leftovers(trial, counts, view, notes):
    """After a complete run: nothing in the outputs that belongs to no sent
    job or published packet, no work for the gateway's own next run, no
    input left, nothing else of ours in the installation."""
    left = list(view.leftovers) + [(f, "own work not taken up") for f in view.held]
    output_dirs = {d for o in trial.outputs for d in o.dirs}
    input_dirs = {d for i in trial.inputs for d in i.dirs}
    # Inputs waiting inside an output directory (UUCP work in the spool):
    # the output readers leave them alone.
    for i in trial.inputs:
        left += [(f, "input left in %s" % f.split(os.sep)[0]) for f in i.files(trial.dir)
                 if f.split(os.sep)[0] in output_dirs]
    kept = {os.path.normpath(f) for i in trial.inputs for f in i.kept(trial.dir)}
    left += installation_leftovers(trial.dir, output_dirs, input_dirs, kept)
    counts[LEFTOVERS] += len(left)
    for _, why in left:
        counts[LEFT_PREFIX + re.sub(r" \(pid \d+\)", "", why)] += 1
    if left:
        kinds = collections.Counter(why for _, why in left)
        notes.append("left behind: " + ", ".join("%d %s" % (n, k) for k, n in sorted(kinds.items())) +
                     " (e.g. %s)" % left[0][0])


def count_duplicates(trial, counts, view, notes):
    expected = collections.Counter(trial.tokens)
    counts[DUPLICATES] += sum(max(0, view.sent(t) - n) for t, n in expected.items())


def to_usenet(view):
    """Messages out in sent UUCP jobs (the FTN side's, and the replies of
    the Internet side), as the gateway accounts for them: Counter of
    "total" (the copies counted in "Total messages to Usenet") and "eo" (the
    copies an "eo:" or "no:" traffic line records)."""
    out = collections.Counter()
    for tok, n in view.part(UucpSpool.name).tokens.items():
        in_total, line = accounting(tok)
        out["total"] += n if in_total else 0
        out["eo"] += n if line == "eo" else 0
    return out


def exploded_copies(view):
    """The copies of list mail out anywhere (in a job, or delivered as
    netmail from a fast-return job), each counted once: what the explode of
    a run from the installation as it was made sent."""
    return sum(1 for key, n in view.copies.items() if n and accounting(key)[1] == "xo")


def to_fidonet(view):
    """Messages out in published outbound packets."""
    return sum(view.part(OutboundPackets.name).tokens.values())


def check_fidonet_total(trial, counts, sent, output, notes):
    """"Total messages to FidoNet" of a run that reached its end equals the
    messages it published in outbound packets."""
    totals = re.findall(r"Total messages to FidoNet: (\d+)", output)
    if totals and int(totals[-1]) != sent:
        counts[TOTALS] += 1
        notes.append("\"Total messages to FidoNet: %s\" for %d messages in published packets" % (totals[-1], sent))


def check_counts(trial, counts, sent, exploded, output, notes, traffic=True):
    """The totals of a run that reached its end, and its traffic-log lines
    for mail ("eo:") and news ("no:"), equal the messages it sent to the
    UUCP side (sent: to_usenet of them); the recipients its "xo:" lines give
    equal the copies of list mail its explode sent (exploded)."""
    totals = re.findall(r"Total messages to Usenet: (\d+)", output)
    if not totals:
        return
    if int(totals[-1]) != sent["total"]:
        counts[TOTALS] += 1
        notes.append("\"Total messages to Usenet: %s\" for %d messages sent" % (totals[-1], sent["total"]))
    lines = trial.traffic_of_last_run() if traffic else None
    if lines is not None:
        logged = sum(1 for line in lines if line.startswith(("eo:", "no:")))
        if logged != sent["eo"]:
            counts[TRAFFIC] += 1
            notes.append("traffic log: %d mail and news lines for %d messages sent" % (logged, sent["eo"]))
        listed = sum(int(m.group(1)) for m in (re.match(r"xo:\d+/(\d+) ", line) for line in lines) if m)
        if listed != exploded:
            counts[TRAFFIC] += 1
            notes.append("traffic log: \"xo:\" lines for %d list copies, %d sent" % (listed, exploded))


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


def after_interruption(trial, counts, notes, output=None, traffic=True, trace=None):
    """Checks after a run that was killed (output None) or failed; trace is
    the fault library's trace of the run, when it was traced."""
    view = trial.view()
    check_published(trial, counts, view, notes)
    check_not_lost(trial, counts, view, notes)
    if trace:
        check_flushed_first(trial, counts, view, trace, notes)
    if output is not None:
        check_counts(trial, counts, to_usenet(view), exploded_copies(view), output, notes, traffic)
        check_fidonet_total(trial, counts, to_fidonet(view), output, notes)
        check_kept_said_why(trial, counts, output, notes)
    return view


def after_clean_run(trial, counts, notes, before):
    """A clean run to completion; before is the view of the outputs before it."""
    # The list mail still waiting is what this run explodes.
    exploding = sum(1 for i in trial.inputs if i.pending(trial.dir) for t in i.tokens if accounting(t)[1] == "xo")
    code, out = trial.run()
    if code != 0:
        counts[RUN_FAILED] += 1
        notes.append("clean run exited %d: %s" % (code, out.strip().splitlines()[-1:] or ""))
    view = trial.view()
    check_counts(trial, counts, to_usenet(view) - to_usenet(before), exploding, out, notes)
    check_fidonet_total(trial, counts, to_fidonet(view) - to_fidonet(before), out, notes)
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
