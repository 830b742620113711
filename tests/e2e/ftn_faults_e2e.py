#!/usr/bin/env python3
"""End-to-end tests of the FTN phase under faults: crash leftovers, honest
counts, candidates that are not gated, corrupt packets, cut messages and
configuration addresses that do not parse.

Usage: ftn_faults_e2e.py VESK_BINARY SOURCE_DIR [unittest options]

Each test builds a scratch installation (the FTN-phase fixtures), puts in
packets made from crashwrite messages that carry tokens (trial_inputs), runs
the built binary and reads the spool the way the transport does
(trial_outputs). Faults that need the binary's own calls to fail use the
LD_PRELOAD library tests/fault/fault_shim.cc (VESK_FAULT_SHIM, or
tests/libvesk_fault_shim.so next to the binary). Cases that need an ordinary
user run the binary as nobody when the tests run as root. Without crashwrite
(package crashmail) the tests are skipped.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_packets as fp  # noqa: E402
import ftn_phase_e2e as e2e  # noqa: E402
import trial_checks as tc  # noqa: E402
import trial_inputs as ti  # noqa: E402
from trial_outputs import TEMP_RE, UucpSpool  # noqa: E402

BINARY = None
SHIM = None
_templates = None


def templates():
    global _templates
    if _templates is None:
        _templates = ti.Templates()
    return _templates


def messages(kinds, first=1, lines=3):
    """[(packed message, token)] for a string of kinds ("N" netmail, "E"
    echomail), numbered from first."""
    return [ti.packed_message(templates(), k, first + i, lines) for i, k in enumerate(kinds)]


def packet(msgs):
    return ti.packet_bytes(templates(), [m for m, _ in msgs])


STAMP = re.compile(r"^\d\d-\d\d-\d\d  \d\d:\d\d:\d\d ")


def status_lines(text):
    """The time-stamped lines of a log or of the plain output."""
    return [line for line in text.splitlines() if STAMP.match(line)]


def numbers_in(line):
    """The decimal numbers a line says (time stamps left out)."""
    text = re.sub(STAMP.pattern.lstrip("^"), "", line)
    return [int(n) for n in re.findall(r"(?<![\w.:/])(\d+)(?![\w:/])", text)]


class Installation(e2e.Installation):
    """An FTN-phase installation whose runs may fail, run under the fault
    library or as another user."""

    def run_raw(self, *switches, env=None, lock=False, as_user=None):
        cmd = [BINARY, "gateway.cfg", "/NOVIDEO", "/NOLOGO", "/FIDO", *switches]
        if not lock:
            cmd.append("/NOLOCK")
        if as_user:
            cmd = as_user + cmd
        r = subprocess.run(cmd, cwd=self.dir, env=tc.vesk_env(self.dir, env), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
        self.output = r.stdout.decode("latin-1")
        return r.returncode, self.output

    def view(self):
        return UucpSpool(mysite=self.mysite).read(self.dir)

    def spool_bytes(self):
        """Every file under the spool, concatenated (temporary ones too)."""
        out = b""
        for top, _, files in os.walk(self.path("spool")):
            for n in files:
                with open(os.path.join(top, n), "rb") as f:
                    out += f.read()
        return out

    def inbound_copies(self, data):
        """Names in inbound/ whose content is data."""
        return [n for n in self.listing("inbound")
                if os.path.isfile(self.path("inbound", n)) and self.read(os.path.join("inbound", n)) == data]

    def everything_said(self):
        return self.log() + "\n" + self.output


class FaultTestCase(unittest.TestCase):
    def setUp(self):
        if not fp.crashwrite_available():
            self.skipTest("crashwrite (package crashmail) is not installed")

    def need_shim(self):
        if not SHIM or not os.path.exists(SHIM):
            self.skipTest("the fault library is not built (%s)" % SHIM)

    def shim(self, **settings):
        self.need_shim()
        return tc.fault_env(SHIM, **settings)

    def ordinary_user(self, inst):
        """The command prefix that runs the binary as an ordinary user (none
        when the tests already run as one); the installation is handed over."""
        if os.geteuid() != 0:
            return []
        setpriv = shutil.which("setpriv")
        if not setpriv:
            self.skipTest("running as root without setpriv: cannot drop to an ordinary user")
        prefix = [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
        probe = subprocess.run(prefix + ["test", "-x", BINARY], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skipTest("user nobody cannot run %s (or setpriv cannot switch to it)" % BINARY)
        for top, dirs, files in os.walk(inst.dir):
            for n in [top] + [os.path.join(top, x) for x in dirs + files]:
                os.lchown(n, 65534, 65534)
        return prefix

    def line_naming(self, text, name, reason=None):
        """The status lines that name a file (and give a reason)."""
        found = [line for line in status_lines(text) if name in line and not re.search(r"\bFound\b|Scanning for", line)]
        if reason:
            found = [line for line in found if re.search(reason, line, re.I)]
        return found


# ---------------------------------------------------------------------------
# 1. A killed run leaves files that no later run removes
# ---------------------------------------------------------------------------

def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


class CrashLeftoverTest(FaultTestCase):
    def test_startup_removes_temporary_files_of_dead_runs(self):
        inst = Installation(self)
        dead, live = dead_pid(), os.getpid()
        removed = {
            "spool/feed/.0M04A1.Cmd.%d.7" % dead: b"S 0M04A1.Dat D.gatewayM04a1 uucp - 0M04A1.Dat 0666\n",
            "spool/feed/.0N0000.DAT.%d.9" % dead: b"#! rnews 4991\n" + b"x" * 4986,
            "outbound/.0000abcd.pkt.%d.2" % dead: b"\0" * 300,
            ".SEQUENCE.VSK.%d.4" % dead: b"\0" * 8,
        }
        kept = {
            "spool/feed/.0M04A2.Xqt.%d.1" % live: b"a run that is still going\n",
            "spool/feed/.keepme": b"not ours\n",
            "spool/feed/.0M04A3.Dat.notapid.1": b"not our pattern\n",
            "inbound/.00001000.pkt.%d.1" % dead: b"the mailer's, not ours\n",
        }
        for rel, data in {**removed, **kept}.items():
            inst.write(rel, data)
        code, out = inst.run_raw(lock=True)
        self.assertEqual(code, 0, out)
        for rel in removed:
            self.assertFalse(inst.exists(rel), "%s is removed" % rel)
        for rel, data in kept.items():
            self.assertTrue(inst.exists(rel), "%s is kept" % rel)
            self.assertEqual(inst.read(rel), data)
        count, size = len(removed), sum(len(d) for d in removed.values())
        lines = [line for line in status_lines(inst.log()) if count in numbers_in(line) and size in numbers_in(line)]
        self.assertEqual(len(lines), 1, "one status line with %d files and %d bytes:\n%s" % (count, size, inst.log()))

    def test_a_kill_at_any_call_leaves_no_part_of_a_job_without_its_command_file(self):
        # The files of a job stay under temporary names until the flush before
        # their publication, so a kill anywhere but in the renames after a
        # flush leaves only temporary files, which the next run removes.
        self.need_shim()
        msgs_a, msgs_b = messages("NNNN", 1), messages("EEENN", 5)
        packets = {"00001000.pkt": packet(msgs_a), "00001001.pkt": packet(msgs_b)}
        tokens = [t for _, t in msgs_a + msgs_b]

        def fresh():
            inst = Installation(self)
            for name, data in packets.items():
                inst.packet(name, data)
            return inst

        work = tempfile.mkdtemp(prefix="vesk-fault-")
        self.addCleanup(shutil.rmtree, work, True)
        counting = fresh()
        code, out = counting.run_raw(env=self.shim(counts=os.path.join(work, "counts")), lock=True)
        self.assertEqual(code, 0, out)
        with open(os.path.join(work, "counts")) as f:
            calls = {w[0]: int(w[1]) for w in (line.split() for line in f)}

        problems, killed = [], 0
        for family in ("create", "write", "sync", "close", "unlink"):
            n = calls.get(family, 0)
            picks = sorted({1 + (i * (n - 1)) // 11 for i in range(12)}) if n > 12 else range(1, n + 1)
            for index in picks:
                inst = fresh()
                code, _ = inst.run_raw(env=self.shim(family=family, call=index, action="kill"), lock=True)
                if code != -9:
                    continue  # the call was not reached
                killed += 1
                view = inst.view()
                half = [rel for rel, why in view.leftovers if "without its command file" in why]
                if half or view.problems:
                    problems.append("killed at %s call %d: %s %s" % (family, index, half[:3], view.details[:2]))
                code, out = inst.run_raw(lock=True)
                self.assertEqual(code, 0, out)
                after = inst.view()
                temps = [rel for rel, _ in after.leftovers if TEMP_RE.match(os.path.basename(rel))]
                temps += [n for n in os.listdir(inst.dir) if TEMP_RE.match(n)]
                if temps:
                    problems.append("after killing at %s call %d the next run left %s" % (family, index, temps[:3]))
                missing = [t for t in tokens if after.tokens[t] == 0]
                if missing:
                    problems.append("after killing at %s call %d, never sent: %s" % (family, index, missing))
        self.assertGreater(killed, 10)
        self.assertEqual(problems, [], "%d of %d kills:\n%s" % (len(problems), killed, "\n".join(problems)))


# ---------------------------------------------------------------------------
# 2. Totals and the traffic log count what was never written
# ---------------------------------------------------------------------------

class CountTest(FaultTestCase):
    def test_totals_and_traffic_log_count_only_committed_messages(self):
        cases = [
            # name, fault library settings, articles the report of the failed
            # batch gives (a range: those written before the disk filled), or
            # None when the batch goes out
            ("the batch's writes fail: the spool is full",
             dict(family="write", path=".DAT", call=1, from_on=1, errno="ENOSPC"), (1, 30)),
            ("the batch cannot be published", dict(family="rename", path=".DAT", call=1, errno="EIO"), (30, 30)),
            ("the command file of a mail job cannot be published",
             dict(family="rename", path=".Cmd", call=1, errno="EIO"), None),
            ("the command file of a mail job cannot be closed",
             dict(family="close", path=".Cmd", call=1, errno="EIO"), None),
        ]
        mail = messages("NN", 1)
        # 30 articles of about 4 KB: the batch is written in several blocks.
        news = messages("E" * 30, 3, lines=80)
        for name, fault, not_sent in cases:
            with self.subTest(name):
                inst = Installation(self, "LOGTRAFFIC logs/traffic.log")
                inst.packet("00001000.pkt", packet(mail))
                inst.packet("00001001.pkt", packet(news))
                trace = inst.path("fault.trace")
                code, out = inst.run_raw(env=self.shim(trace=trace, **fault))
                self.assertEqual(code, 0, out)
                with open(trace) as f:
                    self.assertIn(" FAULT", f.read(), "the fault was injected")
                os.remove(trace)
                view = inst.view()
                sent = sum(view.tokens.values())
                self.assertIn("Total messages to Usenet: %d" % sent, out, "the total counts what was sent")
                traffic = inst.read("logs/traffic.log").decode("latin-1").split("\n")
                logged = [line for line in traffic if line.startswith(("eo:", "no:"))]
                self.assertEqual(len(logged), sent, "traffic-log lines for sent messages:\n%s" % "\n".join(logged))
                if not_sent:
                    lo, hi = not_sent
                    self.assertEqual([t for _, t in news if view.tokens[t]], [])
                    said = [line for line in status_lines(inst.log()) if re.search(r"article|not sent", line, re.I)
                            and any(lo <= n <= hi for n in numbers_in(line))]
                    self.assertTrue(said, "a status line gives the articles not sent (%d to %d):\n%s"
                                    % (lo, hi, inst.log()))
                for data, msgs in ((packet(mail), mail), (packet(news), news)):
                    if any(view.tokens[t] == 0 for _, t in msgs):
                        self.assertTrue(inst.inbound_copies(data), "the packet of unsent messages is kept")


# ---------------------------------------------------------------------------
# 3-5. Candidates in the inbound directory that are not gated
# ---------------------------------------------------------------------------

class CandidateTest(FaultTestCase):
    def test_unreadable_packet_is_reported(self):
        inst = Installation(self)
        data = packet(messages("N"))
        inst.packet("00001000.pkt", data)
        user = self.ordinary_user(inst)
        os.chmod(inst.path("inbound", "00001000.pkt"), 0)
        code, out = inst.run_raw(as_user=user)
        self.assertEqual(code, 0, out)
        os.chmod(inst.path("inbound", "00001000.pkt"), 0o644)
        self.assertEqual(inst.read("inbound/00001000.pkt"), data, "left as it is")
        self.assertEqual(sum(inst.view().tokens.values()), 0)
        self.assertTrue(self.line_naming(inst.everything_said(), "00001000.pkt",
                                         r"unreadable|not readable|cannot|can't|could not|permission|denied"),
                        "a status line says the packet cannot be read:\n%s" % inst.everything_said())

    def test_packet_that_cannot_be_deleted_is_not_gated(self):
        inst = Installation(self)
        msgs = messages("NN")
        data = packet(msgs)
        inst.packet("00001000.pkt", data)
        user = self.ordinary_user(inst)
        os.chmod(inst.path("inbound"), 0o555)
        self.addCleanup(os.chmod, inst.path("inbound"), 0o755)
        for _ in range(2):
            code, out = inst.run_raw(as_user=user)
            self.assertEqual(code, 0, out)
        view = inst.view()
        self.assertEqual(sum(view.tokens.values()), 0, "a packet that cannot be removed is not gated")
        self.assertEqual(inst.read("inbound/00001000.pkt"), data)
        self.assertTrue(self.line_naming(inst.everything_said(), "00001000.pkt",
                                         r"delet|remov|renam|writ|read-only|permission"),
                        "a status line says the packet cannot be removed:\n%s" % inst.everything_said())

    def test_files_that_are_no_packets_are_reported(self):
        inst = Installation(self)
        good = packet(messages("N", 1))
        whole = packet(messages("N", 2))
        inst.packet("00001000.pkt", good)
        short70 = whole[:70]  # the header and 12 bytes of a message
        files = {"empty.pkt": b"", "short30.pkt": whole[:30], "short70.pkt": short70}
        for name, data in files.items():
            inst.packet(name, data)
        os.makedirs(inst.path("inbound", "adir.pkt"))
        code, out = inst.run_raw()
        self.assertEqual(code, 0, out)
        said = inst.everything_said()
        self.assertEqual(sum(inst.view().tokens.values()), 1, "the good packet is gated")
        short = r"short|small|empty|truncat|header|no packet|not a packet"
        for name, reason in (("empty.pkt", short), ("short30.pkt", short),
                             ("adir.pkt", r"regular file|directory|not a file")):
            with self.subTest(name):
                self.assertTrue(self.line_naming(said, name, reason), "%s is reported:\n%s" % (name, said))
                self.assertTrue(inst.exists("inbound/" + name), "left in place")
        with self.subTest("short70.pkt"):
            self.assertTrue(inst.inbound_copies(short70), "a packet cut in its first message is not deleted")
            self.assertTrue(self.line_naming(said, "short70.pkt") or re.search(r"renamed packet to", said),
                            "short70.pkt is reported:\n%s" % said)


# ---------------------------------------------------------------------------
# 6, 8. Truncated and corrupt packets
# ---------------------------------------------------------------------------

def offsets(msgs):
    """Start offset of every message in the packet, and the end of the last."""
    pos = fp.HEADER_SIZE
    out = []
    for m, _ in msgs:
        out.append(pos)
        pos += len(m)
    return out, pos


def cut_in_text(msgs):
    """The packet cut inside the body of its last message, before its end
    line: no NUL, no end of packet."""
    data = packet(msgs)
    return data[:data.rindex(b"VESK-END-") - 5]


def long_name(msgs, i):
    """Message i's recipient name replaced by 600 bytes without a NUL."""
    m, t = msgs[i]
    end = m.index(b"\0", fp.MSG_NAMES)
    msgs = list(msgs)
    msgs[i] = (m[:fp.MSG_NAMES] + b"A" * 600 + m[end + 1:], t)
    return packet(msgs)


