#!/usr/bin/env python3
"""End-to-end tests of the UUCP phases: UUCP work in, FTN packets and replies out.

Usage: uucp_phase_e2e.py VESK_BINARY SOURCE_DIR [unittest options]

Every test builds a scratch installation (base configuration and message file
from tests/e2e/fixtures/uucp/, the test's own lines in front), lays UUCP work
into it as the transport leaves it (execute and data files of rmail and rnews
jobs under their munged spool names in spool/feed/, loose .Bag batches in
bags/, batches compressed by the real compress and gzip, with and without
marker lines), runs the built binary once with all phases, and reads what it
left behind the way the neighbours would: the outbound packets byte by byte
(and, for a representative set, tossed by Debian's crashmail into *.MSG
areas), the reply jobs in the spool as the transport reads them (data files
parsed with the email package), the message-id index, the main log and which
inputs were kept or deleted.
"""

import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_packets as fp  # noqa: E402
import ftn_phase_e2e as fe  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "uucp")
CRASHMAIL = shutil.which("crashmail")

JOE = "joe@inet.example"
DATE_IN = "Mon, 15 Jan 2000 12:34:56 -0500"
DATE_FTN = "15 Jan 00  17:34:56"          # DATE_IN at the gateway (TZ GMT0)
GATEWAY = "2:250/10"
SENDTO = "2:250/1"


def message(body="Hello from the net.\n", headers=None, **fields):
    """An Internet message: envelope line, header lines (fields in order,
    None leaves a default out), an empty line, the body."""
    default = [("From", "Joe Sender <%s>" % JOE), ("To", "john.smith@gateway.example.org"),
               ("Subject", "Greetings"), ("Date", DATE_IN), ("Message-ID", "<q1@inet.example>")]
    lines = ["From joe Mon Jan 15 17:34:56 2000 remote from feed"]
    given = {k.replace("_", "-").lower(): v for k, v in fields.items()}
    for name, value in default:
        value = given.pop(name.lower(), value)
        if value is not None:
            lines.append("%s: %s" % (name, value))
    lines += ["%s: %s" % (k.title(), v) for k, v in given.items() if v is not None]
    lines += headers or []
    return ("\n".join(lines) + "\n\n" + body).encode("latin-1")


def article(body="Article text.\n", groups="alt.test", mid="<a1@news.example>", headers=None, **fields):
    """A news article (no envelope line)."""
    lines = ["Path: feed!news.example!not-for-mail", "From: Ann Poster <ann@news.example>",
             "Newsgroups: %s" % groups, "Subject: %s" % fields.pop("subject", "News subject"),
             "Date: %s" % fields.pop("date", "Tue, 16 Jan 2000 08:00:00 +0100")]
    if mid:
        lines.append("Message-ID: %s" % mid)
    lines += ["%s: %s" % (k.replace("_", "-").title(), v) for k, v in fields.items()]
    lines += headers or []
    return ("\n".join(lines) + "\n\n" + body).encode("latin-1")


def batch(*entries):
    """An rnews batch: each entry a news article, or ("rmail", recipients,
    message) for a mail entry."""
    out = b""
    for e in entries:
        if isinstance(e, tuple):
            _, rcpts, data = e
            out += b"#! rmail %d %s\n" % (len(data), rcpts.encode("latin-1")) + data
        else:
            out += b"#! rnews %d\n" % len(e) + e
    return out


