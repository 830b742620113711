#!/usr/bin/env python3
"""Two Taylor UUCP sites talking over TCP on loopback: the gateway's site and
its neighbour.

Usage: uucp_tcp_e2e.py VESK_BINARY SOURCE_DIR [unittest options]

Both sites are Debian's Taylor UUCP with private configurations (uucico and
uux -I CONFIG: their own sys, port, passwd, spool, lock and log files). The
neighbour "feed" (MYFEED) answers calls the way Debian's inetd line for
uucp does: a listener on a free loopback port starts `uucico -l` for each
connection, which asks for the login and password of its passwd file. The
gateway's site "gateway" (MYSITE) calls it with a chat script, port type tcp
and protocol negotiation as the README's "Taylor UUCP" section sets up;
its command-path holds the intake programs as rmail and rnews (scripts that
run the built vesk-rmail and vesk-rnews on the scratch installation).

- The gateway's jobs: a packet of netmail (one of them a trusted sender's
  CCLIST, one job for two recipients) and echomail gated by a run;
  vesk-deliver (DELIVER-MAIL uux, DELIVER-NEWS uux) queues each job with the
  gateway site's uux. One call of the gateway's uucico carries them; uuxqt at
  the neighbour runs its rmail and rnews (stand-ins that record their
  arguments, the environment uuxqt gives and their standard input): every
  job arrives once, with its recipients and its data as the gateway wrote
  them.
- The neighbour's work for the gateway's site, queued before the call the
  way its programs queue it (Postfix's uucp transport: uux -r -n -z -a
  SENDER - gateway!rmail (RECIPIENT); INN's send-uucp: uux - -z -r -gd
  gateway!rnews), comes back in the same call; uuxqt at the gateway's site
  runs vesk-rmail and vesk-rnews, and the next run of the gateway writes the
  mail as netmail and the news as echomail, which crashmail tosses.

Taylor UUCP is installed by tests/setup-news-peers.sh (from tests/run-all.sh,
or from this test when run as root); without root the test is skipped (exit
code 77, CTest's SKIP_RETURN_CODE).
"""

import os
import pwd
import re
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_phase_e2e as ftn  # noqa: E402
import node_peers as peers  # noqa: E402

innpeer = peers.innpeer
BINARY = None
SOURCE = None

PROGRAMS = ["/usr/bin/uux", "/usr/sbin/uucico", "/usr/sbin/uuxqt"]
MYSITE = "gateway"   # of the base configuration
MYFEED = "feed"
PASSWORD = "s3cret"
JOHN = "John.Smith@11.example.org"


class Listener:
    """An inetd for one service on loopback: every connection gets its own
    command, the socket as its standard input and output."""

    def __init__(self, command):
        self.command = command
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(5)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.children = []
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with conn:
                conn.setblocking(True)
                self.children.append(subprocess.Popen(self.command, stdin=conn, stdout=conn,
                                                      stderr=subprocess.DEVNULL))

    def stop(self):
        self.stopping = True
        self.thread.join(5)
        self.sock.close()
        for child in self.children:
            try:
                child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()


