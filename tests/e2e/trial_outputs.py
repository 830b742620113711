"""Outputs of the crash and fault trials, read the way the neighbours read them.

An output reader looks at one place the gateway writes for a neighbour and
returns an OutputView: the tokens of the messages that left (in jobs or
packets the neighbour would act on, with repeats; each copy also as
"token>where", see trial_inputs), the problems a neighbour would trip over,
and the files there that belong to nothing (leftovers). Readers share this
interface, so that the trial scripts check any mix of them:

    name             a short label
    dirs             the directories of the installation it covers
    read(inst_dir, claimed)  -> OutputView; claimed holds the relative paths
                     of input files (work waiting for the gateway), which
                     are no output and no leftover of it

UucpSpool reads the UUCP spool as uucico and uuxqt do: a C. file sends the
D. and X. files it names, an X. file runs its command on its D. file (found
through the spool-name munging). A job counts as sent when its C. file is
there (its X. file with TCPIP, which writes no C. files), one copy for each
recipient of its "C rmail" line. Every published job must have all its
files, complete: mail data ending with the end line of each of its messages
(the files a mail carries uuencoded or as MIME parts decoded, as their
recipient decodes them; a file-server message ending as one does), rnews
batches split exactly by their "#! rnews N" counts, compressed batches
("#! cunbatch", "#! gunbatch") decompressing. A fast-return job (an X. file
without suffix and no C. file) is the gateway's work for its own next UUCP
scan: its copies are out, named as the netmail they become, in a view part
of their own, and the job is listed as held.

OutboundPackets reads the outbound directory as a tosser does: every
published packet (a "*.pkt" name that is no dot-file) must read whole, its
58-byte type 2 header, packed messages (type 2, the date field, the three
names and the text each ended by a NUL) and the terminating zero word with
nothing after it, and every message in it complete (each token followed by
its end line). Dot-files there are the writer's temporary files: never
read, and leftovers after a complete run.
"""

import binascii
import collections
import email
import email.policy
import gzip
import os
import re
import struct
import subprocess
import zlib

from ftn_phase_e2e import spool_name
from trial_inputs import END_RE, TOKEN_RE

# Our temporary names: "." + final name + "." + pid + "." + counter.
TEMP_RE = re.compile(r"^\.(?P<name>.+)\.(?P<pid>\d+)\.(?P<n>\d+)$")

PROBLEMS = ("published job missing a file", "incomplete batch", "incomplete mail", "unreadable job file",
            "incomplete packet")


class OutputView:
    def __init__(self, name=""):
        self.tokens = collections.Counter()  # token -> copies sent
        self.copies = collections.Counter()  # "token>where" -> copies sent
        # token and "token>where" -> relative paths of the files whose
        # publication sent it (a packet; the last file of a job)
        self.published_in = collections.defaultdict(set)
        self.problems = collections.Counter()  # kind -> count
        self.details = []  # text per problem
        self.leftovers = []  # (relative path, why)
        # relative paths of work the gateway left for its own next run
        # (fast-return jobs): out, but not yet delivered
        self.held = []
        self.parts = {name: self} if name else {}  # reader name -> its own view

    def add(self, tok, where, published_in):
        key = "%s>%s" % (tok, where)
        self.tokens[tok] += 1
        self.copies[key] += 1
        self.published_in[tok].add(published_in)
        self.published_in[key].add(published_in)

    def sent(self, key):
        """Copies out of a token ("token") or of one of its copies
        ("token>where")."""
        return self.copies[key] if ">" in key else self.tokens[key]

    def problem(self, kind, text):
        self.problems[kind] += 1
        self.details.append("%s: %s" % (kind, text))

    def merge(self, other):
        self.tokens.update(other.tokens)
        self.copies.update(other.copies)
        self.problems.update(other.problems)
        for k, paths in other.published_in.items():
            self.published_in[k] |= paths
        self.details += other.details
        self.leftovers += other.leftovers
        self.held += other.held
        for name, part in other.parts.items():
            self.parts[name] = part if name not in self.parts else self.parts[name]
        return self

    def part(self, name):
        """The view of one reader (an empty one when it read nothing)."""
        return self.parts.get(name) or OutputView(name)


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


