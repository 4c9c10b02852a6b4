#!/usr/bin/env python3
"""Writes a pcap of one hub-PC connection whose messages do not line up with the TCP segments: a hub
message split in two, three hub messages merged into one segment with the start of a fourth, two PC
messages in one segment, a PC message split in two, and a hub message with a wrong checksum.

    craft-segments.py OUT.pcap [HUB-PORT]
"""
import struct
import sys

HUB, PC = ("192.168.2.1", int(sys.argv[2]) if len(sys.argv) > 2 else 60000), ("192.168.2.2", 41000)


def hub_message(event, fields=(), good_checksum=True):
    m = bytearray(72)
    struct.pack_into("<H", m, 0, event)
    struct.pack_into("<H", m, 8, 6)
    m[62:70] = b"  MORVE8"
    for offset, data in fields:
        m[offset:offset + len(data)] = data
    total = sum(struct.unpack_from(">H", m, o)[0] for o in range(0, 65, 8)) & 0xFFFF
    struct.pack_into(">H", m, 70, total if good_checksum else total ^ 0x0101)
    return bytes(m)


def pc_message(event, fields=()):
    m = bytearray(20)
    struct.pack_into("<H", m, 0, event)
    for offset, data in fields:
        m[offset:offset + len(data)] = data
    return bytes(m)


def ip_bytes(a):
    return bytes(int(x) for x in a.split("."))


def checksum16(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


class Connection:
    def __init__(self):
        self.seq = {HUB: 1000, PC: 5000}
        self.packets = []
        self.t = 1_700_000_000.0

    def segment(self, src, dst, payload=b"", flags=0x18):
        seq = self.seq[src]
        ack = self.seq[dst] if flags & 0x10 else 0
        tcp = struct.pack("!HHIIBBHHH", src[1], dst[1], seq, ack, 5 << 4, flags, 65535, 0, 0)
        pseudo = ip_bytes(src[0]) + ip_bytes(dst[0]) + struct.pack("!BBH", 0, 6, len(tcp) + len(payload))
        tcp = tcp[:16] + struct.pack("!H", checksum16(pseudo + tcp + payload)) + tcp[18:]
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp) + len(payload), len(self.packets), 0x4000, 64,
                         6, 0, ip_bytes(src[0]), ip_bytes(dst[0]))
        ip = ip[:10] + struct.pack("!H", checksum16(ip)) + ip[12:]
        eth = bytes.fromhex("02000000000202000000000108 00".replace(" ", ""))
        self.packets.append((self.t, eth + ip + tcp + payload))
        self.t += 0.01
        self.seq[src] += len(payload) + (1 if flags & 0x03 else 0)


def main():
    c = Connection()
    c.segment(PC, HUB, flags=0x02)   # SYN
    c.segment(HUB, PC, flags=0x12)   # SYN, ACK
    c.segment(PC, HUB, flags=0x10)   # ACK

    test_sel = hub_message(6, [(6, b"\x64\x00"), (8, b"\x03\x00"), (10, b"\x05\x00"), (13, b"\x46\x08")])
    line0 = hub_message(1, [(22, b"MORVE8  READY   ")])
    temperature = hub_message(8, [(58, b"\x24")])
    dap = hub_message(9, [(58, b"1234")])
    counter = hub_message(11, [(58, b"\x00\x00\x10\x01")])
    bad = hub_message(4, [(12, b"\x03")], good_checksum=False)

    c.segment(HUB, PC, test_sel[:30])                     # split: 30 + 42
    c.segment(HUB, PC, test_sel[30:])
    c.segment(HUB, PC, line0 + temperature + dap + counter[:10])  # merged, with the start of the next
    c.segment(HUB, PC, counter[10:])
    c.segment(PC, HUB, pc_message(3, [(12, b"\x46\x08")]) + pc_message(11))  # two PC messages at once
    kvma = pc_message(2, [(8, b"\x03\x00"), (10, b"\x05\x00")])
    c.segment(PC, HUB, kvma[:7])                          # split: 7 + 13
    c.segment(PC, HUB, kvma[7:])
    c.segment(HUB, PC, bad)

    with open(sys.argv[1], "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for t, data in c.packets:
            out.write(struct.pack("<IIII", int(t), int((t % 1) * 1e6), len(data), len(data)))
            out.write(data)


if __name__ == "__main__":
    main()
