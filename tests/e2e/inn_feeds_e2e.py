#!/usr/bin/env python3
"""News between a real INN 2 server and the FTN side, both ways.

Usage: inn_feeds_e2e.py VESK_BINARY SOURCE_DIR [unittest options]

The server is Debian's innd as a private instance (inn_peer_e2e.InnServer:
its own inn.conf through INNCONF, spool, history, active file and logs, on a
free loopback port), with `artcutoff: 0` as the README asks of a node that
gates echomail, a readers.conf that lets local clients post, and the
README's program feed for the gateway's site:

    gateway:alt.test,fido.*,!junk,!control*:Tp:sm %s | vesk-rnews -d INSTALLATION

- FTN to news: three packets of echomail (one with an article dated 30 days
  back, older than INN's default artcutoff) are gated in three runs, the
  batches plain, gzip'd ("#! gunbatch") and compressed ("#! cunbatch");
  vesk-deliver hands each rnews job to INN's rnews. Every article is in
  innd's news log as accepted ("+"), none rejected ("-"), and none was fed
  back to the gateway (their Path names the gateway's site).
- News to FTN: an article posted over NNTP (POST, through nnrpd) goes to the
  program feed; vesk-rnews leaves it in the spool, and the next run of the
  gateway writes it as echomail, which crashmail tosses into its area.

INN is installed by tests/setup-news-peers.sh (from tests/run-all.sh, or
from this test when run as root); without root the test is skipped (exit
code 77, CTest's SKIP_RETURN_CODE).
"""

import os
import re
import socket
import sys
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_phase_e2e as ftn  # noqa: E402
import node_peers as peers  # noqa: E402

innpeer = peers.innpeer
BINARY = None
SOURCE = None

NEWSBIN = innpeer.NEWSBIN
PROGRAMS = innpeer.PEER_PROGRAMS + [NEWSBIN + "/sm", NEWSBIN + "/nnrpd", "compress", "gzip"]
SITE = "gateway"   # MYSITE of the base configuration, the first word of the gateway's Path lines

# Echo area -> newsgroup of the gateway's MAP lines (alt.test is in the base
# configuration).
GROUPS = {"VESK.TEST": "alt.test", "FIDO.ONE": "fido.gate.one", "FIDO.TWO": "fido.gate.two"}
ROUNDS = [("plain", ""), ("gunbatch", "COMPRESS gzip\nUSING-GZIP\n"), ("cunbatch", "COMPRESS compress\n")]
PER_ROUND = 4


def ftn_date(seconds_ago):
    return time.strftime("%d %b %y  %H:%M:%S", time.gmtime(time.time() - seconds_ago))


class Nntp:
    """A reader's NNTP session with the server."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.file = self.sock.makefile("rb")

    def line(self):
        return self.file.readline().decode("latin-1").rstrip("\r\n")

    def command(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        return self.line()

    def post(self, article):
        """POST an article (LF line ends); the server's final answer."""
        reply = self.command("POST")
        if not reply.startswith("340"):
            return reply
        lines = article.rstrip("\n").split("\n")
        data = "".join(("." + line if line.startswith(".") else line) + "\r\n" for line in lines) + ".\r\n"
        self.sock.sendall(data.encode("latin-1"))
        return self.line()

    def close(self):
        try:
            self.command("QUIT")
        finally:
            self.file.close()
            self.sock.close()


