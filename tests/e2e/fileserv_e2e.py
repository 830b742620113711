#!/usr/bin/env python3
"""End-to-end tests of the file server: request mail in, files out as mail.

Usage: fileserv_e2e.py VESK_BINARY SOURCE_DIR [unittest options]

Every test builds a scratch installation (the FTN-phase base configuration
and the file-server message file of tests/e2e/fixtures/fileserv/, the file
server's lines and the test's own in front), leaves request mail in the UUCP
spool as the transport leaves an rmail job (an X. file and its data file),
or a file-attach netmail in the FTN inbound, runs the built binary once with
every side on, and reads what the run left the way the neighbours would: the
UUCP jobs byte for byte through the FTN-phase test's reader, each file put
together again from its parts the way a recipient does it (uudecode of
Debian's sharutils for uuencoded parts, Python's email package and munpack
of Debian's mpack for MIME), and the spool for request files left behind.
Without uudecode the tests are skipped; without munpack only that check is.
"""

import email
import email.policy
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftn_packets as fp  # noqa: E402
import ftn_phase_e2e as fe  # noqa: E402

BINARY = None
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "fileserv")
JOE = "Joe Sender <joe@far.example>"
THANKS = "\nThank you for using VESK's FILESERV file-by-mail server! :-)\n"
ANY_FILES = "\n\nAny file(s) found, will be sent as seperate messages.\n"

# The file server's configuration, behind the test's own lines (the first
# line of a keyword counts).
SERVER_CFG = """
FILESERV-LIST files.lst
LOGFILESERV logs/fileserv.log
LOGTRAFFIC logs/traffic.log
LOGEMAIL logs/mail.log
"""


class Installation(fe.Installation):
    def __init__(self, case, cfg=""):
        super().__init__(case, cfg + "\n" + SERVER_CFG, msgfile=os.path.join(FIXTURES, "GATEWAY.MSG"))
        self.mails = 0

    def mail(self, text, to="fileserv", user="joe", node="far"):
        """An rmail job as the transport leaves it in the spool."""
        self.mails += 1
        job = "feedA%04x" % self.mails
        x = fe.spool_name("X." + job, self.mysite, self.myfeed)
        d = fe.spool_name("D." + job, self.mysite, self.myfeed)
        self.write(os.path.join("spool", self.myfeed, x), "U %s %s\nF D.%s\nI D.%s\nC rmail %s\n" % (user, node, job, job, to))
        self.write(os.path.join("spool", self.myfeed, d), text)

    def run(self, *switches, file_size_limit=None):
        def limit():
            if file_size_limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
        env = dict(os.environ, TEMP=self.dir, TMP=self.dir)
        r = subprocess.run([fe.BINARY, "gateway.cfg", "/NOVIDEO", "/NOLOGO", "/NOLOCK", *switches], cwd=self.dir,
                           env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=300, preexec_fn=limit)
        self.output = r.stdout.decode("latin-1")
        self.case.assertEqual(r.returncode, 0, self.output)
        return r

    def answer(self):
        """The mail jobs of the run, the requests left in the spool checked
        empty and the incoming jobs gone."""
        mail, news = self.jobs()
        self.case.assertEqual(news, [])
        self.case.assertEqual(self.requests(), {}, "every request answered in the same run")
        return mail


def request_mail(body, frm=JOE, extra=""):
    return "From: %s\nSubject: files please\n%s\n%s" % (frm, extra, body)


def replies(mail):
    return [j for j in mail if j.header("Subject") == "Your fileserv request."]


def file_jobs(mail, name):
    """The messages of one file, in order."""
    return [j for j in mail if re.match(r"%s (part \d+ of \d+|encoded base64)$" % re.escape(name),
                                        j.header("Subject") or "")]


def reply_text(case, job):
    """The reply's text after its empty first line."""
    case.assertTrue(job.body.startswith("\n"), repr(job.body[:40]))
    return job.body[1:]


