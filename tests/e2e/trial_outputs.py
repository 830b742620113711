"""Outputs of the crash and fault trials, read the way the neighbours read them.

An output reader looks at one place the gateway writes for a neighbour and
returns an OutputView: the tokens of the messages that left (in jobs the
neighbour would act on, with repeats), the problems a neighbour would trip
over, and the files there that belong to nothing (leftovers). Readers share
this interface, so that the trial scripts check any mix of them:

    name             a short label
    dirs             the directories of the installation it covers
    read(inst_dir, claimed)  -> OutputView; claimed holds the relative paths
                     of input files (work waiting for the gateway), which
                     are no output and no leftover of it

UucpSpool reads the UUCP spool as uucico and uuxqt do: a C. file sends the
D. and X. files it names, an X. file runs its command on its D. file (found
through the spool-name munging). A job counts as sent when its C. file is
there (its X. file with TCPIP, which writes no C. files). Every published
job must have all its files, complete: mail data ending with the end line of
each of its messages, rnews batches split exactly by their "#! rnews N"
counts, compressed batches ("#! cunbatch", "#! gunbatch") decompressing.
FTN packets in the outbound directory are another reader of this kind.
"""

import collections
import gzip
import os
import re
import subprocess
import zlib

from ftn_phase_e2e import spool_name
from trial_inputs import END_RE, TOKEN_RE

# Our temporary names: "." + final name + "." + pid + "." + counter.
TEMP_RE = re.compile(r"^\.(?P<name>.+)\.(?P<pid>\d+)\.(?P<n>\d+)$")

PROBLEMS = ("published job missing a file", "incomplete batch", "incomplete mail", "unreadable job file")


class OutputView:
    def __init__(self):
        self.tokens = collections.Counter()  # token -> copies sent
        self.problems = collections.Counter()  # kind -> count
        self.details = []  # text per problem
        self.leftovers = []  # (relative path, why)

    def problem(self, kind, text):
        self.problems[kind] += 1
        self.details.append("%s: %s" % (kind, text))

    def merge(self, other):
        self.tokens.update(other.tokens)
        self.problems.update(other.problems)
        self.details += other.details
        self.leftovers += other.leftovers
        return self


def _kind_of(name):
    """'X', 'C', 'D' or None from a spool file name (3M12AB.Xqt, 0N0001.DAT,
    3M12AB.X for fast-return jobs)."""
    ext = name.rsplit(".", 1)[-1] if "." in name else ""
    return {"xqt": "X", "x": "X", "cmd": "C", "c": "C", "dat": "D", "d": "D"}.get(ext.lower())


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


X_RE = re.compile(rb"(#-f [^\n]*\n)?(# Zelbo is (alive|Alive)!\n)?U \S+ \S+\nF D\.(?P<job>\S+)\n"
                  rb"I D\.(?P=job)\nC (?P<cmd>rmail|rnews)( [^\n]*)?\n")
C_RE = re.compile(rb"S (?P<d>\S+) D\.(?P<job>\S+) uucp - (?P=d) 0666\n"
                  rb"S (?P<x>\S+) X\.(?P=job) uucp - (?P=x) 0666\n")


def _job_files(view, d, rel, names, kind, pattern):
    """(name, match) of the X. or C. files among names; one that does not
    parse is a problem."""
    for n in names:
        if n.startswith(".") or _kind_of(n) != kind:
            continue
        data = _read(os.path.join(d, n)) or b""
        m = pattern.fullmatch(data)
        if m:
            yield n, m
        else:
            view.problem("unreadable job file", "%s/%s %r" % (rel, n, data[:80]))


def _article_ok(article):
    """Every token of a piece of text has its end line after it."""
    ids = TOKEN_RE.findall(article)
    ends = set(END_RE.findall(article))
    return all(i in ends for i in ids), ["VESK-TOKEN-" + i.decode() for i in ids]


def split_batch(batch):
    """Articles of an rnews batch by its counts; None when the counts do not
    cover the batch exactly."""
    articles = []
    pos = 0
    while pos < len(batch):
        nl = batch.find(b"\n", pos)
        if nl < 0:
            return None
        m = re.fullmatch(rb"#! rnews (\d+)", batch[pos:nl])
        if not m:
            return None
        count = int(m.group(1))
        article = batch[nl + 1:nl + 1 + count]
        if len(article) != count:
            return None
        articles.append(article)
        pos = nl + 1 + count
    return articles


