#!/usr/bin/env python3
"""Mail between a real Postfix and the FTN side, both ways.

Usage: postfix_peer_e2e.py VESK_BINARY SOURCE_DIR [unittest options]

The MTA is Debian's Postfix as a private instance (postfix -c DIR: its own
main.cf and master.cf, queue, mailboxes and log file, SMTP on a free loopback
port), set up as the README's "Postfix" section says: mail for the gateway's
domain (example.org and its subdomains) goes through a transport map to a
pipe service that runs the built vesk-rmail with ${recipient}; the domain
mail.test holds the Internet user's mailbox (virtual(8), an mbox file).

- alice@mail.test writes to John.Smith@11.example.org,
  Jane.Doe@11.example.org and someone@nosuch.example.org over SMTP.
  Postfix's pipe hands the message to vesk-rmail once for each domain, with
  all its recipients; the next run of the gateway gates it into an outbound
  packet, and crashmail tosses it as netmail for John Smith and for Jane Doe
  at 2:250/11. The site the gateway does not know gets the gateway's bounce,
  which vesk-deliver hands to sendmail with the null envelope sender; it
  lands in Alice's mailbox.
- John Smith answers with a netmail (written by crashwrite) to
  alice@mail.test, and writes to nobody@mail.test, who does not exist. The
  gateway's run writes two rmail jobs; vesk-deliver hands them to Postfix's
  sendmail (MAIL_CONFIG names the instance). The answer lands in Alice's
  mailbox with John's FTN address as its envelope sender (Return-Path and
  the mbox "From " line); the other comes back: Postfix's bounce goes to
  that envelope sender, reaches vesk-rmail through the pipe again, and the
  next run delivers it to John Smith as netmail.
- While vesk-rmail cannot take mail (its counter lock held past
  INTAKE-WAIT), it exits 75: Postfix defers the message, keeps it in its
  queue and tells the sender nothing. Once the lock is free, a flush of the
  queue hands it over again; it lands in the spool once, and the next run
  gates it as netmail.

Postfix is installed by tests/setup-mail-peer.sh (from tests/run-all.sh, or
from this test when run as root); without root the test is skipped (exit
code 77, CTest's SKIP_RETURN_CODE).
"""

import email.parser
import email.policy
import fcntl
import json
import mailbox
import os
import re
import smtplib
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_phase_e2e as ftn  # noqa: E402
import node_peers as peers  # noqa: E402

BINARY = None
SOURCE = None

PROGRAMS = ["/usr/sbin/postfix", "/usr/sbin/postqueue", "/usr/sbin/sendmail", "/usr/lib/postfix/sbin/master"]
PIPE_USER = "nobody"
ALICE = "alice@mail.test"
JOHN = "John.Smith@11.example.org"   # John Smith at 2:250/11 (SITE GATE 2:250/*)
JANE = "Jane.Doe@11.example.org"
UNKNOWN_SITE = "someone@nosuch.example.org"   # no SITE statement: bounced by the gateway
NOBODY = "nobody@mail.test"