def uudecode(case, parts, name):
    """The file carried by uuencoded parts, put together as a reader does:
    from each part the lines after its "section" line, up to its cut line."""
    text = ""
    for i, job in enumerate(parts, 1):
        body = job.body
        marker = "section %d of uuencode of file %s\n" % (i, name)
        case.assertIn(marker, body)
        body = body[body.index(marker) + len(marker):]
        if i < len(parts):
            case.assertTrue(body.endswith("\n--- cut here ---\n"), body[-60:])
            body = body[:-len("\n--- cut here ---\n")]
        else:
            case.assertTrue(body.endswith("`\nend\n" + THANKS), body[-120:])
        text += body
    case.assertTrue(text.startswith("begin 644 %s\n" % name), text[:60])
    with tempfile.TemporaryDirectory(prefix="vesk-uu-") as work:
        out = os.path.join(work, "out")
        subprocess.run(["uudecode", "-o", out], input=text.encode("latin-1"), check=True)
        with open(out, "rb") as f:
            return f.read()


def ascii_parts(case, parts, name):
    """The file carried by text parts: what stands between the cut lines."""
    data = ""
    for i, job in enumerate(parts, 1):
        body = job.body
        marker = "section %d of ascii_xfer of file %s\n--- cut here ---\n" % (i, name)
        case.assertIn(marker, body)
        body = body[body.index(marker) + len(marker):]
        end = "\n--- cut here ---\n" + (THANKS if i == len(parts) else "")
        case.assertTrue(body.endswith(end), body[-80:])
        data += body[:-len(end)]
    return data.encode("latin-1")


def mime_file(case, job, name):
    """The file of a MIME message, through Python's email package and, when
    installed, munpack; both must give the same bytes."""
    raw = job.data.partition(b"\n")[2]
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    case.assertTrue(msg.is_multipart())
    parts = [p for p in msg.iter_parts()]
    case.assertEqual(len(parts), 1)
    case.assertEqual(parts[0].get_content_type(), "application/octet-stream")
    case.assertEqual(parts[0].get_filename(), name)
    data = parts[0].get_payload(decode=True)
    if shutil.which("munpack"):
        with tempfile.TemporaryDirectory(prefix="vesk-mime-") as work:
            with open(os.path.join(work, "msg"), "wb") as f:
                f.write(raw)
            subprocess.run(["munpack", "-q", "-C", work, "msg"], check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(work, name), "rb") as f:
                case.assertEqual(f.read(), data, "munpack and the email package agree")
    return data


class FileservTestCase(unittest.TestCase):
    def setUp(self):
        if not shutil.which("uudecode"):
            self.skipTest("uudecode (package sharutils) is not installed")

    def server(self, cfg="", files=None, listing="pub\nREADME pub/read.me\n@SECRET private/secret.txt\n"):
        inst = Installation(self, cfg)
        inst.write("files.lst", listing)
        for rel, data in (files or {}).items():
            inst.write(rel, data)
        return inst


# ---------------------------------------------------------------------------
# Files sent and recovered
# ---------------------------------------------------------------------------

