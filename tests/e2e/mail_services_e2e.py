#!/usr/bin/env python3
"""End-to-end tests of the mail services: mailing lists, function programs and
text capture, through whole runs of the built binary.

Usage: mail_services_e2e.py VESK_BINARY SOURCE_DIR [unittest options]

Every test builds a scratch installation (the base configuration and message
file of tests/e2e/fixtures/ftn/, the test's own lines in front), puts what the
neighbours deliver in place (UUCP rmail and rnews jobs in the spool as the
transport leaves them, FTN packets written by crashwrite in the inbound
directory) and runs every phase once. What the run left is read the way the
neighbours read it: the UUCP spool as uuxqt and uucico see it (execute and
command files, data files found through the spool-name munging, mail parsed
by the email package), the outbound packets tossed by Debian's crashmail into
*.msg areas, and the queue, saved and log files. Tests that need crashwrite or
crashmail (package crashmail) are skipped without them.
"""

import email.parser
import email.policy
import glob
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

BINARY = None
CRASHMAIL = "/usr/bin/crashmail"
LIST = "vesk-list@gateway"
JOE = "Joe Sender <joe@far.example>"


# ---------------------------------------------------------------------------
# The spool, the outbound packets and crashmail's areas as the peers read them
# ---------------------------------------------------------------------------

class Job:
    """One UUCP job of the spool: execute file, command file, data file."""

    def __init__(self, xname, x, c, data):
        self.xname = xname
        self.x = x
        self.c = c                    # command file text, None without one
        self.data = data
        self.lines = dict((line[0], line[2:]) for line in x.splitlines() if len(line) > 1 and line[1] == " ")
        self.sender = re.search(r"^#-f (.*)$", x, re.M).group(1) if x.startswith("#-f ") else None
        self.command = self.lines.get("C", "")
        self.recipients = self.command.split()[1:]
        body = data.partition(b"\n")[2] if data.startswith(b"From ") else data
        self.msg = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(body)

    def body(self):
        return self.msg.get_payload()