def compressed(data, how):
    """data as a compressed batch: "compress" or "gzip" with the marker line
    the feed writes, "compress-bare" / "gzip-bare" without it."""
    if how.startswith("compress"):
        z = subprocess.run(["compress", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
    else:
        z = gzip.compress(data)
    if how.endswith("-bare"):
        return z
    return (b"#! cunbatch\n" if how == "compress" else b"#! gunbatch\n") + z


# ---------------------------------------------------------------------------
# Outbound packets as a tosser reads them
# ---------------------------------------------------------------------------

def ftn_lines(text):
    """The lines of an FTN message text. A line feed after a CR (the GID and
    REPLYTO kludges end in CR LF) is ignored, as FTN readers ignore it."""
    return [line[1:] if line.startswith("\n") else line for line in text.split("\r")]


def kludge_values(lines, name):
    """Values of the kludge lines ^Aname (followed by a colon or a blank)."""
    out = []
    for line in lines:
        m = re.match("\x01%s(?::| ) ?(.*)$" % re.escape(name), line)
        if m:
            out.append(m.group(1))
    return out


class Packed:
    """One packed message of an outbound packet."""

    def __init__(self, raw):
        (self.type, self.orig_node, self.dest_node, self.orig_net, self.dest_net, self.attr,
         self.cost) = struct.unpack("<7H", raw[:14])
        self.date = raw[14:34].split(b"\0")[0].decode("latin-1")
        self.date_field = raw[14:34]
        rest = raw[34:].split(b"\0")
        self.to, self.frm, self.subject, self.text = (x.decode("latin-1") for x in rest[:4])
        self.lines = ftn_lines(self.text)
        self.area = self.lines[0][5:] if self.lines[0].startswith("AREA:") else None

    def kludge(self, name):
        """The value of the kludge ^Aname (a list when there are several)."""
        values = kludge_values(self.lines, name)
        return values[0] if len(values) == 1 else values or None


class Packet:
    def __init__(self, case, name, data):
        self.name = name
        case.assertGreaterEqual(len(data), 60, name)
        self.header = data[:58]
        h = struct.unpack("<HHHHHHHHHHHHH", data[:26])
        self.orig_node, self.dest_node = h[0], h[1]
        case.assertEqual(data[4:18], b"\0" * 14, "no date in the header")
        case.assertEqual(h[9], 2, "packet type 2")
        self.orig_net, self.dest_net = h[10], h[11]
        self.password = data[26:34]
        self.orig_zone, self.dest_zone, self.aux_net, self.cw_swapped = struct.unpack("<HHHH", data[34:42])
        self.cw = struct.unpack("<H", data[44:46])[0]
        self.orig_point, self.dest_point = struct.unpack("<HH", data[50:54])
        case.assertEqual((self.cw, self.cw_swapped), (1, 0x100), "type 2+ capability words")
        self.messages = []
        pos = 58
        while data[pos:pos + 2] == b"\x02\x00":
            end = pos + 34
            for _ in range(4):
                end = data.index(b"\0", end) + 1
            self.messages.append(Packed(data[pos:end]))
            pos = end
        case.assertEqual(data[pos:], b"\0\0", "packet %s ends after its last message" % name)
        case.assertTrue(self.messages, "no empty packet is left: %s" % name)


class UucpInstallation(fe.Installation):
    fixtures = FIXTURES
    switches = ()

    def __init__(self, case, cfg="", **kw):
        super().__init__(case, cfg, **kw)
        os.makedirs(self.path("bags"), exist_ok=True)
        self.inputs = []  # (relative path, bytes) laid in

    def replace_by_copy_of(self, source):
        """The installation becomes a copy of the one in source."""
        shutil.rmtree(self.dir)
        shutil.copytree(source, self.dir)
        with open(self.path("gateway.cfg"), encoding="latin-1") as f:
            self.cfg_text = f.read()
        self.mysite, self.myfeed, self.domain = self.value("MYSITE"), self.value("MYFEED"), self.value("DOMAIN")

    # UUCP work as the transport leaves it -------------------------------
    def feed_name(self, name):
        return os.path.join(self.spool_dir(), fe.spool_name(name, self.mysite, self.myfeed))

    def lay(self, rel, data):
        data = data.encode("latin-1") if isinstance(data, str) else data
        self.write(rel, data)
        self.inputs.append((rel, data))
        return rel

    def xfile(self, job, command, data=None, user="joe", node="feed", lines=None, xtext=None):
        """An execute file X.job and its data file D.job. lines replaces the
        U/F/I/C lines; xtext the whole execute file."""
        dname = "D." + job
        if xtext is None:
            if lines is None:
                lines = ["U %s %s" % (user, node), "F %s" % dname, "I %s" % dname, "C %s" % command]
            xtext = "".join(line + "\n" for line in lines)
        x = self.lay(self.feed_name("X." + job), xtext.encode("latin-1") if isinstance(xtext, str) else xtext)
        d = self.lay(self.feed_name(dname), data) if data is not None else None
        return x, d

    def rmail(self, job, recipients, data, **kw):
        return self.xfile(job, "rmail " + recipients, data, **kw)

    def rnews(self, job, data, **kw):
        return self.xfile(job, "rnews", data, **kw)

    def bag(self, name, data, directory="bags"):
        return self.lay(os.path.join(directory, name), data)

    def kept(self):
        """The laid-in inputs still there, unchanged."""
        left = []
        for rel, data in self.inputs:
            if os.path.lexists(self.path(rel)):
                if data is not None:  # None: not a file
                    self.case.assertEqual(self.read(rel), data, "input %s kept unchanged" % rel)
                left.append(rel)
        return left

    # what the neighbours read -------------------------------------------
    def packets(self):
        names = [n for n in self.listing("outbound") if n != ".keep"]  # .keep: the example's empty directory
        self.case.assertEqual([n for n in names if not re.fullmatch(r"[0-9a-f]{8}\.pkt", n)], [],
                              "only published packets in the outbound directory")
        return [Packet(self.case, n, self.read(os.path.join("outbound", n))) for n in names]

    def messages(self):
        """Every packed message of the outbound packets, in packet order; the
        packets' headers checked."""
        out = []
        for p in self.packets():
            self.case.assertEqual((p.orig_zone, p.orig_net, p.orig_node, p.orig_point), (2, 250, 10, 0))
            self.case.assertEqual((p.dest_zone, p.dest_net, p.dest_node, p.dest_point), (2, 250, 1, 0))
            password = (self.value("PKTPASSWORD") or "").encode()[:8]
            self.case.assertEqual(p.password, password + b"\0" * (8 - len(password)))
            out += p.messages
        return out

    def replies(self, compressed=None):
        """Mail and news jobs in the spool, the laid-in inputs left aside."""
        ignore = [os.path.basename(rel) for rel, _ in self.inputs if rel.startswith(self.spool_dir())]
        return self.jobs(ignore=ignore, compressed=compressed)


# ---------------------------------------------------------------------------
# crashmail: the packets tossed into *.MSG areas
# ---------------------------------------------------------------------------

AREAS = ["VESK.TEST", "COMP.MISC", "THIRD.AREA"]
NETMAIL_NODES = ["2:250/11", "2:250/11.4", "2:250/12", "2:250/20"]


class Stored:
    def __init__(self, raw):
        def field(a, n):
            return raw[a:a + n].split(b"\0")[0].decode("latin-1")
        self.frm, self.to, self.subject, self.date = field(0, 36), field(36, 36), field(72, 72), field(144, 20)
        self.dest_node, self.orig_node = struct.unpack("<HH", raw[166:170])
        self.orig_net, self.dest_net = struct.unpack("<HH", raw[172:176])
        self.attr = struct.unpack("<H", raw[186:188])[0]
        self.text = raw[190:].split(b"\0")[0].decode("latin-1")

    def kludge(self, name):
        values = kludge_values(ftn_lines(self.text), name)
        return values[0] if values else None


def toss(case, inst):
    """crashmail tosses copies of the outbound packets; the stored messages
    of each area (NETMAIL, the echo areas, BAD) in number order."""
    if CRASHMAIL is None:
        case.skipTest("crashmail is not installed")
    cm = inst.path("crashmail")
    dirs = {a: os.path.join(cm, a.lower()) for a in ["NETMAIL", "BAD"] + AREAS}
    for d in list(dirs.values()) + [os.path.join(cm, s) for s in ("in", "out", "tmp")]:
        os.makedirs(d)
    password = inst.value("PKTPASSWORD") or ""
    prefs = ["SYSOP \"Test Sysop\"", "LOGFILE \"%s/crashmail.log\"" % cm, "LOGLEVEL 6",
             "DUPEFILE \"%s/dupes\" 200" % cm, "DUPEMODE IGNORE", "LOOPMODE IGNORE",
             "INBOUND \"%s/in\"" % cm, "OUTBOUND \"%s/out\"" % cm, "TEMPDIR \"%s/tmp\"" % cm,
             "CREATEPKTDIR \"%s/tmp\"" % cm, "PACKETDIR \"%s/out\"" % cm, "STATSFILE \"%s/stats\"" % cm,
             "AKA %s" % SENDTO, "DOMAIN \"FidoNet\""]
    # The tosser is every node the netmail goes to, so that it stores it.
    for aka in NETMAIL_NODES:
        prefs += ["AKA %s" % aka, "DOMAIN \"FidoNet\""]
    prefs += ["NODE %s \"\" \"%s\"" % (GATEWAY, password),
             "NETMAIL \"NETMAIL\" %s MSG \"%s\"" % (SENDTO, dirs["NETMAIL"]),
             "AREA \"BAD\" %s MSG \"%s\"" % (SENDTO, dirs["BAD"])]
    for a in AREAS:
        prefs += ["AREA \"%s\" %s MSG \"%s\"" % (a, SENDTO, dirs[a]), "EXPORT %s" % GATEWAY]
    with open(os.path.join(cm, "crashmail.prefs"), "w") as f:
        f.write("\n".join(prefs) + "\n")
    for n in inst.listing("outbound"):
        shutil.copy(inst.path("outbound", n), os.path.join(cm, "in", n))
    r = subprocess.run(["crashmail", "SETTINGS", "crashmail.prefs", "TOSS"], cwd=cm, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=60)
    with open(os.path.join(cm, "crashmail.log"), encoding="latin-1") as f:
        log = f.read()
    case.assertEqual(r.returncode, 0, r.stdout.decode("latin-1") + log)
    case.assertEqual(os.listdir(os.path.join(cm, "in")), [], "crashmail took every packet:\n" + log)
    areas = {}
    for a, d in dirs.items():
        stored = []
        for n in sorted((n for n in os.listdir(d) if n.endswith(".msg")), key=lambda n: int(n[:-4])):
            with open(os.path.join(d, n), "rb") as f:
                m = Stored(f.read())
            if m.text or m.subject:  # 1.msg may be the high-water mark
                stored.append(m)
        areas[a] = stored
    case.assertEqual(areas["BAD"], [], log)
    return areas


def comparable(text, echo):
    """The lines of a message text that a tosser stores unchanged: no AREA
    line, no SEEN-BY or PATH lines (the tosser writes its own)."""
    lines = ftn_lines(text)
    if echo and lines and lines[0].startswith("AREA:"):
        lines = lines[1:]
    return [line for line in lines if not line.startswith(("SEEN-BY:", "\x01PATH:"))]


# ---------------------------------------------------------------------------
# Checks of what was gated
# ---------------------------------------------------------------------------

VIA = r"\x01Via 2:250/10 \d{8}\.\d{6}\.UTC vesk V03\.021207\+"
GID = "VESK+ at gateway vsn V.03.021207"
ORIGIN = "\r---\r * Origin: Example UUCP gateway (2:250/10)\rSEEN-BY: 250/1\r\x01PATH: 250/10\r"
BODY = "Hello from the net.\n"


def normalize_header_names(data):
    """The header names as the batch reader normalises them: up to the first
    blank or tab of each header line, a letter after a non-letter upper
    case, every other letter lower case."""
    head, sep, body = data.partition(b"\n\n")
    lines = []
    for line in head.split(b"\n"):
        cut = min([i for i in (line.find(b" "), line.find(b"\t")) if i >= 0] or [len(line)])
        word = bytearray(line[:cut])
        for i in range(len(word)):
            after_letter = i > 0 and chr(word[i - 1]).isalpha()
            word[i:i + 1] = bytes([word[i]]).lower() if after_letter else bytes([word[i]]).upper()
        lines.append(bytes(word) + line[cut:])
    return b"\n".join(lines) + sep + body


def ftn_text(text):
    return text.replace("\n", "\r")


class Checks(unittest.TestCase):
    """What the packets and the reply jobs must hold."""

    check_envelope = fe.FtnTestCase.check_envelope

    def check_netmail(self, m, dest, name, frm="Joe Sender", subject="Greetings", date=DATE_FTN, body=BODY):
        zone, rest = dest.split(":")
        net, node = rest.split("/")
        node, _, point = node.partition(".")
        self.assertEqual((m.type, m.attr, m.cost), (2, 0x0021, 0), "netmail: private, in transit")
        self.assertEqual((m.orig_net, m.orig_node, m.dest_net, m.dest_node), (250, 10, int(net), int(node)))
        self.assertEqual((m.to, m.frm, m.subject, m.date), (name, frm, subject, date))
        self.assertEqual(len(m.date_field), 20)
        self.assertIsNone(m.area)
        self.assertEqual(m.kludge("INTL"), "%s:%s/%s 2:250/10" % (zone, net, node))
        self.assertEqual(m.kludge("TOPT"), point or None)
        self.assertIsNone(m.kludge("FMPT"))
        self.assertIn("\r\x01GID %s\r\n" % GID, m.text)
        self.assertRegex(m.text, "\r---\r" + VIA + "\r$", "netmail ends in its Via line")
        if body is not None:
            self.assertIn(ftn_text(body) + "\r---\r\x01Via", m.text)

    def check_echomail(self, m, area, frm="Ann Poster", subject="News subject", date="16 Jan 00  07:00:00",
                       body="Article text.\n"):
        self.assertEqual((m.type, m.attr, m.cost), (2, 0, 0), "echomail")
        self.assertEqual((m.orig_net, m.orig_node, m.dest_net, m.dest_node), (250, 10, 250, 1))
        self.assertEqual((m.area, m.to, m.frm, m.subject, m.date), (area, "All", frm, subject, date))
        self.assertIsNone(m.kludge("INTL"))
        self.assertTrue(m.text.endswith(ORIGIN), repr(m.text[-120:]))
        if body is not None:
            self.assertIn(ftn_text(body) + ORIGIN, m.text)

    def check_only_our_kludges(self, m, hidden=()):
        """Every line beginning with 0x01 is one the gateway writes: its own
        kludges, and the header lines hidden by the configuration."""
        ours = ("INTL ", "TOPT ", "FMPT ", "MSGID: ", "REPLY: ", "ACUPDATE: ", "REPLYTO ", "REPLYADDR ", "FLAGS ",
                "GID ", "SPLIT: ", "Via ", "PATH: ") + tuple(hidden)
        for line in m.lines:
            if line.startswith("\x01"):
                self.assertTrue(line[1:].startswith(ours), "forged kludge %r" % line)
        self.assertEqual([c for c in m.text if c == "\x01"], ["\x01"] * sum(
            1 for line in m.lines if line.startswith("\x01")), "0x01 only at line starts")

    def check_reply(self, inst, job, kind, to, sentto=None, text=None, refused=None, from_user=None, exact=True):
        """A bounce ("user", "site"), information reply ("info") or forward
        ("forward") in the spool as the transport delivers it; refused is the
        message as the reader held it."""
        self.assertEqual(job.recipients, [to])
        if kind == "forward":
            self.assertEqual(job.sender, to)
            self.check_envelope(inst, job, fe.bang(to))
            note = "X-Forwarding-Note: Was sent to %s; forwarding to %s\n" % (sentto, to)
            _, _, forwarded = job.data.partition(note.encode())
            self.assertTrue(forwarded, job.data)
            self.assertEqual(forwarded, refused.split(b"\n", 1)[1], "the message follows without its envelope")
            return
        bounce = kind != "info"
        from_user = from_user or ("mailer-daemon" if bounce else sentto)
        self.assertEqual(job.sender, from_user)
        self.check_envelope(inst, job, from_user)
        self.assertRegex(job.header("Date"), "^" + fe.DATE_NOW + "$")
        full = "Gateway Mail Daemon" if from_user == "mailer-daemon" else from_user
        self.assertEqual(job.header("From"), "%s@gateway.example.org (%s)" % (from_user, full))
        self.assertEqual(job.header("Subject"), "Message returned to sender" if bounce else "Information request")
        self.assertEqual(job.header("To"), to)
        self.assertRegex(job.header("Message-ID"), r"^<[0-9a-f]{3,8}_\d{12}@gateway\.example\.org>$")
        self.assertEqual(job.msg.keys(), ["Received", "Date", "From", "To", "Subject", "Message-ID"])
        if text is None:
            text = "UUCP-%s sentto=<%s> returnto=<%s>\n" % (kind.upper(), sentto, to)
        self.assertTrue(job.body.startswith(text), repr(job.body[:300]))
        if bounce:
            self.assertEqual(job.body, text + refused.decode("latin-1"), "the refused message is attached")
        elif exact:
            self.assertEqual(job.body, text)


class UucpTestCase(Checks):
    def gate(self, cfg="", lay=None, switches=(), **kw):
        inst = UucpInstallation(self, cfg, **kw)
        if lay:
            lay(inst)
        inst.run(*switches)
        return inst

    def status_lines(self, inst):
        """The main log's status lines without their time stamps."""
        lines = []
        for line in inst.log().splitlines():
            if not line:
                continue
            m = re.match(r"\d\d-\d\d-\d\d  \d\d:\d\d:\d\d (.*)$", line)
            self.assertIsNotNone(m, line)
            lines.append(m.group(1))
        return lines

    def check_tossed(self, inst, expected):
        """The packets' messages, tossed by crashmail, found in the areas
        expected ({area: count}) with the same header fields and text."""
        areas = toss(self, inst)
        packed = inst.messages()
        self.assertEqual({a: len(v) for a, v in areas.items() if v}, expected)
        for a, stored in areas.items():
            mine = [m for m in packed if (m.area or "NETMAIL") == a]
            self.assertEqual(len(stored), len(mine), a)
            for s, m in zip(stored, mine):
                self.assertEqual((s.frm, s.to, s.subject, s.date), (m.frm, m.to, m.subject, m.date), a)
                self.assertEqual(comparable(s.text, m.area), comparable(m.text, m.area), a)
                if a == "NETMAIL":
                    self.assertEqual((s.orig_net, s.orig_node, s.dest_net, s.dest_node),
                                     (250, 10, m.dest_net, m.dest_node))
        return areas


# ---------------------------------------------------------------------------
# Mail: recipients, actions, filter, loop guard
# ---------------------------------------------------------------------------

FILTER = """# type label sender recipient reply
= spam *@spam.example * 550 No spam here
= quiet *@quiet.example * 0 dropped quietly
- minus *@minus.example * 551 refused
+ plus *@minus.example john.smith accepted after all
= echo *@list.example * 1000 ECHO COMP.MISC
= empty *@empty.example * 1000
= daemon mailer-daemon@spam.example * 550 no daemons
= all * * 550 ignored: both patterns are a star
bad-type x y z
- short *@x.example
- noreply *@x.example *
"""

DAEMON_NAME = "Mail Delivery Subsystem"
DAEMON_FROM = DAEMON_NAME + " <MAILER-DAEMON@else.example>"

# Mail cases: the rmail recipients, message fields, configuration; what must
# come out: netmail (FTN address, FTN name) in order, echomail areas, reply
# jobs (kind, to, sent-to name; kind "user"/"site" bounces, "info",
# "forward", "file" a bounce with a text file), news jobs (newsgroups), and
# status lines. Every input is consumed.
MAIL_CASES = [
    # USER and SITE statements, the default rule.
    dict(name="a USER statement names the FTN user", rcpt="john.smith", netmail=[("2:250/11", "John Smith")]),
    dict(name="the gateway's domain is cut off the recipient", rcpt="John.Smith@Gateway.Example.Org",
         netmail=[("2:250/11", "John Smith")]),
    dict(name="a bang path through the gateway", rcpt="gateway!john.smith", netmail=[("2:250/11", "John Smith")]),
    dict(name="a point, the name's quotes dropped", rcpt="mary", netmail=[("2:250/11.4", "Mary Q. Contrary")]),
    dict(name="an FTN name is cut to 35 characters", rcpt="longname",
         netmail=[("2:250/11", "A Name Much Longer Than Thirty-Five")]),
    dict(name="the name NULL discards the message", rcpt="nullname"),
    dict(name="a USER statement without a name is reported", rcpt="noname",
         log=["Invalid USER statement for 2:250/11: missing parameters!"]),
    dict(name="a SITE statement: dots of the user part become blanks", rcpt="jane.doe@bbs.example.org",
         netmail=[("2:250/20", "jane doe")]),
    dict(name="a SITE statement: underscores become blanks", rcpt="jane_doe@bbs.example.org",
         netmail=[("2:250/20", "jane doe")]),
    dict(name="an FTN host name is its own site", rcpt="Joe.User@f5.n251.z2.fidonet.org",
         netmail=[("2:251/5", "joe user")]),
    dict(name="an unknown local user is bounced", rcpt="nobody", replies=[("user", JOE, "nobody")]),
    dict(name="an unknown site is bounced", rcpt="x@unknown.example", replies=[("site", JOE, "x@unknown.example")]),
    dict(name="KEEPUNKNOWNUSERS: to the SENDTO node", cfg="KEEPUNKNOWNUSERS", rcpt="some.body",
         netmail=[(SENDTO, "some body")]),
    dict(name="KEEP UNKNOWNUSERS does the same", cfg="KEEP UNKNOWNUSERS", rcpt="nobody",
         netmail=[(SENDTO, "nobody")]),
    dict(name="KEEPUNKNOWNSITES: to the SENDTO node", cfg="KEEPUNKNOWNSITES", rcpt="x@unknown.example",
         netmail=[(SENDTO, "x@unknown.example")]),
    dict(name="KEEP UNKNOWNSITES does the same", cfg="KEEP UNKNOWNSITES", rcpt="x@unknown.example",
         netmail=[(SENDTO, "x@unknown.example")]),
    dict(name="KEEPUNKNOWNSITES keeps no unknown user", cfg="KEEPUNKNOWNSITES", rcpt="nobody",
         replies=[("user", JOE, "nobody")]),
    dict(name="KEEPUNKNOWN keeps both", cfg="KEEPUNKNOWN", rcpt="nobody x@unknown.example",
         netmail=[(SENDTO, "nobody"), (SENDTO, "x@unknown.example")]),
    dict(name="every recipient is served, a quoted one whole",
         rcpt='john.smith,"Some Body"@gateway.example.org jane.doe@bbs.example.org nobody',
         netmail=[("2:250/11", "John Smith"), ("2:250/20", "jane doe")],
         replies=[("user", JOE, '"Some Body"@gateway.example.org'), ("user", JOE, "nobody")]),
    dict(name="a quoted name loses its quotes as FTN name", cfg="KEEPUNKNOWNUSERS",
         rcpt='"Some Body"@gateway.example.org', netmail=[(SENDTO, "some body")]),
    dict(name="a command beginning with rmail is mail", command="rmailer john.smith",
         netmail=[("2:250/11", "John Smith")]),
    dict(name="no recipients: nothing to serve", command="rmail", log=["No recipients for the mail in "]),
    dict(name="CRLF: a data file with CR LF line ends", cfg="CRLF", crlf=True, rcpt="john.smith",
         netmail=[("2:250/11", "John Smith")]),
    # Every action of the USER and SITE statements.
    dict(name="BOUNCE", rcpt="bouncer", replies=[("user", JOE, "bouncer")]),
    dict(name="BOUNCE with a text file sends the file", rcpt="bouncetext",
         replies=[("file", JOE, "bouncetext", "You may not write here.\n")]),
    dict(name="BOUNCESITE", rcpt="sitebouncer", replies=[("site", JOE, "sitebouncer")]),
    dict(name="BOUNCE suppressed by PAGESAT", cfg="PAGESAT", rcpt="bouncer",
         log=["PAGESAT keyword defined; bounced message not written"]),
    dict(name="FTP: the file server answers the sender", rcpt="ftp", replies=[("fileserv", "joe@inet.example", None)]),
    dict(name="fileserv without USER statement: the file server", rcpt="fileserv",
         replies=[("fileserv", "joe@inet.example", None)]),
    dict(name="ftpmail without USER statement: the file server", rcpt="FTPmail@gateway.example.org",
         replies=[("fileserv", "joe@inet.example", None)]),
    dict(name="NEWS posts the mail as an article", rcpt="tonews", news=["alt.test,comp.misc"]),
    dict(name="NEWS: the article's batch is compressed like every batch", rcpt="tonews", cfg="COMPRESS compress",
         news=["alt.test,comp.misc"], compressed="compress"),
    dict(name="ECHO writes the mail into an echo area", rcpt="toecho", echo=["VESK.TEST"]),
    dict(name="FUNCTION: a program that cannot start leaves its request", rcpt="func", left=["FUNCTION.REQ"],
         log=["Func: Running prog arg", "Func: Could not execute - error -127"]),
    dict(name="UUSEND: a request for the file server, answered", rcpt="uusend",
         replies=[("fileserv", "joe@inet.example", None)]),
    dict(name="SAVETEXT saves the message", rcpt="save", left=["saved.txt"]),
    dict(name="SORTSAVE saves it by the sender's site", rcpt="sorted", left=["sorted"]),
    dict(name="LOGTEXT appends it to a log", rcpt="logged", left=["logged.txt"]),
    dict(name="INFO sends the file", rcpt="info", replies=[("info", JOE, "info", "Information about this gateway.\n")]),
    dict(name="INFO with a missing file says so", rcpt="noinfo",
         replies=[("info", JOE, "noinfo", "<info file was not available on host machine>\n")],
         log=["Could not send bounce text file files/missing.txt"]),
    dict(name="INFO is sent with PAGESAT", cfg="PAGESAT", rcpt="info",
         replies=[("info", JOE, "info", "Information about this gateway.\n")]),
    dict(name="FORWARD passes the message on", rcpt="fwd", replies=[("forward", "other@else.example", "fwd")]),
    dict(name="FORWARD to null drops the message", rcpt="fwdnull"),
    dict(name="the diagnostics report", rcpt="d1agnostics", replies=[("diagnostics", JOE, "d1agnostics")]),
    # Mail routes of the MAP section gate mail into echo areas.
    dict(name="a mail route for the recipient", cfg="MAP @ list@gateway.example.org COMP.MISC x -", rcpt="list",
         echo=["COMP.MISC"]),
    dict(name="a mail route for the sender", cfg="MAP @ - THIRD.AREA x inet.example", rcpt="john.smith",
         echo=["THIRD.AREA"]),
    dict(name="a mail route for another sender does not apply", cfg="MAP @ - THIRD.AREA x else.example",
         rcpt="john.smith", netmail=[("2:250/11", "John Smith")]),
    # Replies go to the first sender field there is.
    dict(name="a bounce goes to Errors-To:", rcpt="bouncer", fields=dict(Errors_To="errors@inet.example"),
         replies=[("user", "errors@inet.example", "bouncer")]),
    dict(name="an empty Errors-To: is passed over", rcpt="bouncer",
         fields=dict(Errors_To="", Sender="Joe's Robot <robot@inet.example>"),
         replies=[("user", "robot@inet.example", "bouncer")]),
    # The loop guard: nothing answers a daemon.
    dict(name="a daemon's mail to an unknown user goes to root:", rcpt="nobody", fields=dict(From=DAEMON_FROM),
         netmail=[(SENDTO, "root:nobody")], frm=DAEMON_NAME),
    dict(name="a daemon's mail to a BOUNCE user goes to root:", rcpt="bouncer", fields=dict(From=DAEMON_FROM),
         netmail=[(SENDTO, "root:bouncer")], frm=DAEMON_NAME),
    dict(name="a daemon's mail to an unknown site goes to root:", rcpt="x@unknown.example",
         fields=dict(From=DAEMON_FROM), netmail=[(SENDTO, "root:x@unknown.example")], frm=DAEMON_NAME),
    dict(name="a daemon's mail for INFO goes to root:", rcpt="info", fields=dict(From="uucp@feed.example"),
         netmail=[(SENDTO, "root:info")], frm="uucp@feed.example"),
    dict(name="a daemon's mail for a forward goes on", rcpt="fwd", fields=dict(From="uucp@feed.example"),
         replies=[("forward", "other@else.example", "fwd")]),
    dict(name="a USER statement for the root: name catches it", rcpt="listed", fields=dict(From=DAEMON_FROM),
         netmail=[("2:250/12", "Loop Catcher")], frm=DAEMON_NAME),
    dict(name="a daemon asking for diagnostics gets nothing", rcpt="d1agnostics", fields=dict(From=DAEMON_FROM)),
    dict(name="a daemon may be answered at an owner address", rcpt="list-owner", fields=dict(From=DAEMON_FROM),
         replies=[("user", "MAILER-DAEMON@else.example", "list-owner")]),
    dict(name="a daemon's mail to an FTN user is delivered", rcpt="john.smith", fields=dict(From=DAEMON_FROM),
         netmail=[("2:250/11", "John Smith")], frm=DAEMON_NAME),
    dict(name="without sender fields a reply goes to the X. file's requestor", rcpt="bouncer",
         fields=dict(From=None), replies=[("user", "feed!joe", "bouncer")]),
    dict(name="an R line names the requestor's user", rcpt="bouncer", fields=dict(From=None),
         xlines=["U joe feed", "R ruser", "F D.feedB0001", "I D.feedB0001", "C rmail bouncer"],
         replies=[("user", "feed!ruser", "bouncer")]),
    # The filter.
    dict(name="filter 250: the statements decide", cfg="FILTER filter.txt", rcpt="john.smith",
         netmail=[("2:250/11", "John Smith")], log=["Return code: 250 OK", "Return code is 250"]),
    dict(name="filter bounce: the answer is the action", cfg="FILTER filter.txt", rcpt="john.smith",
         fields=dict(From="spammer@spam.example"), log=["Return code is 550", "Could not send bounce text file No"],
         replies=[("user", "spammer@spam.example", "john.smith")]),
    dict(name="filter 0: ignored", cfg="FILTER filter.txt", rcpt="john.smith",
         fields=dict(From="someone@quiet.example"), log=["Return code is 0"]),
    dict(name="filter: a later + rule lets it pass", cfg="FILTER filter.txt", rcpt="john.smith",
         fields=dict(From="x@minus.example"), netmail=[("2:250/11", "John Smith")], frm="x@minus.example",
         log=["Return code: 250 OK"]),
    dict(name="filter: a - rule alone refuses", cfg="FILTER filter.txt", rcpt="mary",
         fields=dict(From="x@minus.example"), replies=[("user", "x@minus.example", "mary")]),
    dict(name="filter: a refused Sender: refuses (the bounce goes to Sender:)", cfg="FILTER filter.txt",
         rcpt="john.smith", fields=dict(Sender="spammer@spam.example"),
         replies=[("user", "spammer@spam.example", "john.smith")]),
    dict(name="filter 1000: the action without any lookup", cfg="FILTER filter.txt", rcpt="nobody",
         fields=dict(From="member@list.example"), echo=["COMP.MISC"], frm="member@list.example"),
    dict(name="filter 1000 without action: a bounce", cfg="FILTER filter.txt", rcpt="john.smith",
         fields=dict(From="x@empty.example"), replies=[("user", "x@empty.example", "john.smith")]),
    dict(name="filter bounce for a daemon goes to root:", cfg="FILTER filter.txt", rcpt="john.smith",
         fields=dict(From="mailer-daemon@spam.example"), netmail=[(SENDTO, "root:john.smith")],
         frm="mailer-daemon@spam.example"),
    dict(name="filter: malformed rules are reported", cfg="FILTER filter.txt", rcpt="john.smith",
         netmail=[("2:250/11", "John Smith")],
         log=["Invalid token in filter file filter.txt line 10",
              "Invalid number of tokens in filter file filter.txt  line 11",
              "Invalid number of tokens in filter file filter.txt line 12"]),
    dict(name="a filter file that cannot be opened lets mail pass", cfg="FILTER nosuch.txt", rcpt="john.smith",
         netmail=[("2:250/11", "John Smith")], log=["Filter Warning: Could not open nosuch.txt"]),
]

FILES = {
    "files/refused.txt": "You may not write here.\n",
    "files/info.txt": "Information about this gateway.\n",
    "filter.txt": FILTER,
}


class MailTest(UucpTestCase):
    def test_mail_cases(self):
        for case in MAIL_CASES:
            with self.subTest(case["name"]):
                self.run_mail_case(case)

    def run_mail_case(self, case):
        inst = UucpInstallation(self, case.get("cfg", ""))
        for rel, text in FILES.items():
            inst.write(rel, text)
        data = message(**case.get("fields", {}))
        command = case.get("command", "rmail " + case.get("rcpt", ""))
        inst.xfile("feedB0001", command, data.replace(b"\n", b"\r\n") if case.get("crlf") else data,
                   lines=case.get("xlines"))
        inst.run()
        log = self.status_lines(inst)
        self.assertEqual(inst.kept(), [], "the job is consumed")
        for line in case.get("log", ()):
            self.assertTrue(any(line in entry for entry in log), "status line %r in\n%s" % (line, "\n".join(log)))
        self.assertEqual(sorted(set(inst.listing("")) - set(FILES) - {"files"}),
                         sorted(["GATEWAY.MSG", "SEQUENCE.VSK", "bags", "gateway.cfg", "inbound", "logs",
                                 "outbound", "spool"] + case.get("left", [])), "no files left behind")
        self.assertEqual(inst.listing("files"), ["info.txt", "refused.txt"])

        messages = inst.messages()
        netmail = [m for m in messages if m.area is None]
        echo = [m for m in messages if m.area is not None]
        self.assertEqual([(m.kludge("INTL").split()[0] + ("." + m.kludge("TOPT") if m.kludge("TOPT") else ""),
                           m.to) for m in netmail],
                         [(d if ":" in d else d, n) for d, n in case.get("netmail", [])], "\n".join(log))
        frm = case.get("frm", "Joe Sender")
        for m, (dest, name) in zip(netmail, case.get("netmail", [])):
            self.check_netmail(m, dest, name, frm=frm)
            self.check_only_our_kludges(m)
        self.assertEqual([m.area for m in echo], case.get("echo", []))
        for m in echo:
            self.check_echomail(m, m.area, frm=frm, subject="Greetings", date=DATE_FTN, body=BODY)

        mail, news = inst.replies(compressed=case.get("compressed"))
        expected = case.get("replies", [])
        self.assertEqual([j.recipients for j in mail], [[r[1]] for r in expected])
        # The refused message as the reader left it: header names normalised.
        refused = normalize_header_names(data)
        for job, (kind, to, sentto, *text) in zip(mail, expected):
            self.assertEqual(job.msg.defects, [], "a well-formed message")
            if kind == "diagnostics":
                self.check_diagnostics(inst, job, to)
                continue
            if kind == "fileserv":
                # The file server's own answer; its forms are tested with the file server.
                continue
            if kind == "file":
                kind = "user"
            self.check_reply(inst, job, kind, to, sentto, text=text[0] if text else None, refused=refused)
        self.assertEqual([j.articles[0][1]["Newsgroups"] for j in news], case.get("news", []))
        for job in news:
            self.check_email_to_news(inst, job, data)

    def check_diagnostics(self, inst, job, to):
        self.check_reply(inst, job, "info", to, "d1agnostics", from_user="mailer-daemon", exact=False,
                         text="Diagnostics dump - VESK V.03.921207  (Dec 07 2002)\n\n")
        body = job.body
        self.assertRegex(body, r"\nsequence numbers: \d+\n                  \d+\n\n")
        self.assertIn("\n---[General Config  (", body)
        self.assertIn("\nMYSITE gateway\n", body)
        self.assertIn("\nPASSWORD [censored]\n", body)
        self.assertIn("\nPKTPASSWORD [censored]\n", body)
        for secret in ("Trusted1", "PktPw1"):
            self.assertNotIn(secret, body, "a password is never shown")
        self.assertIn("\n---[Users  (", body)
        # The words of a USER line at columns 1, 21 and 41 after "USER ".
        self.assertIn("\nUSER  john.smith%s2:250/11%sJohn Smith\n" % (" " * 10, " " * 12), body)
        self.assertIn("\nSITE  *user@bbs.example.org 2:250/20\n", body, "a long word pushes the next one on")
        self.assertIn("\n---[Sites  (", body)
        self.assertNotIn("---[FastReturn", body)
        self.assertIn("\n---[Mapping  (", body)
        self.assertIn("\n= alt.test VESK.TEST\n", body)
        self.assertFalse(inst.exists("FUNCTION.REP"), "the report file is deleted")

    def check_email_to_news(self, inst, job, data):
        (art, msg), = job.articles
        self.assertEqual(msg.keys(), ["Path", "From", "Subject", "Date", "Newsgroups", "Message-ID",
                                      "X-Email-To-News"])
        self.assertEqual(msg["Path"], "gateway!not-for-mail")
        self.assertEqual(msg["From"], "Joe Sender <%s>" % JOE)
        self.assertEqual(msg["Subject"], "Greetings")
        self.assertEqual(msg["Date"], DATE_IN)
        self.assertEqual(msg["Message-ID"], "<q1@inet.example>")
        self.assertEqual(msg["X-Email-To-News"], GID)
        self.assertTrue(art.endswith(b"\n\n\n" + BODY.encode()), art)
        self.assertEqual(job.batch, b"#! rnews %07d\n" % len(art) + art, "a one-article batch")
        self.assertFalse(inst.exists("VESK1"), "the compressor's temporary file is removed")


# ---------------------------------------------------------------------------
# News: batches, newsgroups, control messages
# ---------------------------------------------------------------------------

class NewsTest(UucpTestCase):
    def areas(self, inst):
        messages = inst.messages()
        for m in messages:
            self.check_echomail(m, m.area, subject=m.subject, body=None)
            self.check_only_our_kludges(m)
        return [m.area for m in messages]

    def test_batch_forms(self):
        a1 = article("First article.\n", mid="<a1@news.example>", subject="One")
        a2 = article("Second article.\n", groups="comp.misc", mid="<a2@news.example>", subject="Two")
        a3 = article("Third article.\n", groups="alt.third", mid="<a3@news.example>", subject="Three")
        plain = batch(a1, a2, a3)
        mixed = batch(a1, ("rmail", "john.smith mary", message()), a2)
        crlf = plain.replace(b"\n", b"\r\n").replace(b"#! rnews %d\r\n" % len(a1.replace(b"\n", b"\r\n")),
                                                      b"#! rnews %d\r\n" % len(a1))
        cases = [
            # name, how the batch is laid in, configuration, expected (area, subject) / netmail names
            ("a .Bag with several articles", lambda i: i.bag("b1.Bag", plain), "",
             [("VESK.TEST", "One"), ("COMP.MISC", "Two"), ("THIRD.AREA", "Three")]),
            ("a .Bag's name is matched without regard to case", lambda i: i.bag("B2.BAG", plain), "",
             [("VESK.TEST", "One"), ("COMP.MISC", "Two"), ("THIRD.AREA", "Three")]),
            ("every BAGS directory is scanned", lambda i: (i.bag("x.Bag", batch(a1), "bags"),
                                                           i.bag("y.Bag", batch(a2), "more/bags")),
             "BAGS bags more/bags", [("VESK.TEST", "One"), ("COMP.MISC", "Two")]),
            ("an rnews job", lambda i: i.rnews("feedN0001", plain), "",
             [("VESK.TEST", "One"), ("COMP.MISC", "Two"), ("THIRD.AREA", "Three")]),
            ("the command news is an rnews job", lambda i: i.xfile("feedN0002", "news", plain), "",
             [("VESK.TEST", "One"), ("COMP.MISC", "Two"), ("THIRD.AREA", "Three")]),
            ("#! rmail entries in a batch are mail to each recipient", lambda i: i.bag("m.Bag", mixed), "",
             [("VESK.TEST", "One"), (None, "John Smith"), (None, "Mary Q. Contrary"), ("COMP.MISC", "Two")]),
            ("a file without entry lines is one article", lambda i: i.bag("one.Bag", a2), "",
             [("COMP.MISC", "Two")]),
            ("compressed, with a cunbatch line", lambda i: i.rnews("feedN0003", compressed(plain, "compress")),
             "DECOMPRESS compress -d", [("VESK.TEST", "One"), ("COMP.MISC", "Two"), ("THIRD.AREA", "Three")]),
            ("compressed, without a marker line", lambda i: i.bag("c.Bag", compressed(plain, "compress-bare")),
             "DECOMPRESS compress -d", [("VESK.TEST", "One"), ("COMP.MISC", "Two"), ("THIRD.AREA", "Three")]),
            ("gzip, with a gunbatch line", lambda i: i.bag("g.Bag", compressed(plain, "gzip")), "",
             [("VESK.TEST", "One"), ("COMP.MISC", "Two"), ("THIRD.AREA", "Three")]),
            ("gzip, without a marker line", lambda i: i.rnews("feedN0004", compressed(plain, "gzip-bare")), "",
             [("VESK.TEST", "One"), ("COMP.MISC", "Two"), ("THIRD.AREA", "Three")]),
            ("a spool path with a blank is quoted for the decompressor",
             lambda i: i.rnews("feedN0005", compressed(plain, "gzip-bare")), "SPOOL sp ool",
             [("VESK.TEST", "One"), ("COMP.MISC", "Two"), ("THIRD.AREA", "Three")]),
            ("a batch name with shell characters is quoted",
             lambda i: i.bag("$(touch pwned)'x;touch pwned2.Bag", compressed(plain, "gzip-bare")), "",
             [("VESK.TEST", "One"), ("COMP.MISC", "Two"), ("THIRD.AREA", "Three")]),
            ("FASTCOMPRESS decompresses the whole file", lambda i: i.bag("f.Bag", compressed(plain, "gzip-bare")),
             "FASTCOMPRESS", [("VESK.TEST", "One"), ("COMP.MISC", "Two"), ("THIRD.AREA", "Three")]),
            ("CRLF: CR LF line ends are read as LF", lambda i: i.bag("crlf.Bag", crlf), "CRLF",
             [("VESK.TEST", "One"), ("COMP.MISC", "Two"), ("THIRD.AREA", "Three")]),
            ("an empty .Bag is consumed", lambda i: i.bag("empty.Bag", b""), "", []),
        ]
        for name, lay, cfg, expected in cases:
            with self.subTest(name):
                inst = self.gate(cfg, lay)
                self.assertEqual(inst.kept(), [], "the inputs are consumed")
                got = [(m.area, m.subject if m.area else m.to) for m in inst.messages()]
                self.assertEqual(got, expected, inst.log())
                for m in inst.messages():
                    self.check_only_our_kludges(m)
                    if m.area:
                        body = {"One": "First", "Two": "Second", "Three": "Third"}[m.subject] + " article.\n"
                        self.check_echomail(m, m.area, subject=m.subject, body=body)
                        self.assertNotIn("\r\r\r", m.text)
                    else:
                        self.check_netmail(m, "2:250/11.4" if m.to.startswith("Mary") else "2:250/11", m.to)
                self.assertFalse(inst.exists("VESK1") or inst.exists("VESK2"), "no temporary file left")
                self.assertFalse(inst.exists("pwned") or inst.exists("pwned2"), "no command ran")
                self.assertEqual(inst.replies(), ([], []))

    def test_one_packet_per_scan(self):
        def lay(inst):
            for n, rcpt in enumerate(["john.smith", "mary", "jane.doe@bbs.example.org"]):
                inst.rmail("feedB%04d" % n, rcpt, message(Subject="Mail %d" % n))
            inst.rnews("feedN0001", batch(A1, A2))
            inst.bag("a.Bag", batch(article(subject="Bag a")))
            inst.bag("b.Bag", batch(article(subject="Bag b")))
            inst.bag("c.Bag", batch(article(subject="Bag c")), "more/bags")
        inst = self.gate("BAGS bags more/bags", lay)
        self.assertEqual(inst.kept(), [])
        subjects = [sorted(m.subject for m in p.messages) for p in inst.packets()]
        self.assertEqual(subjects, [["Mail 0", "Mail 1", "Mail 2", "One", "Two"], ["Bag a", "Bag b"], ["Bag c"]],
                         "one packet for the spool, one for each .Bag directory")

    def test_newsgroups(self):
        cases = [
            # name, Newsgroups:, configuration, areas
            ("a group maps to its area", "alt.test", "", ["VESK.TEST"]),
            ("a cross-post is gated into every mapped area", "alt.test,comp.misc, alt.third", "",
             ["VESK.TEST", "COMP.MISC", "THIRD.AREA"]),
            ("blanks and commas separate groups", "alt.test comp.misc,,alt.third", "",
             ["VESK.TEST", "COMP.MISC", "THIRD.AREA"]),
            ("two groups of one area give two messages", "comp.misc,comp.other", "", ["COMP.MISC", "COMP.MISC"]),
            ("MAXNEWSGROUPS limits the areas", "alt.test,comp.misc,alt.third", "MAXNEWSGROUPS 2",
             ["VESK.TEST", "COMP.MISC"]),
            ("MAXNEWSGROUPS 1", "alt.dropped,comp.misc,alt.third", "MAXNEWSGROUPS 1", ["COMP.MISC"]),
            ("MAXNEWSGROUPS 0 is 100", "alt.test,comp.misc,alt.third", "MAXNEWSGROUPS 0",
             ["VESK.TEST", "COMP.MISC", "THIRD.AREA"]),
            ("unmapped and - groups are dumped", "alt.dropped,no.such.group", "LOGDUMPED logs/dumped.log", []),
            ("no Newsgroups: line gates nothing", None, "LOGDUMPED logs/dumped.log", []),
        ]
        for name, groups, cfg, expected in cases:
            with self.subTest(name):
                art = article(groups=groups or "x")
                if groups is None:
                    art = art.replace(b"Newsgroups: x\n", b"")
                inst = self.gate(cfg + "\nLOGKEPT logs/kept.log", lambda i: i.bag("n.Bag", batch(art)))
                self.assertEqual(self.areas(inst), expected)
                self.assertEqual(inst.kept(), [])
                kept = inst.read("logs/kept.log").decode("latin-1") if inst.exists("logs/kept.log") else ""
                self.assertEqual(kept.count("\n"), len(expected))
                self.assertNotIn("\r", kept)
                if not expected:
                    self.assertEqual(inst.read("logs/dumped.log").decode("latin-1"),
                                     "".join(g + "\n" for g in re.split("[, ]+", groups or "") if g))

    def test_control_messages(self):
        cancel = article("cancel <a1@news.example>\n", mid="<c1@news.example>", subject="cmsg cancel",
                         control="cancel <a1@news.example>")
        newgroup = article("newgroup\n", mid="<c2@news.example>", subject="cmsg newgroup",
                           control="newgroup alt.new")
        mid_cancel = "DELETE mid__a1@news.example %x" % ((fp.msgid_crc("a1@news.example") & 0xFFFF0000) | 1)
        safe_cancel = "DELETE 2:250/10 %08x" % fp.msgid_crc("a1@news.example")
        cases = [
            # name, configuration, article, gated, ACUPDATE value
            ("a cancel is an article without TRANSLATE_CONTROL", "", cancel, True, None),
            ("TRANSLATE_CONTROL: a cancel gets ACUPDATE", "TRANSLATE_CONTROL", cancel, True, mid_cancel),
            ("TRANSLATE_CONTROL with KEEPTHREADS", "TRANSLATE_CONTROL\nKEEPTHREADS", cancel, True, mid_cancel),
            ("TRANSLATE_CONTROL with SAFETHREADS", "TRANSLATE_CONTROL\nSAFETHREADS", cancel, True, safe_cancel),
            ("TRANSLATE_CONTROL and DELETE_CONTROL: gated, no ACUPDATE", "TRANSLATE_CONTROL\nDELETE_CONTROL",
             cancel, True, None),
            ("DELETE_CONTROL alone drops a cancel", "DELETE_CONTROL", cancel, False, None),
            ("DELETE_CONTROL drops other control messages", "DELETE_CONTROL", newgroup, False, None),
            ("TRANSLATE_CONTROL does not keep a newgroup", "TRANSLATE_CONTROL\nDELETE_CONTROL", newgroup, False,
             None),
            ("a newgroup is an article without DELETE_CONTROL", "TRANSLATE_CONTROL", newgroup, True, None),
        ]
        for name, cfg, art, gated, acupdate in cases:
            with self.subTest(name):
                inst = self.gate(cfg, lambda i: i.bag("c.Bag", batch(article(), art)))
                messages = inst.messages()
                self.assertEqual([m.subject for m in messages],
                                 ["News subject"] + ([art_subject(art)] if gated else []))
                self.assertIsNone(messages[0].kludge("ACUPDATE"))
                if gated:
                    self.assertEqual(messages[1].kludge("ACUPDATE"), acupdate)
                self.assertEqual(inst.kept(), [])

    def test_maxpkt_rollover(self):
        articles = [article("".join("Line %02d of article %02d, with text to fill it.\n" % (k, n) for k in range(20)),
                            mid="<r%d@news.example>" % n, subject="Article %02d" % n) for n in range(30)]
        inst = self.gate("MAXPKT 10", lambda i: i.bag("r.Bag", batch(*articles)))
        packets = inst.packets()
        self.assertGreater(len(packets), 2, "MAXPKT 10 is 10000 bytes")
        names = [int(p.name[:8], 16) for p in packets]
        self.assertEqual(names, sorted(names))
        subjects = []
        for p in packets:
            size = len(inst.read(os.path.join("outbound", p.name)))
            last = len(p.messages[-1].text) + 34 + sum(len(x) + 1 for x in (p.messages[-1].to, p.messages[-1].frm,
                                                                               p.messages[-1].subject))
            # A packet takes messages while it is not past 10000 bytes: it
            # grows past the limit by its last message at most.
            self.assertLessEqual(size - 2 - last - 1, 10000, p.name)
            if p is not packets[-1]:
                self.assertGreater(size - 2, 10000, p.name)
            subjects += [m.subject for m in p.messages]
        self.assertEqual(subjects, ["Article %02d" % n for n in range(30)], "every article once, in order")
        self.assertEqual(inst.kept(), [])

    def test_test_mode(self):
        for name, cfg, switches in [("TEST keyword", "TEST", ()), ("/TEST switch", "", ("/TEST",))]:
            with self.subTest(name):
                inst = UucpInstallation(self, cfg)
                inst.rmail("feedB0001", "john.smith", message())
                inst.bag("t.Bag", batch(article()))
                inst.run(*switches)
                log = self.status_lines(inst)
                self.assertEqual(len(inst.kept()), 3, "nothing is deleted")
                self.assertIn("*TEST MODE* Files will NOT be killed!", log)
                self.assertEqual(log.count("Scanning for spool/feed/*.x"), 1, "the second UUCP scan is skipped")
                self.assertEqual([m.area for m in inst.messages()], [None, "VESK.TEST"])
                inst.run(*switches)
                self.assertEqual([m.area for m in inst.messages()], [None, "VESK.TEST"] * 2, "gated again")
                self.assertEqual(len(inst.kept()), 3)
        inst = self.gate("", lambda i: i.rmail("feedB0001", "john.smith", message()))
        self.assertEqual(self.status_lines(inst).count("Scanning for spool/feed/*.x"), 2)
        self.assertEqual(inst.kept(), [])


def art_subject(art):
    return re.search(rb"\nSubject: ([^\n]*)", art).group(1).decode()


# ---------------------------------------------------------------------------
# The FTN message: header lines, kludges, message ids, splitting
# ---------------------------------------------------------------------------

def mid_form(bare):
    return "mid__%s %x" % (bare.replace('"', "_").replace(" ", "_"), (fp.msgid_crc(bare) & 0xFFFF0000) | 1)


def safe(bare):
    return "2:250/10 %08x" % fp.msgid_crc(bare)


HIDDEN_NEWS = ["Path: ", "From: ", "Newsgroups: ", "Subject: ", "Date: ", "Message-Id: ", "Organization: ",
               "Keywords: ", "X-Hidden: ", "X-Long: ", "  second"]
EXTRA = ["Organization: News Org", "Keywords: k1", "X-Hidden: secret value", "X-Long: first", "  second"]
REFS = "<r0@inet.example> <r1@inet.example>"

# Writer cases: mail (an rmail job to john.smith) or news (an article in
# alt.test), the configuration, the message's extra header lines; what the
# FTN text must hold: visible and hidden (kludge) header lines, lines it must
# not hold, kludge values (None: absent), the MSGID.LST records.
WRITER_CASES = [
    dict(name="news: header lines are dropped by default", absent=["Organization", "Keywords", "Path:", "From:"]),
    dict(name="news: KEEP shows a line", cfg="KEEP Organization:", visible=["Organization: News Org"],
         absent=["Keywords"]),
    dict(name="news: HIDE hides a line", cfg="HIDE X-Hidden:", hidden=["X-Hidden: secret value"]),
    dict(name="news: a continuation line follows its header", cfg="KEEP X-Long:",
         visible=["X-Long: first", "  second"]),
    dict(name="news: a hidden continuation line", cfg="HIDE X-Long:", hidden=["X-Long: first", "  second"]),
    dict(name="news: RNEWS_KEEP_ALL with KILL", cfg="RNEWS_KEEP_ALL\nKILL Path:",
         visible=["From: Ann Poster <ann@news.example>", "Newsgroups: alt.test", "Organization: News Org",
                  "Message-Id: <a1@news.example>"], absent=["Path:"]),
    dict(name="news: KEEP NEWS keeps every line", cfg="KEEP NEWS",
         visible=["Path: feed!news.example!not-for-mail", "Keywords: k1"]),
    dict(name="news: RNEWS_HIDE_ALL with KEEP", cfg="RNEWS_HIDE_ALL\nKEEP Subject:",
         hidden=["From: Ann Poster <ann@news.example>", "Keywords: k1"], visible=["Subject: News subject"],
         hidden_all=HIDDEN_NEWS),
    dict(name="news: HIDE NEWS: hides every line", cfg="HIDE NEWS:", hidden=["Organization: News Org"],
         hidden_all=HIDDEN_NEWS),
    dict(name="KILL wins over KEEP", cfg="KEEP Keywords:\nKILL Keywords:", absent=["Keywords"]),
    dict(name="HIDE wins over KEEP", cfg="KEEP Keywords:\nHIDE Keywords:", hidden=["Keywords: k1"]),
    dict(name="SHORTKLUDGE cuts hidden lines", cfg="HIDE X-Hidden:\nSHORTKLUDGE 16",
         hidden=["X-Hidden: se.."], hidden_all=["X-Hidden: "]),
    dict(name="FASTECHO cuts hidden lines to 79", cfg="HIDE X-Hidden:\nFASTECHO",
         extra=["X-Hidden: " + "v" * 100], hidden=["X-Hidden: " + "v" * 65 + ".."], hidden_all=["X-Hidden: "]),
    dict(name="mail: RMAIL_KEEP_ALL", mail=True, cfg="RMAIL_KEEP_ALL",
         visible=["From: Joe Sender <joe@inet.example>", "Subject: Greetings", "Organization: News Org"]),
    dict(name="mail: RMAIL_HIDE_ALL", mail=True, cfg="RMAIL_HIDE_ALL", hidden=["To: john.smith@gateway.example.org"],
         hidden_all=HIDDEN_NEWS + ["From joe ", "To: ", "Apparently-to: "]),
    dict(name="mail: KEEP MAIL keeps every line", mail=True, cfg="KEEP MAIL", visible=["Keywords: k1"]),
    dict(name="mail: news settings do not apply", mail=True, cfg="RNEWS_KEEP_ALL", absent=["Keywords"]),
    dict(name="mail: KEEP APPARENTLY-TO: names the recipient", mail=True, cfg="KEEP APPARENTLY-TO:",
         visible=["Apparently-to: john.smith"]),
    dict(name="mail: HIDE APPARENTLY-TO:", mail=True, cfg="HIDE APPARENTLY-TO:", hidden=["Apparently-to: john.smith"]),
    dict(name="mail: FSC-35 writes REPLYTO and REPLYADDR", mail=True, cfg="FSC-35",
         kludges={"REPLYTO": "2:250/10 UUCP", "REPLYADDR": JOE}),
    dict(name="mail: REPLYADDR from Reply-To:", mail=True, cfg="FSC35", extra=["Reply-To: list@inet.example"],
         kludges={"REPLYADDR": "list@inet.example"}),
    dict(name="mail: PARTIAL-35 when the address is not the FTN name", mail=True, cfg="PARTIAL-35",
         kludges={"REPLYADDR": JOE}),
    dict(name="mail: PARTIAL-35 leaves it out when they are the same", mail=True, cfg="PARTIAL-35",
         fields=dict(From=JOE), kludges={"REPLYTO": None, "REPLYADDR": None}),
    dict(name="FLAGS", mail=True, cfg="FLAGS DIR IMM", kludges={"FLAGS": "DIR IMM"}),
    # Message ids.
    dict(name="default ids: a fresh MSGID, no REPLY", mail=True, extra=["References: " + REFS],
         kludges={"MSGID": re.compile(r"^2:250/10 [0-9a-f]{8}$"), "REPLY": None}),
    dict(name="KEEPTHREADS carries the ids", mail=True, cfg="KEEPTHREADS", extra=["References: " + REFS],
         kludges={"MSGID": mid_form("q1@inet.example"), "REPLY": mid_form("r1@inet.example")}),
    dict(name="NIKE is KEEPTHREADS", cfg="NIKE", extra=["References: <r9@news.example>"],
         kludges={"MSGID": mid_form("a1@news.example"), "REPLY": mid_form("r9@news.example")}),
    dict(name="KEEP_THREADS without a Message-ID", mail=True, cfg="KEEP_THREADS",
         fields=dict(Message_ID=None), kludges={"MSGID": re.compile(r"^2:250/10 [0-9a-f]{8}$"), "REPLY": None}),
    dict(name="KEEPTHREADS: quotes and blanks of an id become _", mail=True, cfg="KEEPTHREADS",
         fields=dict(Message_ID='<"a b"@inet.example>'), kludges={"MSGID": mid_form('"a b"@inet.example')}),
    dict(name="SAFETHREADS: hashed ids and an index record", mail=True, cfg="SAFETHREADS",
         extra=["References: " + REFS],
         kludges={"MSGID": safe("q1@inet.example"), "REPLY": safe("r1@inet.example")},
         index=[("q1@inet.example", REFS, "<q1@inet.example>", "")]),
    dict(name="SAFE_THREADS: a cross-post is recorded once, with its groups", cfg="SAFE_THREADS",
         groups="alt.test,comp.misc", areas=["VESK.TEST", "COMP.MISC"],
         kludges={"MSGID": safe("a1@news.example"), "REPLY": None},
         index=[("a1@news.example", "", "<a1@news.example>", "alt.test,comp.misc")]),
    dict(name="SAFETHREADS: Followup-To: poster records the poster", cfg="SAFETHREADS",
         extra=["Followup-To: poster", "Reply-To: Ann <ann.reply@news.example>"],
         index=[("a1@news.example", "", "<a1@news.example>", "ann.reply@news.example")]),
    dict(name="SAFETHREADS: no Message-ID, no record", mail=True, cfg="SAFETHREADS",
         fields=dict(Message_ID=None), kludges={"MSGID": "2:250/10 ffffffff"}, index=[]),
    # Internet text can never forge an FTN kludge.
    dict(name="0x01 in header and text is written as @", mail=True, cfg="KEEP X-Kludge:",
         extra=["X-Kludge: \x01INTL 1:1/1 1:1/2"], body="\x01PASSWORD: secret\nText \x01MSGID: 1:1/1 1\n",
         visible=["X-Kludge: @INTL 1:1/1 1:1/2", "@PASSWORD: secret", "Text @MSGID: 1:1/1 1"]),
]


class WriterTest(UucpTestCase):
    def test_writer_cases(self):
        for case in WRITER_CASES:
            with self.subTest(case["name"]):
                self.run_writer_case(case)

    def run_writer_case(self, case):
        extra = EXTRA + case.get("extra", [])
        body = case.get("body", BODY)
        if case.get("mail"):
            data = message(body, headers=extra, **case.get("fields", {}))
            lay = lambda i: i.rmail("feedB0001", "john.smith", data)  # noqa: E731
        else:
            data = article(body, groups=case.get("groups", "alt.test"), headers=extra)
            lay = lambda i: i.bag("w.Bag", batch(data))  # noqa: E731
        inst = self.gate(case.get("cfg", ""), lay)
        messages = inst.messages()
        self.assertEqual([m.area for m in messages], case.get("areas", [None] if case.get("mail") else ["VESK.TEST"]))
        for m in messages:
            self.check_only_our_kludges(m, case.get("hidden_all", case.get("hidden", ())))
            for line in case.get("visible", []):
                self.assertIn(line, m.lines, repr(m.text))
            for line in case.get("hidden", []):
                self.assertIn("\x01" + line, m.lines, repr(m.text))
            for text in case.get("absent", []):
                self.assertNotIn(text, m.text)
            for name, value in case.get("kludges", {}).items():
                if isinstance(value, re.Pattern):
                    self.assertRegex(m.kludge(name) or "", value)
                else:
                    self.assertEqual(m.kludge(name), value, name)
            self.assertIn(ftn_text(body.replace("\x01", "@")), m.text)
        if "index" in case:
            records = [(fp.msgid_crc(bare), refs, mid, followup) for bare, refs, mid, followup in case["index"]]
            idx, lst = fp.msgid_index_files(records)
            self.assertEqual(inst.read("MSGID.IDX") if inst.exists("MSGID.IDX") else b"", idx)
            self.assertEqual(inst.read("MSGID.LST") if inst.exists("MSGID.LST") else b"", lst)
        else:
            self.assertFalse(inst.exists("MSGID.IDX") or inst.exists("MSGID.LST"))

    def test_index_records_are_appended_run_after_run(self):
        inst = UucpInstallation(self, "SAFETHREADS")
        inst.rmail("feedB0001", "john.smith", message())
        inst.run()
        inst.bag("x.Bag", batch(article(), article(mid="<a1@news.example>", groups="comp.misc")))
        inst.run()
        idx, lst = fp.msgid_index_files([(fp.msgid_crc("q1@inet.example"), "", "<q1@inet.example>", ""),
                                         (fp.msgid_crc("a1@news.example"), "", "<a1@news.example>", "")])
        self.assertEqual((inst.read("MSGID.IDX"), inst.read("MSGID.LST")), (idx, lst),
                         "two consecutive messages with one id: one record")

    def test_splitting(self):
        body = "".join("Line %03d of a long message that is split into parts.\n" % i for i in range(170))
        cases = [
            # name, configuration, where the header block goes: first, every, bottom
            ("a long message is split, the header block in the first part", "", "first"),
            ("MULTIPLEHEADERS repeats the header block in every part", "MULTIPLEHEADERS", "every"),
            ("BOTTOMHEADERS puts it at the end of every part", "BOTTOMHEADERS", "bottom"),
            ("BOTTOMS is BOTTOMHEADERS", "BOTTOMS", "bottom"),
        ]
        for name, cfg, where in cases:
            with self.subTest(name):
                inst = self.gate("SPLIT 4000\nKEEP Subject:\n" + cfg,
                                 lambda i: i.rmail("feedB0001", "john.smith", message(body, Subject="Long one")))
                parts = inst.messages()
                self.assertEqual(len(parts), 3)
                block = "Subject: Long one\r\r"
                if where == "bottom":
                    block = "\r--- Email headers follow ---\r" + block
                pieces = []
                split_ids = set()
                for n, m in enumerate(parts, 1):
                    self.check_netmail(m, "2:250/11", "John Smith", subject="Long one" if n == 1 else
                                       "%02d:Long one" % n, body=None)
                    self.assertEqual(bool(m.kludge("MSGID")), n == 1, "MSGID in the first part only")
                    line = next(x for x in m.lines if x.startswith("\x01SPLIT: "))
                    self.assertRegex(line, r"^\x01SPLIT: \d\d [A-Z][a-z][a-z] \d\d \d\d:\d\d:\d\d @250/10 +")
                    self.assertEqual(line[40:], "%-5s %02d/03 ++++++++++" % (line[40:45].strip(), n))
                    split_ids.add(line[:45])
                    text = m.text[m.text.index(line) + len(line) + 1:m.text.rindex("\r---\r\x01Via")]
                    head = where == "every" or (where == "first" and n == 1)
                    self.assertEqual(text.startswith(block), head, repr(text[:80]))
                    self.assertEqual(text.endswith(block), where == "bottom", repr(text[-80:]))
                    if head:
                        text = text[len(block):]
                    if where == "bottom":
                        text = text[:-len(block)]
                    self.assertLessEqual(len(text), 4000 + 200)
                    pieces.append(text)
                self.assertEqual(len(split_ids), 1, "one SPLIT head for all parts")
                self.assertEqual("".join(pieces), ftn_text(body), "the parts join to the body")


# ---------------------------------------------------------------------------
# An independent tosser reads our packets
# ---------------------------------------------------------------------------

class TosserTest(UucpTestCase):
    def test_netmail_echomail_and_a_split_article(self):
        long_body = "".join("Line %03d of a long article, split by the gateway.\n" % i for i in range(200))
        news = batch(article(groups="alt.test,comp.misc"),
                     article(long_body, groups="alt.third", mid="<long@news.example>", subject="Long article"))

        def lay(inst):
            inst.rmail("feedB0001", "john.smith mary", message(headers=["Organization: Inet Org"]))
            inst.bag("n.Bag", news)
        inst = self.gate("SPLIT 4000\nKEEP Organization:", lay)
        areas = self.check_tossed(inst, {"NETMAIL": 2, "VESK.TEST": 1, "COMP.MISC": 1, "THIRD.AREA": 3})

        john, mary = areas["NETMAIL"]
        for s, name in ((john, "John Smith"), (mary, "Mary Q. Contrary")):
            self.assertEqual((s.frm, s.to, s.subject, s.date), ("Joe Sender", name, "Greetings", DATE_FTN))
            self.assertIn("\nOrganization: Inet Org\r\rHello from the net.\r", s.text)
            self.assertRegex(s.kludge("MSGID"), r"^2:250/10 [0-9a-f]{8}$")
            self.assertIsNotNone(re.search(VIA, s.text))
        self.assertEqual(john.kludge("INTL"), "2:250/11 2:250/10")
        self.assertEqual((mary.kludge("INTL"), mary.kludge("TOPT")), ("2:250/11 2:250/10", "4"))
        self.assertNotEqual(john.kludge("MSGID"), mary.kludge("MSGID"))

        a, b = areas["VESK.TEST"][0], areas["COMP.MISC"][0]
        for s in (a, b):
            self.assertEqual((s.frm, s.to, s.subject, s.date), ("Ann Poster", "All", "News subject",
                                                                 "16 Jan 00  07:00:00"))
            self.assertIn("\rArticle text.\r\r---\r * Origin: Example UUCP gateway (2:250/10)\r", s.text)
        self.assertNotEqual(a.kludge("MSGID"), b.kludge("MSGID"))

        parts = areas["THIRD.AREA"]
        self.assertEqual([p.subject for p in parts], ["Long article", "02:Long article", "03:Long article"])
        self.assertEqual([bool(p.kludge("MSGID")) for p in parts], [True, False, False])
        joined = ""
        for n, p in enumerate(parts, 1):
            split = next(line for line in comparable(p.text, True) if line.startswith("\x01SPLIT: "))
            self.assertTrue(split.endswith(" %02d/03 ++++++++++" % n), split)
            text = p.text[p.text.index(split) + len(split) + 1:p.text.index("\r---\r * Origin:")]
            joined += text[1:] if n == 1 else text  # the first part's header block is one CR
        self.assertEqual(joined, ftn_text(long_body))


class RoundTripTest(UucpTestCase):
    """A netmail gated out by the FTN phase; in a later run the Internet reply
    to it comes back as a netmail to its writer, threaded as each message-id
    mode threads it; with KEEPTHREADS the writer's answer to that goes out
    again as a reply to the Internet message."""

    def setUp(self):
        if not fp.crashwrite_available():
            self.skipTest("crashwrite (package crashmail) is not installed")

    def ftn_netmail(self, text, subject):
        pkt = fe.netmail(text, subject=subject)
        return fp.patch_header(pkt, password="PktPw1")

    def sent_jobs(self, inst):
        """The mail jobs in the spool, then taken away as the transport does."""
        mail, _ = inst.replies()
        d = inst.path(inst.spool_dir())
        for n in os.listdir(d):
            os.remove(os.path.join(d, n))
        return mail

    def test_a_reply_comes_back_threaded(self):
        for mode in ("", "KEEPTHREADS", "SAFETHREADS"):
            with self.subTest(mode or "default ids"):
                inst = UucpInstallation(self, mode)
                inst.packet("00001000.pkt", self.ftn_netmail("To: joe@inet.example\nIs the gateway up?\n", "Question"))
                inst.run()
                (out,) = self.sent_jobs(inst)
                self.assertEqual(out.recipients, [JOE])
                self.assertEqual(out.header("From"), "john.smith@gateway.example.org (John Smith)")
                ours = out.header("Message-ID")
                self.assertRegex(ours, r"^<[0-9a-f]{3,8}_\d{12}@gateway\.example\.org>$")

                reply = message("Yes, it is.\n", To=out.header("From"), Subject="Re: Question",
                                Message_ID="<r1@inet.example>", In_Reply_To=ours, References=ours)
                inst.rmail("feedB0001", "john.smith@gateway.example.org", reply)
                inst.run()
                self.assertEqual(inst.kept(), [])
                (m,) = inst.messages()
                self.check_netmail(m, "2:250/11", "John Smith", subject="Re: Question", body="Yes, it is.\n")
                bare = ours[1:-1]
                if mode == "KEEPTHREADS":
                    ids = (mid_form("r1@inet.example"), mid_form(bare))
                elif mode == "SAFETHREADS":
                    ids = (safe("r1@inet.example"), safe(bare))
                    idx, lst = fp.msgid_index_files([(fp.msgid_crc("r1@inet.example"), ours, "<r1@inet.example>",
                                                      "")])
                    self.assertEqual((inst.read("MSGID.IDX"), inst.read("MSGID.LST")), (idx, lst))
                else:
                    ids = (m.kludge("MSGID"), None)
                    self.assertRegex(ids[0], r"^2:250/10 [0-9a-f]{8}$")
                self.assertEqual((m.kludge("MSGID"), m.kludge("REPLY")), ids)
                (stored,) = self.check_tossed(inst, {"NETMAIL": 1})["NETMAIL"]
                self.assertEqual((stored.kludge("MSGID"), stored.kludge("REPLY")), ids)
                self.assertEqual((stored.frm, stored.to, stored.subject), ("Joe Sender", "John Smith", "Re: Question"))
                if mode != "KEEPTHREADS":
                    continue

                # John answers from the FTN side: his REPLY names the MSGID
                # the gateway wrote, and goes out as In-Reply-To.
                inst.packet("00001001.pkt", self.ftn_netmail("\x01REPLY: %s\nTo: joe@inet.example\nThanks.\n"
                                                              % stored.kludge("MSGID"), "Re: Re: Question"))
                inst.run()
                (answer,) = self.sent_jobs(inst)
                self.assertEqual(answer.header("In-Reply-To"), "<r1@inet.example>")
                self.assertEqual(answer.body, "Thanks.\n")

    def test_netmail_to_the_gateways_own_side_comes_back_in_the_same_run(self):
        inst = UucpInstallation(self)
        inst.packet("00001000.pkt", self.ftn_netmail("To: mary@gateway.example.org\nHi Mary\n", "Hello"))
        inst.run()
        self.assertEqual(inst.listing("spool/feed"), [], "the fast-return job is gated and removed")
        (m,) = inst.messages()
        self.check_netmail(m, "2:250/11.4", "Mary Q. Contrary", frm="John Smith", subject="Hello",
                           date="05 Jan 95  14:03:00", body="Hi Mary\n")


# ---------------------------------------------------------------------------
# Bad input from the UUCP side
# ---------------------------------------------------------------------------

X, D = "spool/feed/0B0001.X", "spool/feed/0B0001.D"   # X.feedB0001, D.feedB0001 on disk
A1 = article("First.\n", mid="<a1@news.example>", subject="One")
A2 = article("Second.\n", groups="comp.misc", mid="<a2@news.example>", subject="Two")
BIG = article("".join("Line %06d of a very large article.\n" % i for i in range(5000)), subject="Big")
HUGE_MAIL = message("".join("Line %06d of a very large mail.\n" % i for i in range(5000)))
CUT_NOTICE = ("\r\n\r\n---> This message was terribly long, and had to be cut short by the\r\n"
              "---> gateway.  Please, ask the sender to repost, but in smaller segments.\r\n\r\n"
              "The maximum message size from internet->fidonet is currently %d characters.\n\n")


def xlines(i_line, *more):
    return ["U joe feed", "F D.feedB0001"] + ([i_line] if i_line is not None else []) + \
        ["C rmail john.smith"] + list(more)


def hostile(name):
    def lay(inst):
        inst.write("secret", message("A file outside the spool.\n"))
        inst.xfile("feedB0001", None, message(), lines=xlines("I " + name))
    return lay


def symlinked_xfile(inst):
    inst.write("real.X", "U joe feed\nI D.feedB0001\nC rmail john.smith\n")
    os.makedirs(inst.path("spool/feed"), exist_ok=True)
    os.symlink("../../real.X", inst.path(X))
    inst.inputs.append((X, inst.read("real.X")))
    inst.lay(D, message())


def data_directory(inst):
    inst.xfile("feedB0001", "rmail john.smith")
    os.makedirs(inst.path(D))
    inst.inputs.append((D, None))


# Bad-input cases: configuration, the work laid in, switches; the inputs
# that must stay (all others are deleted), status lines of the main log, and
# what is gated: (area or None for netmail, subject) in order.
BAD_CASES = [
    dict(name="an X. file without an I line", lay=lambda i: i.xfile("feedB0001", None, message(), lines=xlines(None)),
         kept=[X, D], log=['No "I" line in spool/feed/0B0001.X: no data file named; left in place']),
    dict(name="a missing data file", lay=lambda i: i.rmail("feedB0001", "john.smith", None), kept=[X],
         log=["Missing: spool/feed/0B0001.D (skipping)"]),
    dict(name="a missing news data file", lay=lambda i: i.rnews("feedN0001", None), kept=["spool/feed/0N0001.X"],
         log=["Error opening spool/feed/0N0001.D errno 2", "Error opening spool/feed/0N0001.D"]),
    dict(name="an I name with a path", lay=hostile("../../secret"), kept=[X, D],
         log=['Refusing spool/feed/0B0001.X: its data file name "../../secret" holds a path separator; '
              'left in place']),
    dict(name="an absolute I name", lay=hostile("/etc/passwd"), kept=[X, D],
         log=['Refusing spool/feed/0B0001.X: its data file name "/etc/passwd" holds a path separator; '
              'left in place']),
    dict(name="a backslash in the I name", lay=hostile("..\\secret"), kept=[X, D],
         log=['Refusing spool/feed/0B0001.X: its data file name "..\\secret" holds a path separator; '
              'left in place']),
    dict(name="an I name with ..", lay=hostile("D..secret"), kept=[X, D],
         log=['Refusing spool/feed/0B0001.X: its data file name "D..secret" holds ".."; left in place']),
    dict(name="a control character in the I name", lay=hostile("D.feed\x01B0001"), kept=[X, D],
         log=['Refusing spool/feed/0B0001.X: its data file name "D.feed\\x01B0001" holds a control character; '
              'left in place']),
    dict(name="an empty I name", lay=hostile(""), kept=[X, D],
         log=['Refusing spool/feed/0B0001.X: its data file name "" is empty; left in place']),
    dict(name="an X. file over 3999 bytes: its first lines count",
         lay=lambda i: i.xfile("feedB0001", None, message(), lines=xlines("I D.feedB0001", "# " + "x" * 4100)),
         log=["spool/feed/0B0001.X is longer than 3999 bytes: all after its first %d bytes is ignored"
              % len("".join(line + "\n" for line in xlines("I D.feedB0001")))],
         gated=[(None, "Greetings")]),
    dict(name="an X. file whose I line is past 3999 bytes",
         lay=lambda i: i.xfile("feedB0001", None, message(),
                               lines=["U joe feed", "# " + "x" * 4100, "I D.feedB0001", "C rmail john.smith"]),
         kept=[X, D], log=["spool/feed/0B0001.X is longer than 3999 bytes: all after its first 11 bytes is ignored",
                           'No "I" line in spool/feed/0B0001.X: no data file named; left in place']),
    dict(name="an unknown command", lay=lambda i: i.xfile("feedB0001", "uux x", message()), kept=[X, D],
         log=['UNKNOWN COMMAND IN 0B0001.X: "uux x"']),
    dict(name="rnews followed by letters is unknown", lay=lambda i: i.xfile("feedB0001", "rnewsx", batch(A1)),
         kept=[X, D], log=['UNKNOWN COMMAND IN 0B0001.X: "rnewsx"']),
    dict(name="dot-files are never looked at",
         lay=lambda i: (i.lay("spool/feed/.0B0001.X", "U joe feed\nI D.feedB0001\nC rmail john.smith\n"),
                        i.lay(D, message()), i.bag(".hidden.Bag", batch(A1))),
         kept=["spool/feed/.0B0001.X", D, "bags/.hidden.Bag"], absent_log=["Found"]),
    dict(name="a symbolic link is not an X. file", lay=symlinked_xfile, kept=[X, D],
         log=["Skipping spool/feed/0B0001.X: not a regular file"]),
    dict(name="a data file that is a directory", lay=data_directory, kept=[X, D],
         log=["spool/feed/0B0001.D is not a regular file; spool/feed/0B0001.X left in place"]),
    # Batches.
    dict(name="a truncated batch: the count goes past the end", lay=lambda i: i.bag("t.Bag", b"#! rnews 5000\n" + A1),
         gated=[("VESK.TEST", "One")], cut=1000000),
    dict(name="a count past any file", lay=lambda i: i.bag("t.Bag", b"#! rnews 99999999999999999999999\n" + A1),
         gated=[("VESK.TEST", "One")], cut=1000000),
    dict(name="a count of 0 takes the rest of the file", lay=lambda i: i.bag("t.Bag", b"#! rnews 0\n" + A1 + batch(A2)),
         gated=[("VESK.TEST", "One")], body_has="First.\r#! rnews %d\rPath:" % len(A2)),
    dict(name="a count too small: stray lines up to the next entry",
         lay=lambda i: i.bag("t.Bag", b"#! rnews %d\n" % (len(A1) - 20) + A1 + batch(A2)),
         log=["Grunged usenet message / no message body", "Skipped 3 stray lines in bags/t.Bag"],
         gated=[("VESK.TEST", "One"), ("COMP.MISC", "Two")]),
    dict(name="an article larger than the buffer is cut, the next one found", cfg="MAX_USENET 130000",
         lay=lambda i: i.bag("t.Bag", batch(BIG, A2)),
         gated=[("VESK.TEST", "Big")] + [("VESK.TEST", "%02d:Big" % n) for n in range(2, 10)] + [("COMP.MISC", "Two")],
         cut=130000, cut_at=8),
    dict(name="an rmail data file larger than the buffer is cut", cfg="MAX_USENET 130000",
         lay=lambda i: i.rmail("feedB0001", "john.smith", HUGE_MAIL),
         gated=[(None, "Greetings")] + [(None, "%02d:Greetings" % n) for n in range(2, 10)], cut=130000),
    dict(name="a NUL byte in a header ends the message there",
         lay=lambda i: i.bag("t.Bag", batch(A1.replace(b"Subject: One", b"Subject: O\0ne"), A2)),
         log=["NUL byte at offset %d of a message in bags/t.Bag: the message ends there" % (A1.index(b"One") + 1),
              "Grunged usenet message / no message body"],
         gated=[("VESK.TEST", "O"), ("COMP.MISC", "Two")],
         body_has="\n(Grunged USENET message / no message body)\r\r---\r"),
    dict(name="a NUL byte in the text ends the message there",
         lay=lambda i: i.bag("t.Bag", batch(A1.replace(b"First.", b"Fi\0rst."), A2)),
         log=["NUL byte at offset %d of a message in bags/t.Bag: the message ends there" % (A1.index(b"First") + 2)],
         gated=[("VESK.TEST", "One"), ("COMP.MISC", "Two")], body_has="\n\rFi\r---\r"),
    dict(name="control characters in headers: no forged kludge",
         lay=lambda i: i.rmail("feedB0001", "john.smith", message(Subject="A\x01B\x1b[2JC",
                                                                  From="Joe \x01INTL <joe@inet.example>")),
         gated=[(None, "A@B\x1b[2JC")], frm="Joe @INTL"),
    dict(name="a decompressor that fails", cfg="DECOMPRESS false",
         lay=lambda i: i.bag("t.Bag", compressed(batch(A1), "gzip")), kept=["bags/t.Bag"],
         log=["Filter program failed (exit status 1), nothing done", "Error opening bags/t.Bag"]),
    dict(name="a decompressor that cannot be started", cfg="DECOMPRESS /nonexistent/unpack",
         lay=lambda i: i.rnews("feedN0001", compressed(batch(A1), "gzip-bare")), kept=["spool/feed/0N0001.X",
                                                                                     "spool/feed/0N0001.D"],
         log=["Could not execute - error -127 dosseror 0", "Error opening spool/feed/0N0001.D"]),
    dict(name="a corrupt compressed batch", lay=lambda i: i.bag("t.Bag", compressed(batch(A1), "gzip")[:40]),
         kept=["bags/t.Bag"], log=["Filter program failed (exit status 1), nothing done"]),
    dict(name="a decompressor that yields nothing", cfg="DECOMPRESS true",
         lay=lambda i: i.bag("t.Bag", compressed(batch(A1), "compress")), kept=["bags/t.Bag"],
         log=["Filter program failed, nothing done", "Error opening bags/t.Bag"]),
    dict(name="FASTCOMPRESS hands the marker line to the decompressor too", cfg="FASTCOMPRESS",
         lay=lambda i: i.bag("t.Bag", compressed(batch(A1), "gzip")), kept=["bags/t.Bag"],
         log=["Running: gzip -dc <'bags/t.Bag' >'VESK1'", "Filter program failed (exit status 1), nothing done"]),
    # Sides switched off keep what they would gate.
    dict(name="/MAIL: news is skipped and kept", switches=["/MAIL"],
         lay=lambda i: (i.bag("t.Bag", batch(A1)), i.rmail("feedB0001", "john.smith", message())),
         kept=["bags/t.Bag"], log=["News is being skipped."], gated=[(None, "Greetings")]),
    dict(name="/NEWS: mail is skipped and kept, also inside a batch", switches=["/NEWS"],
         lay=lambda i: (i.bag("t.Bag", batch(A1, ("rmail", "john.smith", message()))),
                        i.rmail("feedB0001", "john.smith", message())),
         kept=["bags/t.Bag", X, D], log=["MAIL being skipped", "Keeping bags/t.Bag: it holds mail, and mail is being "
                                                              "skipped"], gated=[("VESK.TEST", "One")]),
]


class BadInputTest(UucpTestCase):
    def test_bad_input(self):
        for case in BAD_CASES:
            with self.subTest(case["name"]):
                inst = UucpInstallation(self, case.get("cfg", ""))
                case["lay"](inst)
                inst.run(*case.get("switches", ()))
                log = self.status_lines(inst)
                self.assertEqual(sorted(inst.kept()), sorted(case.get("kept", [])), "\n".join(log))
                for line in case.get("log", ()):
                    self.assertIn(line, log)
                for text in case.get("absent_log", ()):
                    self.assertFalse([entry for entry in log if text in entry], log)
                if "output" in case:
                    self.assertIn(case["output"], inst.output)
                if inst.exists("secret"):
                    self.assertEqual(inst.read("secret"), message("A file outside the spool.\n"), "never touched")
                messages = inst.messages()
                self.assertEqual([(m.area, m.subject) for m in messages], case.get("gated", []))
                for m in messages:
                    self.check_only_our_kludges(m)
                    self.assertEqual(m.frm, case.get("frm", "Joe Sender" if m.area is None else "Ann Poster"))
                if "cut" in case:
                    # The notice ends the last part of the message that was cut.
                    notice = CUT_NOTICE % case["cut"] + "\r---\r"
                    self.assertEqual([n for n, m in enumerate(messages) if notice in m.text],
                                     [case.get("cut_at", len(messages) - 1)])
                if "body_has" in case:
                    self.assertIn(case["body_has"], messages[0].text)
                self.assertEqual(inst.replies(), ([], []))
                self.assertFalse(inst.exists("VESK1") or inst.exists("VESK2"), "no temporary file left")


def small_disk_available():
    """A tiny tmpfs can be mounted in a private mount namespace."""
    if not shutil.which("unshare"):
        return False
    r = subprocess.run(["unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=16k tmpfs /mnt"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return r.returncode == 0


class UnwritableOutputTest(UucpTestCase):
    """Nothing is deleted when what was gated from it cannot reach the disk."""

    def lay(self, inst):
        inst.rmail("feedB0001", "john.smith", message())
        inst.bag("t.Bag", batch(A1, ("rmail", "mary", message())))

    def check_kept(self, inst, why):
        log = self.status_lines(inst)
        self.assertEqual(sorted(inst.kept()), sorted(rel for rel, _ in inst.inputs), "every input stays")
        self.assertIn(why, log)
        self.assertIn("Kept spool/feed/0B0001.X and spool/feed/0B0001.D: its messages could not be written", log)
        self.assertIn("Kept bags/t.Bag: its messages could not be written", log)
        return log

    def test_outbound_directory_cannot_be_made(self):
        inst = UucpInstallation(self, "SENDTO 2:250/1 blocker/outbound")
        inst.write("blocker", b"a file, not a directory\n")
        self.lay(inst)
        inst.run()
        self.check_kept(inst, "Could not create blocker/outbound/00000100.pkt!")
        self.assertEqual(inst.read("blocker"), b"a file, not a directory\n")

    def test_outbound_directory_not_writable(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to run the gateway as nobody")
        inst = UucpInstallation(self)
        self.lay(inst)
        for root, dirs, files in os.walk(inst.dir):
            for name in dirs + files:
                os.chown(os.path.join(root, name), 65534, 65534)
        os.chown(inst.dir, 65534, 65534)
        os.chown(inst.path("outbound"), 0, 0)
        os.chmod(inst.path("outbound"), 0o755)
        r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", fe.BINARY,
                            "gateway.cfg", "/NOVIDEO", "/NOLOGO", "/NOLOCK"], cwd=inst.dir,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.check_kept(inst, "Could not create outbound/00000100.pkt!")
        self.assertEqual(inst.listing("outbound"), [])

    def test_full_disk(self):
        if not small_disk_available():
            self.skipTest("no private tmpfs mount (unshare -rm)")
        inst = UucpInstallation(self)
        self.lay(inst)
        inst.bag("u.Bag", batch(BIG))
        # The outbound directory is a 16 KB file system for this run; what is
        # left in it is listed and copied before it goes away with the run's
        # namespace. The UUCP scan's small packet fits; the .Bag scan's does not.
        script = ("mount -t tmpfs -o size=16k tmpfs outbound && \"$0\" gateway.cfg /NOVIDEO /NOLOGO /NOLOCK; "
                  "rc=$?; ls -a outbound > outbound.lst; mkdir published; cp outbound/* published/; exit $rc")
        r = subprocess.run(["unshare", "-rm", "sh", "-c", script, fe.BINARY], cwd=inst.dir,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout)
        log = self.status_lines(inst)
        self.assertEqual(sorted(inst.kept()), ["bags/t.Bag", "bags/u.Bag"], "the batches stay")
        self.assertTrue([line for line in log if re.match(r"\*Could not (write|close|flush) ", line)], log)
        self.assertIn("Kept bags/t.Bag: its messages could not be written", log)
        self.assertIn("Kept bags/u.Bag: its messages could not be written", log)
        self.assertEqual(inst.read("outbound.lst").split(), [b".", b"..", b"00000100.pkt"],
                         "the mail's packet, and no part of the batches' packet")
        (m,) = Packet(self, "00000100.pkt", inst.read("published/00000100.pkt")).messages
        self.check_netmail(m, "2:250/11", "John Smith")

    def test_reply_job_cannot_be_written(self):
        inst = UucpInstallation(self, "SPOOL blocker/spool")
        inst.write("blocker", b"a file, not a directory\n")
        inst.bag("t.Bag", batch(A1, ("rmail", "nobody", message())))
        inst.run()
        log = self.status_lines(inst)
        self.assertEqual(inst.kept(), ["bags/t.Bag"])
        self.assertTrue([line for line in log if line.startswith("*Could not create blocker/spool/feed/")], log)
        self.assertIn("Could not create bounce handle", log)
        self.assertIn("Kept bags/t.Bag: its messages could not be written", log)
        # The article's packet is out; the batch is gated again with the
        # bounce next time: a duplicate, never a loss.
        self.assertEqual([m.subject for m in inst.messages()], ["One"])


class ExampleInstallationTest(UucpTestCase):
    """examples/installation gates both directions as the README says."""

    def test_example_run(self):
        inst = UucpInstallation(self)
        inst.replace_by_copy_of(os.path.join(fe.SOURCE, "examples", "installation"))
        self.assertEqual(sorted(inst.listing("spool/feed")), [".keep"] + sorted(
            [fe.spool_name("X.feedB0001", inst.mysite, inst.myfeed), fe.spool_name("D.feedB0001", inst.mysite,
                                                                                   inst.myfeed)]))
        inst.run()
        self.assertEqual(inst.listing("inbound"), [".keep"])
        self.assertEqual(inst.listing("bags"), [".keep"])
        mail, news = inst.jobs(ignore=[".keep"])
        self.assertEqual([j.recipients for j in mail], [["friend@mail.example"]])
        self.assertEqual([len(j.articles) for j in news], [1])
        messages = [m for p in inst.packets() for m in p.messages]
        self.assertEqual([(m.area, m.to, m.frm, m.subject) for m in messages],
                         [(None, "ann example", "Pat Friend", "Re: Greetings"),
                          ("LINUX", "All", "Sam Poster", "Kernel question"),
                          ("VESK.TEST", "All", "Sam Poster", "Test from Usenet"),
                          ("SYSOP", "All", "Sam Poster", "Test from Usenet")])
        self.assertEqual(messages[0].kludge("INTL"), "2:250/11 2:250/10")


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: uucp_phase_e2e.py VESK_BINARY SOURCE_DIR [unittest options]")
    fe.BINARY = os.path.abspath(sys.argv[1])
    fe.SOURCE = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
