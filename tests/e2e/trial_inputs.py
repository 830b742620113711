"""Inputs of the crash and fault trials: what a peer drops into an installation.

Every message carries a token of its own near the top of its text and an end
line ("VESK-END-N000017") as its last body line, so that a reader of the
output can tell which messages left and whether a copy is complete. The
letter says where it comes from: "VESK-TOKEN-N000017" a netmail and
"VESK-TOKEN-E000017" an echomail of an FTN packet, "VESK-TOKEN-M000017" an
Internet mail (an rmail job or a "#! rmail" entry), "VESK-TOKEN-A000017" a
news article; for the mail services "Q" the reply to a file-server request,
"T", "U" and "B" one part of a file it sends (a text part, a uuencoded part,
a MIME message), "L" a queued list mail.

An input is one file (or one set of files) a neighbour leaves for the gateway.
Each kind of input is a class with the same small interface, so that the trial
scripts take any mix of them:

    name              a short label for reports
    tokens            the tokens of the messages it carries
    phases            the run switches it needs ("/FIDO" for the FTN phase)
    dirs              the directories of the installation it is placed in
    config            configuration lines it needs ("" for none)
    place(inst_dir)   writes it into the installation
    pending(inst_dir) True while it still waits for the gateway (or was set
                      aside for the sysop): its messages are not lost then
    files(inst_dir)   the relative paths that hold it now; output readers
                      leave them alone (UUCP work waits in the spool they
                      read), and after a complete run they are leftovers
    paths()           the relative paths it was placed under
    set_aside(inst_dir)  the names it was renamed aside under (.bad)
    kept(inst_dir)    files that belong to it and stay after a complete run
                      (the files a request asks for, a sent queue file)
    consumed_by(path) True when a rename of it onto path takes it from the
                      gateway's work (a queue file renamed once sent)
    relayed           the copies that leave through the gateway's own
                      fast-return jobs, which its last UUCP scan of the run
                      turns into netmail (a list mail for FTN members)

A token stands for one copy that must leave. A message that leaves more than
once (a mail to two recipients, an article cross-posted to two areas) is
listed once per copy as "token>where": where is what the output readers
(trial_outputs) give each copy, the FTN name of a netmail, the area of an
echomail, the recipient of a mail job, "news" for a news batch.

FtnPacket is a packet in the inbound directory; UucpJob an rmail or rnews
job (execute and data file under their munged names in the spool directory
of the feed, as the transport leaves them); Bag a news batch in the .Bag
directory. Batches of both may be compressed, with or without marker line.
FileservRequest is a file-server request file waiting in the feed's spool
directory, ListQueue a list mail waiting in a list's queue directory.

Packets are built from one netmail and one echomail written by crashwrite
(package crashmail): the packed messages are copied with a new recipient,
message id and text, so that thousands of messages cost two crashwrite runs.
The Internet messages, batches and compressed batches are made by the
helpers of uucp_phase_e2e.
"""

import os
import re

import ftn_packets as fp
from ftn_phase_e2e import spool_name
from uucp_phase_e2e import article, batch, compressed, message

INBOUND = "inbound"

_MSGID = re.compile(rb"\x01MSGID: 2:250/11\.0 [0-9a-f]{8}\r")


def token(kind, number):
    return "VESK-TOKEN-%s%06d" % (kind, number)


def end_line(tok):
    return tok.replace("VESK-TOKEN-", "VESK-END-")


# How the gateway accounts for a copy it sends to the UUCP side, by the
# token's letter: whether it counts in "Total messages to Usenet", and the
# traffic-log lines that record it ("eo" one "eo:" or "no:" line a copy; "xo"
# the "xo:" lines of list jobs, which give their copies as the count after
# the "/"; None no line).
_ACCOUNTING = {"Q": (True, None), "B": (True, None), "L": (False, "xo")}


def accounting(tok):
    """(counted in the Usenet total, traffic lines) of a token or copy."""
    return _ACCOUNTING.get(tok[len("VESK-TOKEN-")], (True, "eo"))