X_RE = re.compile(rb"(#-f (?P<sender>[^\n]*)\n)?(# Zelbo is (alive|Alive)!\n|# This space for rent\.\n)?U \S+ \S+\n"
                  rb"F D\.(?P<job>\S+)\n"
                  rb"I D\.(?P=job)\nC (?P<cmd>rmail|rnews)(?P<args> [^\n]*)?\n")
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


def _uudecoded(data):
    """The bytes of the uuencoded lines of a mail, each line decoded on its
    own (a part of a file cut into several mails holds whole lines)."""
    out = []
    for line in data.split(b"\n"):
        if not line or not 32 < line[0] <= 32 + 45:
            continue
        n = line[0] - 32
        if len(line) != 1 + (n + 2) // 3 * 4:
            continue
        try:
            out.append(binascii.a2b_uu(line))
        except binascii.Error:
            pass
    return b"".join(out)


def _mime_parts(data):
    """The decoded base64 body parts of a MIME mail (after its "From " line)."""
    if b"base64" not in data:
        return []
    body = data.partition(b"\n")[2] if data.startswith(b"From ") else data
    msg = email.message_from_bytes(body, policy=email.policy.compat32)
    return [p.get_payload(decode=True) or b"" for p in msg.walk()
            if not p.is_multipart() and (p.get("Content-Transfer-Encoding") or "").lower() == "base64"]


# How every message of the file server ends: its reply, a part before the
# last of a file, the last part or the MIME message.
FILESERV_SENDER = b"fileserv-error"
FILESERV_ENDINGS = (b"\n\nAny file(s) found, will be sent as seperate messages.\n", b"\n--- cut here ---\n",
                    b"\nThank you for using VESK's FILESERV file-by-mail server! :-)\n")


def _mail_ok(data, fileserv=False):
    """_article_ok of a mail as its recipient reads it: its text, and the
    files it carries uuencoded or as MIME parts, decoded. A message of the
    file server must also end as one does (its file data comes before the
    end of the message)."""
    ok, toks = _article_ok(data)
    if fileserv and not data.endswith(FILESERV_ENDINGS):
        ok = False
    for decoded in [_uudecoded(data)] + _mime_parts(data):
        part_ok, part_toks = _article_ok(decoded)
        ok = ok and part_ok
        toks += part_toks
    return ok, toks


def _add_all(view, toks, where, published_in):
    for t in toks:
        view.add(t, where, published_in)