class FilesTest(FileservTestCase):
    def test_request_mail_to_files_in_one_run(self):
        rng = random.Random(12)
        binary = bytes(rng.randrange(256) for _ in range(150000))
        text = "".join("Line %d of the text file, with a few words to fill it.\n" % i for i in range(120))
        inst = self.server(files={"pub/data.bin": binary, "pub/notes.txt": text, "pub/empty.dat": b""})
        inst.mail(request_mail("get data.bin\nsize 2000\nsend pub/notes.txt\nGET empty.dat\nMIME\nGET DATA.BIN\n"
                               "GET empty.dat\n"))
        inst.run()
        self.assertIn("Request file made", inst.log())
        self.assertRegex(inst.log(), r"Found [0-9a-f]+\.Req")
        mail = inst.answer()
        for job in mail:
            self.assertEqual(job.recipients, ["joe@far.example"])
            self.assertEqual(job.sender, "fileserv-error")
            self.assertEqual(job.header("From"), "fileserv@gateway.example.org")
            self.assertEqual(job.header("To"), JOE)
            self.assertEqual(job.header("Precedence"), "bulk")
            fe.FtnTestCase.check_message_id(self, job.header("Message-ID"), inst)

        # 150000 bytes in parts of 70000: 3 parts; the text in parts of 1980.
        data_parts = [j for j in file_jobs(mail, "DATA.BIN") if "part" in j.header("Subject")]
        self.assertEqual([j.header("Subject") for j in data_parts],
                         ["DATA.BIN part %d of 3" % i for i in (1, 2, 3)])
        self.assertEqual([j.header("Archive-Name") for j in data_parts], ["DATA.BIN/%d" % i for i in (1, 2, 3)])
        self.assertEqual(uudecode(self, data_parts, "DATA.BIN"), binary)

        notes = file_jobs(mail, "NOTES.TXT")
        count = len(text) // 1980 + 1
        self.assertEqual([j.header("Subject") for j in notes], ["NOTES.TXT part %d of %d" % (i, count)
                                                                for i in range(1, count + 1)])
        self.assertEqual(ascii_parts(self, notes, "NOTES.TXT"), text.encode())

        empty = [j for j in file_jobs(mail, "EMPTY.DAT") if "part" in j.header("Subject")]
        self.assertEqual([j.header("Subject") for j in empty], ["EMPTY.DAT part 1 of 1"])
        self.assertEqual(uudecode(self, empty, "EMPTY.DAT"), b"")

        mime = [j for j in mail if j.header("Subject") and "encoded base64" in j.header("Subject")]
        self.assertEqual([j.header("Subject") for j in mime], ["DATA.BIN encoded base64", "EMPTY.DAT encoded base64"])
        for job in mime:
            self.assertIsNone(job.header("Archive-Name"))
            self.assertEqual(job.header("Mime-Version"), "1.0")
        self.assertEqual(mime_file(self, mime[0], "DATA.BIN"), binary)
        self.assertEqual(mime_file(self, mime[1], "EMPTY.DAT"), b"")

        reply, = replies(mail)
        self.assertEqual(mail[0], reply, "the reply is the first job of the answer")
        self.assertEqual(reply_text(self, reply),
                         "THANKS <%s>\n"
                         "> get data.bin\nRequesting DATA.BIN\nSearching for DATA.BIN\n"
                         "DATA.BIN (150000 bytes, estimated 3 parts)\n"
                         "> size 2000\nSize per section set to 1980 before encoding.\n"
                         "> send pub/notes.txt\nRequesting NOTES.TXT\nSearching for NOTES.TXT\n"
                         "NOTES.TXT (%d bytes, estimated %d parts)\n"
                         "> GET empty.dat\nRequesting EMPTY.DAT\nSearching for EMPTY.DAT\n"
                         "EMPTY.DAT (0 bytes, estimated 1 parts)\n"
                         "> MIME\nMIME base64 mode forced for following files.\n"
                         "> GET DATA.BIN\nRequesting DATA.BIN\nSearching for DATA.BIN\nDATA.BIN (150000 bytes)"
                         "> GET empty.dat\nRequesting EMPTY.DAT\nSearching for EMPTY.DAT\nEMPTY.DAT (0 bytes)%s"
                         % (JOE, len(text), count, ANY_FILES))
        log = inst.read("logs/fileserv.log").decode("latin-1")
        self.assertTrue(log.startswith("\nrequest from %s\nDATA.BIN\nSIZE:2000\n" % JOE), log)
        traffic = inst.read("logs/traffic.log").decode("latin-1")
        self.assertIn("ei:", traffic)
        self.assertEqual(traffic.count("eo:"), 3 + count + 1, "one line per text or uuencoded part")

    def test_magic_names_index_and_help(self):
        index = "read.me   what to read\ndata.bin  some data\n"
        inst = self.server(files={"pub/read.me": "Read me first.\n", "private/secret.txt": "Hidden text.\n",
                                  "pub/FILES": index})
        inst.mail(request_mail("help\nindex\nget readme\nget secret\nget secret.txt\n"))
        inst.run()
        mail = inst.answer()
        reply, = replies(mail)
        self.assertEqual(reply_text(self, reply),
                         "THANKS <%s>\n"
                         "> help\nHELP for <%s>: GET name, SEND name, INDEX, ASC, BIN, MIME, SIZE n\n"
                         "> index\nRequesting file index.\nSearching for FILES\nFILES (%d bytes, estimated 1 parts)\n"
                         "> get readme\nRequesting README\nSearching for README\n"
                         "Magic Name!  read.me (15 bytes, estimated 1 parts)\nDone searching for README\n"
                         "> get secret\nRequesting SECRET\nSearching for SECRET\n"
                         "Magic Name!  secret.txt (13 bytes, estimated 1 parts)\nDone searching for SECRET\n"
                         "> get secret.txt\nRequesting SECRET.TXT\nSearching for SECRET.TXT\n"
                         "Done searching for SECRET.TXT\n%s" % (JOE, JOE, len(index), ANY_FILES))
        self.assertEqual(ascii_parts(self, file_jobs(mail, "FILES"), "FILES"), index.encode())
        self.assertEqual(ascii_parts(self, file_jobs(mail, "read.me"), "read.me"), b"Read me first.\n")
        self.assertEqual(ascii_parts(self, file_jobs(mail, "secret.txt"), "secret.txt"), b"Hidden text.\n")
        self.assertEqual(len(mail), 4, "the private directory is reached only through its magic name")

    def test_limits(self):
        files = {"pub/a.txt": "a" * 100 + "\n", "pub/b.txt": "b" * 200 + "\n", "pub/c.txt": "c" * 300 + "\n"}
        cases = [
            # (configuration, request, files sent, reply lines)
            ("FILESERV-MAXFILES 2", "get *.txt\n", ["A.TXT", "B.TXT"],
             ['Sorry, "C.TXT" was not sent - already sent too many files.\r\n']),
            ("FILESERV-MAXBYTES 410", "get c.txt\nget b.txt\nget a.txt\n", ["C.TXT", "A.TXT"],
             ['Sorry, "B.TXT" is too large for this request.\r\n']),
            ("FILESERV-MAXFILES 0", "get a.txt\n", [],
             ['Sorry, "A.TXT" was not sent - already sent too many files.\r\n']),
        ]
        for cfg, body, sent, lines in cases:
            with self.subTest(cfg):
                inst = self.server(cfg, files=files)
                inst.mail(request_mail(body))
                inst.run()
                mail = inst.answer()
                self.assertEqual([j.header("Subject") for j in mail[1:]], ["%s part 1 of 1" % n for n in sent])
                text = reply_text(self, replies(mail)[0])
                for line in lines:
                    self.assertIn(line, text)

    def test_large_file_in_many_parts(self):
        rng = random.Random(5)
        binary = bytes(rng.randrange(256) for _ in range(2000000))
        inst = self.server(files={"pub/big.bin": binary})
        inst.mail(request_mail("size 20000\nget big.bin\n"))
        inst.run()
        mail = inst.answer()
        parts = file_jobs(mail, "BIG.BIN")
        self.assertEqual(len(parts), len(binary) // 19980 + 1)
        self.assertEqual(parts[-1].header("Subject"), "BIG.BIN part %d of %d" % (len(parts), len(parts)))
        self.assertEqual(uudecode(self, parts, "BIG.BIN"), binary)

    def test_a_full_disk_keeps_the_request_for_the_next_run(self):
        rng = random.Random(9)
        binary = bytes(rng.randrange(256) for _ in range(300000))
        inst = self.server("FILESERV-DEFAULT 200000", files={"pub/big.bin": binary})
        inst.mail(request_mail("get big.bin\n"))
        inst.run(file_size_limit=200000)  # a part of 266,000 characters does not fit
        self.assertIn("kept for the next run: its answer could not be written in full", inst.log())
        reqs = inst.requests()
        self.assertEqual(len(reqs), 1, "the request waits")
        mail, _ = inst.jobs()
        self.assertEqual(mail, [], "nothing of the answer was published")
        inst.run()
        mail = inst.answer()
        self.assertEqual(uudecode(self, file_jobs(mail, "BIG.BIN"), "BIG.BIN"), binary)


# ---------------------------------------------------------------------------
# Bad requests: each mail, and the reply it gets (None: none at all)
# ---------------------------------------------------------------------------

BAD_REQUESTS = [
    dict(name="an unknown command", body="gimme everything\nsend\n",
         reply="> gimme everything\nHuh?  Ask for HELP.\n> send\nHuh?  Ask for HELP.\n"),
    dict(name="a name with directories keeps its last part", body="get ../../etc/passwd\nget /etc/hosts\n",
         reply="> get ../../etc/passwd\nRequesting PASSWD\nSearching for PASSWD\nDone searching for PASSWD\n"
               "> get /etc/hosts\nRequesting HOSTS\nSearching for HOSTS\nDone searching for HOSTS\n"),
    dict(name="dot-dot and dot-files", body="get ..\nget .secret\nget *\n",
         reply="> get ..\nRequesting ..\nSearching for ..\nDone searching for ..\n"
               "> get .secret\nRequesting .SECRET\nSearching for .SECRET\nDone searching for .SECRET\n"
               "> get *\nRequesting *\nSearching for *\nOK.TXT (3 bytes, estimated 1 parts)\nDone searching for *\n",
         sent=["OK.TXT part 1 of 1"]),
    dict(name="absolute names and their marks are plain text in a mail",
         body="#{dir}/victim.txt\n^{dir}/victim.txt\n{dir}/victim.txt\nget #{dir}/victim.txt\n",
         reply="> #{dir}/victim.txt\nHuh?  Ask for HELP.\n> ^{dir}/victim.txt\nHuh?  Ask for HELP.\n"
               "> {dir}/victim.txt\nHuh?  Ask for HELP.\n> get #{dir}/victim.txt\nRequesting VICTIM.TXT\n"
               "Searching for VICTIM.TXT\nDone searching for VICTIM.TXT\n"),
    dict(name="more files than FILESERV-MAXFILES", cfg="FILESERV-MAXFILES 1", body="get ok.txt\nget ok.txt\n",
         reply="> get ok.txt\nRequesting OK.TXT\nSearching for OK.TXT\nOK.TXT (3 bytes, estimated 1 parts)\n"
               "> get ok.txt\nRequesting OK.TXT\nSearching for OK.TXT\n"
               "Sorry, \"OK.TXT\" was not sent - already sent too many files.\r\n",
         sent=["OK.TXT part 1 of 1"]),
    dict(name="more bytes than FILESERV-MAXBYTES", cfg="FILESERV-MAXBYTES 2", body="get ok.txt\n",
         reply="> get ok.txt\nRequesting OK.TXT\nSearching for OK.TXT\n"
               "Sorry, \"OK.TXT\" is too large for this request.\r\n"),
    dict(name="an empty request", body="", reply=""),
    dict(name="a request without a body", mail="From: %s\nSubject: no body\n" % JOE,
         text="Could not find message body..\n"),
    dict(name="a requester from the gateway's FTN side",
         mail="From: John.Smith@f11.n250.z2.gateway.example.org\n\nget ok.txt\n",
         text="NOFIDONET for <John.Smith@f11.n250.z2.gateway.example.org>\n", fast=True),
    dict(name="a hostile requester", mail="From: joe@far.example;rm -rf /\n\nget ok.txt\n", reply=None,
         status='Request refused: the requester "joe@far.example;rm -rf /" cannot be answered'),
    dict(name="a requester that begins with a dash", mail="From: -oQ/tmp/x@far.example\n\nget ok.txt\n", reply=None),
    dict(name="a requester naming a local file of addresses", mail="From: x@far.example\n"
         "Reply-To: CCFILE {dir}/addresses\n\nget ok.txt\n", reply=None,
         status='Request refused: the requester "CCFILE {dir}/addresses" cannot be answered'),
    dict(name="a requester naming a list of strangers",
         mail="From: x@far.example\nReply-To: cclist a@one.example b@two.example\n\nget ok.txt\n", reply=None),
]


class BadRequestTest(FileservTestCase):
    def test_bad_requests(self):
        for case in BAD_REQUESTS:
            with self.subTest(case["name"]):
                inst = self.server(case.get("cfg", ""), files={"pub/ok.txt": "ok\n", "pub/.secret": "no\n",
                                                               "victim.txt": "victim\n",
                                                               "addresses": "a@one.example b@two.example\n"})
                fill = lambda t: t.replace("{dir}", inst.dir)  # noqa: E731
                inst.mail(fill(case.get("mail") or request_mail(case["body"])))
                inst.run()
                mail = inst.answer()  # the request mail consumed: no X. file is left
                self.assertEqual(inst.read("victim.txt"), b"victim\n", "never truncated")
                if "status" in case:
                    self.assertIn(fill(case["status"]), inst.log())
                if case.get("reply", "") is None:
                    self.assertEqual(mail, [], "nobody is answered")
                    continue
                if case.get("fast"):
                    # The reply goes to the FTN side as netmail in the last UUCP scan.
                    packets = b"".join(inst.read(os.path.join("outbound", n)) for n in inst.listing("outbound"))
                    self.assertIn(b"Your fileserv request.", packets)
                    self.assertIn(fill(case["text"]).encode().replace(b"\n", b"\r"), packets)
                    continue
                reply, = replies(mail)
                text = reply_text(self, reply)
                if "text" in case:
                    self.assertEqual(text, fill(case["text"]) + ANY_FILES)
                else:
                    self.assertEqual(text, "THANKS <%s>\n%s%s" % (JOE, fill(case["reply"]), ANY_FILES))
                self.assertEqual([j.header("Subject") for j in mail if j is not reply], case.get("sent", []))


# ---------------------------------------------------------------------------
# File attaches from the FTN side
# ---------------------------------------------------------------------------

class FileAttachTest(FileservTestCase):
    def setUp(self):
        super().setUp()
        if not fp.crashwrite_available():
            self.skipTest("crashwrite (package crashmail) is not installed")

    def test_a_file_attach_reaches_its_internet_recipient_as_file_server_mail(self):
        rng = random.Random(3)
        attached = bytes(rng.randrange(256) for _ in range(50000))
        inst = self.server("FILESERV-FILEATTACH\nFILESERV-INBOUND attach/\nFILESERV-HOLD hold/",
                           files={"attach/report.zip": attached})
        os.makedirs(inst.path("hold"))
        inst.packet("00001000.pkt", fe.netmail("To: john@host.example\nHere is the report.\n",
                                               subject="report.zip", attr=0x0011))
        inst.run()
        mail = inst.answer()
        self.assertEqual(inst.listing("inbound"), [])
        for job in mail:
            self.assertEqual(job.recipients, ["john@host.example"])
        netmail = [j for j in mail if j.header("Subject") == "report.zip"]
        self.assertEqual(len(netmail), 1)
        self.assertEqual(netmail[0].body, "Here is the report.\n")
        reply, = replies(mail)
        self.assertIn("ATTACH for <john@host.example> from <%s>\n" % fe.JOHN, reply_text(self, reply))
        self.assertIn("Size per section set to 41985 before encoding.\n", reply_text(self, reply))
        parts = file_jobs(mail, "REPORT.ZIP")
        self.assertEqual([j.header("Subject") for j in parts], ["REPORT.ZIP part 1 of 2", "REPORT.ZIP part 2 of 2"])
        self.assertEqual(uudecode(self, parts, "REPORT.ZIP"), attached)


def main():
    global BINARY
    if len(sys.argv) < 3:
        sys.exit("usage: fileserv_e2e.py VESK_BINARY SOURCE_DIR [unittest options]")
    BINARY = os.path.abspath(sys.argv[1])
    fe.BINARY = BINARY
    fe.SOURCE = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
