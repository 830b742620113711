#!/usr/bin/env python3
"""News from a real INN 2 server, through real UUCP, into FTN echo areas.

Usage: inn_peer_e2e.py VESK_BINARY SOURCE_DIR [unittest options]

The peers are Debian's programs, run in a scratch directory and never the
machine's own news or UUCP set-up:

- INN (package inn2): a private innd (its own inn.conf through INNCONF, its
  own spool, history and active file, listening on a free loopback port),
  fed articles with rnews. A newsfeeds entry for the gateway's site writes the
  feed's batch file (storage tokens and sizes, Tf,Wnb); for each round the
  test does what send-uucp does: rename the batch file to .work, `ctlinnd
  flush` the site, and run `batcher` on it with a -p command: plain, through
  compress with a "#! cunbatch" line, through gzip with "#! gunbatch", through
  gzip without a marker line; two more rounds write .Bag files, plain and
  gzip'd.
- UUCP (package uucp, Taylor UUCP): batcher's commands hand the batches to
  `uux - -z -r -gd vesk!rnews` of a private sending node "feed"; `uucico`
  calls the gateway's node "vesk" through a pipe to a second, receiving
  uucico, which stores each job as its X. and D. file. Those are laid into
  the gateway's spool directory under the names the UUCP transport on the
  gateway's side gives them (the spool-name munging).

build/vesk then runs once on an installation with MAP lines for the groups,
and Debian's crashmail tosses the outbound packets into *.MSG echo areas.
Every article is looked up there: once in the area of every mapped group it
was posted to (cross-posts included, split articles joined from their parts),
with its sender's name, subject and text; nothing else is in the areas, no
input is left in the spool or the .Bag directory.

INN, UUCP and crashmail are installed by tests/setup-news-peers.sh and
tests/run-all.sh (as root). When they are missing and the test is not run as
root, it is skipped with exit code 77 (CTest's SKIP_RETURN_CODE).
"""

import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftn_phase_e2e import spool_name  # noqa: E402  (the munging of the transport)

BINARY = None
SOURCE = None
SKIP = 77

NEWSBIN = "/usr/lib/news/bin"
PEER_PROGRAMS = [NEWSBIN + "/innd", NEWSBIN + "/ctlinnd", NEWSBIN + "/batcher", NEWSBIN + "/makedbz",
                 "/usr/bin/rnews", "/usr/bin/uux", "/usr/sbin/uucico"]
OTHER_PROGRAMS = ["/usr/bin/crashmail", "compress", "gzip"]

MYSITE = "vesk"    # the gateway's UUCP name
MYFEED = "feed"    # the UUCP name of the INN host that feeds it

# Newsgroup -> echo area of the gateway's MAP lines; unmapped.group is fed
# but not mapped, so articles there are dumped.
AREAS = {
    "fido.test.one": "TEST.ONE",
    "fido.test.two": "TEST.TWO",
    "alt.test": "ALT.TEST",
    "comp.os.linux.misc": "LINUX.MISC",
}
UNMAPPED = "unmapped.group"
SPLIT = 8000

# Rounds of PER_ROUND articles: (name, batcher -p command of a UUCP round,
# compressor of a .Bag round). %(uux)s is the uux command of the sending
# node; the commands are send-uucp's for "none", "compress" and "gzip", and
# gzip without the marker line.
ROUNDS = [
    ("plain", "%(uux)s", None),
    ("compress", "{ echo '#! cunbatch' ; exec compress ; } | %(uux)s", None),
    ("gzip", "{ echo '#! gunbatch' ; exec gzip -c ; } | %(uux)s", None),
    ("gzip-nomarker", "gzip -c | %(uux)s", None),
    ("bag-plain", None, "cat"),
    ("bag-gzip", None, "( echo '#! gunbatch' ; exec gzip -c )"),
]
PER_ROUND = 7
BATCH_SIZE = 4000   # batcher -b: several batches (jobs) per round


