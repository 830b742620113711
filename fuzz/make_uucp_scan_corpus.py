#!/usr/bin/env python3
"""Seed corpus of fuzz/uucp_scan_fuzz.cc: execute files with their data
files and .Bag files as the UUCP transport and news servers leave them.

Each seed is byte 0 (switches), byte 1 (small buffer size), then the X. file,
the data file and the .Bag file separated by "\\n@@@@\\n" (see the target).
The compressed batches are made by the real programs (compress from
ncompress, gzip), with and without marker lines.

Usage: make_uucp_scan_corpus.py [output-directory]
(default: fuzz/corpus/uucp_scan next to this script)."""

import gzip
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus", "uucp_scan")
SEP = b"\n@@@@\n"

CRLF, NO_MAIL, NO_NEWS, NO_DATA, LINK, LOWER, BAG, SMALL = (1 << i for i in range(8))


def article(n, groups="alt.test", extra=b"", body=None):
    body = body if body is not None else b"Body line one of %d.\nAnd a second line.\n" % n
    return (b"Path: peer.example!not-for-mail\nFrom: Ann Poster <ann@peer.example>\n"
            b"Newsgroups: " + groups.encode() + b"\nSubject: Article %d\n"
            b"Date: Mon, 01 Jan 2024 10:00:00 +0000\nMessage-ID: <a%d@peer.example>\n" % (n, n)
            + extra + b"\n" + body)


def rnews(*articles):
    return b"".join(b"#! rnews %d\n" % len(a) + a for a in articles)


MAIL = (b"From: Bob Sender <bob@inet.example>\nTo: sysop@vesk.example.org\nSubject: Hello\n"
        b"Date: Tue, 02 Jan 2024 11:00:00 +0100\nMessage-ID: <m1@inet.example>\n\nHello sysop,\nhow are you?\n")


def xfile(command, data="D.feedb0001", extra=b""):
    return b"U news feed\nF " + data.encode() + b"\nI " + data.encode() + b"\nC " + command.encode() + b"\n" + extra


def compress(data):
    return subprocess.run(["compress", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout


def seed(bits, x=b"", d=b"", bag=b"", size=0):
    return bytes([bits, size]) + x + SEP + d + SEP + bag


def seeds():
    batch = rnews(article(1), article(2, "comp.os.linux.misc,alt.test"), article(3, "fido.sysop,no.such.group"))
    yield "rnews-batch", seed(0, xfile("rnews"), batch)
    yield "rnews-cunbatch", seed(0, xfile("rnews"), b"#! cunbatch\n" + compress(batch))
    yield "rnews-gunbatch", seed(0, xfile("rnews"), b"#! gunbatch\n" + gzip.compress(batch, mtime=0))
    yield "rnews-gzip-nomarker", seed(0, xfile("rnews"), gzip.compress(batch, mtime=0))
    yield "rnews-compress-nomarker", seed(0, xfile("rnews"), compress(batch))
    yield "rnews-corrupt-gunbatch", seed(0, xfile("rnews"), b"#! gunbatch\n" + gzip.compress(batch, mtime=0)[:40])
    yield "rnews-single-article", seed(0, xfile("news"), article(4))
    yield "rnews-count-0-and-past-end", seed(0, xfile("rnews"),
                                             b"#! rnews 0\n" + article(5) + b"#! rnews 99999\n" + article(6))
    yield "rnews-stray-lines", seed(0, xfile("rnews"),
                                    b"#! rnews 40\n" + article(7) + b"stray\nlines\n" + rnews(article(8)))
    yield "rnews-cut-small-buffer", seed(SMALL, xfile("rnews"), rnews(article(9, body=b"x" * 3000 + b"\n"),
                                                                      article(10)), size=8)
    yield "rnews-crlf", seed(CRLF, xfile("rnews"), rnews(article(11)).replace(b"\n", b"\r\n"))
    yield "rnews-control", seed(0, xfile("rnews"), rnews(article(12, extra=b"Control: cancel <a1@peer.example>\n")))
    yield "rnews-news-skipped", seed(NO_NEWS, xfile("rnews"), batch)
    yield "rnews-nul-and-kludge", seed(0, xfile("rnews"),
                                       rnews(article(13, extra=b"X-Odd: \x01INTL 1:1/1 2:2/2\n",
                                                     body=b"text\x01MSGID: forged\nmore\x00after nul\n")))
    yield "rmail-batch-entry", seed(0, xfile("rnews"), b"#! rmail %d sysop \"Gate Keeper\"@vesk,x@y\n" % len(MAIL)
                                    + MAIL + rnews(article(14)))
    yield "rmail-job", seed(0, xfile("rmail sysop bounce nobody@elsewhere.example"), MAIL)
    yield "rmail-job-lowercase-x", seed(LOWER, xfile("rmail sysop@vesk"), MAIL)
    yield "rmail-job-crlf", seed(CRLF, xfile("rmail sysop"), MAIL.replace(b"\n", b"\r\n"))
    yield "rmail-mail-skipped", seed(NO_MAIL, xfile("rmail sysop"), MAIL)
    yield "rmail-requestor-r-line", seed(0, xfile("rmail sysop", extra=b"R fred\nZ\nN\n"), MAIL)
    yield "taylor-xfile", seed(0, b"U root feed\nF D.feedd0001\nI D.feedd0001\nC rnews\nZ\n", batch)
    yield "xfile-no-i-line", seed(0, b"U news feed\nF D.feedb0001\nC rnews\n", batch)
    yield "xfile-missing-data", seed(NO_DATA, xfile("rnews"), batch)
    yield "xfile-hostile-name", seed(0, xfile("rnews", "../victim"), batch)
    yield "xfile-data-is-link", seed(LINK, xfile("rnews"), batch)
    yield "xfile-unknown-command", seed(0, xfile("uucp-copy"), batch)
    yield "xfile-rnewsx", seed(0, xfile("rnewsx"), batch)
    yield "xfile-long", seed(0, b"#" * 4000 + b"\n" + xfile("rnews"), batch)
    yield "bag-plain", seed(BAG | NO_DATA, xfile("rnews"), b"", batch)
    yield "bag-gunbatch", seed(BAG, b"", b"", b"#! gunbatch\n" + gzip.compress(batch, mtime=0))
    yield "bag-and-job", seed(BAG, xfile("rmail sysop"), MAIL, rnews(article(15, "comp.os.linux.misc")))
    yield "bag-empty", seed(BAG, b"", b"", b"")


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
