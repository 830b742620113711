#!/usr/bin/env python3
"""End-to-end tests of vesk-rmail and vesk-rnews: mail and news taken from
standard input into the gateway's spool, exactly as the UUCP transport
leaves incoming work for the gateway's UUCP scan.

Usage: intake_e2e.py VESK_BINARY SOURCE_DIR [unittest options]

Every test builds a scratch installation (the FTN-phase base configuration)
and runs the built programs beside the gateway binary, the way an MTA's pipe
transport or INN's program feed does: message on standard input, exit code
read as sysexits. The spool is read the way the gateway's scan reads it:
execute files "*.x" in SPOOL/MYFEED, the data file found by mapping the "I"
record through the spool-name munging with MYSITE and MYFEED. A full disk is
made with an LD_PRELOAD library built beside the tests
(tests/libvesk_enospc_preload.so); without it that test is skipped. A
static program takes no preloaded library: where the programs are linked
statically, the build puts dynamically linked ones of the same code beside
the tests (tests/vesk-rmail, tests/vesk-rnews), and that test runs those.
"""

import fcntl
import os
import re
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_phase_e2e as ftn  # noqa: E402

RMAIL = RNEWS = PRELOAD = None
PRELOADABLE = {}  # program: the same program linked dynamically, where it is static

MESSAGE = (b"From joe@example.com Mon Jan  1 00:00:00 2024\n"
           b"From: Joe <joe@example.com>\nTo: sysop@gateway.example.org\nSubject: Hello\n\nHi there.\n")


def run(inst, program, args=(), data=b"", env=None, installation=None):
    e = dict(os.environ)
    e.pop("UU_USER", None)
    e.pop("UU_MACHINE", None)
    e.update(env or {})
    r = subprocess.run([program, "-d", installation or inst.dir, *args], input=data, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=e, cwd="/", timeout=60)
    return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


def incoming(inst):
    """{execute file: (its records, data bytes)} as the scan finds them; every
    other name in the spool directory is returned in the second value."""
    rel = inst.spool_dir()
    names = set(inst.listing(rel))
    jobs, seen = {}, set()
    for x in sorted(n for n in names if n.lower().endswith(".x") and not n.startswith(".")):
        text = inst.read(os.path.join(rel, x)).decode("latin-1")
        records = {}
        for line in text.splitlines():
            records.setdefault(line[0], line[2:])
        d = ftn.spool_name(records["I"], inst.mysite, inst.myfeed)
        jobs[x] = (text, inst.read(os.path.join(rel, d)))
        seen |= {x, d}
    return jobs, sorted(names - seen - {".keep"})


class IntakeTestCase(unittest.TestCase):
    def installation(self, cfg=""):
        inst = ftn.Installation(self, cfg=cfg)
        os.makedirs(inst.path(inst.spool_dir()), exist_ok=True)
        return inst


