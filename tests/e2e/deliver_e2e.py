#!/usr/bin/env python3
"""End-to-end tests of vesk-deliver: the jobs of a gateway run handed to
stand-in sendmail, rnews and uux programs.

Usage: deliver_e2e.py VESK_BINARY SOURCE_DIR [unittest options]

Every test builds a scratch installation as the FTN-phase tests do, lets the
built gateway turn crashwrite packets into UUCP jobs, reads the jobs the way
the neighbours would (ftn_phase_e2e.Installation.jobs), and runs the built
vesk-deliver (beside the gateway binary) on it. The stand-in programs are
shell scripts that record every call (its arguments and its standard input)
and then end as the test says: exit 0, 1 or 75, killed by a signal, or not
there at all. Without crashwrite (package crashmail) the tests are skipped.
"""

import fcntl
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_phase_e2e as ftn  # noqa: E402

DELIVER = None

STAMP = r"\d\d-\d\d-\d\d  \d\d:\d\d:\d\d "


class Program:
    """A stand-in at bin/NAME of an installation: records each call as
    calls-NAME/NNNN.args (arguments, NUL-terminated) and NNNN.in (standard
    input), then runs tail."""

    def __init__(self, inst, name, tail="exit 0", missing=False):
        self.inst = inst
        self.path = inst.path("bin", name)
        self.calls_dir = inst.path("calls-" + name)
        if missing:
            return
        os.makedirs(self.calls_dir, exist_ok=True)
        inst.write(os.path.join("bin", name),
                   "#!/bin/sh\n"
                   "d='%s'\n"
                   "n=$(ls \"$d\" | grep -c '\\.args$')\n"
                   "f=\"$d\"/$(printf %%04d \"$n\")\n"
                   "for a in \"$@\"; do printf '%%s\\0' \"$a\"; done > \"$f.args\"\n"
                   "cat > \"$f.in\"\n"
                   "%s\n" % (self.calls_dir, tail))
        os.chmod(self.path, 0o755)

    def set_tail(self, tail):
        Program.__init__(self, self.inst, os.path.basename(self.path), tail)

    def calls(self):
        """[(argv without argv[0], input bytes)] in call order."""
        if not os.path.isdir(self.calls_dir):
            return []
        out = []
        for name in sorted(n for n in os.listdir(self.calls_dir) if n.endswith(".args")):
            with open(os.path.join(self.calls_dir, name), "rb") as f:
                args = [a.decode("latin-1") for a in f.read().split(b"\0")[:-1]]
            data_path = os.path.join(self.calls_dir, name[:-5] + ".in")
            data = b""
            if os.path.exists(data_path):
                with open(data_path, "rb") as f:
                    data = f.read()
            out.append((args, data))
        return out


def make_installation(case, mail="sendmail", news="rnews", cfg=""):
    inst = ftn.Installation(case, cfg="DELIVER-MAIL %s bin/%s\nDELIVER-NEWS %s bin/%s\n%s" % (
        mail, mail, news, news, cfg))
    return inst


def netmails(count, first=1):
    return ftn.fp.combine([ftn.netmail("Message %d.\n" % i, to="user%d@mail.example" % i,
                                       subject="Number %d" % i) for i in range(first, first + count)])


