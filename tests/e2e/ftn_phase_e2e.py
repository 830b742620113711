#!/usr/bin/env python3
"""End-to-end tests of the FTN phase: packets in, UUCP mail and news jobs out.

Usage: ftn_phase_e2e.py VESK_BINARY SOURCE_DIR [unittest options]

Every test builds a scratch installation (base configuration and message file
from tests/e2e/fixtures/ftn/, the test's own lines in front), puts packets
written by crashwrite into its inbound directory, runs the built binary's FTN
phase once (/FIDO /NOVIDEO /NOLOCK) and reads what it left behind the way the
neighbours would: the UUCP spool as uuxqt and uucico see it (execute and
command files byte for byte, data files found through the spool-name munging,
mail parsed by the email package after the "From " line, rnews batches split
by their "#! rnews" counts, compressed batches decompressed by the real
programs), the inbound directory as the mailer sees it, badecho.log and the
main log. Without crashwrite (package crashmail) the tests are skipped.
"""

import email.parser
import email.policy
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_packets as fp  # noqa: E402

BINARY = None
SOURCE = None
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "ftn")

DATE_NOW = r"\d\d [A-Z][a-z][a-z] \d{4} \d\d:\d\d:\d\d \+0000"
MAIL_DATE = "05 Jan 1995 14:03:00 +0000"   # FIXED_DATE, TZ GMT0
NEWS_DATE = "05 Jan 1995 14:03:00 GMT"
JOHN = "John.Smith@11.example.org"          # John Smith at 2:250/11 through SITE GATE
JANE = "Jane.Doe@11.example.org"
DAEMON = "mailer-daemon@gateway.example.org"
CUT_LINE = ("A copy of the original message body is listed below:\n\n"
            "-----8< cut here 8< ------------------------------------\n")


# ---------------------------------------------------------------------------
# What the peers compute: spool-name munging and bang paths
# ---------------------------------------------------------------------------

_ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUV"


def munge163(site, name):
    if name[:2].upper() not in ("D.", "X.", "C."):
        return "BOGUS"
    site = site[:7]
    rest = name[2:]
    p = 0
    while p < len(site) and p < len(rest) and site[p] == rest[p]:
        p += 1
    r = rest[p:]
    t = r if len(r) < 7 else r[-6:]
    total = sum(1 << (len(t) - 1 - i) for i, ch in enumerate(t) if "a" <= ch <= "z")
    return (_ALPHABET[total % 32] + r + "." + name[0]).upper()


def munge_fallback(name):
    tail = name[-7:].rsplit(".", 1)[-1]
    w = "0" + tail
    last = w[-5:]
    code = sum(16 >> i for i, ch in enumerate(last) if "a" <= ch <= "z")
    return _ALPHABET[code] + w[1:] + "." + name[0]


def spool_name(name, site, feed, altmunging=False):
    rest = name[2:]
    for n in range(8, 0, -1):
        if not altmunging and rest.startswith(feed[:n]):
            return munge163(feed, name)
        if rest.startswith(site[:n]):
            return munge163(site, name)
    return munge_fallback(name)


def bang(address):
    """UUCP bang path of a plain user@host address (host parts reversed)."""
    a = address.lower()
    if "@" not in a:
        return a
    user, host = a.split("@", 1)
    return "!".join(reversed(host.split("."))) + "!" + user


# ---------------------------------------------------------------------------
# A scratch installation and what the neighbours read from it
# ---------------------------------------------------------------------------

class MailJob:
    def __init__(self, name, sender, user, recipients, data):
        self.name = name
        self.sender = sender          # "#-f" line
        self.user = user              # "U" line user
        self.recipients = recipients  # words of the "C rmail" line
        self.data = data              # D. file bytes
        first, _, rest = data.partition(b"\n")
        self.from_line = first.decode("latin-1")
        # rmail drops the "From " line; the rest is an RFC 822 message.
        self.msg = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(rest)
        self.body = self.msg.get_payload()

    def header(self, name):
        values = self.msg.get_all(name)
        if values is None:
            return None
        assert len(values) == 1, (name, values)
        return values[0]