def ftn_name(address):
    """The FTN name a fast-return job's recipient gets as netmail (the user
    part, dots as blanks)."""
    return address.split("@", 1)[0].replace(".", " ")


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
    """The UUCP spool: every site directory under SPOOL. Fast-return jobs
    (an execute file without suffix and no command file) are the gateway's
    own work for its next UUCP scan: their copies are read into a view of
    their own (FAST_RETURN), where each is named as the netmail it becomes,
    and the jobs are listed in its held."""

    name = "uucp spool"
    FAST_RETURN = "fast-return jobs"

    def __init__(self, spool="spool", mysite="gateway", tcpip=False, altmunging=False):
        self.spool = spool
        self.dirs = (spool,)
        self.mysite = mysite
        self.tcpip = tcpip
        self.altmunging = altmunging

    def read(self, inst_dir, claimed=frozenset()):
        view = OutputView(self.name)
        fast = OutputView(self.FAST_RETURN)
        root = os.path.join(inst_dir, self.spool)
        if os.path.isdir(root):
            for site in sorted(os.listdir(root)):
                d = os.path.join(root, site)
                if os.path.isdir(d):
                    view.merge(self.read_site(inst_dir, os.path.join(self.spool, site), site, claimed, fast))
                elif os.path.join(self.spool, site) not in claimed:
                    view.leftovers.append((os.path.join(self.spool, site), "file in the spool root"))
        return OutputView().merge(view).merge(fast)

    def _data_name(self, xname, job, site):
        d = spool_name("D." + job, self.mysite, site, self.altmunging)
        if xname.endswith("qt"):
            return d + "at"
        if xname.endswith("QT"):
            return d + "AT"
        return d

    def read_site(self, inst_dir, rel, site, claimed, fast):
        view = OutputView()
        d = os.path.join(inst_dir, rel)
        names = sorted(n for n in os.listdir(d) if os.path.join(rel, n) not in claimed)
        present = set(names)
        used = set()
        # X. files first: each must parse and have its data file.
        x_jobs = {}
        fileserv = set()  # execute files of file-server messages
        for n, m in _job_files(view, d, rel, names, "X", X_RE):
            job = m.group("job").decode("latin-1")
            dname = self._data_name(n, job, site)
            args = [a.decode("latin-1") for a in (m.group("args") or b"").split()]
            x_jobs[n] = (job, dname, m.group("cmd") == b"rnews", args)
            if m.group("sender") == FILESERV_SENDER:
                fileserv.add(n)
            # A fast-return job is read by the gateway alone, which removes
            # its data file first (under a removal journal).
            if dname not in present and not n.endswith(".X"):
                view.problem("published job missing a file", "%s/%s has no data file %s" % (rel, n, dname))
        sent = []  # (xname, dname, news, recipients, the file that sends it)
        for x, (job, dn, news, to) in x_jobs.items():
            if dn not in present:
                continue
            if not news and _kind_of(x) == "X" and x.endswith(".X"):
                # A fast-return job: out of the spool, not yet delivered.
                data = _read(os.path.join(d, dn))
                ok, toks = _mail_ok(data or b"", x in fileserv)
                if data is None or not ok:
                    view.problem("incomplete mail", "%s/%s (fast-return job)" % (rel, dn))
                    continue
                for r in to:
                    _add_all(fast, toks, ftn_name(r), os.path.join(rel, x))
                fast.held.append(os.path.join(rel, x))
                used |= {x, dn}
            elif self.tcpip:
                sent.append((x, dn, news, to, x))
                used |= {x, dn}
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
            sent.append((xname, dname) + x_jobs[xname][2:] + (n,))
        for xname, dname, news, to, sender in sent:
            sender = os.path.join(rel, sender)
            data = _read(os.path.join(d, dname))
            if data is None:
                view.problem("published job missing a file", "%s/%s unreadable" % (rel, dname))
                continue
            if news:
                self._read_batch(view, "%s/%s" % (rel, dname), data, sender)
            else:
                ok, toks = _mail_ok(data, xname in fileserv)
                if not ok:
                    view.problem("incomplete mail", "%s/%s (%d bytes)" % (rel, dname, len(data)))
                    continue
                for r in to:
                    _add_all(view, toks, r, sender)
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

    def _read_batch(self, view, where, data, sender):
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
        _add_all(view, toks, "news", sender)


# The packet header (58 bytes) and the fixed part of a packed message.
PKT_HEADER = 58
PACKED_FIXED = 14
PACKED_DATE = 20
# The three names of a packed message: to, from (36 with the NUL), subject (72).
PACKED_NAMES = (36, 36, 72)
PKT_NAME_RE = re.compile(r"^[0-9a-f]{8}\.pkt$", re.IGNORECASE)


