"""What the end-to-end tests with a node's own neighbours share.

The neighbours are Debian's programs (Postfix, INN 2, Taylor UUCP), each run
as a private instance in the test's scratch directory, never the machine's
own mail, news or UUCP set-up; crashmail tosses what the gateway writes for
the FTN side. The gateway is a scratch installation (the FTN-phase base
configuration with the test's own lines in front) that the built programs
run on: vesk, and vesk-deliver, vesk-rmail and vesk-rnews beside it.

The neighbours run as their own users (postfix's pipe as nobody, innd as
news, uuxqt as uucp), so the scratch directories are opened to them and the
installation belongs to the user whose intake program writes into it.
"""

import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_phase_e2e as ftn  # noqa: E402
import inn_peer_e2e as innpeer  # noqa: E402  (INN server, crashmail set-up, *.MSG reader)

SKIP = 77


def missing(programs):
    return [p for p in programs if not (os.path.lexists(p) if p.startswith("/") else shutil.which(p))]


def ensure_peers(source, script, programs):
    """None when every program is there (running tests/SCRIPT as root when
    one is missing), else why the test is skipped."""
    if missing(programs):
        if os.geteuid() != 0:
            return "%s missing, and the test is not run as root to install it (tests/%s)" \
                % (", ".join(missing(programs)), script)
        r = subprocess.run(["bash", os.path.join(source, "tests", script)], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        if r.returncode != 0 or missing(programs):
            raise RuntimeError("%s failed (%d):\n%s" % (script, r.returncode, r.stdout.decode()))
    if os.geteuid() != 0:
        return "the private neighbours run as their own users: the test needs root"
    if missing(["crashwrite", "crashmail"]):
        return "crashmail is not installed (tests/run-all.sh installs it)"
    return None


def scratch(case, prefix):
    """A scratch directory the neighbours' users can enter, removed after the
    test unless VESK_E2E_KEEP is set."""
    top = tempfile.mkdtemp(prefix=prefix)
    os.chmod(top, 0o755)
    if os.environ.get("VESK_E2E_KEEP"):
        print("scratch directory kept: " + top)
    else:
        case.addCleanup(shutil.rmtree, top, True)
    return top


def wait_until(case, what, check, timeout=30, detail=lambda: ""):
    """Poll check() until it returns something true; fail after timeout."""
    deadline = time.time() + timeout
    while True:
        got = check()
        if got:
            return got
        if time.time() > deadline:
            case.fail("%s: not within %d s\n%s" % (what, timeout, detail()))
        time.sleep(0.1)


def read_text(path):
    """A log file's text, "" when it is not there (yet)."""
    if not os.path.exists(path):
        return ""
    with open(path, encoding="latin-1") as f:
        return f.read()


def run(args, what, **kw):
    r = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=120, **kw)
    if r.returncode != 0:
        raise AssertionError("%s failed (exit %d):\n%s" % (what, r.returncode, r.stdout.decode("latin-1")))
    return r.stdout.decode("latin-1")


class Gateway:
    """A scratch installation and the built programs that run on it."""

    def __init__(self, case, binary, cfg, owner=None):
        self.case = case
        self.inst = ftn.Installation(case, cfg=cfg)
        self.dir = self.inst.dir
        build = os.path.dirname(os.path.abspath(binary))
        self.vesk = os.path.abspath(binary)
        self.deliver_program = os.path.join(build, "vesk-deliver")
        # The intake programs run as the neighbours' users, who may not
        # reach into the build tree (a clone below /root): copies of them.
        bin_dir = scratch(case, "vesk-bin-")
        self.rmail = os.path.join(bin_dir, "vesk-rmail")
        self.rnews = os.path.join(bin_dir, "vesk-rnews")
        for program in (self.rmail, self.rnews):
            shutil.copy2(os.path.join(build, os.path.basename(program)), program)
        os.chmod(self.dir, 0o755)
        os.makedirs(self.path(self.inst.spool_dir()), exist_ok=True)
        if owner:
            innpeer.chown_tree(self.dir, owner)

    def path(self, *parts):
        return self.inst.path(*parts)

    def spool(self):
        """{name: bytes} of the spool directory of MYFEED."""
        rel = self.inst.spool_dir()
        return {n: self.inst.read(os.path.join(rel, n)) for n in self.inst.listing(rel)}

    def incoming(self):
        """[(execute file text, data bytes)] of the work left for the UUCP
        scan: "*.x" files, the data file found through the munging."""
        files = self.spool()
        jobs = []
        for name in sorted(n for n in files if n.lower().endswith(".x") and not n.startswith(".")):
            text = files[name].decode("latin-1")
            m = re.search(r"^I (\S+)$", text, re.M)
            self.case.assertIsNotNone(m, text)
            data = files.get(ftn.spool_name(m.group(1), self.inst.mysite, self.inst.myfeed))
            self.case.assertIsNotNone(data, "data file of %s" % name)
            jobs.append((text, data))
        return jobs

    def run(self, *switches):
        """A whole run of the gateway (every phase)."""
        env = dict(os.environ, TEMP=self.dir, TMP=self.dir)
        r = subprocess.run([self.vesk, "gateway.cfg", "/NOVIDEO", "/NOLOGO", "/NOLOCK", *switches], cwd=self.dir,
                           env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=120)
        out = r.stdout.decode("latin-1")
        self.case.assertEqual(r.returncode, 0, out + self.inst.log())
        return out

    def deliver(self, env=None):
        """vesk-deliver on the installation; its output. It must hand over
        every job."""
        r = subprocess.run([self.deliver_program, "-d", self.dir], env=dict(os.environ, **(env or {})),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        out = r.stdout.decode("latin-1")
        self.case.assertEqual(r.returncode, 0, out)
        self.case.assertIn("Jobs left in the spool: 0 (0 failed, 0 refused, 0 not tried)", out)
        return out

    def outbound(self):
        d = self.path("outbound")
        return [os.path.join(d, n) for n in sorted(os.listdir(d)) if n.lower().endswith(".pkt")]

    def toss(self, top, areas=(), akas=("2:250/1",)):
        """crashmail tosses the outbound packets (then removed) in top:
        (netmail, {area: messages}), each a list of inn_peer_e2e.Stored."""
        for sub in ("in", "out", "tmp", "netmail", "bad", "areas"):
            os.makedirs(os.path.join(top, sub), exist_ok=True)
        innpeer.write(os.path.join(top, "crashmail.prefs"), innpeer.crashmail_prefs(top, areas, akas))
        packets = self.outbound()
        self.case.assertTrue(packets, "no outbound packet\n" + self.inst.log())
        for p in packets:
            shutil.move(p, os.path.join(top, "in", os.path.basename(p)))
        r = subprocess.run(["crashmail", "SETTINGS", "crashmail.prefs", "TOSS"], cwd=top, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        cmlog = read_text(os.path.join(top, "crashmail.log"))
        self.case.assertEqual(r.returncode, 0, r.stdout.decode("latin-1") + cmlog)
        self.case.assertEqual(os.listdir(os.path.join(top, "in")), [], cmlog)
        self.case.assertEqual(innpeer.read_area(os.path.join(top, "bad")), [], cmlog)
        return (innpeer.read_area(os.path.join(top, "netmail")),
                {a: innpeer.read_area(os.path.join(top, "areas", a)) for a in areas})


def user_ids(name):
    pw = pwd.getpwnam(name)
    return pw.pw_uid, pw.pw_gid
