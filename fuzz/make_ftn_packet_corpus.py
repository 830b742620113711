#!/usr/bin/env python3
"""Seed corpus of fuzz/ftn_packet_fuzz.cc: FTN packets for the gateway
2:250/10, most of them written by crashwrite (Debian package crashmail), an
independent packet writer, the rest built here where crashwrite cannot make
the case (several messages, type 2 headers, odd dates, wrong message types,
soft carriage returns, line wrapping via header byte 54, a small text buffer
via header byte 55).

Usage: make_ftn_packet_corpus.py [output-directory]
(default: fuzz/corpus/ftn_packet next to this script)."""

import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus", "ftn_packet")
DATE = b"05 Jan 95  14:03:00"


def crashwrite(text, **fields):
    with tempfile.TemporaryDirectory(prefix="vesk-cw-") as work:
        path = os.path.join(work, "text.txt")
        with open(path, "wb") as f:
            f.write(text.encode("latin-1"))
        out = os.path.join(work, "out")
        os.mkdir(out)
        args = ["crashwrite", "DIR", out, "TEXT", path, "FROMADDR", "2:250/20", "TOADDR", "2:250/10",
                "PKTFROMADDR", "2:250/20", "PKTTOADDR", "2:250/10"]
        for key, value in fields.items():
            args += [key] if value is True else [key, value]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        (name,) = os.listdir(out)
        with open(os.path.join(out, name), "rb") as f:
            data = bytearray(f.read())
    # A fixed date, so that the corpus does not change with the day it is made.
    pos = 58
    while len(data) - pos >= 34 and data[pos:pos + 2] == b"\x02\x00":
        data[pos + 14:pos + 34] = DATE + b"\0"
        end = pos + 34
        for _ in range(4):
            end = data.index(b"\0", end) + 1
        pos = end
    return bytes(data)


def header(type2plus=True, dest_node=10, byte54=0, byte55=0, password=b""):
    h = struct.pack("<HHHHHHHHHHHHBB", 20, dest_node, 1995, 0, 5, 14, 3, 0, 0, 2, 250, 250, 0, 0)
    h += password[:8].ljust(8, b"\0")
    h += struct.pack("<HHH", 2, 2, 0)
    h += struct.pack("<H", 0x0100 if type2plus else 0) + b"\0\0" + struct.pack("<H", 1)
    h += struct.pack("<HHHH", 2, 2, 0, 0)
    h += bytes([byte54, byte55, 0, 0])
    assert len(h) == 58
    return h


def message(text, to=b"UUCP", frm=b"Joe Sysop", subject=b"Test", date=DATE + b"\0", attr=0, mtype=2):
    m = struct.pack("<HHHHHHH", mtype, 20, 10, 250, 250, attr, 0)
    m += date.ljust(20, b"\0")[:20]
    return m + to + b"\0" + frm + b"\0" + subject + b"\0" + text + b"\0"


def packet(*messages, **kw):
    return header(**kw) + b"".join(messages) + b"\0\0"