class Postfix:
    """A private Postfix instance below top."""

    def __init__(self, top, pipe_argv):
        self.top = top
        self.etc = os.path.join(top, "etc")
        self.port = peers.innpeer.free_port()
        self.pipe_argv = pipe_argv
        self.env = {"MAIL_CONFIG": self.etc}
        self.started = False

    def path(self, *parts):
        return os.path.join(self.top, *parts)

    def setup(self):
        for sub in ("etc", "queue", "data", "vmail"):
            os.makedirs(self.path(sub))
        os.chown(self.path("data"), *peers.user_ids("postfix"))
        os.chown(self.path("vmail"), *peers.user_ids("nobody"))
        uid, gid = peers.user_ids("nobody")
        main = {
            "compatibility_level": "3.6",
            "queue_directory": self.path("queue"),
            "data_directory": self.path("data"),
            "mail_owner": "postfix",
            "setgid_group": "postdrop",
            "myhostname": "mx.test",
            "mydomain": "test",
            "myorigin": "$myhostname",
            "mydestination": "localhost",
            "inet_interfaces": "127.0.0.1",
            "inet_protocols": "ipv4",
            "mynetworks": "127.0.0.0/8",
            "smtp_dns_support_level": "disabled",
            "alias_maps": "",
            "alias_database": "",
            "biff": "no",
            "maillog_file_prefixes": self.top,
            "maillog_file": self.path("postfix.log"),
            # The README's route of the gateway's domain.
            "relay_domains": "example.org",
            "transport_maps": "texthash:" + self.path("etc", "transport"),
            # The Internet side's mailboxes.
            "virtual_mailbox_domains": "mail.test",
            "virtual_mailbox_base": self.path("vmail"),
            "virtual_mailbox_maps": "texthash:" + self.path("etc", "vmailbox"),
            "virtual_uid_maps": "static:%d" % uid,
            "virtual_gid_maps": "static:%d" % gid,
        }
        peers.innpeer.write(os.path.join(self.etc, "main.cf"), "".join("%s = %s\n" % kv for kv in main.items()))
        services = ["127.0.0.1:%d inet n - n - - smtpd" % self.port]
        services += ["%s unix %s" % (name, rest) for name, rest in [
            ("pickup", "n - n 60 1 pickup"), ("cleanup", "n - n - 0 cleanup"), ("qmgr", "n - n 300 1 qmgr"),
            ("rewrite", "- - n - - trivial-rewrite"), ("bounce", "- - n - 0 bounce"),
            ("defer", "- - n - 0 bounce"), ("trace", "- - n - 0 bounce"), ("verify", "- - n - 1 verify"),
            ("flush", "n - n 1000? 0 flush"), ("proxymap", "- - n - - proxymap"), ("smtp", "- - n - - smtp"),
            ("relay", "- - n - - smtp"), ("showq", "n - n - - showq"), ("error", "- - n - - error"),
            ("retry", "- - n - - error"), ("discard", "- - n - - discard"), ("local", "- n n - - local"),
            ("virtual", "- n n - - virtual"), ("anvil", "- - n - 1 anvil"), ("scache", "- - n - 1 scache")]]
        services.append("postlog unix-dgram n - n - 1 postlogd")
        # The README's pipe service.
        services.append("vesk unix - n n - - pipe\n  flags=F user=%s argv=%s" % (PIPE_USER, " ".join(self.pipe_argv)))
        peers.innpeer.write(os.path.join(self.etc, "master.cf"), "\n".join(services) + "\n")
        peers.innpeer.write(os.path.join(self.etc, "transport"), "example.org vesk:\n.example.org vesk:\n")
        peers.innpeer.write(os.path.join(self.etc, "vmailbox"), "%s alice\n" % ALICE)

    def start(self):
        peers.run(["/usr/sbin/postfix", "-c", self.etc, "check"], "postfix check")
        peers.run(["/usr/sbin/postfix", "-c", self.etc, "start"], "postfix start")
        self.started = True
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                with smtplib.SMTP("127.0.0.1", self.port, timeout=5) as s:
                    s.noop()
                return
            except OSError:
                time.sleep(0.2)
        raise AssertionError("Postfix did not answer on port %d:\n%s" % (self.port, self.log()))

    def stop(self):
        if self.started:
            subprocess.run(["/usr/sbin/postfix", "-c", self.etc, "stop"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
            self.started = False

    def log(self):
        return peers.read_text(self.path("postfix.log"))

    def deliveries(self, recipient):
        """The "to=<recipient>" lines of the log: (relay, status, rest)."""
        return re.findall(r"to=<%s>, (?:orig_to=<[^>]*>, )?relay=([^,]+),.* status=(\w+) (.*)"
                          % re.escape(recipient), self.log())

    def queue(self):
        """The messages in the queue, as postqueue -j lists them."""
        out = peers.run(["/usr/sbin/postqueue", "-c", self.etc, "-j"], "postqueue -j")
        return [json.loads(line) for line in out.splitlines() if line.strip()]

    def flush(self):
        """Try every queued message again now."""
        peers.run(["/usr/sbin/postqueue", "-c", self.etc, "-f"], "postqueue -f")

    def mailbox(self, name):
        p = self.path("vmail", name)
        if not os.path.exists(p):
            return []
        box = mailbox.mbox(p, create=False)
        try:
            return list(box)
        finally:
            box.close()


class PostfixPeerTest(unittest.TestCase):
    def setUp(self):
        self.top = peers.scratch(self, "vesk-postfix-")
        self.gate = peers.Gateway(self, BINARY, "DELIVER-MAIL sendmail /usr/sbin/sendmail\n", owner=PIPE_USER)
        self.postfix = Postfix(os.path.join(self.top, "postfix"),
                               [self.gate.rmail, "-d", self.gate.dir, "${recipient}"])
        self.postfix.setup()
        self.postfix.start()
        self.addCleanup(self.postfix.stop)

    def delivered(self, recipient, relay, status="sent", count=1):
        """Wait until Postfix is done with count messages to recipient (not
        deferred); each through relay with status."""
        def done():
            final = [line for line in self.postfix.deliveries(recipient) if line[1] != "deferred"]
            return final if len(final) >= count else None
        final = peers.wait_until(self, "Postfix delivering to %s" % recipient, done, detail=self.postfix.log)
        for got_relay, got_status, rest in final:
            self.assertEqual((got_relay, got_status), (relay, status), rest + "\n" + self.postfix.log())

    def test_mail_in_through_the_pipe_and_the_reply_out_through_sendmail(self):
        # 1. Internet to FTN: SMTP into Postfix, its pipe into vesk-rmail.
        message = ("From: Alice Example <%s>\nTo: John Smith <%s>\nCc: Jane Doe <%s>\n"
                   "Subject: Greetings through Postfix\nMessage-ID: <first.1@mail.test>\n\n"
                   "Hello John and Jane,\nthis went through Postfix's pipe.\n" % (ALICE, JOHN, JANE))
        recipients = [JOHN, JANE, UNKNOWN_SITE]
        with smtplib.SMTP("127.0.0.1", self.postfix.port, timeout=30) as s:
            refused = s.sendmail(ALICE, recipients, message)
        self.assertEqual(refused, {})
        for r in recipients:
            self.delivered(r, "vesk")
        # One delivery for each domain: ${recipient} is one argument for
        # each of its recipients.
        jobs = self.gate.incoming()
        commands = []
        for x, data in jobs:
            self.assertRegex(x, r"^U %s feed\n" % re.escape(ALICE))
            words = re.search(r"(?m)^C (.*)$", x).group(1).split()
            self.assertEqual(words[0], "rmail")
            commands.append(sorted(words[1:]))
            self.assertTrue(data.startswith(b"From %s " % ALICE.encode()), data[:80])   # flags=F
            self.assertIn(b"Subject: Greetings through Postfix\n", data)
        self.assertEqual(sorted(commands), [sorted([JANE, JOHN]), [UNKNOWN_SITE]])

        self.gate.run()
        # The gateway's own bounce for the site it does not know goes out
        # with the null envelope sender.
        mail, _ = self.gate.inst.jobs()
        self.assertEqual([(j.recipients, j.sender) for j in mail], [([ALICE], "mailer-daemon")])
        self.gate.deliver(self.postfix.env)
        self.assertEqual(self.gate.spool(), {}, "the jobs are used up\n" + self.gate.inst.log())
        self.delivered(ALICE, "virtual")
        (bounce,) = self.postfix.mailbox("alice")
        self.assertEqual(bounce["Return-Path"], "<>")
        self.assertTrue(bounce.get_from().startswith("MAILER-DAEMON "), bounce.get_from())
        self.assertEqual(bounce["From"], "mailer-daemon@gateway.example.org (Gateway Mail Daemon)")
        self.assertIn("sentto=<%s>" % UNKNOWN_SITE, bounce.get_payload())
        netmail, _ = self.gate.toss(os.path.join(self.top, "toss1"), akas=("2:250/1", "2:250/11"))
        self.assertEqual(sorted((m.frm, m.to.lower(), m.subject, m.dest) for m in netmail),
                         [("Alice Example", name, "Greetings through Postfix", (250, 11))
                          for name in ("jane doe", "john smith")])
        for m in netmail:
            self.assertIn("\x01INTL 2:250/11 2:250/10\r", m.text)
            self.assertIn("\rHello John and Jane,\rthis went through Postfix's pipe.\r", "\r" + m.text)

        # 2. FTN to Internet: John's answer and a message to an unknown user.
        answer = ftn.netmail("To: %s\nHello Alice,\nthis is the answer from FidoNet.\n" % ALICE,
                             subject="Re: Greetings through Postfix")
        lost = ftn.netmail("To: %s\nNobody reads this.\n" % NOBODY, subject="Into the void")
        self.gate.inst.packet("00000001.PKT", ftn.fp.combine([answer, lost]))
        self.gate.run()
        self.assertEqual(len([n for n in self.gate.spool() if n.endswith("md")]), 2, "two complete jobs")
        out = self.gate.deliver(self.postfix.env)
        self.assertIn("Jobs handed over: 2 mail to sendmail (/usr/sbin/sendmail)", out)
        self.assertEqual(self.gate.spool(), {})

        # The answer in Alice's mailbox, its envelope sender John's address.
        self.delivered(ALICE, "virtual", count=2)
        box = self.postfix.mailbox("alice")
        self.assertEqual(len(box), 2)
        got = box[1]
        self.assertEqual(got["Return-Path"], "<%s>" % JOHN)
        self.assertTrue(got.get_from().startswith(JOHN + " "), got.get_from())
        self.assertEqual(got["Subject"], "Re: Greetings through Postfix")
        self.assertEqual(got["From"], "%s (John Smith)" % JOHN)
        self.assertEqual(got["To"], ALICE)
        self.assertEqual(got.get_payload(), "Hello Alice,\nthis is the answer from FidoNet.\n")

        # The other bounced to the same envelope sender, back into the pipe.
        self.delivered(NOBODY, "virtual", "bounced")
        self.delivered(JOHN, "vesk", count=2)
        jobs = self.gate.incoming()
        self.assertEqual(len(jobs), 1)
        x, data = jobs[0]
        self.assertRegex(x, r"(?m)^C rmail %s$" % re.escape(JOHN))
        self.assertTrue(data.startswith(b"From MAILER-DAEMON "), data[:80])
        bounce = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(data.partition(b"\n")[2])
        self.assertEqual(bounce["Subject"], "Undelivered Mail Returned to Sender")
        self.assertIn("X-Postfix-Sender: rfc822; %s" % JOHN, bounce.as_string())

        # ... and on to John Smith as netmail.
        self.gate.run()
        self.assertEqual(self.gate.spool(), {}, self.gate.inst.log())
        netmail, _ = self.gate.toss(os.path.join(self.top, "toss2"), akas=("2:250/1", "2:250/11"))
        self.assertEqual(len(netmail), 1)
        m = netmail[0]
        self.assertEqual((m.frm, m.to.lower(), m.subject),
                         ("Mail Delivery System", "john smith", "Undelivered Mail Returned to Sender"))
        self.assertEqual(m.dest, (250, 11))
        self.assertIn('<%s>: unknown user: "%s"' % (NOBODY, NOBODY), m.text)
        self.assertIn("Nobody reads this.", m.text)

    def test_mail_deferred_while_the_intake_cannot_take_it(self):
        # vesk-rmail waits a second for its counter lock, then exits 75.
        inst = self.gate.inst
        inst.write("gateway.cfg", "INTAKE-WAIT 1\n" + inst.cfg_text)
        counter = self.gate.path("INTAKE.VSK")
        held = open(counter, "ab")
        self.addCleanup(held.close)
        os.chown(counter, *peers.user_ids(PIPE_USER))
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        message = ("From: Alice Example <%s>\nTo: John Smith <%s>\nCc: Jane Doe <%s>\n"
                   "Subject: Held up\nMessage-ID: <held.1@mail.test>\n\n"
                   "This waited in Postfix's queue.\n" % (ALICE, JOHN, JANE))
        with smtplib.SMTP("127.0.0.1", self.postfix.port, timeout=30) as s:
            self.assertEqual(s.sendmail(ALICE, [JOHN, JANE], message), {})

        # Deferred: in the deferred queue with the pipe's reason; Postfix
        # reports exit 75 (EX_TEMPFAIL) as 4.3.0 "temporary failure".
        reason = ("temporary failure. Command output: vesk-rmail: the lock on INTAKE.VSK was held "
                  "for more than 1 seconds; try again later")
        def deferred():
            q = self.postfix.queue()
            return q if q and all(m["queue_name"] == "deferred" for m in q) else None
        (queued,) = peers.wait_until(self, "the message in the deferred queue", deferred, detail=self.postfix.log)
        self.assertEqual(queued["sender"], ALICE)
        self.assertEqual(sorted(r["address"] for r in queued["recipients"]), sorted([JANE, JOHN]))
        for r in queued["recipients"]:
            self.assertEqual(r["delay_reason"].strip(), reason, r)
        log = self.postfix.log()
        for r in (JOHN, JANE):
            self.assertRegex(log, r"to=<%s>, relay=vesk, .*dsn=4\.3\.0, status=deferred \(%s" %
                             (re.escape(r), re.escape(reason)))
        self.assertEqual(self.gate.spool(), {}, "vesk-rmail keeps nothing of what it refused")
        self.assertNotIn("non-delivery notification", log)
        self.assertEqual(self.postfix.mailbox("alice"), [], "nothing goes back to the sender")

        # The lock free, a flush hands the message over again.
        held.close()
        self.postfix.flush()
        self.delivered(JOHN, "vesk")
        self.delivered(JANE, "vesk")
        peers.wait_until(self, "the queue emptied", lambda: not self.postfix.queue(), detail=self.postfix.log)
        jobs = self.gate.incoming()
        self.assertEqual(len(jobs), 1, "one job, taken once")
        self.assertEqual(len(self.gate.spool()), 2, "its execute and data file, nothing else")
        x, data = jobs[0]
        self.assertRegex(x, r"^U %s feed\n" % re.escape(ALICE))
        words = re.search(r"(?m)^C (.*)$", x).group(1).split()
        self.assertEqual((words[0], sorted(words[1:])), ("rmail", sorted([JANE, JOHN])))
        self.assertTrue(data.startswith(b"From %s " % ALICE.encode()), data[:80])
        self.assertEqual(data.count(b"Message-ID: <held.1@mail.test>\n"), 1)

        # The next run gates it for both.
        self.gate.run()
        self.assertEqual(self.gate.spool(), {}, self.gate.inst.log())
        netmail, _ = self.gate.toss(os.path.join(self.top, "toss"), akas=("2:250/1", "2:250/11"))
        self.assertEqual(sorted((m.frm, m.to.lower(), m.subject, m.dest) for m in netmail),
                         [("Alice Example", name, "Held up", (250, 11)) for name in ("jane doe", "john smith")])
        for m in netmail:
            self.assertIn("This waited in Postfix's queue.", m.text)
        self.assertEqual(self.postfix.mailbox("alice"), [])
        self.assertNotIn("non-delivery notification", self.postfix.log())


def main():
    global BINARY, SOURCE
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv[1])
    SOURCE = os.path.abspath(sys.argv[2])
    why = peers.ensure_peers(SOURCE, "setup-mail-peer.sh", PROGRAMS)
    if why:
        print("SKIP: " + why)
        sys.exit(peers.SKIP)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