def peers_missing():
    return [p for p in PEER_PROGRAMS if not os.path.lexists(p)]


def other_missing():
    return [p for p in OTHER_PROGRAMS if shutil.which(p) is None]


def ensure_peers():
    """None when the peers are there (installing them as root when needed),
    else why the test is skipped."""
    if peers_missing():
        if os.geteuid() != 0:
            return "INN and UUCP are not installed (%s) and the test is not run as root to install them" \
                % ", ".join(peers_missing())
        setup = os.path.join(SOURCE, "tests", "setup-news-peers.sh")
        r = subprocess.run(["bash", setup], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0 or peers_missing():
            raise RuntimeError("setup-news-peers.sh failed (%d):\n%s" % (r.returncode, r.stdout.decode()))
    if os.geteuid() != 0:
        return "the private INN and UUCP nodes run as the users news and uucp: the test needs root"
    if other_missing():
        return "crashmail, compress and gzip are needed: %s missing (tests/run-all.sh installs them)" \
            % ", ".join(other_missing())
    return None


def run(args, what, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, **kw)
    if r.returncode != 0:
        raise AssertionError("%s failed (exit %d):\n%s" % (what, r.returncode, r.stdout.decode("latin-1")))
    return r.stdout.decode("latin-1")


def chown_tree(top, user):
    pw = pwd.getpwnam(user)
    for root, dirs, files in os.walk(top):
        for name in [root] + [os.path.join(root, n) for n in dirs + files]:
            os.chown(name, pw.pw_uid, pw.pw_gid)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(text, bytes) else "w") as f:
        f.write(text)


def batch_kind(data):
    if data.startswith(b"#! rnews "):
        return "plain"
    if data.startswith(b"#! cunbatch\n"):
        return "cunbatch"
    if data.startswith(b"#! gunbatch\n"):
        return "gunbatch"
    return "no marker" if data[:1] == b"\x1f" else repr(data[:12])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------------------
# The articles
# ---------------------------------------------------------------------------

class Article:
    def __init__(self, n, groups, body_lines, name):
        self.n = n
        self.groups = groups
        self.name = name
        self.address = "poster%d@peer%d.example" % (n, n % 3)
        self.subject = "INN article %d about %s" % (n, groups[0])
        self.msgid = "<inn-%d.%d@peer.example>" % (n, os.getpid())
        self.body = "".join("Line %d of article %d: token-%d-%d in %s\n" % (i, n, n, i, groups[0])
                            for i in range(body_lines))

    def text(self, date):
        return ("Path: peer.example!not-for-mail\n"
                "From: %s <%s>\n"
                "Newsgroups: %s\n"
                "Subject: %s\n"
                "Date: %s\n"
                "Message-ID: %s\n"
                "Organization: Peer Example\n"
                "\n%s" % (self.name, self.address, ",".join(self.groups), self.subject, date, self.msgid,
                          self.body))

    def mapped_areas(self):
        return [AREAS[g] for g in self.groups if g in AREAS]


def make_articles():
    names = ["Ann Poster", "Bob Writer", "Carla Sender", "Dan Newsman", "Eve Reader"]
    mapped = list(AREAS)
    articles = []
    total = PER_ROUND * len(ROUNDS)
    for n in range(total):
        # One to three groups, now and then with the unmapped one among them.
        count = 1 + n % 3
        groups = [mapped[(n + k) % len(mapped)] for k in range(count)]
        if n % 5 == 4:
            groups.insert(1, UNMAPPED)
        lines = 5 + (n * 7) % 40
        if n % PER_ROUND == 3:
            lines = 300   # larger than SPLIT: several parts in each area
        articles.append(Article(n, groups, lines, names[n % len(names)]))
    # One article for the unmapped group alone: gated nowhere.
    articles[PER_ROUND - 1].groups = [UNMAPPED]
    return articles