TOKEN_RE = re.compile(rb"VESK-TOKEN-([A-Z]\d{6})")
END_RE = re.compile(rb"VESK-END-([A-Z]\d{6})")


class Templates:
    """Packed-message templates from crashwrite, and the packet header."""

    def __init__(self):
        net = fp.patch_messages(fp.crashwrite("To: @@RCPT@@\n@@BODY@@\n", FROMNAME="John Smith",
                                              FROMADDR="2:250/11", TONAME="UUCP", TOADDR="2:250/10",
                                              SUBJECT="@@SUBJ@@"))
        echo = fp.patch_messages(fp.crashwrite("@@BODY@@\n", FROMNAME="Jane Doe", FROMADDR="2:250/11",
                                               TONAME="All", SUBJECT="@@SUBJ@@", AREA="VESK.TEST",
                                               ORIGIN="My BBS", PKTTOADDR="2:250/10"))
        self.header, (self.netmail,) = fp.split_all(net)
        _, (self.echomail,) = fp.split_all(echo)
        self.header = bytes(self.header)
        self.netmail = bytes(self.netmail)
        self.echomail = bytes(self.echomail)


def _body(tok, lines, rng, eol="\r"):
    """Text lines of a message: the token first, filler, the end line last."""
    out = [tok]
    for i in range(lines):
        width = rng.randint(20, 70) if rng else 60
        out.append(("line %d of %s " % (i, tok[11:]) + "lorem ipsum dolor sit amet " * 3)[:width])
    out.append(end_line(tok))
    return eol.join(out)


def packed_message(templates, kind, number, lines=3, rng=None):
    """One packed message (bytes) and its token."""
    tok = token(kind, number)
    msg = templates.netmail if kind == "N" else templates.echomail
    body = _body(tok, lines, rng).encode("latin-1")
    msg = msg.replace(b"@@BODY@@", body).replace(b"@@SUBJ@@", ("Trial %s" % tok[11:]).encode("latin-1"))
    msg = msg.replace(b"@@RCPT@@", ("user%d@host.example" % number).encode("latin-1"))
    msg = _MSGID.sub(b"\x01MSGID: 2:250/11.0 %08x\r" % (0x10000000 + number), msg, count=1)
    return msg, tok


def packet_bytes(templates, messages):
    return fp.join(templates.header, messages)