def decompress_batch(data):
    """The rnews batch inside a news data file: as it is, or decompressed
    after its cunbatch/gunbatch line. None when it does not decompress."""
    if data.startswith(b"#! cunbatch\n"):
        r = subprocess.run(["uncompress", "-c"], input=data[12:], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
        return r.stdout if r.returncode == 0 else None
    if data.startswith(b"#! gunbatch\n"):
        try:
            return gzip.decompress(data[12:])
        except (OSError, EOFError, zlib.error):
            return None
    return data


class UucpSpool:
    """The UUCP spool: every site directory under SPOOL."""

    name = "uucp spool"

    def __init__(self, spool="spool", mysite="gateway", tcpip=False, altmunging=False):
        self.spool = spool
        self.dirs = (spool,)
        self.mysite = mysite
        self.tcpip = tcpip
        self.altmunging = altmunging

    def read(self, inst_dir, claimed=frozenset()):
        view = OutputView()
        root = os.path.join(inst_dir, self.spool)
        if not os.path.isdir(root):
            return view
        for site in sorted(os.listdir(root)):
            d = os.path.join(root, site)
            if os.path.isdir(d):
                view.merge(self.read_site(inst_dir, os.path.join(self.spool, site), site, claimed))
            elif os.path.join(self.spool, site) not in claimed:
                view.leftovers.append((os.path.join(self.spool, site), "file in the spool root"))
        return view

    def _data_name(self, xname, job, site):
        d = spool_name("D." + job, self.mysite, site, self.altmunging)
        if xname.endswith("qt"):
            return d + "at"
        if xname.endswith("QT"):
            return d + "AT"
        return d

    def read_site(self, inst_dir, rel, site, claimed=frozenset()):
        view = OutputView()
        d = os.path.join(inst_dir, rel)
        names = sorted(n for n in os.listdir(d) if os.path.join(rel, n) not in claimed)
        present = set(names)
        used = set()
        # X. files first: each must parse and have its data file.
        x_jobs = {}
        for n, m in _job_files(view, d, rel, names, "X", X_RE):
            job = m.group("job").decode("latin-1")
            dname = self._data_name(n, job, site)
            x_jobs[n] = (job, dname, m.group("cmd") == b"rnews")
            if dname not in present:
                view.problem("published job missing a file", "%s/%s has no data file %s" % (rel, n, dname))
        sent = []  # (xname, dname, news)
        if self.tcpip:
            sent = [(x, dn, news) for x, (job, dn, news) in x_jobs.items() if dn in present]
            used |= {x for x, _, _ in sent} | {dn for _, dn, _ in sent}
        for n, m in _job_files(view, d, rel, names, "C", C_RE):
            dname = m.group("d").decode("latin-1")
            xname = m.group("x").decode("latin-1")
            missing = [f for f in (dname, xname) if f not in present]
            if missing:
                view.problem("published job missing a file", "%s/%s names missing %s" % (rel, n, " ".join(missing)))
                continue
            if xname not in x_jobs:
                continue  # reported as unreadable above
            used |= {n, dname, xname}
            sent.append((xname, dname, x_jobs[xname][2]))
        for xname, dname, news in sent:
            data = _read(os.path.join(d, dname))
            if data is None:
                view.problem("published job missing a file", "%s/%s unreadable" % (rel, dname))
                continue
            if news:
                self._read_batch(view, "%s/%s" % (rel, dname), data)
            else:
                ok, toks = _article_ok(data)
                if not ok:
                    view.problem("incomplete mail", "%s/%s (%d bytes)" % (rel, dname, len(data)))
                    continue
                view.tokens.update(toks)
        # What belongs to no sent job.
        for n in names:
            if n in used:
                continue
            m = TEMP_RE.match(n)
            if m:
                why = "temporary file (pid %s)" % m.group("pid")
            elif n.startswith("."):
                why = "dot-file"
            elif _kind_of(n) == "X":
                why = "execute file without its command file"
            elif _kind_of(n) == "D":
                why = "data file without its command file"
            elif _kind_of(n) == "C":
                why = "command file of a broken job"
            else:
                why = "unknown file"
            view.leftovers.append((os.path.join(rel, n), why))
        return view

    def _read_batch(self, view, where, data):
        batch = decompress_batch(data)
        if batch is None:
            view.problem("incomplete batch", "%s does not decompress (%d bytes)" % (where, len(data)))
            return
        articles = split_batch(batch)
        if articles is None:
            view.problem("incomplete batch", "%s: counts do not cover the batch (%d bytes)" % (where, len(batch)))
            return
        toks = []
        for a in articles:
            ok, t = _article_ok(a)
            if not ok:
                view.problem("incomplete batch", "%s: an article without its end line" % where)
                return
            toks += t
        view.tokens.update(toks)


# Files an installation keeps between runs; everything else the gateway
# leaves outside its outputs and inputs is a leftover.
KEPT_FILES = {"gateway.cfg", "GATEWAY.MSG", "SEQUENCE.VSK", "MSGID.IDX", "MSGID.LST", "badecho.log"}
KEPT_DIRS = {"logs"}


def installation_leftovers(inst_dir, output_dirs, input_dirs):
    """Files outside the output directories (read by their own readers) that
    an installation does not keep after a complete run: temporary files of
    ours, the compressor's work files, the lock file, and anything left in
    the directories inputs are placed in (unprocessed input, stray files)."""
    out = []
    for top, dirs, files in os.walk(inst_dir):
        rel_top = os.path.relpath(top, inst_dir)
        if rel_top == ".":
            dirs[:] = [x for x in dirs if x not in output_dirs and x not in KEPT_DIRS]
        for n in files:
            rel = os.path.normpath(os.path.join(rel_top, n))
            if rel_top == "." and n in KEPT_FILES:
                continue
            m = TEMP_RE.match(n)
            if m:
                why = "temporary file (pid %s)" % m.group("pid")
            elif rel_top.split(os.sep)[0] in input_dirs:
                why = "left in %s/" % rel_top.split(os.sep)[0]
            else:
                why = "unexpected file"
            out.append((rel, why))
    return out
