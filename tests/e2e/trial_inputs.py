"""Inputs of the crash and fault trials: what a peer drops into an installation.

Every message carries a token of its own ("VESK-TOKEN-N000017" for a netmail,
"VESK-TOKEN-E000017" for an echomail) near the top of its text and an end line
("VESK-END-N000017") as its last body line, so that a reader of the output can
tell which messages left and whether a copy is complete.

An input is one file (or one set of files) a neighbour leaves for the gateway.
Each kind of input is a class with the same small interface, so that the trial
scripts take any mix of them:

    name              a short label for reports
    tokens            the tokens of the messages it carries
    phases            the run switches it needs ("/FIDO" for the FTN phase)
    dirs              the directories of the installation it is placed in
    place(inst_dir)   writes it into the installation
    pending(inst_dir) True while it still waits for the gateway (or was set
                      aside for the sysop): its messages are not lost then
    files(inst_dir)   the relative paths that hold it now; output readers
                      leave them alone (UUCP work waits in the spool they
                      read), and after a complete run they are leftovers

Only FTN packets in the inbound directory exist so far; UUCP work waiting in
the spool (X./D. files, .Bag batches) is another class with this interface.

Packets are built from one netmail and one echomail written by crashwrite
(package crashmail): the packed messages are copied with a new recipient,
message id and text, so that thousands of messages cost two crashwrite runs.
"""

import os
import re

import ftn_packets as fp

INBOUND = "inbound"

_MSGID = re.compile(rb"\x01MSGID: 2:250/11\.0 [0-9a-f]{8}\r")


def token(kind, number):
    return "VESK-TOKEN-%s%06d" % (kind, number)


def end_line(tok):
    return tok.replace("VESK-TOKEN-", "VESK-END-")


TOKEN_RE = re.compile(rb"VESK-TOKEN-([NE]\d{6})")
END_RE = re.compile(rb"VESK-END-([NE]\d{6})")


class Templates:
    """Packed-message templates from crashwrite, and the packet header."""

    def __init__(self):
        net = fp.patch_messages(fp.crashwrite("To: @@RCPT@@\n@@BODY@@\n", FROMNAME="John Smith",
                                              FROMADDR="2:250/11", TONAME="UUCP", TOADDR="2:250/10",
                                              SUBJECT="@@SUBJ@@"))
        echo = fp.patch_messages(fp.crashwrite("@@BODY@@\n", FROMNAME="Jane Doe", FROMADDR="2:250/11",
                                               TONAME="All", SUBJECT="@@SUBJ@@", AREA="VESK.TEST",
                                               ORIGIN="My BBS", PKTTOADDR="2:250/10"))
        self.header, (self.netmail,) = fp.split_all(net)
        _, (self.echomail,) = fp.split_all(echo)
        self.header = bytes(self.header)
        self.netmail = bytes(self.netmail)
        self.echomail = bytes(self.echomail)


def _body(tok, lines, rng):
    """Text lines of a message: the token first, filler, the end line last."""
    out = [tok]
    for i in range(lines):
        width = rng.randint(20, 70) if rng else 60
        out.append(("line %d of %s " % (i, tok[11:]) + "lorem ipsum dolor sit amet " * 3)[:width])
    out.append(end_line(tok))
    return "\r".join(out)


def packed_message(templates, kind, number, lines=3, rng=None):
    """One packed message (bytes) and its token."""
    tok = token(kind, number)
    msg = templates.netmail if kind == "N" else templates.echomail
    body = _body(tok, lines, rng).encode("latin-1")
    msg = msg.replace(b"@@BODY@@", body).replace(b"@@SUBJ@@", ("Trial %s" % tok[11:]).encode("latin-1"))
    msg = msg.replace(b"@@RCPT@@", ("user%d@host.example" % number).encode("latin-1"))
    msg = _MSGID.sub(b"\x01MSGID: 2:250/11.0 %08x\r" % (0x10000000 + number), msg, count=1)
    return msg, tok


def packet_bytes(templates, messages):
    return fp.join(templates.header, messages)


class FtnPacket:
    """One FTN packet in the inbound directory, addressed to the gateway."""

    phases = ("/FIDO",)
    dirs = (INBOUND,)

    def __init__(self, name, data, tokens):
        self.name = name
        self.data = data
        self.tokens = list(tokens)

    def place(self, inst_dir):
        path = os.path.join(inst_dir, INBOUND, self.name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(self.data)

    def _copies(self, inst_dir):
        """Names in inbound/ that hold this packet unchanged (its own name or
        a name it was set aside under)."""
        d = os.path.join(inst_dir, INBOUND)
        found = []
        for n in os.listdir(d) if os.path.isdir(d) else ():
            p = os.path.join(d, n)
            if n == self.name or n.lower().endswith(".bad"):
                try:
                    with open(p, "rb") as f:
                        if f.read() == self.data:
                            found.append(n)
                except OSError:
                    pass
        return found

    def pending(self, inst_dir):
        return bool(self._copies(inst_dir))

    def set_aside(self, inst_dir):
        """Names of .bad copies of this packet."""
        return [n for n in self._copies(inst_dir) if n != self.name]

    def files(self, inst_dir):
        return [os.path.join(INBOUND, n) for n in self._copies(inst_dir)]


def ftn_traffic(rng, templates=None, echomail=2000, netmail=500, small=4, first_number=1):
    """The trial mix: one large echomail packet, one netmail packet and a few
    small mixed ones. Returns [FtnPacket]."""
    templates = templates or Templates()
    number = first_number
    packets = []

    def take(kind, lines):
        nonlocal number
        msg, tok = packed_message(templates, kind, number, lines, rng)
        number += 1
        return msg, tok

    def make(name, kinds):
        msgs, toks = [], []
        for kind, lines in kinds:
            m, t = take(kind, lines)
            msgs.append(m)
            toks.append(t)
        packets.append(FtnPacket(name, packet_bytes(templates, msgs), toks))

    if echomail:
        make("0000e000.pkt", [("E", rng.randint(2, 40)) for _ in range(echomail)])
    if netmail:
        make("0000a000.pkt", [("N", rng.randint(2, 20)) for _ in range(netmail)])
    for i in range(small):
        kinds = [(rng.choice("NE"), rng.randint(1, 8)) for _ in range(rng.randint(1, 3))]
        make("0000%04x.pkt" % (0x100 + i), kinds)
    return packets