def run_deliver(inst, *args, check=None, env=None):
    r = subprocess.run([DELIVER, "-d", inst.dir, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120, env=dict(os.environ, **(env or {})))
    out = r.stdout.decode("latin-1")
    err = r.stderr.decode("latin-1")
    if check is not None:
        inst.case.assertEqual(r.returncode, check, out + err)
    return r.returncode, out, err


def spool_files(inst):
    return inst.listing(inst.spool_dir())


class DeliverTestCase(unittest.TestCase):
    def setUp(self):
        if not ftn.fp.crashwrite_available():
            self.skipTest("crashwrite (package crashmail) is not installed")

    def gate(self, inst, *packets):
        for i, p in enumerate(packets):
            inst.packet("%08X.PKT" % (i + 1), p)
        inst.run()
        return inst.jobs()

    def assert_complete(self, inst, job):
        """All three files of job are in the spool, as the gateway wrote them."""
        names = spool_files(inst)
        for kind in "XCD":
            self.assertIn(ftn.spool_name(kind + "." + job.name, inst.mysite, inst.myfeed) +
                          ("qt" if kind == "X" else "md" if kind == "C" else "at"), names, job.name)


class HandOverTest(DeliverTestCase):
    def test_jobs_of_a_run_reach_sendmail_and_rnews_and_leave_the_spool(self):
        inst = make_installation(self)
        sendmail = Program(inst, "sendmail")
        rnews = Program(inst, "rnews")
        mail, news = self.gate(inst, netmails(3), ftn.echomail("An article.\n"))
        self.assertEqual((len(mail), len(news)), (3, 1))

        code, out, _ = run_deliver(inst, check=0)
        calls = sendmail.calls()
        self.assertEqual(len(calls), 3)
        for job, (argv, data) in zip(mail, calls):  # in job order
            self.assertEqual(argv, ["-oi", "-f", job.sender, "--"] + job.recipients)
            self.assertTrue(job.from_line.startswith("From "))
            self.assertEqual(data, job.data.partition(b"\n")[2])  # the message without its "From " line
        self.assertEqual(rnews.calls(), [([], news[0].data)])
        self.assertEqual(spool_files(inst), [], "delivered jobs are deleted")

        for text in ("Job %s (rmail, 1 recipient) handed to sendmail" % mail[0].name,
                     "Job %s (rnews) handed to rnews" % news[0].name,
                     "Jobs handed over: 3 mail to sendmail (bin/sendmail), 1 news to rnews (bin/rnews)",
                     "Jobs left in the spool: 0 (0 failed, 0 refused, 0 not tried)"):
            self.assertRegex(out, STAMP + re.escape(text))
            self.assertIn(text, inst.log())
        self.assertNotIn("vesk-deliver.lck", inst.listing("."))

    def test_configuration_is_read_without_temporary_files(self):
        inst = make_installation(self)
        sendmail = Program(inst, "sendmail")
        self.gate(inst, netmails(2))
        # KEEPTEMP keeps a gateway run's scratch files; the deliverer writes none.
        inst.write("gateway.cfg", "KEEPTEMP\n" + inst.cfg_text)
        os.makedirs(inst.path("tmp"))
        before = inst.listing(".")
        run_deliver(inst, check=0, env={"TEMP": inst.path("tmp")})
        self.assertEqual(len(sendmail.calls()), 2)
        self.assertEqual(inst.listing("tmp"), [])
        self.assertEqual(inst.listing("."), before)

    def test_uux_queues_jobs_for_the_feed_with_their_grade(self):
        inst = make_installation(self, mail="uux", news="uux")
        uux = Program(inst, "uux")
        mail, news = self.gate(inst, netmails(1), ftn.echomail("An article.\n"))
        run_deliver(inst, check=0)
        calls = uux.calls()
        self.assertEqual(len(calls), 2)
        job = mail[0]
        self.assertEqual(calls[0], (["-p", "-r", "-g", "M", "-a", job.sender, "feed!rmail"] +
                                    ["(%s)" % r for r in job.recipients], job.data))  # the "From " line stays
        self.assertEqual(calls[1], (["-p", "-r", "-g", "N", "feed!rnews"], news[0].data))
        self.assertEqual(spool_files(inst), [])


class FaultTest(DeliverTestCase):
    """The delivering program missing, exiting 1, exiting 75, killed: the job
    stays complete in the spool with a status line, and goes out once the
    program works again."""

    FAULTS = [
        ("missing", None, "could not be started: No such file or directory"),
        ("exit 1", "echo '5.1.1 mailbox unavailable' >&2; exit 1",
         "exited with status 1: 5.1.1 mailbox unavailable (left for the next run)"),
        ("exit 75", "echo 'queue full' >&2; exit 75",
         "exited with status 75: queue full (left for the next run)"),
        ("killed", "echo 'going' >&2; kill -9 $$", "was killed by signal 9"),
    ]

    def test_fault_table(self):
        for what, tail, status in self.FAULTS:
            with self.subTest(fault=what):
                inst = make_installation(self)
                sendmail = Program(inst, "sendmail", tail or "", missing=tail is None)
                Program(inst, "rnews")
                mail, _ = self.gate(inst, netmails(1))
                before = {n: inst.read(os.path.join(inst.spool_dir(), n)) for n in spool_files(inst)}

                code, out, _ = run_deliver(inst)
                self.assertEqual(code, 75, out)
                self.assertIn("Job %s not delivered: bin/sendmail %s" % (mail[0].name, status), out)
                self.assertIn("Job %s not delivered: bin/sendmail %s" % (mail[0].name, status), inst.log())
                self.assertIn("Jobs left in the spool: 1 (1 failed, 0 refused, 0 not tried)", out)
                after = {n: inst.read(os.path.join(inst.spool_dir(), n)) for n in spool_files(inst)}
                self.assertEqual(after, before, "the job stays as it was")
                if what == "exit 75":
                    self.assertEqual(len(sendmail.calls()), 3, "tried again twice")

                sendmail = Program(inst, "sendmail", "exit 0")
                tried = len(sendmail.calls())
                run_deliver(inst, check=0)
                self.assertEqual(len(sendmail.calls()), tried + 1)
                self.assertEqual(sendmail.calls()[-1][0][-1], mail[0].recipients[-1])
                self.assertEqual(spool_files(inst), [])

    def test_temporary_failure_is_tried_again_in_the_same_run(self):
        inst = make_installation(self)
        # Exit 75 on the first call only.
        sendmail = Program(inst, "sendmail", '[ "$n" = 0 ] && exit 75\nexit 0')
        mail, _ = self.gate(inst, netmails(2))
        code, out, _ = run_deliver(inst, check=0)
        recipients = [argv[-1] for argv, _ in sendmail.calls()]
        self.assertEqual(recipients, [mail[0].recipients[-1], mail[1].recipients[-1], mail[0].recipients[-1]])
        self.assertIn("(temporary; tried again)", out)
        self.assertEqual(spool_files(inst), [])

    def test_deliverer_killed_mid_run_loses_no_job(self):
        inst = make_installation(self)
        sendmail = Program(inst, "sendmail", "sleep 0.05")
        mail, _ = self.gate(inst, netmails(30))
        self.assertEqual(len(mail), 30)
        by_recipient = {j.recipients[-1]: j for j in mail}

        p = subprocess.Popen([DELIVER, "-d", inst.dir], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while len(sendmail.calls()) < 8 and time.time() < deadline and p.poll() is None:
            time.sleep(0.02)
        p.kill()
        p.wait()
        time.sleep(0.2)  # the stand-in it was running finishes on its own
        delivered = {argv[-1] for argv, _ in sendmail.calls()}
        self.assertGreater(len(delivered), 0)
        self.assertLess(len(delivered), 30, "killed before the end")

        names = set(spool_files(inst))
        left_over = 0
        for rcpt, job in by_recipient.items():
            x, c, d = (ftn.spool_name(k + "." + job.name, inst.mysite, inst.myfeed) + s
                       for k, s in (("X", "qt"), ("C", "md"), ("D", "at")))
            if c in names:
                self.assertTrue({x, d} <= names, "a job with its command file is complete: " + job.name)
            else:
                self.assertIn(rcpt, delivered, "a job without its command file was delivered: " + job.name)
                left_over += len({x, d} & names)
        # Files of delivered jobs still being removed: those of two jobs at most.
        self.assertLessEqual(left_over, 4)

        # The next run delivers the rest; every job went out at least once,
        # and only the one being handed over and the one before it twice.
        sendmail.set_tail("exit 0")
        run_deliver(inst, check=0)
        counts = {}
        for argv, _ in sendmail.calls():
            counts[argv[-1]] = counts.get(argv[-1], 0) + 1
        self.assertEqual(set(counts), set(by_recipient))
        self.assertLessEqual(sum(counts.values()) - len(counts), 2)
        self.assertFalse(any(n.endswith(("md", "MD")) for n in spool_files(inst)))

    def test_stop_signal_ends_the_run_after_the_current_job(self):
        inst = make_installation(self)
        sendmail = Program(inst, "sendmail", "sleep 0.2")
        self.gate(inst, netmails(10))
        p = subprocess.Popen([DELIVER, "-d", inst.dir], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        while len(sendmail.calls()) < 2 and time.time() < deadline:
            time.sleep(0.02)
        p.send_signal(signal.SIGTERM)
        out = p.communicate(timeout=60)[0].decode("latin-1")
        self.assertEqual(p.returncode, 75, out)
        self.assertIn("Stopped by a signal", out)
        handed = len(re.findall(r"handed to sendmail", out))
        self.assertEqual(handed, len(sendmail.calls()))
        self.assertIn("%d not tried)" % (10 - handed), out)


class RunTest(DeliverTestCase):
    def test_lock_held_by_another_deliverer(self):
        inst = make_installation(self)
        Program(inst, "sendmail")
        with open(inst.path("vesk-deliver.lck"), "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            code, out, err = run_deliver(inst)
        self.assertEqual(code, 1)
        self.assertRegex(err, r"Program \S+vesk-deliver is already running; aborting\.")
        # A lock file left behind stops nobody.
        run_deliver(inst, check=0)

    def test_bad_keyword_and_bad_command_line(self):
        inst = make_installation(self, cfg="")
        inst.write("gateway.cfg", "DELIVER-MAIL smtp\n" + inst.cfg_text)
        code, out, _ = run_deliver(inst)
        self.assertEqual(code, 1)
        self.assertIn('DELIVER-MAIL: unknown way "smtp" (sendmail or uux)', out)

        code, _, err = run_deliver(inst, "extra")
        self.assertEqual(code, 64)
        self.assertIn("usage: vesk-deliver [-d INSTALLATION]", err)
        r = subprocess.run([DELIVER, "-d", inst.path("nowhere")], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"cannot enter the installation directory", r.stderr)
        os.remove(inst.path("gateway.cfg"))
        code, _, err = run_deliver(inst)
        self.assertEqual(code, 255)
        self.assertIn("gateway.cfg: No such file or directory", err)

    def test_routespool_neighbours_are_delivered_too(self):
        inst = make_installation(self, mail="uux", cfg="ROUTESPOOL\nROUTESPOOL feed2 mail.example\n")
        uux = Program(inst, "uux")
        Program(inst, "rnews")
        for i, p in enumerate([netmails(1)]):
            inst.packet("%08X.PKT" % (i + 1), p)
        inst.run()
        self.assertTrue(inst.listing(inst.spool_dir("feed2")))
        run_deliver(inst, check=0)
        self.assertEqual([argv[6] for argv, _ in uux.calls()], ["feed2!rmail"])
        self.assertEqual(inst.listing(inst.spool_dir("feed2")), [])


def main():
    global DELIVER
    if len(sys.argv) < 3:
        sys.exit("usage: deliver_e2e.py VESK_BINARY SOURCE_DIR [unittest options]")
    ftn.BINARY = os.path.abspath(sys.argv[1])
    ftn.SOURCE = os.path.abspath(sys.argv[2])
    DELIVER = os.path.join(os.path.dirname(ftn.BINARY), "vesk-deliver")
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