def echo(area, body, origin=b" * Origin: My BBS (2:250/20)", kludges=b"\x01MSGID: 2:250/20 12345678\r"):
    return (b"AREA:" + area + b"\r" + kludges + body + b"\r--- tosser\r" + origin +
            b"\rSEEN-BY: 250/1 10 20\r\x01PATH: 250/20\r")


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "cw-netmail-to-cc": crashwrite(
            "To: john@host.example\nCc: Jim Smith <jim@else.example>\nX-Mailer: fido\n\nHello there.\n",
            FROMNAME="Joe Sysop", TONAME="UUCP", SUBJECT="Hello"),
        "cw-netmail-name": crashwrite("Plain netmail to an address in the name.\n",
                                      FROMNAME="Joe Sysop", TONAME="john@host.example", SUBJECT="Hi"),
        "cw-netmail-pktpassword": crashwrite("To: john@host.example\n\nWith a packet password.\n",
                                             FROMNAME="Joe Sysop", TONAME="UUCP", SUBJECT="Pw",
                                             PASSWORD="SECRET"),
        "cw-netmail-trusted-cclist": crashwrite(
            "\x01PASSWORD: sesame\n\x01CCLIST: a@one.example b@two.example\nReply-To: me@else.example\n"
            "Errors-To: err@else.example\n..continued\n\nTo many.\n",
            FROMNAME="Not Wanted", TONAME="UUCP", SUBJECT="Cc list", FROMADDR="2:250/99"),
        "cw-netmail-fileattach": crashwrite("To: john@host.example\nsize: 20000\n\nFiles for you.\n",
                                            FROMNAME="Joe Sysop", TONAME="UUCP", SUBJECT="README FILE.ZIP",
                                            FILEATTACH=True),
        "cw-netmail-badaddress": crashwrite("To: john;rm -rf /@host.example\nTo: NULL\nTo: plainname\n\nBad.\n",
                                            FROMNAME="Joe Sysop", TONAME="UUCP", SUBJECT="Bad"),
        "cw-netmail-notauthorized": crashwrite("To: john@host.example\n\nFrom a refused node.\n",
                                               FROMNAME="Joe Sysop", TONAME="UUCP", SUBJECT="No",
                                               FROMADDR="3:100/1"),
        "cw-netmail-blocked": crashwrite("To: junk@spam.example\nCc: abuse@spam.example\n\nBlocked.\n",
                                         FROMNAME="Joe Sysop", TONAME="UUCP", SUBJECT="Block"),
        "cw-echomail": crashwrite("Hello echo.\n\n--- \n", AREA="VESK.TEST", FROMNAME="Joe Sysop",
                                  TONAME="Joe Reader", SUBJECT="Echo", ORIGIN="My BBS"),
        "cw-echomail-moderated": crashwrite("To the moderator.\n", AREA="MOD.ECHO", FROMNAME="Joe Sysop",
                                            TONAME="All", SUBJECT="Mod", ORIGIN="My BBS"),
        "cw-echomail-mailroute": crashwrite("To a list.\n", AREA="MAIL.ECHO", FROMNAME="Joe Sysop",
                                            TONAME="All", SUBJECT="List", ORIGIN="My BBS"),
        "cw-echomail-dumped": crashwrite("Nobody maps this.\n", AREA="UNMAPPED.AREA", FROMNAME="Joe Sysop",
                                         TONAME="All", SUBJECT="Dump", ORIGIN="My BBS"),
        "cw-echomail-wildcard-nomsgid": crashwrite("X-Extra: yes\nSubject: overridden\n\nBody.\n",
                                                   AREA="FIDO.CHAT", FROMNAME="Joe Sysop", TONAME="All",
                                                   SUBJECT="Wild", ORIGIN="My BBS", NOMSGID=True),
        "gen-multi-type2": packet(
            message(b"\x01INTL 2:250/10 2:250/20\r\x01MSGID: mid__abc@host.example\r\x01REPLY: mid__def@x y\r"
                    b"\x01FMPT 4\rTo: a@b.example\rCc: c@d.example\r\rBody\r\x8d\rline\x8d\n"),
            message(echo(b"VESK.TEST", b"First\r\n---\r\nSecond\r", kludges=b"\x01MSGID: mid__m1@h.example\r")),
            message(echo(b"NULL.ECHO", b"Dumped by NULL moderator\r")),
            type2plus=False),
        "gen-bad-origin": packet(message(echo(b"VESK.TEST", b"No digits\r", origin=b" * Origin: nowhere"))),
        "gen-date18-and-wrong-type": packet(
            message(b"To: x@y.example\r\rBody\r", date=b"05 Jan 95 14:03:00\0J"),
            message(b"To: x@y.example\r\rresync\r", mtype=7)),
        "gen-safethreads-reply": packet(message(echo(
            b"VESK.TEST", b"A reply\r",
            kludges=b"\x01MSGID: 2:250/20 00000002\r\x01REPLY: 2:250/10 0000abcd\r"))),
        "gen-safethreads-followup-poster": packet(message(echo(
            b"VESK.TEST", b"Followups go to the poster\r",
            kludges=b"\x01MSGID: 2:250/20 00000004\r\x01REPLY: 2:250/10 0000abce\r"))),
        "gen-linebreak": packet(message(echo(
            b"VESK.TEST",
            b"word " * 40 + b"\r" + b"x" * 150 + b"\r\x01" + b"K" * 120 + b"\r",
            kludges=b"\x01MSGID: 2:250/20 00000003\r")), byte54=20),
        "gen-small-buffer-cut": packet(
            message(echo(b"VESK.TEST", b"y" * 120 + b"\r", kludges=b"\x01MSGID: 2:250/20 00000005\r")),
            message(b"To: x@y.example\r\rafter the cut\r"), byte54=10, byte55=8),
        "gen-tear-only-and-origin-first": packet(
            message(b" * Origin: at start (2:250/20)\r"),
            message(b"\x01MSGID: 2:250/11 12345678\rTo: q@r.example\r\rno origin\r----\r * Origin: x (1:1/1)\r")),
        "gen-truncated": packet(message(b"To: x@y.example\r\rcut off")).rstrip(b"\0")[:-3],
        "gen-other-node": packet(message(b"To: x@y.example\r\rnot for us\r"), dest_node=11),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name + ".pkt"), "wb") as f:
            f.write(data)
    print("%d seeds in %s" % (len(seeds), OUT))


if __name__ == "__main__":
    main()