class InnFeedsTest(unittest.TestCase):
    def setUp(self):
        self.top = peers.scratch(self, "vesk-innfeeds-")
        cfg = "".join("MAP = %s %s\n" % (g, a) for a, g in GROUPS.items() if g != "alt.test")
        self.gate = peers.Gateway(self, BINARY, cfg + "DELIVER-NEWS rnews /usr/bin/rnews\n", owner="news")
        self.inn = innpeer.InnServer(os.path.join(self.top, "inn"))
        feed = "%s:alt.test,fido.*,!junk,!control*:Tp:%s/sm %%s | %s -d %s\n" % (
            SITE, NEWSBIN, self.gate.rnews, self.gate.dir)
        # nnrpd, which takes the reader's POST, needs the overview, and must not
        # refuse readers on a busy machine.
        self.inn.setup(groups=list(GROUPS.values()), feeds=feed, settings={"enableoverview": "true", "nnrpdloadlimit": "0"})
        innpeer.write(self.inn.path("etc", "readers.conf"),
                      'auth "local" {\n    hosts: "localhost, 127.0.0.1"\n    default: "<local>"\n}\n'
                      'access "local" {\n    users: "<local>"\n    newsgroups: "*"\n    access: RPA\n}\n')
        innpeer.chown_tree(self.inn.top, "news")
        self.inn.start()
        self.addCleanup(self.inn.stop)
        self.logged = ""

    def news_log(self):
        """innd's news log, one line per article offered, so far: flushed
        (innd buffers it) and renamed to news.old by ctlinnd flushlogs."""
        peers.run([NEWSBIN + "/ctlinnd", "-t", "30", "flushlogs"], "ctlinnd flushlogs", env=self.inn.env)
        self.logged += peers.read_text(self.inn.path("log", "news.old"))
        return self.logged

    def news_log_entries(self):
        """{message id: (sign, [sites it was fed to])} of the article lines
        of the news log ("+" accepted, "-" rejected, "c" cancelled)."""
        lines = re.findall(r"^\S+ +\d+ [\d:.]+ ([-+c]) \S+ (<[^>]+>)(.*)$", self.news_log(), re.M)
        entries = {}
        for sign, mid, rest in lines:
            self.assertNotIn(mid, entries, "offered twice")
            entries[mid] = (sign, rest.split()[1:] if sign == "+" else rest)
        return entries

    def test_echomail_to_inn_and_a_posted_article_back(self):
        # FTN to news, one packet per round.
        subjects = []
        for r, (kind, cfg) in enumerate(ROUNDS):
            messages = []
            for i in range(PER_ROUND):
                n = r * PER_ROUND + i
                area = list(GROUPS)[n % len(GROUPS)]
                subject = "Echo %d in %s" % (n, area)
                subjects.append(subject)
                text = "".join("Line %d of echo %d, a few words long.\n" % (k, n) for k in range(3 + n * 5))
                age = 30 * 86400 if n == 1 else 3600
                messages.append(ftn.fp.patch_messages(ftn.echomail(text, area=area, subject=subject),
                                                      date=ftn_date(age)))
            self.gate.inst.write("gateway.cfg", cfg + self.gate.inst.cfg_text)
            self.gate.inst.packet("%08X.PKT" % (r + 1), ftn.fp.combine(messages))
            self.gate.run()
            (text, data), = [(x, d) for x, d in self.gate_jobs()]
            self.assertEqual(innpeer.batch_kind(data), kind)
            out = self.gate.deliver({"INNCONF": self.inn.conf})
            self.assertIn("Jobs handed over: 0 mail to sendmail (/usr/sbin/sendmail), 1 news to rnews (/usr/bin/rnews)", out)
            self.assertEqual(self.gate.spool(), {})

        total = len(ROUNDS) * PER_ROUND
        # Every article accepted, and fed to no site: their Path names the
        # gateway's site, so the program feed leaves them alone.
        entries = self.news_log_entries()
        self.assertEqual(len(entries), total, self.logged)
        for mid, (sign, sites) in entries.items():
            self.assertRegex(mid, r"@%s\.example\.org>$" % SITE)
            self.assertEqual((sign, sites), ("+", []), mid)
        self.assertEqual(self.gate.spool(), {}, "nothing fed back to the gateway's own site")

        # News to FTN: a reader posts, the program feed runs vesk-rnews.
        article = ("From: Ann Reader <ann@news.example>\nNewsgroups: alt.test\n"
                   "Subject: Posted to INN\nMessage-ID: <posted.1@news.example>\n\n"
                   "Hello FidoNet,\nthis was posted to INN.\n.leading dot\n")
        nntp = Nntp(self.inn.port)
        try:
            self.assertTrue(nntp.line().startswith("20"), "server greeting")
            self.assertTrue(nntp.command("MODE READER").startswith("20"))
            reply = nntp.post(article)
        finally:
            nntp.close()
        self.assertTrue(reply.startswith("240"), reply)
        self.assertEqual(self.news_log_entries()["<posted.1@news.example>"], ("+", [SITE]))
        jobs = peers.wait_until(self, "the program feed running vesk-rnews", self.gate.incoming,
                                detail=lambda: peers.read_text(self.inn.path("log", "innd.out")))
        self.assertEqual(len(jobs), 1)
        x, data = jobs[0]
        self.assertRegex(x, r"(?m)^C rnews$")
        self.assertIn(b"Message-ID: <posted.1@news.example>\n", data)
        self.assertIn(b"\n\nHello FidoNet,\nthis was posted to INN.\n.leading dot\n", data)

        self.gate.run()
        self.assertEqual(self.gate.spool(), {}, self.gate.inst.log())
        _, areas = self.gate.toss(os.path.join(self.top, "toss"), areas=["VESK.TEST"])
        (m,) = areas["VESK.TEST"]
        self.assertEqual((m.frm, m.to, m.subject), ("Ann Reader", "All", "Posted to INN"))
        self.assertIn("\rHello FidoNet,\rthis was posted to INN.\r.leading dot\r", "\r" + m.text)

    def gate_jobs(self):
        """[(execute file, data)] of the complete jobs in the spool."""
        files = self.gate.spool()
        out = []
        for name, x in files.items():
            if name.endswith("QT"):
                m = re.search(rb"^I D\.(\S+)$", x, re.M)
                out.append((x, files[ftn.spool_name("D." + m.group(1).decode(), SITE, "feed") + "AT"]))
        return out


def main():
    global BINARY, SOURCE
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv[1])
    SOURCE = os.path.abspath(sys.argv[2])
    why = peers.ensure_peers(SOURCE, "setup-news-peers.sh", PROGRAMS)
    if why:
        print("SKIP: " + why)
        sys.exit(peers.SKIP)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