def nul_in_subject(msgs, i):
    m, t = msgs[i]
    msgs = list(msgs)
    msgs[i] = (m.replace(b"\0Trial ", b"\0Tri\0al ", 1), t)
    return packet(msgs)


def garbage_before(msgs, i):
    data = packet(msgs)
    at = offsets(msgs)[0][i]
    return data[:at] + b"\x42" * 40 + data[at:]


class CorruptPacketTest(FaultTestCase):
    def test_reading_stops_at_the_corruption_and_the_packet_is_set_aside(self):
        net = messages("NNN", 1)
        echo = messages("EEE", 11)
        (n_starts, n_end), (e_starts, e_end) = offsets(net), offsets(echo)
        cases = [
            # name, packet, messages, tokens gated, offset range of the report
            ("a netmail cut in its text", cut_in_text(net), net, 2, (n_starts[2], n_end)),
            ("an echomail cut in its text", cut_in_text(echo), echo, 2, (e_starts[2], e_end)),
            ("a recipient name without its NUL in 512 bytes", long_name(net, 1), net, 1,
             (n_starts[1], n_starts[1] + fp.MSG_NAMES + 513)),
            ("a NUL inside a subject", nul_in_subject(net, 1), net, None, (n_starts[1], n_end + 2)),
            ("a wrong message type where a message must start", garbage_before(net, 1), net, 1,
             (n_starts[1], n_starts[1] + fp.MSG_NAMES)),
            ("a wrong message type in echomail", garbage_before(echo, 2), echo, 2,
             (e_starts[2], e_starts[2] + fp.MSG_NAMES)),
        ]
        allowed = {"user%d@host.example" % n for n in range(1, 4)} | {e2e.JOHN}
        for name, data, msgs, gated, (lo, hi) in cases:
            with self.subTest(name):
                inst = Installation(self)
                inst.packet("00001000.pkt", data)
                code, out = inst.run_raw()
                self.assertEqual(code, 0, out)
                view = inst.view()
                self.assertEqual(view.details, [], "what is published is complete")
                tokens = [t for _, t in msgs]
                if gated is not None:
                    self.assertEqual([t for t in tokens if view.tokens[t]], tokens[:gated],
                                     "the complete messages before the corruption are gated")
                    later = inst.spool_bytes()
                    for t in tokens[gated:]:
                        self.assertNotIn(t.encode(), later, "nothing of %s leaves" % t)
                else:
                    self.assertEqual(view.tokens[tokens[2]], 0, "the message after the corruption is not gated")
                    self.assertNotIn(tokens[2].encode(), inst.spool_bytes())
                rcpts = set(re.findall(rb"\nC rmail ([^\n]*)\n", inst.spool_bytes()))
                self.assertLessEqual({r.decode("latin-1") for r in rcpts}, allowed,
                                     "no job goes to an address made of text bytes")
                self.assertEqual(inst.listing("inbound"), inst.inbound_copies(data), "the packet is kept whole")
                kept = inst.listing("inbound")
                self.assertEqual(len(kept), 1, kept)
                self.assertRegex(kept[0], r"^[0-9a-f]+\.bad$", "set aside like a bad packet")
                reports = [line for line in status_lines(inst.log())
                           if any(lo <= n <= hi for n in numbers_in(line)) and "Comparing" not in line]
                self.assertTrue(reports, "a status line gives the offset (%d to %d):\n%s" % (lo, hi, inst.log()))