# ---------------------------------------------------------------------------
# The private INN server
# ---------------------------------------------------------------------------

class InnServer:
    def __init__(self, top):
        self.top = top
        self.conf = os.path.join(top, "etc", "inn.conf")
        self.env = dict(os.environ, INNCONF=self.conf)
        self.proc = None
        self.port = None

    def path(self, *parts):
        return os.path.join(self.top, *parts)

    def setup(self, groups=None, feeds=None, settings=None):
        """The server's files: groups (default: AREAS and UNMAPPED) in the
        active file, feeds (default: the gateway's batch file) as the
        newsfeeds entries after ME, settings ({key: value}) in inn.conf in
        place of the defaults here."""
        for sub in ("etc", "db", "run", "log", "tmp", "http", "filter", "spool/articles", "spool/outgoing",
                    "spool/incoming/bad", "spool/overview", "spool/archive"):
            os.makedirs(self.path(sub), exist_ok=True)
        self.port = free_port()
        paths = {"pathetc": "etc", "pathdb": "db", "pathrun": "run", "pathlog": "log", "pathtmp": "tmp",
                 "pathhttp": "http", "pathfilter": "filter", "pathspool": "spool",
                 "patharticles": "spool/articles", "pathoutgoing": "spool/outgoing",
                 "pathincoming": "spool/incoming", "pathoverview": "spool/overview",
                 "patharchive": "spool/archive"}
        conf = ["domain: example", "pathhost: innpeer.example", "organization: \"INN test peer\"",
                "mta: \"/bin/false %s\"", "pathnews: /usr/lib/news", "pathbin: " + NEWSBIN,
                "pathcontrol: " + NEWSBIN + "/control", "port: %d" % self.port, "bindaddress: 127.0.0.1",
                "ovmethod: tradindexed", "hismethod: hisv6", "enableoverview: false", "artcutoff: 0",
                "maxartsize: 1000000", "docnfsstat: false", "doinnwatch: false"]
        conf += ["%s: %s" % (k, self.path(v)) for k, v in paths.items()]
        settings = settings or {}
        conf = [line for line in conf if line.split(":", 1)[0] not in settings]
        conf += ["%s: %s" % kv for kv in settings.items()]
        write(self.conf, "\n".join(conf) + "\n")
        write(self.path("etc", "storage.conf"), "method tradspool {\n    newsgroups: *\n    class: 0\n}\n")
        write(self.path("etc", "incoming.conf"), 'peer ME {\n    hostname: "localhost, 127.0.0.1"\n}\n')
        # The gateway's site gets every group but control and junk, as a
        # file of storage tokens and sizes (send-uucp's convention).
        if feeds is None:
            feeds = "%s/%s.example:*,!control,!control.*,!junk:Tf,Wnb:\n" % (MYSITE, MYSITE)
        write(self.path("etc", "newsfeeds"), "ME:*::\n" + feeds)
        groups = ["control", "control.cancel", "junk"] + (groups or list(AREAS) + [UNMAPPED])
        write(self.path("db", "active"),
              "".join("%s 0000000000 0000000001 %s\n" % (g, "n" if g.startswith(("control", "junk")) else "y")
                      for g in groups))
        for name in ("active.times", "newsgroups", "history"):
            write(self.path("db", name), "")
        chown_tree(self.top, "news")
        run([NEWSBIN + "/makedbz", "-i", "-o"], "makedbz", cwd=self.path("db"), env=self.env,
            user="news", group="news", extra_groups=[])

    def start(self):
        self.log = open(self.path("log", "innd.out"), "wb")
        self.proc = subprocess.Popen([NEWSBIN + "/innd", "-f", "-N"], cwd=self.path("db"), env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                     user="news", group="news", extra_groups=[])
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("innd ended at start with exit code %d (inn.conf %s)"
                                     % (self.proc.returncode, self.conf))
            r = subprocess.run([NEWSBIN + "/ctlinnd", "-t", "5", "mode"], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if r.returncode == 0 and b"running" in r.stdout:
                return
            time.sleep(0.2)
        raise AssertionError("innd did not come up in 30 s")

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            subprocess.run([NEWSBIN + "/ctlinnd", "-t", "20", "shutdown", "test over"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        self.proc = None

    def rnews(self, batch):
        """Inject an rnews batch the way a feeding site's uuxqt does."""
        r = subprocess.run(["/usr/bin/rnews", "-N"], input=batch, env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        if r.returncode != 0:
            raise AssertionError("rnews failed (%d): %s" % (r.returncode, r.stdout.decode("latin-1")))

    def feed_tokens(self):
        """send-uucp's first steps: the site's batch file renamed to .work and
        the site flushed; the lines of the .work file."""
        out = self.path("spool", "outgoing")
        site = os.path.join(out, MYSITE)
        work = site + ".work"
        # innd writes the file at its first article for the site.
        deadline = time.time() + 10
        while not os.path.exists(site) and time.time() < deadline:
            time.sleep(0.1)
        os.rename(site, work)
        run([NEWSBIN + "/ctlinnd", "-t", "60", "flush", MYSITE], "ctlinnd flush", env=self.env)
        with open(work) as f:
            return [line for line in f.read().splitlines() if line.strip()]

    def batcher(self, process):
        """batcher on the .work file, each batch through the shell command process."""
        return run([NEWSBIN + "/batcher", "-r", "-b", str(BATCH_SIZE), "-p", process, MYSITE,
                    MYSITE + ".work"], "batcher", env=self.env)


# ---------------------------------------------------------------------------
# The UUCP nodes: "feed" (the INN host) sends, "vesk" receives
# ---------------------------------------------------------------------------

class UucpLink:
    def __init__(self, top):
        self.send = os.path.join(top, "send")
        self.recv = os.path.join(top, "recv")

    def setup(self):
        for node, other, d in ((MYFEED, MYSITE, self.send), (MYSITE, MYFEED, self.recv)):
            for sub in ("spool", "lock", "pub"):
                os.makedirs(os.path.join(d, sub))
            write(os.path.join(d, "config"), "".join(
                "%s %s\n" % kv for kv in [
                    ("nodename", node), ("spool", d + "/spool"), ("pubdir", d + "/pub"),
                    ("lockdir", d + "/lock"), ("logfile", d + "/Log"), ("statfile", d + "/Stats"),
                    ("debugfile", d + "/Debug"), ("sysfile", d + "/sys"), ("portfile", d + "/port"),
                    ("dialfile", d + "/dial")]))
            write(os.path.join(d, "dial"), "")
        # The sender calls through a pipe to the receiver's uucico in slave
        # mode; the receiver does not run uuxqt (-q): the gateway executes.
        write(os.path.join(self.send, "sys"),
              "system %s\ntime any\nport pipeport\nchat \"\"\ncommands rnews rmail\n" % MYSITE)
        write(os.path.join(self.send, "port"),
              "port pipeport\ntype pipe\nreliable true\ncommand /usr/sbin/uucico -I %s/config -r0 -q -u uucp\n"
              % self.recv)
        write(os.path.join(self.recv, "sys"), "system %s\ncommands rnews rmail\n" % MYFEED)
        write(os.path.join(self.recv, "port"), "")
        chown_tree(self.send, "uucp")
        chown_tree(self.recv, "uucp")

    def uux(self):
        return "/usr/bin/uux -I %s/config - -z -r -gd %%s!rnews" % self.send

    def call(self):
        run(["/usr/sbin/uucico", "-I", self.send + "/config", "-r1", "-s", MYSITE, "-f"], "uucico")

    def received(self):
        """(X. file name, X. file bytes, data file bytes) of every job the
        receiving node stored."""
        base = os.path.join(self.recv, "spool", MYFEED)
        jobs = []
        xdir = os.path.join(base, "X.")
        for xname in sorted(os.listdir(xdir)) if os.path.isdir(xdir) else []:
            with open(os.path.join(xdir, xname), "rb") as f:
                x = f.read()
            m = re.search(rb"^I (\S+)$", x, re.M)
            assert m, x
            with open(os.path.join(base, "D.", m.group(1).decode()), "rb") as f:
                jobs.append((xname, x, f.read()))
        return jobs

    def log(self):
        out = ""
        for d in (self.send, self.recv):
            p = os.path.join(d, "Log")
            if os.path.exists(p):
                with open(p, encoding="latin-1") as f:
                    out += f.read()
        return out


# ---------------------------------------------------------------------------
# The gateway and the tosser
# ---------------------------------------------------------------------------

GATEWAY_CFG = """\
MYSITE %(mysite)s
MYFEED %(myfeed)s
DOMAIN example.org
SEEN-BY 250/1 250/10
PATH 250/10
TZ GMT0
ORIGIN INN peer gateway
GATEWAY 2:250/10 inbound PKT
SENDTO 2:250/1 outbound
SPOOL spool
BAGS bags
DECOMPRESS gzip -dc
SPLIT %(split)d
LOG logs/vesk.log
LOGKEPT logs/kept.log
MAPSTYLELOCAL *user@*mysite.*domain
MAPSTYLESITE *user@*site.*mysite.*domain
MAPSTYLEUNDEF *user@*fnz.fidonet.org
"""


def crashmail_prefs(top, areas=None, akas=("2:250/1",)):
    """A tosser at akas (the first is the hub the gateway 2:250/10 sends
    to) with a *.MSG area under top/areas for each echo area (default: those
    of AREAS); netmail to any of the akas goes to top/netmail."""
    areas = "".join('AREA "%s" 2:250/1 MSG "%s/areas/%s"\nEXPORT 2:250/10\n' % (a, top, a)
                    for a in (AREAS.values() if areas is None else areas))
    akas = "".join('AKA %s\nDOMAIN "FidoNet"\n' % a for a in akas)
    return ('SYSOP "Test Sysop"\nLOGFILE "%(t)s/crashmail.log"\nLOGLEVEL 6\n'
            'DUPEFILE "%(t)s/crashmail.dupes" 2000\nDUPEMODE IGNORE\nLOOPMODE IGNORE\n'
            'INBOUND "%(t)s/in"\nOUTBOUND "%(t)s/out"\nTEMPDIR "%(t)s/tmp"\nCREATEPKTDIR "%(t)s/tmp"\n'
            'PACKETDIR "%(t)s/out"\nSTATSFILE "%(t)s/crashmail.stats"\n%(akas)s'
            'NODE 2:250/10 "" ""\nNETMAIL "NETMAIL" 2:250/1 MSG "%(t)s/netmail"\n'
            'AREA "BAD" 2:250/1 MSG "%(t)s/bad"\n' % {"t": top, "akas": akas}) + areas


class Stored:
    """One message of a *.MSG area."""

    def __init__(self, data):
        def field(at, n):
            return data[at:at + n].split(b"\0", 1)[0].decode("latin-1")

        def word(at):
            return data[at] | data[at + 1] << 8
        self.frm = field(0, 36)
        self.to = field(36, 36)
        self.subject = field(72, 72)
        self.date = field(144, 20)
        self.dest = (word(174), word(166))   # net, node
        self.orig = (word(172), word(168))
        self.text = data[190:].split(b"\0", 1)[0].decode("latin-1")


def read_area(path):
    out = []
    if not os.path.isdir(path):
        return out
    names = sorted((n for n in os.listdir(path) if n.lower().endswith(".msg")), key=lambda n: int(n[:-4]))
    for name in names:
        with open(os.path.join(path, name), "rb") as f:
            data = f.read()
        if len(data) < 190:
            continue
        m = Stored(data)
        if not m.text and not m.subject:
            continue   # crashmail's high-water mark
        out.append(m)
    return out


def body_of(text):
    """The lines of a tossed echomail part without its kludges (the SPLIT
    line among them) and SEEN-BY lines, joined by line feeds."""
    return "\n".join(line for line in text.split("\r")
                     if not line.startswith(("\x01", "AREA:", "SEEN-BY:")))


class InnPeerTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="vesk-inn-")
        os.chmod(self.top, 0o755)   # the news and uucp users work below it
        if os.environ.get("VESK_E2E_KEEP"):
            print("scratch directory kept: " + self.top)
        else:
            self.addCleanup(shutil.rmtree, self.top, True)
        self.inn = InnServer(os.path.join(self.top, "inn"))
        self.uucp = UucpLink(os.path.join(self.top, "uucp"))
        self.gate = os.path.join(self.top, "gate")
        for sub in ("inbound", "outbound", "logs", "spool/" + MYFEED, "bags"):
            os.makedirs(os.path.join(self.gate, sub))
        os.makedirs(os.path.join(self.top, "uucp"))
        self.inn.setup()
        self.uucp.setup()
        self.inn.start()
        self.addCleanup(self.inn.stop)

    def test_inn_batches_through_uucp_become_echomail(self):
        articles = make_articles()
        date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(time.time() - 3600))
        bags = os.path.join(self.gate, "bags")
        for r, (name, process, bag) in enumerate(ROUNDS):
            batch_of_round = articles[r * PER_ROUND:(r + 1) * PER_ROUND]
            batch = b""
            for a in batch_of_round:
                text = a.text(date).encode("latin-1")
                batch += b"#! rnews %d\n" % len(text) + text
            self.inn.rnews(batch)
            tokens = self.inn.feed_tokens()
            self.assertEqual(len(tokens), len(batch_of_round), "%s: articles INN queued for the site" % name)
            if process is None:
                # .Bag files: each batch written under a temporary name and
                # renamed, so the gateway never sees half a batch.
                process = "f=%s/%s-$$; %s > $f.tmp && mv $f.tmp $f.Bag" % (bags, name, bag)
            else:
                process = process % {"uux": self.uucp.uux()}
            before = len(os.listdir(bags))
            self.inn.batcher(process)
            self.assertFalse(os.path.exists(self.inn.path("spool", "outgoing", MYSITE + ".work")),
                             "%s: batcher did not use up its batch file" % name)
            if bag is not None:
                self.assertGreater(len(os.listdir(bags)), before, "%s: no .Bag file written" % name)

        # The transfer: the sending node's queue to the receiving node.
        queued = sum(len(files) for _, _, files in os.walk(os.path.join(self.uucp.send, "spool", MYSITE, "C.")))
        self.assertGreater(queued, 4, "jobs queued by uux")
        self.uucp.call()
        jobs = self.uucp.received()
        self.assertEqual(len(jobs), queued, self.uucp.log())

        # Laid into the gateway's spool under the transport's munged names.
        spool = os.path.join(self.gate, "spool", MYFEED)
        kinds = set()
        for xname, x, data in jobs:
            self.assertRegex(x, rb"(?m)^C rnews$")
            dname = re.search(rb"^I (\S+)$", x, re.M).group(1).decode()
            for name, content in ((spool_name(xname, MYSITE, MYFEED), x),
                                  (spool_name(dname, MYSITE, MYFEED), data)):
                self.assertFalse(os.path.exists(os.path.join(spool, name)), name)
                write(os.path.join(spool, name), content)
            kinds.add(batch_kind(data))
        self.assertEqual(kinds, {"plain", "cunbatch", "gunbatch", "no marker"})

        # The gateway.
        shutil.copy(os.path.join(SOURCE, "examples", "installation", "GATEWAY.MSG"), self.gate)
        cfg = GATEWAY_CFG % {"mysite": MYSITE, "myfeed": MYFEED, "split": SPLIT}
        cfg += "".join("MAP = %s %s\n" % ga for ga in AREAS.items())
        write(os.path.join(self.gate, "gateway.cfg"), cfg)
        env = dict(os.environ, TEMP=self.gate, TMP=self.gate)
        r = subprocess.run([BINARY, "gateway.cfg", "/NOVIDEO", "/NOLOGO", "/NOLOCK"], cwd=self.gate, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        with open(os.path.join(self.gate, "logs", "vesk.log"), encoding="latin-1") as f:
            log = f.read()
        self.assertEqual(r.returncode, 0, r.stdout.decode("latin-1"))
        self.assertEqual(os.listdir(spool), [], "inputs left in the spool:\n" + log)
        self.assertEqual(os.listdir(bags), [], "inputs left in the .Bag directory:\n" + log)
        packets = [n for n in os.listdir(os.path.join(self.gate, "outbound")) if n.endswith(".pkt")]
        self.assertTrue(packets, log)

        # The tosser.
        cm = os.path.join(self.top, "crashmail")
        for sub in ("in", "out", "tmp", "netmail", "bad", "areas"):
            os.makedirs(os.path.join(cm, sub))
        write(os.path.join(cm, "crashmail.prefs"), crashmail_prefs(cm))
        for p in packets:
            shutil.copy(os.path.join(self.gate, "outbound", p), os.path.join(cm, "in", p))
        r = subprocess.run(["crashmail", "SETTINGS", "crashmail.prefs", "TOSS"], cwd=cm, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=120)
        with open(os.path.join(cm, "crashmail.log"), encoding="latin-1") as f:
            cmlog = f.read()
        self.assertEqual(r.returncode, 0, r.stdout.decode("latin-1") + cmlog)
        self.assertEqual(read_area(os.path.join(cm, "bad")), [], cmlog)
        self.assertEqual(os.listdir(os.path.join(cm, "in")), [], cmlog)

        # Every article in the area of each of its mapped groups, once.
        areas = {a: read_area(os.path.join(cm, "areas", a)) for a in AREAS.values()}
        expected_total = 0
        for a in articles:
            for area in a.mapped_areas():
                msgs = areas[area]
                parts = [m for m in msgs if re.fullmatch(r"(\d\d:)?" + re.escape(a.subject), m.subject)]
                self.assertTrue(parts, "article %d (%s) not in %s" % (a.n, a.subject, area))
                first = [m for m in parts if m.subject == a.subject]
                self.assertEqual(len(first), 1, "article %d in %s" % (a.n, area))
                for m in parts:
                    self.assertEqual(m.frm, a.name)
                    self.assertEqual(m.to, "All")
                    self.assertRegex(m.date, r"^\d\d [A-Z][a-z][a-z] \d\d  \d\d:\d\d:\d\d$")
                    self.assertIn("\r * Origin: INN peer gateway (2:250/10)\r", m.text)
                joined = "".join(body_of(m.text) for m in parts)
                for line in a.body.splitlines():
                    self.assertIn(line, joined, "article %d in %s" % (a.n, area))
                if len(parts) > 1:
                    self.assertGreater(len(a.body), SPLIT, "article %d split" % a.n)
                expected_total += len(parts)
                for m in parts:
                    msgs.remove(m)
        self.assertGreater(expected_total, len(articles))
        leftovers = {area: [m.subject for m in msgs] for area, msgs in areas.items() if msgs}
        self.assertEqual(leftovers, {}, "messages of no article")


def main():
    global BINARY, SOURCE
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv[1])
    SOURCE = os.path.abspath(sys.argv[2])
    why = ensure_peers()
    if why:
        print("SKIP: " + why)
        sys.exit(SKIP)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])


if __name__ == "__main__":
    main()