class Installation:
    # The base configuration and message file, and the switches of a run
    # (other end-to-end drivers use other fixtures and phases).
    fixtures = FIXTURES
    switches = ("/FIDO",)

    def __init__(self, case, cfg="", sequence=(0x100, 0x12AB), msgfile=None):
        self.case = case
        self.dir = tempfile.mkdtemp(prefix="vesk-e2e-")
        case.addCleanup(shutil.rmtree, self.dir, True)
        for sub in ("inbound", "spool", "logs", "outbound"):
            os.makedirs(self.path(sub))
        shutil.copy(msgfile or os.path.join(self.fixtures, "GATEWAY.MSG"), self.path("GATEWAY.MSG"))
        with open(os.path.join(self.fixtures, "gateway.cfg")) as f:
            base = f.read()
        lines = "".join(line.strip() + "\n" for line in cfg.strip().splitlines() if line.strip())
        self.cfg_text = lines + base
        self.write("gateway.cfg", self.cfg_text)
        self.write("SEQUENCE.VSK", struct.pack("<II", *sequence))
        self.mysite = self.value("MYSITE")
        self.myfeed = self.value("MYFEED")
        self.domain = self.value("DOMAIN")
        self.output = ""

    # files --------------------------------------------------------------
    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, rel, data):
        os.makedirs(os.path.dirname(self.path(rel)), exist_ok=True)
        with open(self.path(rel), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def exists(self, rel):
        return os.path.exists(self.path(rel))

    def listing(self, rel):
        d = self.path(rel)
        return sorted(os.listdir(d)) if os.path.isdir(d) else []

    def log(self):
        return self.read("logs/vesk.log").decode("latin-1") if self.exists("logs/vesk.log") else ""

    def value(self, keyword):
        for line in self.cfg_text.splitlines():
            words = line.split(None, 1)
            if words and words[0].upper() == keyword:
                return words[1] if len(words) > 1 else ""
        return None

    def defined(self, keyword):
        return self.value(keyword) is not None

    def packet(self, name, data):
        self.write(os.path.join("inbound", name), data)

    # the run --------------------------------------------------------------
    def run(self, *switches):
        env = dict(os.environ, TEMP=self.dir, TMP=self.dir)
        r = subprocess.run([BINARY, "gateway.cfg", "/NOVIDEO", "/NOLOGO", "/NOLOCK", *self.switches, *switches],
                           cwd=self.dir, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=120)
        self.output = r.stdout.decode("latin-1")
        self.case.assertEqual(r.returncode, 0, self.output)
        return r

    # the spool as uuxqt and uucico read it --------------------------------
    def spool_dir(self, site=None):
        spool = self.value("SPOOL")
        return os.path.join(spool, site or self.myfeed)

    def jobs(self, site=None, compressed=None, ignore=()):
        """(mail jobs, news jobs) of one site directory, each checked against
        the job formats: names through the munging, X. and C. files byte for
        byte, nothing else left in the directory (no dot-files) but the
        names in ignore."""
        case = self.case
        site = site or self.myfeed
        rel = self.spool_dir(site)
        names = set(self.listing(rel))
        seen = set()
        tcpip = self.defined("TCPIP")
        zelbo = not self.defined("DEAD_ZELBO")
        mail, news = [], []
        names -= set(ignore)
        for xname in sorted(n for n in names if re.search(r"\.X(qt|QT)?$", n)):
            x = self.read(os.path.join(rel, xname)).decode("latin-1")
            m = re.fullmatch(r"(#-f (?P<sender>[^\n]*)\n)?(?P<zelbo># Zelbo is (alive|Alive)!\n)?"
                             r"U (?P<user>\S+) (?P<node>\S+)\nF D\.(?P<job>\S+)\nI D\.(?P=job)\n"
                             r"C (?P<cmd>rmail|rnews)(?P<args>( [^\n]*)?)\n", x)
            case.assertIsNotNone(m, "execute file %s:\n%r" % (xname, x))
            job = m.group("job")
            is_news = m.group("cmd") == "rnews"
            if is_news:
                expected_x = ("# Zelbo is Alive!\n" if zelbo else "") + \
                    "U news %s\nF D.%s\nI D.%s\nC rnews\n" % (self.mysite, job, job)
                sfx = ("QT", "MD", "AT")
            else:
                expected_x = "#-f %s\n" % m.group("sender") + ("# Zelbo is alive!\n" if zelbo else "") + \
                    "U %s %s\nF D.%s\nI D.%s\nC rmail%s\n" % (m.group("user"), self.mysite, job, job, m.group("args"))
                sfx = ("", "", "") if xname.endswith(".X") else ("qt", "md", "at")
            case.assertEqual(x, expected_x, "execute file %s" % xname)
            site_name = self.value("MYFEED") if self.defined("BACKWARDSFEED") else self.mysite
            case.assertTrue(job.startswith(site_name[:7]), job)
            dname = spool_name("D." + job, self.mysite, site, self.defined("ALTMUNGING")) + sfx[2]
            cname = spool_name("C." + job, self.mysite, site, self.defined("ALTMUNGING")) + sfx[1]
            case.assertEqual(xname, spool_name("X." + job, self.mysite, site, self.defined("ALTMUNGING")) + sfx[0])
            case.assertIn(dname, names, "data file of %s" % job)
            seen |= {xname, dname}
            if tcpip or not sfx[1]:
                case.assertNotIn(cname, names, "no command file for %s" % job)
            else:
                case.assertIn(cname, names, "command file of %s" % job)
                c = self.read(os.path.join(rel, cname)).decode("latin-1")
                case.assertEqual(c, "S %s D.%s uucp - %s 0666\nS %s X.%s uucp - %s 0666\n"
                                 % (dname, job, dname, xname, job, xname), "command file %s" % cname)
                seen.add(cname)
            data = self.read(os.path.join(rel, dname))
            if is_news:
                news.append(NewsJob(case, job, data, compressed))
            else:
                mail.append(MailJob(job, m.group("sender"), m.group("user"), m.group("args").split(), data))
        others = sorted(n for n in names - seen if not n.endswith(".Req"))
        case.assertEqual(others, [], "files in %s that belong to no job" % rel)
        mail.sort(key=lambda j: int(j.name[-4:], 16))
        news.sort(key=lambda j: int(j.name[-4:], 16))
        return mail, news

    def requests(self):
        rel = self.spool_dir()
        return {n: self.read(os.path.join(rel, n)) for n in self.listing(rel) if n.endswith(".Req")}


class NewsJob:
    def __init__(self, case, name, data, compressed):
        self.name = name
        self.data = data
        if compressed == "compress":
            case.assertTrue(data.startswith(b"#! cunbatch\n"), data[:20])
            r = subprocess.run(["uncompress", "-c"], input=data[12:], stdout=subprocess.PIPE, check=True)
            self.batch = r.stdout
        elif compressed == "gzip":
            case.assertTrue(data.startswith(b"#! gunbatch\n"), data[:20])
            self.batch = gzip.decompress(data[12:])
        else:
            self.batch = data
        self.articles = []
        pos = 0
        while pos < len(self.batch):
            nl = self.batch.index(b"\n", pos)
            m = re.fullmatch(rb"#! rnews (\d+)", self.batch[pos:nl])
            case.assertIsNotNone(m, "batch line %r" % self.batch[pos:nl + 1])
            count = int(m.group(1))
            article = self.batch[nl + 1:nl + 1 + count]
            case.assertEqual(len(article), count, "article shorter than its count")
            case.assertTrue(article.endswith(b"\n"), article[-40:])
            pos = nl + 1 + count
            msg = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(article)
            self.articles.append((article, msg))


# ---------------------------------------------------------------------------
# Packets
# ---------------------------------------------------------------------------

def netmail(text, to="UUCP", frm="John Smith", frm_addr="2:250/11", subject="Test subject", attr=None,
            replace=(), **extra):
    pkt = fp.crashwrite(text, FROMNAME=frm, FROMADDR=frm_addr, TONAME=to, TOADDR="2:250/10",
                        SUBJECT=subject, **extra)
    return fp.patch_messages(pkt, attr=attr, replace=replace)


def echomail(text, area="VESK.TEST", to="All", frm="Jane Doe", frm_addr="2:250/11", subject="Echo subject",
             origin="My BBS", replace=(), **extra):
    pkt = fp.crashwrite(text, FROMNAME=frm, FROMADDR=frm_addr, TONAME=to, SUBJECT=subject, AREA=area,
                        ORIGIN=origin, PKTTOADDR="2:250/10", **extra)
    return fp.patch_messages(pkt, replace=replace)


class FtnTestCase(unittest.TestCase):
    def setUp(self):
        if not fp.crashwrite_available():
            self.skipTest("crashwrite (package crashmail) is not installed")

    def gate(self, packets, cfg="", switches=(), **kw):
        inst = Installation(self, cfg, **kw)
        for i, pkt in enumerate(packets):
            inst.packet("%08x.pkt" % (0x1000 + i), pkt)
        inst.run(*switches)
        return inst

    # mail checks ---------------------------------------------------------
    def check_envelope(self, inst, job, envelope_sender):
        host = inst.value("MYPATH") or inst.mysite
        if "." not in host:
            host = "%s.%s" % (inst.mysite, inst.domain)
        ident = int(job.name[-4:], 16) % 10000
        pattern = (r"From %s (%s) remote from %s\nReceived: by %s \(V\.03\.021207\)\n  id AA%05d; (%s)\n"
                   % (re.escape(envelope_sender), DATE_NOW, re.escape(inst.mysite), re.escape(host),
                      ident, DATE_NOW))
        self.assertRegex(job.data.decode("latin-1"), "^" + pattern)

    def check_message_id(self, value, inst):
        self.assertRegex(value or "", r"^<[0-9a-f]{3,8}_\d{12}@%s\.%s>$" % (inst.mysite, inst.domain))

    def check_gated_mail(self, inst, job, from_rfc, subject="Test subject", errors_to=None):
        # The job's sender ("#-f", U line) is the error address; the "From "
        # line names the sender.
        self.assertEqual(job.sender, errors_to or from_rfc)
        self.assertEqual(job.user, bang(errors_to or from_rfc))
        self.check_envelope(inst, job, bang(from_rfc))
        self.assertEqual(job.header("Date"), MAIL_DATE)
        self.assertEqual(job.header("Subject"), subject)
        if job.header("Message-ID") is not None:
            self.check_message_id(job.header("Message-ID"), inst)
        self.assertNotIn(b"\r", job.data)

    def check_bounce(self, inst, job, tag, sent_to, return_to=JOHN, from_name="John Smith",
                     subject="Test subject", body=None, to=None):
        self.assertEqual(job.recipients, [to or return_to])
        self.assertEqual(job.sender, "mailer-daemon")
        self.assertEqual(job.user, "mailer-daemon")
        self.check_envelope(inst, job, "mail-daemon")
        self.assertRegex(job.header("Date"), "^" + DATE_NOW + "$")
        self.assertEqual(job.header("From"), DAEMON + " (Gateway Mail Daemon)")
        self.assertEqual(job.header("Subject"), "(Bounced) " + subject)
        self.check_message_id(job.header("Message-ID"), inst)
        label = "%s (%s)" % (return_to, from_name)
        self.assertEqual(job.header("X-FTN-From"), label)
        self.assertEqual(job.header("X-FTN-To"), sent_to)
        self.assertEqual(job.header("X-Original-Subject"), subject)
        self.assertEqual(job.msg.keys(), ["Received", "Date", "From", "Subject", "Message-ID", "X-FTN-From",
                                          "X-FTN-To", "X-Original-Subject"])
        self.assertTrue(job.body.startswith("\nDear %s\n\n" % label), repr(job.body[:200]))
        self.assertIn("%s sentto=<%s>" % (tag, sent_to), job.body)
        self.assertIn(CUT_LINE, job.body)
        if body is not None:
            self.assertTrue(job.body.endswith(CUT_LINE + body), repr(job.body))


# ---------------------------------------------------------------------------
# Netmail
# ---------------------------------------------------------------------------

class JobWriterTest(FtnTestCase):
    def test_first_job_is_the_munging_example_byte_for_byte(self):
        inst = self.gate([netmail("To: john@host.example\nHello there\nSecond line\n")])
        self.assertEqual(munge163("gateway", "D.gatewayM12ab"), "3M12AB.D")
        self.assertEqual(inst.listing("spool/feed"), ["3M12AB.Cmd", "3M12AB.Dat", "3M12AB.Xqt"])
        self.assertEqual(inst.read("spool/feed/3M12AB.Xqt"),
                         b"#-f John.Smith@11.example.org\n# Zelbo is alive!\n"
                         b"U org!example!11!john.smith gateway\nF D.gatewayM12ab\nI D.gatewayM12ab\n"
                         b"C rmail john@host.example\n")
        self.assertEqual(inst.read("spool/feed/3M12AB.Cmd"),
                         b"S 3M12AB.Dat D.gatewayM12ab uucp - 3M12AB.Dat 0666\n"
                         b"S 3M12AB.Xqt X.gatewayM12ab uucp - 3M12AB.Xqt 0666\n")
        mail, news = inst.jobs()
        self.assertEqual(news, [])
        self.assertEqual(len(mail), 1)
        job = mail[0]
        self.check_gated_mail(inst, job, JOHN)
        self.assertEqual(job.msg.keys(), ["Received", "From", "Date", "Subject", "Message-ID", "Organization",
                                          "To"])
        self.assertEqual(job.header("From"), JOHN + " (John Smith)")
        self.assertEqual(job.header("Organization"), "Example Gateway")
        self.assertEqual(job.header("To"), "john@host.example")
        self.assertEqual(job.body, "Hello there\nSecond line\n")
        self.assertEqual(inst.listing("inbound"), [], "the processed packet is deleted")
        self.assertEqual(struct.unpack("<II", inst.read("SEQUENCE.VSK"))[1], 0x12AC)

    def test_job_files_and_names(self):
        cases = [
            # (name, configuration, files already in spool/feed, recipients, expected names)
            ("a site name longer than 7 characters is cut to 7 in job names",
             "MYSITE gatewaylong", {}, ["john@host.example"],
             {"3M12AB.Xqt", "3M12AB.Cmd", "3M12AB.Dat"}),
            ("a taken name makes the writer take the next number",
             "", {"3M12AB.Dat": b"old job\n"}, ["john@host.example"],
             {"3M12AB.Dat", "3M12AC.Xqt", "3M12AC.Cmd", "3M12AC.Dat"}),
            ("TCPIP writes no command file and no envelope", "TCPIP", {}, ["john@host.example"],
             {"3M12AB.Xqt", "3M12AB.Dat"}),
            ("DEAD_ZELBO leaves the comment line out", "DEAD_ZELBO", {}, ["john@host.example"],
             {"3M12AB.Xqt", "3M12AB.Cmd", "3M12AB.Dat"}),
            ("XQT_FROM_UUCP names uucp on the U line", "XQT_FROM_UUCP", {}, ["john@host.example"],
             {"3M12AB.Xqt", "3M12AB.Cmd", "3M12AB.Dat"}),
            ("two recipients make two jobs with consecutive numbers", "", {},
             ["john@host.example", "mary@other.example"],
             {"3M12AB.Xqt", "3M12AB.Cmd", "3M12AB.Dat", "3M12AC.Xqt", "3M12AC.Cmd", "3M12AC.Dat"}),
        ]
        for name, cfg, existing, rcpts, expected in cases:
            with self.subTest(name):
                text = "".join("To: %s\n" % r for r in rcpts) + "Hello\n"
                inst = Installation(self, cfg)
                for fname, data in existing.items():
                    inst.write(os.path.join("spool/feed", fname), data)
                inst.packet("00001000.pkt", netmail(text))
                inst.run()
                self.assertEqual(set(inst.listing("spool/feed")), expected)
                for fname, data in existing.items():
                    self.assertEqual(inst.read(os.path.join("spool/feed", fname)), data, "an old job is kept")
                    os.remove(inst.path("spool/feed", fname))
                mail, _ = inst.jobs()
                self.assertEqual([j.recipients for j in mail], [[r] for r in rcpts])
                job = mail[0]
                if "TCPIP" in cfg:
                    self.assertTrue(job.data.startswith(b"From: " + JOHN.encode()), job.data[:80])
                else:
                    self.check_envelope(inst, job, bang(JOHN))
                if "XQT_FROM_UUCP" in cfg:
                    self.assertEqual(job.user, "uucp")
                if "DEAD_ZELBO" in cfg:
                    self.assertNotIn(b"Zelbo", inst.read(os.path.join("spool/feed", "3M12AB.Xqt")))
                if "MYSITE" in cfg:
                    self.assertEqual(job.name, "gatewayM12ab")

    def test_routespool_sends_mail_through_another_neighbour(self):
        inst = self.gate([netmail("To: joe@host.sub.example\nTo: ann@else.example\nHello\n")],
                         cfg="ROUTESPOOL\nROUTESPOOL feed2 sub.example")
        routed, _ = inst.jobs(site="feed2")
        self.assertEqual([j.recipients for j in routed], [["joe@host.sub.example"]])
        mail, _ = inst.jobs()
        self.assertEqual([j.recipients for j in mail], [["ann@else.example"]])


# Netmail cases: the packet's FTN recipient name and text, the configuration,
# then what must come out: the rmail recipients in order, header values (None:
# header absent), the body, and bounces (section tag, sent-to text).
NETMAIL_CASES = [
    dict(name="to and cc lines replace the FTN name UUCP",
         text="To: john@host.example\nCc: mary@other.example\nHello\n",
         rcpts=["john@host.example", "mary@other.example"],
         headers={"To": "john@host.example", "Cc": "mary@other.example"}, body="Hello\n"),
    dict(name="an FTN name with @ stays first, a To: line adds a Cc",
         to="john@host.example", text="To: mary@other.example\nHello\n",
         rcpts=["john@host.example", "mary@other.example"],
         headers={"To": "john@host.example", "Cc": "mary@other.example"}, body="Hello\n"),
    dict(name="an FTN name with @ and no lines is the only recipient", to="john@host.example",
         text="Hello\n", rcpts=["john@host.example"], headers={"To": "john@host.example", "Cc": None},
         body="Hello\n"),
    dict(name="a recipient list on one To: line", text="To: a@x.example, b@y.example c@z.example\nHello\n",
         rcpts=["a@x.example", "b@y.example", "c@z.example"],
         headers={"To": "a@x.example"}, all_cc=["b@y.example", "c@z.example"], body="Hello\n"),
    dict(name="a full name with an address in angle brackets",
         text="To: Jim Smith <jim@host.example>\nHello\n", rcpts=["jim@host.example"],
         headers={"To": "jim@host.example"}),
    dict(name="an address with a name in parentheses",
         text="To: jim@host.example (Jim Smith)\nHello\n", rcpts=["jim@host.example"]),
    dict(name="NOCC: a Cc: line ends the recipient lines and stays in the text", cfg="NOCC",
         text="To: john@host.example\nCc: mary@other.example\nHello\n", rcpts=["john@host.example"],
         headers={"Cc": None}, body="Cc: mary@other.example\nHello\n"),
    dict(name="a Cc: line before any To: line is text", to="john@host.example",
         text="Cc: mary@other.example\nTo: ann@else.example\nHello\n", rcpts=["john@host.example"],
         body="Cc: mary@other.example\nTo: ann@else.example\nHello\n"),
    dict(name="a NULL recipient is dumped, the others are sent", to="john@host.example",
         text="To: NULL\nHello\n", rcpts=["john@host.example"],
         headers={"To": "john@host.example", "Cc": "NULL@"}),
    dict(name="a To: null line alone dumps the message", text="To: null\nHello\n", rcpts=[]),
    dict(name="an FTN recipient NULL is no Internet address", to="NULL", text="Hello\n", rcpts=[],
         bounces=[("BADADDRESS", "NULL")]),
    dict(name="MAPFU gives the address of an FTN name", to="Postmaster", text="Hello\n",
         rcpts=["postmaster@example.org"]),
    dict(name="an FTN name without an address is bounced as badaddress", to="Some Body", text="Hello\n",
         rcpts=[], bounces=[("BADADDRESS", "Some_Body")]),
    dict(name="a To: line without an address is bounced, the good one sent",
         text="To: john@host.example\nTo: nobody\nHello\n", rcpts=["john@host.example"],
         headers={"To": "john@host.example", "Cc": "nobody"}, bounces=[("BADADDRESS", "nobody")]),
    dict(name="a list without an address is replaced by the next To: line",
         text="To: nobody\nTo: john@host.example\nHello\n", rcpts=["john@host.example"],
         headers={"To": "john@host.example", "Cc": None}),
    dict(name="an empty To: line becomes Nobody and is bounced", text="To:\nHello\n",
         rcpts=[], bounces=[("BADADDRESS", "Nobody")]),
    # Recipients that would change the rmail command line are refused.
    dict(name="a shell metacharacter in a recipient is refused", text="To: evil;rm@host.example\nHello\n",
         rcpts=[], bounces=[("BADADDRESS", "evil;rm@host.example")]),
    dict(name="a backquote in a recipient is refused", text="To: a`id`b@host.example\nHello\n",
         rcpts=[], bounces=[("BADADDRESS", "a`id`b@host.example")]),
    dict(name="a dollar sign in a recipient is refused", text="To: $HOME@host.example\nHello\n",
         rcpts=[], bounces=[("BADADDRESS", "$HOME@host.example")]),
    dict(name="a pipe in a recipient is refused", text="To: a|b@host.example\nTo: ok@host.example\nHi\n",
         rcpts=["ok@host.example"], bounces=[("BADADDRESS", "a|b@host.example")]),
    dict(name="a recipient that rmail would take as an option is refused",
         text="To: -oQ/tmp@host.example\nHello\n", rcpts=[], bounces=[("BADADDRESS", "-oQ/tmp@host.example")]),
    dict(name="a blocked recipient is bounced", text="To: bad@spam.example\nTo: john@host.example\nHello\n",
         rcpts=["john@host.example"], bounces=[("BLOCKADDRESS", "bad@spam.example john@host.example")]),
    dict(name="a recipient allowed again after BLOCKADDR", text="To: abuse@spam.example\nHello\n",
         rcpts=["abuse@spam.example"]),
    dict(name="a trusted sender may write to a blocked address",
         text="\x01PASSWORD: trusted1\nTo: bad@spam.example\nHello\n", rcpts=["bad@spam.example"]),
    # Header lines at the top of the body.
    dict(name="X- header lines are always taken, .. continues one",
         text="To: john@host.example\nx-mailer: fido\nX-Long: first\n.. second\nHello\n",
         rcpts=["john@host.example"], headers={"X-Mailer": "fido", "X-Long": "first second"},
         body="Hello\n", order=["Received", "From", "Date", "Subject", "Message-ID", "Organization",
                                "X-Mailer", "X-Long", "To"]),
    dict(name="Reply-To: without ALLOW stays in the text",
         text="To: john@host.example\nReply-To: me@else.example\nX-Mailer: fido\nHello\n",
         rcpts=["john@host.example"], headers={"Reply-To": None, "X-Mailer": None},
         body="Reply-To: me@else.example\nX-Mailer: fido\nHello\n"),
    dict(name="Reply-To: in the ALLOW list is taken", cfg="ALLOW REPLY-TO:",
         text="To: john@host.example\nreply-to: me@else.example\nHello\n",
         rcpts=["john@host.example"], headers={"Reply-To": "me@else.example"}, body="Hello\n"),
    dict(name="a trusted sender's From: line makes the gateway write Sender:",
         text="\x01PASSWORD: TRUSTED1\nTo: john@host.example\nFrom: Boss <boss@else.example>\n"
              "Organization: Elsewhere\nHello\n",
         rcpts=["john@host.example"],
         headers={"From": "Boss <boss@else.example>", "Sender": JOHN + " (John Smith)",
                  "Organization": "Elsewhere"}, body="Hello\n"),
    dict(name="Errors-To: is the envelope sender of the job", cfg="ALLOW ERRORS-TO:",
         text="To: john@host.example\nErrors-To: errors@else.example\nHello\n",
         rcpts=["john@host.example"], errors_to="errors@else.example",
         headers={"Errors-To": "errors@else.example"}),
    dict(name="a REPLY in mid__ form gives In-Reply-To",
         text="\x01REPLY: mid__orig@host.example 35240001\nTo: john@host.example\nHello\n",
         rcpts=["john@host.example"], headers={"In-Reply-To": "<orig@host.example>"}),
    dict(name="ORGANIZATION=ORIGIN puts the origin text into Organization:", cfg="ORGANIZATION=ORIGIN FTN:",
         text="To: john@host.example\nHello\n--- test\n * Origin: My BBS (2:250/11)\n",
         rcpts=["john@host.example"], raw=[b"\nOrganization: FTN: My BBS \n"], body="Hello\n"),
    dict(name="without ORGANIZATION there is no Organization: line", cfg="ORGANIZATION",
         text="To: john@host.example\nHello\n", rcpts=["john@host.example"], headers={"Organization": None}),
    dict(name="a signature is appended for the sender's address", cfg="SIGNATURES",
         text="To: john@host.example\nHello", rcpts=["john@host.example"],
         body="Hello\n-- \nSIG whofrom=<John Smith 2:250/11> returnto=<%s>\n" % JOHN),
    dict(name="no signature without SIGNATURES", text="To: john@host.example\nHello\n",
         rcpts=["john@host.example"], body="Hello\n"),
    dict(name="8-bit text is translated unless 8BIT", text="To: john@host.example\nK\xe4se\n",
         rcpts=["john@host.example"], no_8bit=True),
    dict(name="8BIT passes 8-bit text", cfg="8BIT", text="To: john@host.example\nK\xe4se\n",
         rcpts=["john@host.example"], raw=[b"\n\nK\xe4se\n"]),
    # Control characters in the FTN header fields become blanks.
    dict(name="CR and LF in the subject cannot add a header line",
         text="To: john@host.example\nHello\n",
         replace=[("Test subject", "Hi\r\nBcc: x@evil.example")], subject="Hi  Bcc: x@evil.example",
         rcpts=["john@host.example"], headers={"Bcc": None}),
    # Authorisation.
    dict(name="a sender refused by a USER bounce entry", frm="Not Wanted", frm_addr="2:250/99",
         text="To: john@host.example\nHello\n", rcpts=[], from_rfc="Not.Wanted@99.example.org",
         bounces=[("NOTAUTHORIZED", "john@host.example")]),
    dict(name="a sender covered by no USER or SITE statement", frm="Joe Remote", frm_addr="2:251/5",
         text="To: john@host.example\nTo: mary@other.example\nHello\n", rcpts=[],
         from_rfc="Joe.Remote@f5.n251.z2.fidonet.org",
         bounces=[("NOTAUTHORIZED", "john@host.example mary@other.example")]),
    dict(name="a trusted sender is admitted anyway", frm="Joe Remote", frm_addr="2:251/5",
         text="\x01PASSWORD: Trusted1\nTo: john@host.example\nHello\n", rcpts=["john@host.example"],
         from_rfc="Joe.Remote@f5.n251.z2.fidonet.org"),
    dict(name="a wrong PASSWORD kludge trusts nobody", frm="Joe Remote", frm_addr="2:251/5",
         text="\x01PASSWORD: Trusted2\nTo: john@host.example\nHello\n", rcpts=[],
         from_rfc="Joe.Remote@f5.n251.z2.fidonet.org", bounces=[("NOTAUTHORIZED", "john@host.example")]),
    dict(name="a point's address comes from INTL and FMPT", frm="Pete Point", frm_addr="2:250/11.4",
         text="To: john@host.example\nHello\n", rcpts=["john@host.example"],
         from_rfc="Pete.Point@250-11-4.example.org"),
    dict(name="a bounce to a bounce address goes to root at MYSITE", frm="Bounce Master", to="nobody",
         text="Hello\n", rcpts=[], from_rfc="Bounce.Master@11.example.org",
         bounces=[("BADADDRESS", "nobody")], bounce_to="root@gateway",
         bounce_raw=["This message was going to be bounced back to Bounce.Master@11.example.org. "
                     "Potential error loop between daemons. "]),
    # Trusted senders with cc lists.
    dict(name="a trusted CCLIST sends one job to the whole list",
         text="\x01PASSWORD: Trusted1\n\x01CCLIST: a@x.example b@y.example\nHello\n", to="Anybody",
         rcpts=["a@x.example b@y.example"], multiple=True),
    dict(name="a trusted CCFILE names a file of recipients",
         text="\x01PASSWORD: Trusted1\n\x01CCFILE: cclist.txt\nHello\n", to="Anybody",
         files={"cclist.txt": "a@x.example, b@y.example\nc@z.example\n"},
         rcpts=["a@x.example b@y.example c@z.example"], multiple=True),
    dict(name="CCLIST from an untrusted sender is ignored",
         text="\x01CCLIST: a@x.example b@y.example\nTo: john@host.example\nHello\n",
         rcpts=["john@host.example"]),
    # Attribute bits: the message is still gated, and a bounce says what was not done.
    dict(name="file attach without FILESERV-FILEATTACH", attr=0x0011, text="To: john@host.example\nHello\n",
         rcpts=["john@host.example"], bounces=[("FILEATTACH", "john@host.example")]),
    dict(name="file request", attr=0x0801, text="To: john@host.example\nHello\n",
         rcpts=["john@host.example"], bounces=[("FILEREQUEST", "john@host.example")]),
    dict(name="file update request", attr=0x8001, text="To: john@host.example\nHello\n",
         rcpts=["john@host.example"], bounces=[("FILEREQUEST", "john@host.example")]),
    dict(name="return receipt request", attr=0x1001, text="To: john@host.example\nHello\n",
         rcpts=["john@host.example"], headers={"Return-Receipt-To": JOHN},
         bounces=[("RETURNREQUEST", "john@host.example")]),
    dict(name="all three requests at once", attr=0x1811, text="To: john@host.example\nHello\n",
         rcpts=["john@host.example"], bounces=[("FILEATTACH", "john@host.example"),
                                               ("FILEREQUEST", "john@host.example"),
                                               ("RETURNREQUEST", "john@host.example")]),
]


class NetmailTest(FtnTestCase):
    def test_netmail_cases(self):
        for case in NETMAIL_CASES:
            with self.subTest(case["name"]):
                self.run_netmail_case(case)

    def run_netmail_case(self, case):
        frm = case.get("frm", "John Smith")
        subject = case.get("subject", "Test subject")
        from_rfc = case.get("from_rfc", JOHN)
        pkt = netmail(case["text"], to=case.get("to", "UUCP"), frm=frm, frm_addr=case.get("frm_addr", "2:250/11"),
                      attr=case.get("attr"), replace=case.get("replace", ()))
        inst = Installation(self, case.get("cfg", ""))
        for rel, data in case.get("files", {}).items():
            inst.write(rel, data)
        inst.packet("00001000.pkt", pkt)
        inst.run()
        self.assertEqual(inst.listing("inbound"), [], "the packet is deleted")
        mail, news = inst.jobs()
        self.assertEqual(news, [])
        bounces = [j for j in mail if j.sender == "mailer-daemon"]
        gated = [j for j in mail if j.sender != "mailer-daemon"]
        self.assertEqual([" ".join(j.recipients) for j in gated], case["rcpts"], inst.log())
        for job in gated:
            self.check_gated_mail(inst, job, from_rfc, subject=subject, errors_to=case.get("errors_to"))
            if "Sender" not in case.get("headers", {}):
                self.assertEqual(job.header("From"), "%s (%s)" % (from_rfc, frm))
            if case.get("multiple"):
                self.assertEqual(job.header("To"), None)
                self.assertTrue(job.body.startswith("To Multiple Recipients\n\n"), repr(job.body))
            for name, value in case.get("headers", {}).items():
                self.assertEqual(job.header(name), value, name)
            if "all_cc" in case:
                self.assertEqual(job.msg.get_all("Cc"), case["all_cc"])
            if "order" in case:
                self.assertEqual(job.msg.keys(), case["order"])
            if "body" in case:
                self.assertEqual(job.body, case["body"])
            for raw in case.get("raw", ()):
                self.assertIn(raw, job.data)
            if case.get("no_8bit"):
                self.assertFalse(any(b > 127 for b in job.data), job.data)
        self.assertEqual(len(bounces), len(case.get("bounces", ())), [j.body for j in bounces])
        for tag, sent_to in case.get("bounces", ()):
            found = [j for j in bounces if "%s sentto=<%s>" % (tag, sent_to) in j.body]
            self.assertEqual(len(found), 1, "bounce %s to %s: %r" % (tag, sent_to, [j.body for j in bounces]))
            body = case.get("body", "Hello\n") if "Hello" in case["text"] else None
            self.check_bounce(inst, found[0], tag, sent_to, return_to=from_rfc, from_name=frm, subject=subject,
                              body=body, to=case.get("bounce_to"))
            for raw in case.get("bounce_raw", ()):
                self.assertIn(raw, found[0].body)
        if case.get("bounces"):
            self.assertIn("Was-Sent-To: ", inst.read("logs/bounced.log").decode("latin-1"))

    def test_bounce_texts_fill_the_variables(self):
        inst = self.gate([netmail("To: nobody\nHello\n")])
        mail, _ = inst.jobs()
        self.assertEqual(len(mail), 1)
        self.assertIn("BADADDRESS sentto=<nobody> returnto=<%s> whofrom=<John Smith, 2:250/11> gate=<2:250/10>"
                      % JOHN, mail[0].body)
        log = inst.read("logs/bounced.log").decode("latin-1")
        self.assertRegex(log, r"Date: %s\nTo  : %s \(fidonet\)\nFrom: %s \(fidonet\)\n"
                              r"Was-Sent-To: nobody\nSubj: \(Bounced\) Test subject\n\n"
                         % (DATE_NOW, re.escape(JOHN), re.escape(DAEMON)))

    def test_file_attach_becomes_a_file_server_request(self):
        cases = [
            # (split line at the top of the text, expected SIZE)
            ("", 42000),
            ("size: 1000\n", 4000),
            ("split: 50000\n", 50000),
        ]
        for split_line, size in cases:
            with self.subTest(split_line or "default size"):
                inst = Installation(self, "FILESERV-FILEATTACH\nFILESERV-INBOUND attach/\nFILESERV-HOLD hold/")
                inst.write("attach/report.zip", b"PK zip data")
                os.makedirs(inst.path("hold"))
                inst.packet("00001000.pkt", netmail("To: john@host.example\n%sHello\n" % split_line,
                                                    subject="report.zip", attr=0x0011))
                inst.run()
                mail, _ = inst.jobs()
                self.assertEqual([j.recipients for j in mail], [["john@host.example"]], "no fileattach bounce")
                self.assertEqual(mail[0].body, "Hello\n")
                held = [n for n in inst.listing("hold") if n.lower() == "report.zip"]
                self.assertEqual(len(held), 1, inst.listing("hold"))
                self.assertEqual(inst.read(os.path.join("hold", held[0])), b"PK zip data")
                self.assertEqual(inst.listing("attach"), [])
                reqs = inst.requests()
                self.assertEqual(len(reqs), 1, reqs)
                (rname, req), = reqs.items()
                self.assertRegex(rname, r"^[0-9a-f]+\.Req$")
                self.assertTrue(req.startswith(b"john@host.example\n"), req)
                self.assertIn(b";ATTACH for <john@host.example> from <%s>" % JOHN.encode(), req)
                self.assertTrue(req.endswith(b"SIZE:%d\nREPORT.ZIP\r\n" % size), req)


# ---------------------------------------------------------------------------
# Packet selection
# ---------------------------------------------------------------------------

class PacketCheckTest(FtnTestCase):
    def test_destination_and_type(self):
        cases = [
            # (name, header patch, accepted, log line)
            ("type 2+ to 2:250/10", {}, True, "Comparing 2:250/10.0 with 2:250/10.0"),
            ("type 2+ to a point of the gateway", dict(dest_point=1), False, "Comparing 2:250/10.0 with 2:250/10.1"),
            ("type 2+ to another zone", dict(dest_zone=3), False, "Comparing 2:250/10.0 with 3:250/10.0"),
            ("type 2+ with zone 0 matches any zone", dict(dest_zone=0), True,
             "Comparing 0:250/10.0 with 0:250/10.0"),
            ("type 2+ to another node", dict(dest_node=12), False, "Comparing 2:250/10.0 with 2:250/12.0"),
            ("capability words both 0 count as type 2+", dict(caps_zero=True, dest_zone=0), True,
             "Comparing 0:250/10.0 with 0:250/10.0"),
            ("type 2 to 250/10 in any zone", dict(type2=True, dest_zone=3, dest_point=5), True,
             "Comparing 0:250/10.0 with 0:250/10.0"),
            ("type 2 to 250/12", dict(type2=True, dest_node=12), False, "Comparing 0:250/10.0 with 0:250/12.0"),
            ("type 2 to net 251", dict(type2=True, dest_net=251), False, "Comparing 0:250/10.0 with 0:251/10.0"),
            ("a packet type other than 2 is skipped", dict(packet_type=3), False, None),
        ]
        base = netmail("To: john@host.example\nHello\n")
        for name, patch, accepted, line in cases:
            with self.subTest(name):
                pkt = fp.patch_header(base, **patch)
                inst = Installation(self)
                inst.packet("00001000.pkt", pkt)
                inst.run()
                log = inst.log()
                mail, _ = inst.jobs()
                if line:
                    self.assertIn(line, log)
                else:
                    self.assertNotIn("Comparing", log)
                if accepted:
                    kind = "Type 2" if patch.get("type2") else "Type 2+"
                    self.assertRegex(log, r"Found \S*00001000\.pkt \(%s\)" % re.escape(kind))
                    self.assertEqual(len(mail), 1)
                    self.assertEqual(inst.listing("inbound"), [])
                else:
                    self.assertNotIn("Found", log)
                    self.assertEqual(mail, [])
                    self.assertEqual(inst.read("inbound/00001000.pkt"), pkt, "left in place, untouched")

    def test_packet_password(self):
        cases = [
            # (name, PKTPASSWORD line, packet password, accepted)
            ("same password in another case", "PKTPASSWORD secret", "SECRET", True),
            ("8 characters without a NUL", "PKTPASSWORD abcdefgh", "ABCDEFGH", True),
            ("wrong password", "PKTPASSWORD secret", "WRONG", False),
            ("no password in the packet", "PKTPASSWORD secret", "", False),
            ("no PKTPASSWORD checks nothing", "", "ANYTHING", True),
        ]
        base = netmail("To: john@host.example\nHello\n")
        for name, cfg, password, accepted in cases:
            with self.subTest(name):
                pkt = fp.patch_header(base, password=password)
                inst = Installation(self, cfg)
                inst.packet("00001000.pkt", pkt)
                inst.run()
                mail, _ = inst.jobs()
                log = inst.log()
                self.assertEqual(len(mail), 1 if accepted else 0)
                if accepted:
                    self.assertEqual(inst.listing("inbound"), [])
                else:
                    self.assertIn("Wrong password!", log)
                    self.assertEqual(inst.read("inbound/00001000.pkt"), pkt)
                for secret in ("secret", "abcdefgh"):
                    self.assertNotIn(secret, (log + inst.output).lower(), "a password is never logged")

    def test_pattern_and_test_mode(self):
        pkt = netmail("To: john@host.example\nHello\n")
        cases = [
            # (name, configuration, switches, file names, names left afterwards, jobs)
            ("pattern PKT takes only .pkt files", "", (), ["a.pkt", "b.txt"], ["b.txt"], 1),
            ("pattern 0?? is an extension", "GATEWAY 2:250/10 inbound 0??", (), ["a.001", "b.pkt"], ["b.pkt"], 1),
            ("no pattern takes every file", "GATEWAY 2:250/10 inbound", (), ["a.pkt", "b"], [], 2),
            ("dot-files are never looked at", "GATEWAY 2:250/10 inbound", (), [".a.pkt", "b.pkt"], [".a.pkt"], 1),
            ("/TEST keeps the processed packet", "", ("/TEST",), ["a.pkt"], ["a.pkt"], 1),
            ("TEST keeps the processed packet", "TEST", (), ["a.pkt"], ["a.pkt"], 1),
        ]
        for name, cfg, switches, files, left, jobs in cases:
            with self.subTest(name):
                inst = Installation(self, cfg)
                for f in files:
                    inst.packet(f, pkt)
                inst.run(*switches)
                self.assertEqual(inst.listing("inbound"), left)
                for f in left:
                    self.assertEqual(inst.read(os.path.join("inbound", f)), pkt)
                mail, _ = inst.jobs()
                self.assertEqual(len(mail), jobs)

    def test_test_mode_gates_the_packet_again_on_the_next_run(self):
        inst = Installation(self, "TEST")
        inst.packet("a.pkt", netmail("To: john@host.example\nHello\n"))
        inst.run()
        inst.run()
        mail, _ = inst.jobs()
        self.assertEqual([j.name for j in mail], ["gatewayM12ab", "gatewayM12ac"])


# ---------------------------------------------------------------------------
# Echomail
# ---------------------------------------------------------------------------

class EchomailTest(FtnTestCase):
    def check_article(self, inst, article, msg, from_rfc=JANE, from_name="Jane Doe", subject="Echo subject",
                      group="alt.test"):
        self.assertEqual(msg["Path"], "%s!%s" % (inst.mysite, bang(from_rfc)))
        self.assertEqual(msg["From"], "%s (%s)" % (from_rfc, from_name))
        self.assertEqual(msg["Date"], NEWS_DATE)
        self.assertEqual(msg["Newsgroups"], group)
        self.assertEqual(msg["Subject"], subject)
        self.assertNotIn(b"\r", article)
        self.assertIn(b"\n\n", article)

    def test_one_batch_per_packet_with_exact_counts(self):
        first = fp.combine([
            echomail("Line one\nLine two\n"),
            echomail("Reply text\n", to="Joe", subject="Re: Echo subject", frm="Pete Point", frm_addr="2:250/11.3"),
            netmail("To: john@host.example\nHello\n"),
        ])
        second = echomail("Third article\n", subject="Third")
        inst = self.gate([first, second])
        mail, news = inst.jobs()
        self.assertEqual([j.recipients for j in mail], [["john@host.example"]])
        self.assertEqual(len(news), 2, "one news job per packet")
        news.sort(key=lambda j: -len(j.articles))  # packets are taken in directory order
        self.assertEqual([len(j.articles) for j in news], [2, 1])
        self.assertEqual(inst.listing("inbound"), [])

        (a1, m1), (a2, m2) = news[0].articles
        self.check_article(inst, a1, m1)
        self.assertEqual(m1.keys(), ["Path", "From", "Date", "Newsgroups", "Subject", "Message-ID", "Organization"])
        self.check_message_id(m1["Message-ID"], inst)
        self.assertEqual(m1["Organization"], "Example Gateway")
        self.assertEqual(m1.get_payload(), "Line one\nLine two\n", "tear line, origin and kludges cut")
        self.assertTrue(a1.endswith(b"\n\nLine one\nLine two\n"), a1)

        self.check_article(inst, a2, m2, from_rfc="Pete.Point@250-11-3.example.org", from_name="Pete Point",
                           subject="Re: Echo subject")
        self.assertEqual(m2["X-FTN-To"], "Joe")
        self.assertEqual(m2.get_payload(), "Reply text\n")
        self.assertNotEqual(m1["Message-ID"], m2["Message-ID"])

        (a3, m3), = news[1].articles
        self.check_article(inst, a3, m3, subject="Third")
        self.assertEqual(m3.get_payload(), "Third article\n")

    def test_article_count_of_a_large_article(self):
        text = "".join("Line %05d of a long article with some text in it\n" % i for i in range(1400))
        inst = self.gate([echomail(text)], cfg="MAX_FIDONET 80000")
        _, news = inst.jobs()
        (article, msg), = news[0].articles
        self.assertGreater(len(text), 65000)
        self.assertEqual(msg.get_payload(), text)

    def test_echomail_cases(self):
        target = "orig@host.example"
        target_hash = fp.msgid_crc(target)
        decoys = [(h, "", "<decoy%d@host.example>" % h, "") for h in range(1, 1024) if h != target_hash]

        def index(followup):
            return fp.msgid_index_files(decoys[:1023] + [(target_hash, "<ref0@host.example>",
                                                          "<%s>" % target, followup)])

        reply = "\x01REPLY: 2:250/10 %08x\n" % target_hash
        cases = [
            # name, packet arguments, configuration, index files, expectation
            dict(name="an article to All has no X-FTN-To", pkt={}, article={"X-FTN-To": None}),
            dict(name="NO-X-FTN-TO leaves X-FTN-To out", pkt=dict(to="Joe"), cfg="NO-X-FTN-TO",
                 article={"X-FTN-To": None}),
            dict(name="X- lines at the top of the body become headers",
                 pkt=dict(text="X-Echo: yes\nReply-To: me@else.example\nBody\n"),
                 article={"X-Echo": "yes", "Reply-To": None}, payload="Reply-To: me@else.example\nBody\n"),
            dict(name="a MSGID in mid__ form is the Message-Id",
                 pkt=dict(text="\x01MSGID: mid__xyz@host.example 1234abcd\nBody\n", NOMSGID=True),
                 article={"Message-ID": "<xyz@host.example>"}, raw=b"\nMessage-Id: <xyz@host.example>\n"),
            dict(name="a REPLY in mid__ form gives References",
                 pkt=dict(text="\x01REPLY: mid__abc@host.example 35240001\nBody\n"),
                 article={"References": "<abc@host.example>"}),
            dict(name="SAFETHREADS threads a reply through the index", cfg="SAFETHREADS",
                 pkt=dict(text=reply + "Body\n"), index=index("alt.test,alt.other"),
                 article={"References": "<ref0@host.example> <%s>" % target},
                 group="alt.test,alt.other"),
            dict(name="SAFETHREADS without follow-up groups posts to the area's group", cfg="SAFE_THREADS",
                 pkt=dict(text=reply + "Body\n"), index=index(""),
                 article={"References": "<ref0@host.example> <%s>" % target}),
            dict(name="SAFETHREADS: followups to the poster are mailed", cfg="SAFETHREADS",
                 pkt=dict(text=reply + "Body\n"), index=index("poster@host.example"),
                 mail_to="poster@host.example", log="Followup to poster! Emailing poster@host.example instead",
                 mail_headers={"References": "<ref0@host.example> <%s>" % target}),
            dict(name="a REPLY naming another address is not looked up", cfg="SAFETHREADS",
                 pkt=dict(text="\x01REPLY: 2:250/11 %08x\nBody\n" % target_hash), index=index("alt.other"),
                 article={"References": None}),
            dict(name="a REPLY not in the index is left unthreaded", cfg="SAFETHREADS",
                 pkt=dict(text="\x01REPLY: 2:250/10 0badcafe\nBody\n"), index=index("alt.other"),
                 article={"References": None}),
            dict(name="without SAFETHREADS the index is not used",
                 pkt=dict(text=reply + "Body\n"), index=index("alt.other"), article={"References": None}),
            dict(name="a moderated group is mailed to its moderator", pkt=dict(area="LINUX.MOD"),
                 mail_to="moderator@mod.example", mail_headers={"Newsgroups": "comp.mod",
                                                                "To": "moderator@mod.example"},
                 log="Moderated newsgroup comp.mod! Emailing moderator@mod.example instead"),
            dict(name="an @ line routes the area to a mail address", pkt=dict(area="MAILRT"),
                 mail_to="routed@list.example", mail_headers={"Newsgroups": None}),
            dict(name="a moderator NULL dumps the area", pkt=dict(area="DUMP.ME"), nothing=True),
            dict(name="an area without MAP line is dumped", pkt=dict(area="NOWHERE"), nothing=True,
                 log="Dumped Fidonet Echomail in Area: NOWHERE (no mapping entry!)"),
            dict(name="a signature is appended for the sender's address", cfg="SIGNATURES",
                 pkt=dict(text="Body\n"),
                 payload="Body\n-- \nSIG whofrom=<Jane Doe 2:250/11> returnto=<%s>\n" % JANE),
        ]
        for case in cases:
            with self.subTest(case["name"]):
                args = dict(case["pkt"])
                text = args.pop("text", "Body\n")
                inst = Installation(self, case.get("cfg", ""))
                if "index" in case:
                    inst.write("MSGID.IDX", case["index"][0])
                    inst.write("MSGID.LST", case["index"][1])
                inst.packet("00001000.pkt", echomail(text, **args))
                inst.run()
                self.assertEqual(inst.listing("inbound"), [])
                mail, news = inst.jobs()
                log = inst.log()
                if "log" in case:
                    self.assertIn(case["log"], log)
                if case.get("nothing"):
                    self.assertEqual((mail, news), ([], []))
                    continue
                if "mail_to" in case:
                    self.assertEqual(news, [])
                    self.assertEqual([j.recipients for j in mail], [[case["mail_to"]]])
                    job = mail[0]
                    self.check_gated_mail(inst, job, JANE, subject="Echo subject")
                    self.assertEqual(job.header("From"), JANE + " (Jane Doe)")
                    for name, value in case.get("mail_headers", {}).items():
                        self.assertEqual(job.header(name), value, name)
                    self.assertEqual(job.body, "Body\n")
                    continue
                self.assertEqual(mail, [])
                self.assertEqual(len(news), 1)
                (article, msg), = news[0].articles
                self.check_article(inst, article, msg, group=case.get("group", "alt.test"))
                for name, value in case.get("article", {}).items():
                    values = msg.get_all(name)
                    if value is None:
                        self.assertIsNone(values, name)
                    else:
                        self.assertEqual(values, [value], name)
                if "raw" in case:
                    self.assertIn(case["raw"], article)
                else:
                    self.check_message_id(msg["Message-ID"], inst)
                self.assertEqual(msg.get_payload(), case.get("payload", "Body\n"))

    def test_compressed_batches(self):
        cases = [
            # (name, configuration, compression seen by the peer)
            ("COMPRESS with compress", "COMPRESS compress", "compress"),
            ("COMPRESS gzip with USING-GZIP", "COMPRESS gzip\nUSING-GZIP", "gzip"),
            ("a spool path with a blank is quoted for the shell", "COMPRESS compress\nSPOOL sp ool", "compress"),
            ("a compressor writing less than 60 bytes leaves the batch", "COMPRESS true", None),
        ]
        text = "".join("Line %d of the article, long enough to be worth compressing.\n" % i for i in range(40))
        packet = fp.combine([echomail(text), echomail(text, subject="Second")])
        for name, cfg, kind in cases:
            with self.subTest(name):
                inst = self.gate([packet], cfg=cfg)
                _, news = inst.jobs(compressed=kind)
                self.assertEqual(len(news), 1)
                self.assertEqual([m["Subject"] for _, m in news[0].articles], ["Echo subject", "Second"])
                for article, msg in news[0].articles:
                    self.check_article(inst, article, msg, subject=msg["Subject"])
                    self.assertEqual(msg.get_payload(), text)
                if kind is None:
                    self.assertTrue(news[0].data.startswith(b"#! rnews "))
                self.assertFalse(inst.exists("VESK1") or inst.exists("VESK2"), "temporary files removed")


# ---------------------------------------------------------------------------
# Packets that cannot be gated completely
# ---------------------------------------------------------------------------

class BadPacketTest(FtnTestCase):
    def test_bad_origin_goes_to_badecho_and_the_packet_is_renamed(self):
        good = echomail("Good body\n")
        bad = echomail("\x01PASSWORD: Trusted1\nBad body\n", subject="Bad one", frm="Bad Origin",
                       replace=[(b" * Origin: My BBS (2:250/11.0)", b" * Origin: No address here")])
        packet = fp.combine([good, bad])
        inst = self.gate([packet], cfg="GATEWAY 2:250/10 inbound")
        log = inst.log()
        self.assertIn("Last packet was bad (see badecho.log)", log)
        _, news = inst.jobs()
        self.assertEqual([len(j.articles) for j in news], [1], "the good article is gated")
        self.assertEqual(news[0].articles[0][1].get_payload(), "Good body\n")
        left = inst.listing("inbound")
        self.assertEqual(len(left), 1, left)
        self.assertRegex(left[0], r"^[0-9a-f]+\.bad$")
        self.assertEqual(left[0], "101.bad", "msg_sequence after one message id")
        self.assertEqual(inst.read(os.path.join("inbound", left[0])), packet)
        bad_log = inst.read("badecho.log").decode("latin-1")
        self.assertIn("\n\nFrom: Bad Origin\nSubject: Bad one\nDate: %s\n" % fp.FIXED_DATE, bad_log)
        self.assertIn("Bad origin line: No address here\n\nKludges follow.---\n", bad_log)
        self.assertIn("AREA:VESK.TEST", bad_log)
        self.assertIn("\n\nBody follows.---", bad_log)
        self.assertIn("Bad body", bad_log)
        self.assertIn("PASSWORD", bad_log)
        self.assertNotIn("Trusted1", bad_log, "the password is masked")
        # A later run with the pattern *.* passes over the renamed packet.
        inst.run()
        self.assertEqual(inst.listing("inbound"), left)
        _, news = inst.jobs()
        self.assertEqual(len(news), 1)

    def test_unwritable_spool_keeps_the_packet(self):
        cases = [
            ("netmail", netmail("To: john@host.example\nHello\n")),
            ("echomail", echomail("Body\n")),
            ("bounce", netmail("To: nobody\nHello\n")),
        ]
        for name, packet in cases:
            with self.subTest(name):
                inst = Installation(self, "SPOOL blocker/spool")
                inst.write("blocker", b"a regular file, not a directory\n")
                inst.packet("00001000.pkt", packet)
                inst.run()
                self.assertIn("Could not create", inst.log())
                kept = inst.listing("inbound")
                self.assertEqual(len(kept), 1, "the packet stays")
                self.assertEqual(inst.read(os.path.join("inbound", kept[0])), packet)
                self.assertEqual(inst.read("blocker"), b"a regular file, not a directory\n")


def main():
    global BINARY, SOURCE
    if len(sys.argv) < 3:
        sys.exit("usage: ftn_phase_e2e.py VESK_BINARY SOURCE_DIR [unittest options]")
    BINARY = os.path.abspath(sys.argv[1])
    SOURCE = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