class TakenTest(IntakeTestCase):
    def test_mail_is_left_as_the_transport_leaves_it(self):
        inst = self.installation()
        code, out, err = run(inst, RMAIL, ["sysop@gateway.example.org", "John.Smith@11.example.org"], MESSAGE)
        self.assertEqual((code, out, err), (0, "", ""))
        jobs, others = incoming(inst)
        self.assertEqual(others, [], "nothing but the job, no dot-file")
        job = "feedR0000"
        x = ftn.spool_name("X." + job, "gateway", "feed")
        self.assertEqual(x, "0R0000.X")
        self.assertEqual(jobs, {x: ("U joe@example.com feed\nF D.%s\nI D.%s\n"
                                    "C rmail sysop@gateway.example.org John.Smith@11.example.org\n" % (job, job),
                                    MESSAGE)})
        self.assertEqual(inst.read("INTAKE.VSK"), struct.pack("<I", 1))
        self.assertEqual(inst.log(), "", "the main log is never written")

    def test_configuration_is_read_without_temporary_files(self):
        # KEEPTEMP would leave the reader's scratch files (with the password)
        # for a gateway run; an intake writes none, wherever TEMP points.
        inst = self.installation("KEEPTEMP\n")
        os.makedirs(inst.path("tmp"))
        before = inst.listing(".")
        for temp in (inst.path("tmp"), inst.path("nowhere")):
            with self.subTest(temp=temp):
                self.assertEqual(run(inst, RMAIL, ["a@b.example"], MESSAGE, env={"TEMP": temp})[:2], (0, ""))
                self.assertEqual(run(inst, RNEWS, [], b"#! rnews 1\n\n", env={"TEMP": temp})[0], 0)
        self.assertEqual(inst.listing("tmp"), [])
        self.assertEqual(inst.listing("."), sorted(before + ["INTAKE.VSK"]))
        self.assertEqual(len(incoming(inst)[0]), 4)

    def test_news_and_the_names_uuxqt_gives(self):
        inst = self.installation()
        batch = b"#! rnews 20\nNewsgroups: alt.x\n\n\n"
        self.assertEqual(run(inst, RNEWS, data=batch)[0], 0)
        self.assertEqual(run(inst, RMAIL, ["a@b.example"], MESSAGE, env={"UU_USER": "alice",
                                                                       "UU_MACHINE": "remote"})[0], 0)
        self.assertEqual(run(inst, RMAIL, ["a@b.example"], b"Subject: no envelope\n\nx\n",
                             env={"UU_USER": "a;b"})[0], 0)
        jobs, others = incoming(inst)
        self.assertEqual(others, [])
        self.assertEqual(jobs["0B0000.X"], ("U news feed\nF D.feedB0000\nI D.feedB0000\nC rnews\n", batch))
        self.assertEqual(jobs["0R0001.X"][0].splitlines()[0], "U alice remote")
        self.assertEqual(jobs["0R0002.X"][0].splitlines()[0], "U uucp feed")  # unsafe names are not used

    def test_parallel_intakes_get_their_own_jobs(self):
        inst = self.installation()
        procs = [subprocess.Popen([RMAIL, "-d", inst.dir, "user%d@example.org" % i], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE) for i in range(20)]
        for i, p in enumerate(procs):
            p.communicate(b"Subject: %d\n\nbody %d\n" % (i, i), timeout=60)
            self.assertEqual(p.returncode, 0)
        jobs, others = incoming(inst)
        self.assertEqual(others, [])
        self.assertEqual(len(jobs), 20)
        for text, data in jobs.values():
            n = int(re.search(r"C rmail user(\d+)@", text).group(1))
            self.assertEqual(data, b"Subject: %d\n\nbody %d\n" % (n, n))

    def test_many_recipients_become_several_jobs(self):
        inst = self.installation()
        rcpts = ["someone.with.a.long.name%03d@example.org" % i for i in range(120)]
        self.assertEqual(run(inst, RMAIL, rcpts, MESSAGE)[0], 0)
        jobs, _ = incoming(inst)
        self.assertGreater(len(jobs), 1)
        seen = []
        for x in sorted(jobs):
            text, data = jobs[x]
            command = re.search(r"\nC (.*)\n", text).group(1)
            self.assertLessEqual(len(command), 2047)
            seen += command.split()[1:]
            self.assertEqual(data, MESSAGE)
        self.assertEqual(seen, rcpts)


class RefusedTest(IntakeTestCase):
    def test_input_over_the_limit_is_refused_with_65(self):
        inst = self.installation("INTAKE-LIMIT 1K\n")
        self.assertEqual(run(inst, RMAIL, ["a@b.example"], b"x" * 1024)[0], 0)
        code, out, err = run(inst, RMAIL, ["a@b.example"], b"x" * 5000)
        self.assertEqual(code, 65)
        self.assertEqual(err, "vesk-rmail: input larger than 1024 bytes (INTAKE-LIMIT)\n")
        code, _, err = run(inst, RNEWS, data=b"y" * 1025)
        self.assertEqual(code, 65)
        self.assertIn("vesk-rnews: input larger than 1024 bytes", err)
        jobs, others = incoming(inst)
        self.assertEqual((len(jobs), others), (1, []))

    def test_recipients_that_cannot_be_written_and_bad_command_lines(self):
        inst = self.installation()
        cases = [
            (RMAIL, ["a@b\nC uucp x"], 65, "vesk-rmail: a recipient with a control character cannot be taken"),
            (RMAIL, ["a b@c"], 65, "vesk-rmail: a recipient with a blank or comma outside quotes cannot be taken"),
            (RMAIL, [], 64, "usage: vesk-rmail [-d INSTALLATION] RECIPIENT..."),
            (RNEWS, ["extra"], 64, "usage: vesk-rnews [-d INSTALLATION]"),
            (RMAIL, ["-x", "a@b"], 64, "vesk-rmail: unknown option -x"),
        ]
        for program, args, code, message in cases:
            with self.subTest(args=args):
                got, _, err = run(inst, program, args, MESSAGE)
                self.assertEqual(got, code, err)
                self.assertIn(message, err)
        self.assertEqual(inst.listing(inst.spool_dir()), [])


