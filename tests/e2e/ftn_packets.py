"""FTN packets for the end-to-end tests, made by an independent tool.

crashwrite (Debian package crashmail) writes one type 2+ packet per message.
This module runs it, splits its packets into the 58-byte header and the packed
messages, joins messages of several runs into one packet, and patches header
and message fields (packet type and capability words, destination, password,
attribute word, date) so that the gateway's checks can be exercised with
packets that only differ where a test wants them to.

It also holds the index hash of the message-id index, so that tests can write
MSGID.IDX / MSGID.LST records in the gateway's format.
"""

import os
import shutil
import struct
import subprocess
import tempfile

HEADER_SIZE = 58
# Offsets inside a packed message.
MSG_ATTR = 10
MSG_DATE = 14
MSG_NAMES = 34

FIXED_DATE = "05 Jan 95  14:03:00"


def crashwrite_available():
    return shutil.which("crashwrite") is not None


def crashwrite(text, **fields):
    """One packet from crashwrite. text is the message text (LF line ends;
    crashwrite turns them into CRs); fields are crashwrite keywords
    (FROMNAME="John Smith", NOMSGID=True, ...)."""
    with tempfile.TemporaryDirectory(prefix="vesk-cw-") as work:
        text_path = os.path.join(work, "text.txt")
        with open(text_path, "wb") as f:
            f.write(text.encode("latin-1") if isinstance(text, str) else text)
        out = os.path.join(work, "out")
        os.mkdir(out)
        args = ["crashwrite", "DIR", out, "TEXT", text_path]
        for key, value in fields.items():
            if value is True:
                args.append(key)
            elif value is not None and value is not False:
                args += [key, value]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        names = os.listdir(out)
        if len(names) != 1:
            raise RuntimeError("crashwrite wrote %r" % names)
        with open(os.path.join(out, names[0]), "rb") as f:
            return f.read()


def split(packet):
    """(header, [packed message]) of a crashwrite packet (one message)."""
    if len(packet) < HEADER_SIZE + 2 or not packet.endswith(b"\0\0"):
        raise ValueError("not a packet")
    return bytearray(packet[:HEADER_SIZE]), [bytearray(packet[HEADER_SIZE:-2])]


def join(header, messages):
    """A packet: the header, the packed messages, two NULs."""
    return bytes(header) + b"".join(bytes(m) for m in messages) + b"\0\0"


def combine(packets):
    """One packet holding the messages of several packets; header of the first."""
    header = split(packets[0])[0]
    messages = [split(p)[1][0] for p in packets]
    return join(header, messages)


def _put16(buf, offset, value):
    buf[offset:offset + 2] = struct.pack("<H", value)


def patch_header(packet, *, type2=False, caps_zero=False, packet_type=None, dest_zone=None,
                 dest_net=None, dest_node=None, dest_point=None, password=None):
    """A copy of the packet with header fields replaced.
    type2: capability words that do not identify type 2+ (0 at offset 40,
    1 at offset 44). caps_zero: both capability words 0 (still type 2+).
    password: up to 8 bytes at offset 26, NUL padded (no NUL at 8)."""
    buf = bytearray(packet)
    if type2:
        _put16(buf, 40, 0x0000)
        _put16(buf, 44, 0x0001)
    if caps_zero:
        _put16(buf, 40, 0)
        _put16(buf, 44, 0)
    if packet_type is not None:
        _put16(buf, 18, packet_type)
    if dest_zone is not None:
        _put16(buf, 48, dest_zone)
        _put16(buf, 36, dest_zone)
    if dest_net is not None:
        _put16(buf, 22, dest_net)
    if dest_node is not None:
        _put16(buf, 2, dest_node)
    if dest_point is not None:
        _put16(buf, 52, dest_point)
    if password is not None:
        pw = password.encode("latin-1")[:8]
        buf[26:34] = pw + b"\0" * (8 - len(pw))
    return bytes(buf)


def patch_messages(packet, *, attr=None, date=FIXED_DATE, replace=()):
    """A copy with every packed message changed: attribute word, the 20-byte
    date field, and byte replacements (old, new) anywhere after the date
    (names and text; lengths may differ, the fields are NUL-terminated)."""
    header, messages = split_all(packet)
    out = []
    for m in messages:
        m = bytearray(m)
        if attr is not None:
            _put16(m, MSG_ATTR, attr)
        if date is not None:
            d = date.encode("latin-1")[:19]
            m[MSG_DATE:MSG_NAMES] = d + b"\0" * (20 - len(d))
        tail = bytes(m[MSG_NAMES:])
        for old, new in replace:
            old = old.encode("latin-1") if isinstance(old, str) else old
            new = new.encode("latin-1") if isinstance(new, str) else new
            if old not in tail:
                raise ValueError("%r not in message" % old)
            tail = tail.replace(old, new)
        out.append(bytes(m[:MSG_NAMES]) + tail)
    return join(header, out)


def split_all(packet):
    """(header, [packed message]) of a packet with any number of messages."""
    header = bytearray(packet[:HEADER_SIZE])
    messages = []
    pos = HEADER_SIZE
    while len(packet) - pos >= MSG_NAMES:
        if packet[pos:pos + 2] != b"\x02\x00":
            break
        end = pos + MSG_NAMES
        for _ in range(4):  # to, from, subject, text
            end = packet.index(b"\0", end) + 1
        messages.append(bytearray(packet[pos:end]))
        pos = end
    return header, messages


def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_TABLE = _crc_table()


def msgid_crc(text):
    """The message-id index hash: reflected CRC-32 table, start 0xFFFFFFFF,
    arithmetic (sign-copying) shift of a signed 32-bit value, no final XOR."""
    h = 0xFFFFFFFF
    for b in text.encode("latin-1"):
        signed = h - (1 << 32) if h & 0x80000000 else h
        shifted = (signed >> 8) & 0xFFFFFFFF
        h = shifted ^ _TABLE[(b ^ h) & 0xFF]
    return h


def msgid_index_files(records):
    """MSGID.IDX and MSGID.LST contents for [(hash, references, message_id,
    followup)]: 8-byte little-endian hash/offset records, and per record
    "%08lx %s %s\\r\\n%s\\r\\n"."""
    idx = bytearray()
    lst = bytearray()
    for h, refs, mid, followup in records:
        idx += struct.pack("<II", h, len(lst))
        lst += ("%08x %s %s\r\n%s\r\n" % (h, refs, mid, followup)).encode("latin-1")
    return bytes(idx), bytes(lst)