class FtnPacket:
    """One FTN packet in the inbound directory, addressed to the gateway."""

    phases = ("/FIDO",)
    dirs = (INBOUND,)
    config = ""

    def __init__(self, name, data, tokens):
        self.name = name
        self.data = data
        self.tokens = list(tokens)

    def place(self, inst_dir):
        path = os.path.join(inst_dir, INBOUND, self.name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(self.data)

    def _copies(self, inst_dir):
        """Names in inbound/ that hold this packet unchanged (its own name or
        a name it was set aside under)."""
        d = os.path.join(inst_dir, INBOUND)
        found = []
        for n in os.listdir(d) if os.path.isdir(d) else ():
            p = os.path.join(d, n)
            if n == self.name or n.lower().endswith(".bad"):
                try:
                    with open(p, "rb") as f:
                        if f.read() == self.data:
                            found.append(n)
                except OSError:
                    pass
        return found

    def pending(self, inst_dir):
        return bool(self._copies(inst_dir))

    def set_aside(self, inst_dir):
        """Names of .bad copies of this packet."""
        return [n for n in self._copies(inst_dir) if n != self.name]

    def files(self, inst_dir):
        return [os.path.join(INBOUND, n) for n in self._copies(inst_dir)]

    def paths(self):
        return [os.path.join(INBOUND, self.name)]

    relayed = ()

    def kept(self, inst_dir):
        return []

    def consumed_by(self, path):
        return False


def ftn_traffic(rng, templates=None, echomail=2000, netmail=500, small=4, first_number=1):
    """The trial mix: one large echomail packet, one netmail packet and a few
    small mixed ones. Returns [FtnPacket]."""
    templates = templates or Templates()
    number = first_number
    packets = []

    def take(kind, lines):
        nonlocal number
        msg, tok = packed_message(templates, kind, number, lines, rng)
        number += 1
        return msg, tok

    def make(name, kinds):
        msgs, toks = [], []
        for kind, lines in kinds:
            m, t = take(kind, lines)
            msgs.append(m)
            toks.append(t)
        packets.append(FtnPacket(name, packet_bytes(templates, msgs), toks))

    if echomail:
        make("0000e000.pkt", [("E", rng.randint(2, 40)) for _ in range(echomail)])
    if netmail:
        make("0000a000.pkt", [("N", rng.randint(2, 20)) for _ in range(netmail)])
    for i in range(small):
        kinds = [(rng.choice("NE"), rng.randint(1, 8)) for _ in range(rng.randint(1, 3))]
        make("0000%04x.pkt" % (0x100 + i), kinds)
    return packets


# ---------------------------------------------------------------------------
# The Internet side: UUCP jobs and .Bag batches
# ---------------------------------------------------------------------------

# The spool directory of the feed and the .Bag directory of the trial
# configuration (SPOOL spool, MYSITE gateway, MYFEED feed of the fixture).
MYSITE, MYFEED = "gateway", "feed"
FEED_SPOOL = os.path.join("spool", MYFEED)
BAGS = "bags"

# What the Internet side needs on top of the FTN-phase configuration: the
# .Bag directory, a decompressor for both formats, two FTN users and a
# second mapped newsgroup. "nobody" is an unknown local user: a mail to it
# is bounced back through UUCP (a mail job in the spool).
UUCP_CONFIG = """BAGS bags
DECOMPRESS gzip -dc
USER john.smith 2:250/11 John Smith
USER mary 2:250/11.4 Mary Contrary
MAP = comp.misc COMP.MISC"""

# Where each recipient's copy is found, and the areas of each group.
RECIPIENT_COPY = {"john.smith": "John Smith", "mary": "Mary Contrary", "nobody": "joe@inet.example"}
GROUP_AREA = {"alt.test": "VESK.TEST", "comp.misc": "COMP.MISC"}


class InputFiles:
    """Files laid into the installation as the transport leaves them; the
    input is pending while all of them are there unchanged."""

    config = UUCP_CONFIG
    relayed = ()

    def __init__(self, name, files, tokens, phases, fixtures=()):
        self.name = name
        self._files = list(files)  # (relative path, bytes)
        self._fixtures = list(fixtures)  # (relative path, bytes) that stay
        self.tokens = list(tokens)
        self.phases = tuple(phases)
        self.dirs = tuple(sorted({rel.split(os.sep)[0] for rel, _ in self._files}))

    def place(self, inst_dir):
        for rel, data in self._files + self._fixtures:
            path = os.path.join(inst_dir, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def kept(self, inst_dir):
        return [rel for rel, _ in self._fixtures]

    def consumed_by(self, path):
        return False

    def pending(self, inst_dir):
        for rel, data in self._files:
            try:
                with open(os.path.join(inst_dir, rel), "rb") as f:
                    if f.read() != data:
                        return False
            except OSError:
                return False
        return True

    def files(self, inst_dir):
        return [rel for rel, _ in self._files if os.path.lexists(os.path.join(inst_dir, rel))]

    def paths(self):
        """Every relative path of the input, there or not."""
        return [rel for rel, _ in self._files]

    def set_aside(self, inst_dir):
        """UUCP work is kept in place, never renamed aside."""
        return []


class UucpJob(InputFiles):
    """An rmail or rnews job: the execute file X.job and its data file
    D.job in the feed's spool directory under their munged names."""

    def __init__(self, job, command, data, tokens):
        dname = "D." + job
        xtext = "U joe %s\nF %s\nI %s\nC %s\n" % (MYFEED, dname, dname, command)
        xrel = os.path.join(FEED_SPOOL, spool_name("X." + job, MYSITE, MYFEED))
        drel = os.path.join(FEED_SPOOL, spool_name(dname, MYSITE, MYFEED))
        news = command.split()[0] in ("rnews", "news")
        super().__init__("%s job %s" % ("rnews" if news else "rmail", job),
                         [(xrel, xtext.encode("latin-1")), (drel, data)], tokens, ("/NEWS",) if news else ("/MAIL",))


class Bag(InputFiles):
    """A news batch in the .Bag directory; with mail entries it needs both
    sides."""

    def __init__(self, name, data, tokens, mail=False):
        super().__init__("bag %s" % name, [(os.path.join(BAGS, name), data)], tokens,
                         ("/MAIL", "/NEWS") if mail else ("/NEWS",))


def pack(data, how):
    """A batch as the feed sends it: "plain", or compressed ("gzip",
    "compress", with the marker line; "gzip-bare", "compress-bare" without)."""
    return data if how == "plain" else compressed(data, how)


class InternetTraffic:
    """Numbered Internet messages with tokens, and the copies each leaves."""

    def __init__(self, rng, first_number=1):
        self.rng = rng
        self.number = first_number

    def _next(self, kind):
        tok = token(kind, self.number)
        self.number += 1
        return tok

    def _body(self, tok):
        return _body(tok, self.rng.randint(2, 20), self.rng, "\n") + "\n"

    def mail(self, recipients):
        """(message bytes, copies) of a mail to the recipients."""
        tok = self._next("M")
        data = message(self._body(tok), Subject="Trial %s" % tok[11:], Message_ID="<%s@inet.example>" % tok[11:])
        return data, _copies(tok, [RECIPIENT_COPY[r] for r in recipients])

    def article(self, groups):
        tok = self._next("A")
        data = article(self._body(tok), groups=",".join(groups), mid="<%s@news.example>" % tok[11:],
                       subject="Trial %s" % tok[11:])
        return data, _copies(tok, [GROUP_AREA[g] for g in groups])

    def some_groups(self):
        return self.rng.choice([["alt.test"]] * 6 + [["comp.misc"]] * 3 + [["alt.test", "comp.misc"]])

    def news_batch(self, articles, mail_entries=0):
        """(batch bytes, copies): articles, and "#! rmail" entries spread
        among them."""
        entries, copies = [], []
        for _ in range(articles):
            data, c = self.article(self.some_groups())
            entries.append(data)
            copies += c
        for _ in range(mail_entries):
            rcpts = self.rng.choice([["john.smith"], ["mary"], ["john.smith", "mary"]])
            data, c = self.mail(rcpts)
            entries.insert(self.rng.randint(0, len(entries)), ("rmail", " ".join(rcpts), data))
            copies += c
        return batch(*entries), copies


def _copies(tok, places):
    """The copies of a message: its token once when it leaves once, else
    "token>where" for each copy."""
    return [tok] if len(places) == 1 else ["%s>%s" % (tok, p) for p in places]


def uucp_traffic(rng, mail_jobs=200, articles=500, small_batches=6, bags=3, first_number=1):
    """The Internet side of the trial mix: rmail jobs (to one FTN user; the
    second to two, the third to an unknown user, which is bounced), rnews
    jobs (a plain batch of articles and two small compressed ones, gzip with
    its marker line and compress without) and .Bag batches (plain with
    "#! rmail" entries, compress with its marker line, gzip without, in
    turn). Returns [UucpJob | Bag]."""
    traffic = InternetTraffic(rng, first_number)
    inputs = []
    for n in range(mail_jobs):
        if n == 1:
            rcpts = ["john.smith", "mary"]
        elif n == 2:
            rcpts = ["nobody"]
        else:
            rcpts = [rng.choice(["john.smith", "john.smith", "mary"])]
        data, copies = traffic.mail(rcpts)
        inputs.append(UucpJob("%sB%05d" % (MYFEED, n), "rmail " + " ".join(rcpts), data, copies))
    batches = [("plain", articles)] + ([("gzip", small_batches), ("compress-bare", small_batches)]
                                       if small_batches else [])
    for n, (how, size) in enumerate(b for b in batches if b[1]):
        data, copies = traffic.news_batch(size)
        inputs.append(UucpJob("%sN%05d" % (MYFEED, n), "rnews", pack(data, how), copies))
    forms = ["plain", "compress", "gzip-bare"]
    for n in range(bags):
        how = forms[n % len(forms)]
        mail = 2 if how == "plain" else 0
        data, copies = traffic.news_batch(rng.randint(3, 12), mail_entries=mail)
        inputs.append(Bag("b%04d.Bag" % n, pack(data, how), copies, mail=bool(mail)))
    return inputs


# ---------------------------------------------------------------------------
# The mail services: file-server requests and queued list mail
# ---------------------------------------------------------------------------

# The file server sends what files.lst lists (the directory pub/); SIZE:1500
# in a request gives parts of 1485 bytes (a multiple of the 45 bytes of a
# uuencoded line) to every file after it. The lists: three members on the
# Internet side (two rmail jobs under MAXRMAIL 50), two on the gateway's FTN
# side (a fast-return job each).
FILESERV_CONFIG = "FILESERV-LIST files.lst"
FILE_LIST = ("files.lst", b"pub\n")
PART_SIZE = 1485
LIST_CONFIG = """EXPLODE lists/vesk members.txt vesk-list@gateway - -
FASTRETURN fidonet.org
MAXRMAIL 50"""
LIST_MEMBERS = ["member1@far.example", "member2@far.example", "member3@far.example",
                "sysop@f1.n250.z2.fidonet.org", "jane.doe@f1.n250.z2.fidonet.org"]
# The copy of a list mail to a member on the FTN side is netmail to this name.
FTN_MEMBER_NAMES = {"sysop@f1.n250.z2.fidonet.org": "sysop", "jane.doe@f1.n250.z2.fidonet.org": "jane doe"}


def _filler(rng, size):
    """Text lines of exactly size bytes."""
    out = ""
    while len(out) < size:
        left = size - len(out)
        width = min(left, rng.randint(30, 70))
        out += ("filler %d lorem ipsum dolor sit amet " % len(out) * 3)[:width - 1] + "\n"
    return out


def _binary(rng, size):
    """size random bytes that hold no token by chance."""
    return bytes(rng.randrange(256) for _ in range(size)).replace(b"VESK", b"vesk")


class FileservRequest(InputFiles):
    """A request file in the feed's spool directory, as the file server's
    writer leaves it for the request phase, and the files it asks for (they
    stay). The reply carries the token of the first comment line (";") and
    the end line of the last, and lists the files; each part of a file
    carries one token at its start and its end line at its end: the text
    parts whole lines of a part's size, the uuencoded parts a part's bytes,
    the MIME message the whole file."""

    config = FILESERV_CONFIG

    def __init__(self, name, requester, lines, served, tokens):
        text = "\n".join([requester] + lines) + "\n"
        super().__init__("request %s" % name, [(os.path.join(FEED_SPOOL, name), text.encode("latin-1"))], tokens,
                         ("/MAIL",), fixtures=[FILE_LIST] + served)


class ListQueue(InputFiles):
    """A list mail in the queue directory of the list (lists/vesk), as the
    capture leaves it, and the list file (it stays). One copy leaves for
    each member but the sender: an rmail job for the Internet ones, a
    fast-return job for those on the FTN side, which the run's last UUCP
    scan delivers as netmail (relayed). Sent, the queue file is renamed to
    .MLS and stays."""

    config = LIST_CONFIG

    def __init__(self, name, sender, data, tokens, relayed):
        self.queue = os.path.join("lists", "vesk", name)
        self.sent_name = os.path.splitext(self.queue)[0] + ".MLS"
        members = "".join("  %s ; member\n" % m for m in LIST_MEMBERS)
        super().__init__("list mail %s" % name, [(self.queue, b"\x01" + sender.encode("latin-1") + b"\n" + data)],
                         tokens, ("/MAIL",), fixtures=[("members.txt", ("# the members\n" + members).encode())])
        self.relayed = tuple(relayed)

    def kept(self, inst_dir):
        sent = [self.sent_name] if os.path.exists(os.path.join(inst_dir, self.sent_name)) else []
        return super().kept(inst_dir) + sent

    def consumed_by(self, path):
        return os.path.normpath(path) == self.sent_name


def services_traffic(rng, first_number=1):
    """The mail services' work: two request files (a text file in two
    parts and a binary file in three uuencoded parts; a MIME message and a
    file that is not there) and two queued list mails. Returns
    [FileservRequest | ListQueue]."""
    number = first_number

    def next_token(kind):
        nonlocal number
        number += 1
        return token(kind, number - 1)

    def block(kind, size, text):
        tok = next_token(kind)
        if text:
            head, tail = tok + "\n", end_line(tok) + "\n"
            return tok, (head + _filler(rng, size - len(head) - len(tail)) + tail).encode("latin-1")
        return tok, tok.encode() + _binary(rng, size - len(tok) - len(end_line(tok))) + end_line(tok).encode()

    def request(name, requester, wanted):
        reply = next_token("Q")
        lines, served, toks = [";" + reply, "SIZE:1500"], [], [reply]
        for mode, file_name, kind, parts, size, text in wanted:
            blocks = [block(kind, size, text) for _ in range(parts)]
            lines += [mode, file_name.upper()]
            served.append((os.path.join("pub", file_name), b"".join(b for _, b in blocks)))
            toks += [t for t, _ in blocks]
        lines += ["NOSUCH.TXT", ";" + end_line(reply)]
        return FileservRequest(name, requester, lines, served, toks)

    # A text part takes whole lines until one byte of its size is left.
    inputs = [request("1.Req", "Joe Sender <joe@far.example>",
                      [("ASC", "notes.txt", "T", 2, PART_SIZE - 1, True),
                       ("BIN", "data.bin", "U", 3, PART_SIZE, False)]),
              request("2.Req", "Ann Other <ann@far.example>", [("MIM", "image.bin", "B", 1, 2000, False)])]
    for n, (sender, name) in enumerate((("joe@far.example", "Joe Sender"), ("ann@far.example", "Ann Other"))):
        tok = next_token("L")
        body = _body(tok, rng.randint(2, 8), rng, "\n") + "\n"
        data = ("From owner Sat Jan  1 10:00:00 2000\nFrom: %s <%s>\n"
                "To: vesk-list@gateway (Multiple recipients of VESK List)\nSubject: List post %s\n"
                "Precedence: bulk\n\n%s" % (name, sender, tok[11:], body)).encode("latin-1")
        wheres = [FTN_MEMBER_NAMES.get(m, m) for m in LIST_MEMBERS if m != sender]
        copies = _copies(tok, wheres)
        relayed = ["%s>%s" % (tok, w) for w in FTN_MEMBER_NAMES.values()]
        inputs.append(ListQueue("5f%06x.MLQ" % n, sender, data, copies, relayed))
    return inputs


def describe(inputs):
    """A short account of a mix of inputs: how many of each kind, and the
    copies of messages they carry."""
    kinds = {}
    for i in inputs:
        kind = "FTN packets" if isinstance(i, FtnPacket) else i.name.split(" job ")[0] + " jobs" \
            if isinstance(i, UucpJob) else "request files" if isinstance(i, FileservRequest) \
            else "queued list mails" if isinstance(i, ListQueue) else ".Bag files"
        kinds[kind] = kinds.get(kind, 0) + 1
    copies = sum(len(i.tokens) for i in inputs)
    return "%s; %d messages" % (", ".join("%d %s" % (n, k) for k, n in kinds.items()), copies)