class Site(fe.Installation):
    """A scratch installation that runs every phase of the gateway."""

    def __init__(self, case, cfg="", **kw):
        super().__init__(case, cfg, **kw)
        self.incoming = 0
        for sub in ("spool/feed",):
            os.makedirs(self.path(sub), exist_ok=True)

    def run(self, *switches):
        env = dict(os.environ, TEMP=self.dir, TMP=self.dir)
        r = subprocess.run([BINARY, "gateway.cfg", "/NOVIDEO", "/NOLOGO", "/NOLOCK", *switches], cwd=self.dir,
                           env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=120)
        self.output = r.stdout.decode("latin-1")
        self.case.assertEqual(r.returncode, 0, self.output)
        return r

    # what the transport delivers ------------------------------------------
    def _incoming(self, command, data, user):
        self.incoming += 1
        job = "feed%s%04x" % ("N" if command == "rnews" else "M", self.incoming)
        xname = fe.spool_name("X." + job, self.mysite, self.myfeed)
        dname = fe.spool_name("D." + job, self.mysite, self.myfeed)
        self.write(os.path.join("spool/feed", dname), data)
        self.write(os.path.join("spool/feed", xname),
                   "U %s far\nF D.%s\nI D.%s\nC %s\n" % (user, job, job, command))
        return xname, dname

    def rmail(self, recipients, text, user="joe"):
        """An rmail job from the neighbour for recipients (a list)."""
        data = ("From joe Sat Jan  1 10:00:00 2000 remote from far\n" + text).encode("latin-1")
        return self._incoming("rmail " + " ".join(recipients), data, user)

    def rnews(self, articles):
        """An rnews job holding a batch of articles."""
        batch = b""
        for a in articles:
            a = a.encode("latin-1")
            batch += b"#! rnews %d\n" % len(a) + a
        return self._incoming("rnews", batch, "news")

    # what the run left ------------------------------------------------------
    def spool_jobs(self):
        """The jobs in spool/feed: every execute file with its data file (and
        the command file that names both, unless it is a fast-return job)."""
        rel = "spool/feed"
        names = set(self.listing(rel))
        for n in names:
            self.case.assertFalse(n.startswith("."), "unpublished file left: %s" % n)
        jobs = []
        for xname in sorted(n for n in names if re.search(r"\.X(qt)?$", n)):
            x = self.read(os.path.join(rel, xname)).decode("latin-1")
            job = re.search(r"^I D\.(\S+)$", x, re.M).group(1)
            if xname.endswith(".Xqt"):
                cname = fe.spool_name("C." + job, self.mysite, self.myfeed) + "md"
                dname = fe.spool_name("D." + job, self.mysite, self.myfeed) + "at"
                c = self.read(os.path.join(rel, cname)).decode("latin-1")
                self.case.assertEqual(c, "S %s D.%s uucp - %s 0666\nS %s X.%s uucp - %s 0666\n"
                                      % (dname, job, dname, xname, job, xname))
            else:
                c = None
                dname = fe.spool_name("D." + job, self.mysite, self.myfeed)
            self.case.assertEqual(xname, fe.spool_name("X." + job, self.mysite, self.myfeed)
                                  + ("qt" if c is not None else ""))
            jobs.append(Job(xname, x, c, self.read(os.path.join(rel, dname))))
        return jobs

    def files(self, rel):
        """name -> bytes of every file below rel (relative names)."""
        out = {}
        base = self.path(rel)
        for root, _, names in os.walk(base):
            for n in names:
                p = os.path.join(root, n)
                with open(p, "rb") as f:
                    out[os.path.relpath(p, base)] = f.read()
        return out

    def outbound(self):
        """Every packed message of the outbound packets: dicts of the fields."""
        out = []
        for p in sorted(glob.glob(self.path("outbound", "*"))):
            self.case.assertFalse(os.path.basename(p).startswith("."), p)
            with open(p, "rb") as f:
                data = f.read()
            pos = 58
            while data[pos:pos + 2] == b"\x02\x00":
                fields = []
                end = pos + 34
                for _ in range(4):
                    nul = data.index(b"\0", end)
                    fields.append(data[end:nul].decode("latin-1"))
                    end = nul + 1
                to, frm, subject, text = fields
                area = text[5:text.index("\r")] if text.startswith("AREA:") else ""
                out.append(dict(to=to, frm=frm, subject=subject, text=text, area=area))
                pos = end
            self.case.assertEqual(data[pos:], b"\0\0", "packet %s ends with two zero bytes" % p)
        return out

    def toss(self):
        """crashmail (as the hub 2:250/1) tosses the outbound packets; the
        stored netmail messages as dicts."""
        d = self.path("cm")
        for sub in ("in", "out", "tmp", "netmail", "bad"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        prefs = ("SYSOP \"Test Sysop\"\nLOGFILE \"%(d)s/crashmail.log\"\nLOGLEVEL 6\n"
                 "DUPEFILE \"%(d)s/dupes\" 200\nDUPEMODE IGNORE\nLOOPMODE IGNORE\n"
                 "INBOUND \"%(d)s/in\"\nOUTBOUND \"%(d)s/out\"\nTEMPDIR \"%(d)s/tmp\"\n"
                 "CREATEPKTDIR \"%(d)s/tmp\"\nPACKETDIR \"%(d)s/out\"\nSTATSFILE \"%(d)s/stats\"\n"
                 "AKA 2:250/1\nDOMAIN \"FidoNet\"\nNODE 2:250/10 \"\" \"\"\n"
                 "NETMAIL \"NETMAIL\" 2:250/1 MSG \"%(d)s/netmail\"\nAREA \"BAD\" 2:250/1 MSG \"%(d)s/bad\"\n"
                 % {"d": d})
        with open(os.path.join(d, "crashmail.prefs"), "w") as f:
            f.write(prefs)
        for p in glob.glob(self.path("outbound", "*")):
            shutil.copy(p, os.path.join(d, "in"))
        r = subprocess.run([CRASHMAIL, "SETTINGS", "crashmail.prefs", "TOSS"], cwd=d, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        cmlog = open(os.path.join(d, "crashmail.log"), encoding="latin-1").read() \
            if os.path.exists(os.path.join(d, "crashmail.log")) else ""
        self.case.assertEqual(r.returncode, 0, r.stdout.decode("latin-1") + cmlog)
        self.case.assertEqual(read_area(os.path.join(d, "bad")), [], cmlog)
        return read_area(os.path.join(d, "netmail"))


def read_area(d):
    """The stored messages of a *.msg area in number order (1.msg with no
    text is crashmail's high-water mark)."""
    out = []
    names = sorted((int(n[:-4]), n) for n in os.listdir(d) if n.endswith(".msg"))
    for _, n in names:
        with open(os.path.join(d, n), "rb") as f:
            b = f.read()
        if len(b) < 190:
            continue

        def field(at, size):
            return b[at:at + size].split(b"\0", 1)[0].decode("latin-1")
        m = dict(frm=field(0, 36), to=field(36, 36), subject=field(72, 72),
                 dest_node=struct.unpack("<H", b[166:168])[0], dest_net=struct.unpack("<H", b[174:176])[0],
                 text=b[190:].split(b"\0", 1)[0].decode("latin-1"))
        if m["text"] or m["subject"]:
            out.append(m)
    return out


def mail(frm=JOE, to=LIST, subject="Hello list", body="First line\nSecond line\n", extra=""):
    return ("From: %s\nTo: %s\nSubject: %s\nDate: Sat, 01 Jan 2000 10:00:00 +0000\n"
            "Message-Id: <m1@far.example>\n%s\n%s" % (frm, to, subject, extra, body))


class ServicesTestCase(unittest.TestCase):
    def site(self, cfg=""):
        return Site(self, cfg)

    def need_crashmail(self):
        if not os.path.exists(CRASHMAIL):
            self.skipTest("crashmail is not installed")

    def need_crashwrite(self):
        if not fp.crashwrite_available():
            self.skipTest("crashwrite (package crashmail) is not installed")

    def assertNoQueueLeft(self, site, rel):
        self.assertEqual([n for n in site.files(rel) if n.endswith(".MLQ")], [])


# ---------------------------------------------------------------------------
# Mailing lists
# ---------------------------------------------------------------------------

LIST_CFG = """
CAPTURE lists/vesk vesk-list@gateway owner alt.vesk VESK.LIST vesk.rules VESK List
CAPTUREPRIV approve.txt lists/priv priv-list@gateway - - - - Private List
EXPLODE lists/vesk members.txt vesk-list@gateway - -
EXPLODE lists/priv members.txt priv-list@gateway - -
FASTRETURN fidonet.org
MAXRMAIL 60
SIGNATURES
LOGTRAFFIC logs/traffic.log
"""

INTERNET_MEMBERS = ["member1@far.example", "member2@far.example", "member3@far.example",
                    "member4@far.example", "member5@far.example"]
FTN_MEMBERS = ["sysop@f1.n250.z2.fidonet.org", "jane.doe@f1.n250.z2.fidonet.org"]


class MailingListTest(ServicesTestCase):
    def list_site(self, extra=""):
        site = self.site(extra + LIST_CFG)
        site.write("members.txt", "# the members of the list\n" +
                   "".join("  %s ; an Internet member\n" % m for m in INTERNET_MEMBERS) +
                   "#former@far.example\n" + "".join("%s\n" % m for m in FTN_MEMBERS) +
                   "joe@far.example\n")
        site.write("approve.txt", "#joe@far.example\n")
        site.write("vesk.rules", "; no advertising\nAny: cheap watches\nSubject: [SPAM]\n")
        with open(site.path("GATEWAY.MSG"), "a") as f:
            f.write("#signature# vesk-list@*\n-- \nVESK list signature, posted by *whofrom\n")
        return site

    def check_exploded(self, site, sender, subject, body_start, poster, list_name="vesk-list@gateway"):
        """The Internet members' rmail jobs (MAXRMAIL 60: three in a job; the
        sender gets no copy of his own mail), and the FTN members' netmail
        that the last UUCP scan wrote, tossed by crashmail."""
        jobs = [j for j in site.spool_jobs() if j.sender == list_name]
        members = INTERNET_MEMBERS + ([] if "@" in sender else ["joe@far.example"])
        self.assertEqual([j.recipients for j in jobs], [members[:3], members[3:]])
        for j in jobs:
            self.assertTrue(j.x.startswith("#-f %s\n# This space for rent.\nU vesk-list gateway\n" % list_name),
                            j.x)
            self.assertEqual(j.msg["Subject"], subject)
            self.assertEqual(j.msg["Precedence"], "bulk")
            self.assertEqual(j.msg["X-Listname"], "VESK List")
            self.assertEqual(j.msg["To"], "vesk-list@gateway (Multiple recipients of VESK List)")
            self.assertEqual(j.msg["Errors-To"], "owner@gateway.example.org")
            self.assertTrue(j.body().startswith(body_start), repr(j.body()))
            self.assertTrue(j.body().endswith("-- \nVESK list signature, posted by %s\n" % sender), j.body())
            self.assertTrue(j.data.startswith(b"From owner "), j.data[:60])
        # No fast-return job is left: the last UUCP scan delivered them.
        self.assertEqual([j.xname for j in site.spool_jobs() if j.c is None], [])
        self.need_crashmail()
        net = site.toss()
        mine = sorted((m for m in net if m["subject"] == subject), key=lambda m: m["to"])
        self.assertEqual([m["to"] for m in mine], ["jane doe", "sysop"])
        for m in mine:
            self.assertEqual(m["frm"], poster)
            self.assertEqual((m["dest_net"], m["dest_node"]), (250, 1))
            self.assertIn(body_start.replace("\n", "\r"), m["text"])
            self.assertIn("VESK list signature, posted by %s" % sender, m["text"])
        return jobs

    def test_capture_from_mail_explodes_to_both_sides(self):
        site = self.list_site()
        site.rmail([LIST], mail(body="First line\n------------------------------\nLast line\n"))
        site.run()
        self.check_exploded(site, "joe@far.example", "Hello list", "\nFirst line\n -----------------------------\n",
                            "Joe Sender")
        queue = site.files("lists/vesk")
        self.assertEqual(len(queue), 1)
        name, text = next(iter(queue.items()))
        self.assertRegex(name, r"^[0-9a-f]+\.MLS$")
        self.assertTrue(text.startswith(b"\x01joe@far.example\nFrom owner "), text[:60])
        self.assertEqual([n for n in site.listing("spool/feed") if n.endswith((".X", ".D"))], [],
                         "the incoming job and the fast-return jobs are consumed")
        traffic = site.read("logs/traffic.log").decode("latin-1")
        self.assertRegex(traffic, r"\nxi:\d+/1 vesk-list@gateway joe@far.example 2:250/10 CAPTURED\n")
        exploded = re.findall(r"^xo:(\d+)/(\d) vesk-list@gateway EXPLODED 2:250/10 -$", traffic, re.M)
        self.assertEqual([n for _, n in exploded], ["3", "2", "2"], "Internet jobs, then the FTN job")

    def test_capturepriv_takes_only_approved_senders(self):
        site = self.list_site()
        site.rmail(["priv-list@gateway"], mail(to="priv-list@gateway", subject="Approved post"))
        site.rmail(["priv-list@gateway"], mail(frm="Eve <eve@far.example>", to="priv-list@gateway",
                                               subject="Unapproved post"))
        site.run()
        log = site.log()
        self.assertIn("checkml(approve.txt,joe@far.example): approved", log)
        self.assertIn("checkml(approve.txt,eve@far.example): not approved", log)
        self.assertEqual(len(site.files("lists/priv")), 1)
        jobs = site.spool_jobs()
        listed = [j for j in jobs if j.sender == "priv-list@gateway"]
        self.assertEqual({j.msg["Subject"] for j in listed}, {"Approved post"})
        self.assertEqual(sorted(r for j in listed for r in j.recipients), sorted(INTERNET_MEMBERS))
        # The unapproved mail goes its normal way: an unknown local user, bounced.
        bounces = [j for j in jobs if j.sender == "mailer-daemon"]
        self.assertEqual([b.recipients for b in bounces], [["eve@far.example"]])
        self.assertIn("Unapproved post", bounces[0].body())

    def test_capture_from_news(self):
        site = self.list_site()
        site.rnews(["From: Ann <ann@news.example>\nNewsgroups: alt.vesk\nSubject: News post\n"
                    "Message-Id: <n1@news.example>\n\nNews body\n"])
        site.run()
        self.check_exploded(site, "NEWS", "News post", "\nNews body\n", "Ann")
        (name, text), = site.files("lists/vesk").items()
        self.assertTrue(name.endswith(".MLS"))
        self.assertTrue(text.startswith(b"\x01NEWS\n"))

    def test_capture_from_echomail(self):
        self.need_crashwrite()
        site = self.list_site()
        site.packet("00001000.pkt", fe.echomail("Echo body line\n", area="VESK.LIST", subject="Echo post"))
        site.run()
        self.assertEqual(site.listing("inbound"), [], "the packet is gated")
        jobs = self.check_exploded(site, "ECHO", "Echo post", "\nEcho body line\n", "Jane Doe")
        self.assertEqual(jobs[0].msg["From"], "Jane.Doe@11.example.org (Jane Doe)")
        self.assertEqual([j for j in site.spool_jobs() if j.command == "rnews"], [],
                         "a captured area is not posted to news")
        self.assertRegex(site.read("logs/traffic.log").decode("latin-1"),
                         r"\nno:\d+/1 VESK.LIST CAPTURED 2:250/11 ")

    def test_reject_rules_keep_the_message_as_mlb(self):
        site = self.list_site()
        site.rmail([LIST], mail(subject="[SPAM] offer", body="Buy CHEAP watches\n"))
        site.run()
        (name, text), = site.files("lists/vesk").items()
        self.assertTrue(name.endswith(".MLB"), name)
        self.assertIn(b"Buy CHEAP watches", text)
        self.assertIn("CAPTURE: Invalid message - saving as .MLB file instead.", site.log())
        self.assertEqual([j for j in site.spool_jobs() if j.sender == LIST], [], "never sent")
        # A second run leaves it alone too.
        site.run()
        self.assertEqual(list(site.files("lists/vesk")), [name])

    def test_queue_file_that_cannot_be_written_keeps_the_input(self):
        # The queue directories cannot be made: the rmail job, the news batch
        # and the packet stay where they are for the next run.
        self.need_crashwrite()
        site = self.list_site()
        site.write("lists", b"not a directory\n")
        xname, dname = site.rmail([LIST], mail())
        nx, nd = site.rnews(["From: ann@news.example\nNewsgroups: alt.vesk\nSubject: S\n\nBody\n"])
        packet = fe.echomail("Echo body\n", area="VESK.LIST")
        site.packet("00001000.pkt", packet)
        site.run()
        log = site.log()
        # The last UUCP scan tries the kept jobs once more.
        self.assertEqual(log.count("Could not capture text! Could not create file."), 5)
        self.assertIn("Kept spool/feed/%s and spool/feed/%s: its messages could not be written" % (xname, dname), log)
        left = set(site.listing("spool/feed"))
        self.assertTrue({xname, dname, nx, nd} <= left, left)
        kept, = site.listing("inbound")
        self.assertEqual(site.read(os.path.join("inbound", kept)), packet, "the packet is set aside whole")
        # Once the directory can be made (and the sysop has put the packet
        # back), the next run captures and sends all three.
        os.remove(site.path("lists"))
        os.rename(site.path("inbound", kept), site.path("inbound", "00001000.pkt"))
        site.run()
        self.assertEqual(sorted(n[-4:] for n in site.files("lists/vesk")), [".MLS"] * 3)
        self.assertEqual(site.listing("inbound"), [])
        self.assertFalse({xname, dname, nx, nd} & set(site.listing("spool/feed")))

    def test_full_spool_keeps_the_queue_file(self):
        site = self.list_site()
        site.write("lists/vesk/5f000000.MLQ", b"\x01joe@far.example\nSubject: Queued\n\nQueued body\n")
        # The spool's site directory cannot be made: nothing is sent, the
        # queue file stays; the next run sends it.
        shutil.rmtree(site.path("spool/feed"))
        site.write("spool/feed", b"not a directory\n")
        site.run()
        self.assertEqual(list(site.files("lists/vesk")), ["5f000000.MLQ"])
        self.assertIn("Kept lists/vesk/5f000000.MLQ: its list mail could not be written", site.log())
        os.remove(site.path("spool/feed"))
        site.run()
        self.assertEqual(list(site.files("lists/vesk")), ["5f000000.MLS"])
        jobs = [j for j in site.spool_jobs() if j.sender == LIST]
        self.assertEqual([j.recipients for j in jobs], [INTERNET_MEMBERS[:3], INTERNET_MEMBERS[3:]])


# ---------------------------------------------------------------------------
# Function programs
# ---------------------------------------------------------------------------

ANSWER = """#!/bin/sh
# A function program: counts its arguments, quotes the request's lines.
{
  echo "Function answer, $# arguments"
  grep '^Apparently' FUNCTION.REQ
  grep '^Subject:' FUNCTION.REQ
} >FUNCTION.REP
"""


class FunctionTest(ServicesTestCase):
    def function_site(self):
        site = self.site("""
USER answer FUNCTION ./answer.sh
USER quiet FUNCTION ./quiet.sh
USER broken FUNCTION ./no-such-program
SITE *user@fn.example FUNCTION ./answer.sh
""")
        for name, text in (("answer.sh", ANSWER), ("quiet.sh", "#!/bin/sh\nexit 0\n")):
            site.write(name, text)
            os.chmod(site.path(name), 0o755)
        return site

    def info_replies(self, site):
        return [j for j in site.spool_jobs() if j.msg["Subject"] == "Information request"]

    def test_program_reply_goes_back_as_an_info_reply(self):
        site = self.function_site()
        site.rmail(["answer@gateway"], mail(to="answer@gateway", subject="$(touch subject-ran)"))
        site.run()
        replies = self.info_replies(site)
        self.assertEqual(len(replies), 1)
        r = replies[0]
        self.assertEqual(r.recipients, ["joe@far.example"])
        self.assertEqual(r.msg["From"], "answer@gateway.example.org (answer)")
        self.assertEqual(r.body(), "Function answer, 0 arguments\nApparently-To: answer@gateway\n"
                                   "Apparently-From: joe@far.example\nSubject: $(touch subject-ran)\n")
        for left in ("FUNCTION.REQ", "FUNCTION.REP", "subject-ran"):
            self.assertFalse(site.exists(left), left)
        log = site.log()
        self.assertIn("Func: Running ./answer.sh", log)
        self.assertIn("Func: FUNCTION.REP found; sending it to the user.", log)
        self.assertIn("Re-opening msg/sig file after running external function", log)

    def test_words_from_the_recipient_never_reach_the_command_line(self):
        # A SITE statement adds the recipient's user part to its action; for
        # FUNCTION it stays off the command line.
        site = self.function_site()
        site.rmail(["a;>pwned@fn.example"], mail(to="a;>pwned@fn.example"))
        site.run()
        self.assertFalse(site.exists("pwned"))
        replies = self.info_replies(site)
        self.assertEqual(len(replies), 1)
        self.assertTrue(replies[0].body().startswith("Function answer, 0 arguments\n"), replies[0].body())

    def test_program_that_cannot_start_or_writes_nothing(self):
        site = self.function_site()
        site.write("FUNCTION.REP", "an answer for somebody else\n")
        site.rmail(["quiet@gateway"], mail(to="quiet@gateway", subject="Quiet"))
        site.rmail(["broken@gateway"], mail(to="broken@gateway", subject="Broken"))
        site.run()
        log = site.log()
        self.assertIn("Func: FUNCTION.REP not found; assuming function went O.K.", log)
        self.assertIn("Func: Could not execute - error -127", log)
        self.assertEqual(self.info_replies(site), [], "no reply, and never the stale one")
        self.assertFalse(site.exists("FUNCTION.REP"))
        self.assertIn(b"Subject: Broken", site.read("FUNCTION.REQ"), "the request of the failed start stays")
        self.assertEqual(log.count("Re-opening msg/sig file after running external function"), 2)


# ---------------------------------------------------------------------------
# Text capture
# ---------------------------------------------------------------------------

class TextCaptureTest(ServicesTestCase):
    def test_savetext_sortsave_logtext_from_mail(self):
        site = self.site("""
USER save SAVETEXT saved
USER sort SORTSAVE sorted
USER log LOGTEXT textlogs
""")
        os.makedirs(site.path("textlogs"))
        site.rmail(["save@gateway"], mail(to="save@gateway", subject="Saved"))
        senders = ["joe@far.example", "x@../x", "x@a/b", "x@/etc", "x@..", "host!joe"]
        for s in senders:
            site.rmail(["sort@gateway"], mail(frm=s, to="sort@gateway", subject="From " + s))
        site.rmail(["log@gateway"], mail(to="log@gateway", subject="Logged 1"))
        site.rmail(["log@gateway"], mail(to="log@gateway", subject="Logged 2"))
        site.run()

        (name, text), = site.files("saved").items()
        self.assertRegex(name, r"^[0-9a-f]+\.IN$")
        self.assertTrue(text.startswith(b"Apparently-From: joe@far.example\nApparently-To: save@gateway\n"
                                        b"From joe Sat Jan  1"), text[:120])
        self.assertIn(b"Subject: Saved\n", text)

        sorted_files = site.files("sorted")
        dirs = sorted(os.path.dirname(n) for n in sorted_files)
        self.assertEqual(dirs, ["far.example", "host!joe", "unknown", "unknown", "unknown", "unknown"])
        for n, text in sorted_files.items():
            self.assertRegex(os.path.basename(n), r"^[0-9a-f]+\.IN$")
            self.assertTrue(text.startswith(b"Apparently-To: sort@gateway\nApparently-From: "), text[:80])
        self.assertFalse(os.path.exists(site.path("x")), "nothing lands outside the base directory")
        self.assertFalse(os.path.exists("/etc/" + os.path.basename(site.dir)))

        log = site.read("textlogs/logtext.log").decode("latin-1")
        entries = log.split("_" * 73 + "\n")
        self.assertEqual(len(entries), 3)
        self.assertEqual(entries[2], "")
        for i, e in enumerate(entries[:2]):
            self.assertTrue(e.startswith("Apparently-To: log@gateway\nApparently-From: joe@far.example\n"), e)
            self.assertIn("Subject: Logged %d\n" % (i + 1), e)
        self.assertEqual(site.spool_jobs(), [], "nothing bounced")

    def test_extended_mapping_commands_for_news(self):
        site = self.site("""
MAP ! alt.saved savetext newssaved NEWS.SAVED
MAP ! alt.sorted sortsave newssorted
MAP ! alt.logged logtext newslog.txt
LOGKEPT logs/kept.log
""")
        article = ("From: Ann <ann@news.example>\nNewsgroups: %s\nSubject: %s\n"
                   "Message-Id: <%s@news.example>\n\nNews body\n")
        site.rnews([article % ("alt.saved", "Saved article", "n1"), article % ("alt.sorted", "Sorted", "n2"),
                    article % ("alt.logged", "Logged", "n3")])
        site.run()
        (name, text), = site.files("newssaved").items()
        self.assertTrue(text.startswith(b"Apparently-From: ann@news.example\nFrom: Ann"), text[:80])
        (name, text), = site.files("newssorted").items()
        self.assertEqual(os.path.dirname(name), "news.example")
        log = site.read("newslog.txt").decode("latin-1")
        self.assertTrue(log.startswith("From: Ann <ann@news.example>\nNewsgroups: alt.logged\n"), log)
        self.assertTrue(log.endswith("News body\n" + "_" * 73 + "\n"), log)
        # The savetext mapping names an area: the article is gated there too.
        echo = [m for m in site.outbound() if m["area"]]
        self.assertEqual([(m["area"], m["subject"]) for m in echo], [("NEWS.SAVED", "Saved article")])
        self.assertEqual(site.read("logs/kept.log"), b"alt.saved NEWS.SAVED\n")


def main():
    global BINARY
    if len(sys.argv) < 3:
        sys.exit("usage: mail_services_e2e.py VESK_BINARY SOURCE_DIR [unittest options]")
    BINARY = os.path.abspath(sys.argv[1])
    fe.BINARY = BINARY
    fe.SOURCE = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