class Site:
    """One Taylor UUCP site below top/NAME."""

    def __init__(self, top, name):
        self.name = name
        self.dir = os.path.join(top, name)
        self.config = os.path.join(self.dir, "config")
        for sub in ("spool", "lock", "pub", "bin"):
            os.makedirs(os.path.join(self.dir, sub))
        innpeer.write(self.config, "".join("%s %s\n" % kv for kv in [
            ("nodename", name), ("spool", self.path("spool")), ("pubdir", self.path("pub")),
            ("lockdir", self.path("lock")), ("logfile", self.path("Log")), ("statfile", self.path("Stats")),
            ("debugfile", self.path("Debug")), ("sysfile", self.path("sys")), ("portfile", self.path("port")),
            ("dialfile", self.path("dial")), ("passwdfile", self.path("passwd"))]))
        for name in ("dial", "passwd", "port"):
            innpeer.write(self.path(name), "")

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def command(self, name, text):
        """A program of the site's command-path (bin/)."""
        innpeer.write(self.path("bin", name), "#!/bin/sh\n" + text)
        os.chmod(self.path("bin", name), 0o755)

    def uux(self, args, data):
        r = subprocess.run(["/usr/bin/uux", "-I", self.config] + args, input=data, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        if r.returncode != 0:
            raise AssertionError("uux at %s failed (%d): %s" % (self.name, r.returncode, r.stdout.decode()))

    def queued(self, other):
        """Command files queued for the site other."""
        d = self.path("spool", other, "C.")
        return sorted(os.listdir(d)) if os.path.isdir(d) else []

    def log(self):
        return peers.read_text(self.path("Log"))


class Recorder:
    """Stand-in rmail and rnews of the neighbour: each call leaves
    calls/NNNN.args (arguments, NUL-terminated), NNNN.env (the UU_
    variables uuxqt sets) and NNNN.in (standard input)."""

    def __init__(self, site):
        self.dir = site.path("calls")
        os.makedirs(self.dir)
        for name in ("rmail", "rnews"):
            site.command(name, "PATH=/usr/bin:/bin\n"
                               "d='%s'\n"
                               "f=\"$d\"/$(date +%%s%%N)-$$\n"
                               "{ printf '%%s\\0' %s; for a in \"$@\"; do printf '%%s\\0' \"$a\"; done; } > \"$f.tmp\"\n"
                               "env | grep '^UU_' | sort > \"$f.env\"\n"
                               "cat > \"$f.in\"\n"
                               "mv \"$f.tmp\" \"$f.args\"\n" % (self.dir, name))

    def calls(self):
        """[(argv, {variable: value}, input bytes)] in call order."""
        out = []
        for name in sorted(n for n in os.listdir(self.dir) if n.endswith(".args")):
            stem = os.path.join(self.dir, name[:-5])
            with open(stem + ".args", "rb") as f:
                argv = [a.decode("latin-1") for a in f.read().split(b"\0")[:-1]]
            env = dict(line.split("=", 1) for line in peers.read_text(stem + ".env").splitlines())
            with open(stem + ".in", "rb") as f:
                out.append((argv, env, f.read()))
        return out


class UucpTcpTest(unittest.TestCase):
    def setUp(self):
        self.top = peers.scratch(self, "vesk-uucp-")
        uux = os.path.join(self.top, "uux-gateway")
        self.gate = peers.Gateway(self, BINARY, "DELIVER-MAIL uux %s\nDELIVER-NEWS uux %s\n" % (uux, uux),
                                  owner="uucp")
        uucp = os.path.join(self.top, "uucp")
        os.makedirs(uucp)
        self.gw = Site(uucp, MYSITE)
        self.feed = Site(uucp, MYFEED)
        # vesk-deliver's uux: the gateway site's, with its configuration.
        innpeer.write(uux, '#!/bin/sh\nexec /usr/bin/uux -I %s "$@"\n' % self.gw.config)
        os.chmod(uux, 0o755)

        # The neighbour answers calls on loopback, as inetd would.
        self.listener = Listener(["/usr/sbin/uucico", "-I", self.feed.config, "-l"])
        self.addCleanup(self.listener.stop)
        innpeer.write(self.feed.path("passwd"), "U%s %s\n" % (MYSITE, PASSWORD))
        innpeer.write(self.feed.path("sys"),
                      "system %s\ncalled-login U%s\ncommands rmail rnews\ncommand-path %s\n"
                      % (MYSITE, MYSITE, self.feed.path("bin")))
        self.recorder = Recorder(self.feed)

        # The gateway's site calls it (the README's sys entry) and runs the
        # intake programs as its rmail and rnews.
        innpeer.write(self.gw.path("port"), "port TCP\ntype tcp\nservice %d\n" % self.listener.port)
        innpeer.write(self.gw.path("sys"),
                      "system %s\ncall-login U%s\ncall-password %s\ntime any\naddress 127.0.0.1\n"
                      "port TCP\nchat ogin: \\L ssword: \\P\nprotocol t\n"
                      "commands rmail rnews\ncommand-path %s\n"
                      % (MYFEED, MYSITE, PASSWORD, self.gw.path("bin")))
        self.gw.command("rmail", 'exec %s -d %s "$@"\n' % (self.gate.rmail, self.gate.dir))
        self.gw.command("rnews", 'exec %s -d %s "$@"\n' % (self.gate.rnews, self.gate.dir))
        innpeer.chown_tree(uucp, "uucp")

    def test_jobs_carried_both_ways_over_tcp(self):
        # The gateway's jobs, queued by vesk-deliver with uux.
        packet = ftn.fp.combine([
            ftn.netmail("To: ann@inet.example\nHello Ann,\nover UUCP.\n", subject="To Ann"),
            ftn.netmail("To: bob@inet.example\nHello Bob.\n", subject="To Bob", frm="Jane Doe"),
            # A trusted sender's list: one job for both recipients.
            ftn.netmail("\x01PASSWORD: Trusted1\n\x01CCLIST: carol@inet.example dave@inet.example\nHello all.\n",
                        to="Anybody", subject="To the list"),
            ftn.echomail("First article over UUCP.\n", subject="Echo one"),
            ftn.echomail("Second article over UUCP.\n", subject="Echo two"),
        ])
        self.gate.inst.packet("00000001.PKT", packet)
        self.gate.run()
        mail, news = self.gate.inst.jobs()
        self.assertEqual(sorted(job.recipients for job in mail),
                         [["ann@inet.example"], ["bob@inet.example"], ["carol@inet.example", "dave@inet.example"]])
        self.assertEqual(len(news), 1)
        out = self.gate.deliver()
        self.assertRegex(out, r"Jobs handed over: 3 mail to uux \(\S+\), 1 news to uux")
        self.assertEqual(self.gate.spool(), {})
        self.assertEqual(len(self.gw.queued(MYFEED)), 4, self.gw.log())

        # The neighbour's work for the gateway's site.
        message = (b"From alice@mail.example  Fri Dec 25 07:00:00 2026\n"
                   b"From: Alice Example <alice@mail.example>\nTo: %s\nSubject: Mail over UUCP\n\n"
                   b"Hello John,\nthis came by uucico.\n" % JOHN.encode())
        self.feed.uux(["-r", "-n", "-z", "-aalice@mail.example", "-", "%s!rmail" % MYSITE, "(%s)" % JOHN], message)
        articles = [b"Path: news.example!not-for-mail\nFrom: Reader %d <reader%d@news.example>\n"
                    b"Newsgroups: alt.test\nSubject: News over UUCP %d\nMessage-ID: <uucp.%d@news.example>\n"
                    b"Date: Fri, 25 Dec 2026 07:00:00 +0000\n\nArticle %d came by uucico.\n" % ((i,) * 5)
                    for i in (1, 2)]
        batch = b"".join(b"#! rnews %d\n" % len(a) + a for a in articles)
        self.feed.uux(["-", "-z", "-r", "-gd", "%s!rnews" % MYSITE], batch)
        self.assertEqual(len(self.feed.queued(MYSITE)), 2, self.feed.log())

        # One call carries everything.
        peers.run(["/usr/sbin/uucico", "-I", self.gw.config, "-r1", "-s", MYFEED, "-f", "-D"], "uucico")
        logs = lambda: self.gw.log() + self.feed.log()  # noqa: E731
        self.assertIn("Call complete", self.gw.log(), logs())
        self.assertEqual((self.gw.queued(MYFEED), self.feed.queued(MYSITE)), ([], []), logs())

        # uuxqt at the neighbour ran its rmail and rnews for every job.
        calls = peers.wait_until(self, "uuxqt at %s running 4 jobs" % MYFEED,
                                 lambda: (lambda c: c if len(c) >= 4 else None)(self.recorder.calls()), detail=logs)
        self.assertEqual(len(calls), 4)
        got_mail = sorted((argv[1:], data) for argv, _, data in calls if argv[0] == "rmail")
        self.assertEqual(got_mail, sorted((job.recipients, job.data) for job in mail))
        self.assertEqual([data for argv, _, data in calls if argv == ["rnews"]], [news[0].data])
        for _, env, _ in calls:
            self.assertEqual(env.get("UU_MACHINE"), MYSITE, env)

        # uuxqt at the gateway's site ran vesk-rmail and vesk-rnews.
        jobs = peers.wait_until(self, "uuxqt at %s running vesk-rmail and vesk-rnews" % MYSITE,
                                lambda: (lambda j: j if len(j) >= 2 else None)(self.gate.incoming()), detail=logs)
        self.assertNotIn("ERROR", logs())
        by_command = {re.search(r"(?m)^C (\w+)", x).group(1): (x, d) for x, d in jobs}
        self.assertEqual(sorted(by_command), ["rmail", "rnews"])
        x, data = by_command["rmail"]
        # The U record from uuxqt's UU_USER (who ran uux at the neighbour)
        # and UU_MACHINE.
        self.assertRegex(x, r"(?m)^U %s %s$" % (pwd.getpwuid(os.getuid()).pw_name, MYFEED))
        self.assertRegex(x, r"(?m)^C rmail %s$" % re.escape(JOHN))
        self.assertEqual(data, message)
        self.assertEqual(by_command["rnews"][1], batch)

        # The next run: netmail for John Smith, the articles in VESK.TEST.
        self.gate.run()
        self.assertEqual(self.gate.spool(), {}, self.gate.inst.log())
        netmail, areas = self.gate.toss(os.path.join(self.top, "toss"), areas=["VESK.TEST"],
                                        akas=("2:250/1", "2:250/11"))
        self.assertEqual([(m.frm, m.to.lower(), m.subject, m.dest) for m in netmail],
                         [("Alice Example", "john smith", "Mail over UUCP", (250, 11))])
        self.assertIn("Hello John,\rthis came by uucico.\r", netmail[0].text)
        echoes = areas["VESK.TEST"]
        self.assertEqual(sorted((m.frm, m.subject) for m in echoes),
                         [("Reader 1", "News over UUCP 1"), ("Reader 2", "News over UUCP 2")])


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