class TemporaryTest(IntakeTestCase):
    """Everything that is not the input's fault exits 75 and keeps nothing,
    so that the caller keeps the input and tries again."""

    def test_lock_held_too_long(self):
        inst = self.installation("INTAKE-WAIT 1\n")
        with open(inst.path("INTAKE.VSK"), "wb") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            t0 = time.time()
            code, _, err = run(inst, RMAIL, ["a@b.example"], MESSAGE)
            took = time.time() - t0
        self.assertEqual(code, 75)
        self.assertGreaterEqual(took, 0.9)
        self.assertEqual(err, "vesk-rmail: the lock on INTAKE.VSK was held for more than 1 seconds; "
                              "try again later\n")
        self.assertEqual(inst.listing(inst.spool_dir()), [])
        self.assertEqual(run(inst, RMAIL, ["a@b.example"], MESSAGE)[0], 0)

    def test_full_disk(self):
        if not os.path.exists(PRELOAD):
            self.skipTest("the full-disk library is not built")
        inst = self.installation()
        env = {"LD_PRELOAD": PRELOAD, "VESK_ENOSPC_PATH": "/spool/",
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        for program, args in ((RMAIL, ["a@b.example"]), (RNEWS, [])):
            with self.subTest(program=os.path.basename(program)):
                code, _, err = run(inst, PRELOADABLE.get(program, program), args, MESSAGE, env=env)
                self.assertEqual(code, 75, err)
                self.assertRegex(err, r"cannot write spool/feed/0[RB]000\d\.D: No space left on device; "
                                      r"try again later\n$")
                self.assertEqual(inst.listing(inst.spool_dir()), [], "no file and no dot-file is left")
        self.assertEqual(run(inst, RMAIL, ["a@b.example"], MESSAGE)[0], 0)
        self.assertEqual(len(incoming(inst)[0]), 1)

    def test_installation_and_configuration_problems(self):
        inst = self.installation()
        code, _, err = run(inst, RMAIL, ["a@b.example"], MESSAGE, installation=inst.path("nowhere"))
        self.assertEqual(code, 75)
        self.assertIn("cannot enter the installation directory", err)
        inst.write("gateway.cfg", "SPOOL spool\n")
        code, _, err = run(inst, RMAIL, ["a@b.example"], MESSAGE)
        self.assertEqual((code, err), (75, "vesk-rmail: MYSITE and MYFEED must be set in gateway.cfg\n"))
        inst.write("gateway.cfg", "APPEND missing.cfg\n" + inst.cfg_text)
        code, _, err = run(inst, RMAIL, ["a@b.example"], MESSAGE)
        self.assertEqual(code, 75, "the configuration reader's own exit becomes 75")
        self.assertIn("the configuration could not be read; try again later", err)
        os.remove(inst.path("gateway.cfg"))
        code, _, err = run(inst, RNEWS, [], MESSAGE)
        self.assertEqual(code, 75)
        self.assertIn("gateway.cfg: No such file or directory", err)
        self.assertEqual(inst.listing(inst.spool_dir()), [])


def main():
    global RMAIL, RNEWS, PRELOAD
    if len(sys.argv) < 3:
        sys.exit("usage: intake_e2e.py VESK_BINARY SOURCE_DIR [unittest options]")
    ftn.BINARY = os.path.abspath(sys.argv[1])
    ftn.SOURCE = os.path.abspath(sys.argv[2])
    build = os.path.dirname(ftn.BINARY)
    RMAIL = os.path.join(build, "vesk-rmail")
    RNEWS = os.path.join(build, "vesk-rnews")
    PRELOAD = os.path.join(build, "tests", "libvesk_enospc_preload.so")
    for program in (RMAIL, RNEWS):
        dynamic = os.path.join(build, "tests", os.path.basename(program))
        if os.path.exists(dynamic):
            PRELOADABLE[program] = dynamic
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