# ---------------------------------------------------------------------------
# 7. A message text longer than the FTN buffer
# ---------------------------------------------------------------------------

class CutMessageTest(FaultTestCase):
    def test_a_message_cut_to_the_buffer_is_logged(self):
        big, big_tok = ti.packed_message(templates(), "N", 1, lines=1500)
        after = messages("N", 2)
        self.assertGreater(len(big), 70000)
        inst = Installation(self)
        inst.packet("00001000.pkt", ti.packet_bytes(templates(), [big] + [m for m, _ in after]))
        code, out = inst.run_raw()
        self.assertEqual(code, 0, out)
        view = inst.view()
        self.assertEqual(view.tokens[after[0][1]], 1, "the next message is read from the right place")
        self.assertIn(big_tok.encode(), inst.spool_bytes(), "the cut message is gated")
        said = [line for line in status_lines(inst.log()) if re.search(r"cut|too big|truncat|longer", line, re.I)]
        self.assertTrue(said, "a status line in the log reports the cut:\n%s" % inst.log())


# ---------------------------------------------------------------------------
# 9. Configuration addresses that do not parse; packets for another node
# ---------------------------------------------------------------------------

class AddressTest(FaultTestCase):
    def test_an_address_keyword_that_does_not_parse_stops_the_start_up(self):
        cases = [
            ("GATEWAY", "GATEWAY 2:abc inbound PKT"),
            ("SENDTO", "SENDTO 2:250/xyz outbound"),
            ("ORIGINADDRESS", "ORIGINADDRESS 2:abc/1"),
        ]
        data = packet(messages("N"))
        for keyword, line in cases:
            with self.subTest(keyword):
                # The bad line is line 4 of gateway.cfg.
                inst = Installation(self, "; one\n; two\n; three\n" + line)
                self.assertEqual(inst.cfg_text.splitlines()[3], line)
                inst.packet("00001000.pkt", data)
                code, out = inst.run_raw()
                self.assertEqual(code, 1, out)
                lines = inst.everything_said().splitlines()
                # The message may take up to three lines of the failure screen.
                said = [" / ".join(lines[i:i + 3]) for i in range(len(lines))]
                said = [x for x in said if "gateway.cfg" in x and keyword in x and 4 in numbers_in(x)]
                self.assertTrue(said, "a message names the file, the line and %s:\n%s" % (keyword, out))
                self.assertEqual(inst.read("inbound/00001000.pkt"), data)
                self.assertEqual(sum(inst.view().tokens.values()), 0)

    def test_a_packet_for_another_node_is_reported_with_its_address(self):
        data = fp.patch_header(packet(messages("N")), dest_node=12)
        inst = Installation(self)
        inst.packet("00001000.pkt", data)
        code, out = inst.run_raw()
        self.assertEqual(code, 0, out)
        self.assertEqual(inst.read("inbound/00001000.pkt"), data, "left in place")
        said = [x for x in status_lines(inst.log()) if "00001000.pkt" in x and "2:250/12" in x]
        self.assertTrue(said, "a status line names the packet and the address it is for:\n%s" % inst.log())


def main():
    global BINARY, SHIM
    if len(sys.argv) < 3:
        sys.exit("usage: ftn_faults_e2e.py VESK_BINARY SOURCE_DIR [unittest options]")
    BINARY = os.path.abspath(sys.argv[1])
    e2e.BINARY = BINARY
    e2e.SOURCE = os.path.abspath(sys.argv[2])
    SHIM = os.environ.get("VESK_FAULT_SHIM") or os.path.join(os.path.dirname(BINARY), "tests",
                                                              "libvesk_fault_shim.so")
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