def read_packet(data):
    """([(where, text)], problem) of a packet's bytes: where is the FTN name
    of a netmail or the area of an echomail; problem is "" when the packet
    reads whole, else what is wrong (and the messages before it)."""
    if len(data) < PKT_HEADER + 2:
        return [], "%d bytes: shorter than a header and its end" % len(data)
    version, = struct.unpack("<H", data[18:20])
    cw_swapped, = struct.unpack("<H", data[40:42])
    cw, = struct.unpack("<H", data[44:46])
    if version != 2 or (cw, cw_swapped) != (1, 0x100):
        return [], "not a type 2+ header (version %d, capability words %04x %04x)" % (version, cw, cw_swapped)
    messages = []
    pos = PKT_HEADER
    while True:
        kind = data[pos:pos + 2]
        if kind == b"\0\0":
            if pos + 2 != len(data):
                return messages, "%d bytes after the terminating zero word at %d" % (len(data) - pos - 2, pos)
            return messages, ""
        if kind != b"\2\0":
            return messages, "no packed message and no end at offset %d (%r)" % (pos, kind)
        end = pos + PACKED_FIXED + PACKED_DATE
        if end > len(data) or data[end - 1] != 0:
            return messages, "the packed message at %d has no whole date field" % pos
        fields = []
        for limit in PACKED_NAMES + (None,):
            nul = data.find(b"\0", end)
            if nul < 0:
                return messages, "the packed message at %d ends inside its %s" % (
                    pos, "text" if limit is None else "names")
            if limit is not None and nul - end >= limit:
                return messages, "a name of the packed message at %d is %d bytes long" % (pos, nul - end)
            fields.append(data[end:nul])
            end = nul + 1
        to, text = fields[0].decode("latin-1"), fields[3]
        area = text.split(b"\r", 1)[0][5:].decode("latin-1") if text.startswith(b"AREA:") else None
        messages.append((area or to, text))
        pos = end


class OutboundPackets:
    """The outbound directory of the SENDTO node."""

    name = "outbound packets"

    def __init__(self, outbound="outbound"):
        self.outbound = outbound
        self.dirs = (outbound,)

    def read(self, inst_dir, claimed=frozenset()):
        view = OutputView(self.name)
        d = os.path.join(inst_dir, self.outbound)
        if not os.path.isdir(d):
            return view
        for n in sorted(os.listdir(d)):
            rel = os.path.join(self.outbound, n)
            if rel in claimed:
                continue
            m = TEMP_RE.match(n)
            if m:
                view.leftovers.append((rel, "temporary file (pid %s)" % m.group("pid")))
                continue
            if n.startswith("."):
                view.leftovers.append((rel, "dot-file"))
                continue
            if not PKT_NAME_RE.match(n):
                view.leftovers.append((rel, "unknown file"))
                continue
            data = _read(os.path.join(d, n))
            if data is None:
                view.problem("incomplete packet", "%s unreadable" % rel)
                continue
            messages, problem = read_packet(data)
            if problem:
                view.problem("incomplete packet", "%s (%d bytes): %s" % (rel, len(data), problem))
                continue
            if not messages:
                view.problem("incomplete packet", "%s holds no message" % rel)
                continue
            for where, text in messages:
                ok, toks = _article_ok(text)
                if not ok:
                    view.problem("incomplete packet", "%s: a message to %s without its end line" % (rel, where))
                    break
                _add_all(view, toks, where, rel)
        return view


# Files an installation keeps between runs; everything else the gateway
# leaves outside its outputs and inputs is a leftover.
KEPT_FILES = {"gateway.cfg", "GATEWAY.MSG", "SEQUENCE.VSK", "MSGID.IDX", "MSGID.LST", "badecho.log"}
KEPT_DIRS = {"logs"}


def installation_leftovers(inst_dir, output_dirs, input_dirs, kept=frozenset()):
    """Files outside the output directories (read by their own readers) that
    an installation does not keep after a complete run: temporary files of
    ours, the compressor's work files, the lock file, and anything left in
    the directories inputs are placed in (unprocessed input, stray files).
    kept: relative paths that stay (what the inputs keep)."""
    out = []
    for top, dirs, files in os.walk(inst_dir):
        rel_top = os.path.relpath(top, inst_dir)
        if rel_top == ".":
            dirs[:] = [x for x in dirs if x not in output_dirs and x not in KEPT_DIRS]
        for n in files:
            rel = os.path.normpath(os.path.join(rel_top, n))
            if (rel_top == "." and n in KEPT_FILES) or rel in kept:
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
