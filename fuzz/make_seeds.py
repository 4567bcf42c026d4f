#!/usr/bin/env python3
"""Writes the starting corpus of every fuzz target into fuzz/corpus/<target>/: a few inputs each
shaped like what the cutter or the files really hold. Inputs the fuzzer found (crashes, hangs)
live beside them as found-*; this script leaves those alone."""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def crc_arc(data: bytes) -> int:
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


SIZES = [(0xF0, 80), (0xF3, 256), (0xF6, 512), (0xF9, 1012), (0xFC, 2012), (0xFF, 4012)]


def packet(payload: bytes, seq: int, kind: int = 7) -> bytes:
    tag, size = next((t, s) for t, s in SIZES if s - 12 >= len(payload))
    body = bytearray(bytes(range(256)) * 16)[:size]
    body[0:4] = bytes([tag, tag - 1, tag - 2, kind])
    body[4:6] = struct.pack("<H", len(payload))
    body[6:8] = b"\0\0"
    body[8:12] = struct.pack("<I", seq)
    body[12:12 + len(payload)] = payload
    body[6:8] = struct.pack("<H", crc_arc(bytes(body)))
    return bytes(body)


def escaped(words, width):
    out = bytearray()
    for w in words:
        for b in struct.pack("<i", w)[:width]:
            if b in (ord("\\"), 13, 10):
                out += b"\\" + bytes([b + 32])
            else:
                out.append(b)
    return bytes(out)


def hex_record(kind, address, data):
    rec = bytes([len(data), address >> 8, address & 0xFF, kind]) + data
    return ":" + (rec + bytes([(-sum(rec)) & 0xFF])).hex().upper()


def seeds():
    s = {}
    s["values"] = {
        "numbers": b"\x50\x00600\r1016\r-25\r+7\r",
        "choices": b"\x50\x00on\roff\rcut\rready\rlx\r",
        "position": b"\x40\x0024384,-1016\r0,0\r12a,b\r",
        "marks": b"\x50\x00100,200,24484,210,90,24600\r1,2,3\r",
        "model": b"\x10\x00ZC24\rZX48\r\n\r",
        "long": b"\x05\x00E12 Y axis position error\r",
    }
    s["terminal"] = {
        "text": b"\x18\x50ready\r\nwa;\r\n",
        "cursor": b"\x18\x50\x1b[5;10Hhere\x1b[1;1H\x1b[J",
        "backspace": b"\x04\x08abc\x08\x08x\r\n\r\n\r\n\r\n\r\n",
        "huge": b"\x02\x02\x1b[99999999;99999999Hx\x1b[0;0H\x00\xff",
    }
    s["packets"] = {
        "one": b"\x00\x50" + packet(b"0\r", 0),
        "two": b"\x00\x50" + packet(b"ready\r", 0) + b"\x50" + packet(b"1016,2032\r", 1),
        "answer_ack": b"\x01\x01\x06\x50" + packet(b"ok\r", 0),
        "answer_nak": b"\x01\x01\x15\x01\x06",
        "split": b"\x00\x20" + packet(b"x" * 100, 0)[:32] + b"\x00" + packet(b"x" * 100, 0)[32:],
        "repeat": b"\x00\x50" + packet(b"a\r", 0) + b"\x50" + packet(b"a\r", 0),
        "noise": b"\x00\x10garbage\x00\x01\x02\xee\xef",
    }
    s["discovery"] = {
        "one": b"\x01PELT ZC24 cutter 1.02",
        "several": b"\x01PELT A\xff\x02PELT B\xff\x01PELT A again\xff\x82PELT wrong port",
        "noise": b"\x03PEL\xff\x04PELT\xff\x05hello",
    }
    rec = lambda rx, ry, ax, ay: b"\r\n" + escaped([rx, ry, ax, ay], 4) + b"\r"
    pos = lambda x, y: escaped([x, y], 4) + b"\r\n"
    s["motor"] = {
        "plot": b"\x05" + rec(100, 200, 101, 199) + rec(0, 0, 0, 0) + rec(92, 13, 10, -1),
        "stream": b"\x03\r\n" + pos(0, 0) + pos(1016, -2032) + pos(92, 13),
        "broken": b"\x01\r\n\\" + b"\x01" * 20 + b"\r\r\n" + pos(40000000, 0),
    }

    def dump_rec(words):
        return struct.pack("<4i", *words) + b"\r\n"

    s["dump"] = {
        "records": b"60000000\n8\n" + dump_rec([1, -2, 3, 0x7FFFFFFF]) + dump_rec([0, 0, 10, 13]),
        "resync": b"6000001c\n4\n" + b"\x01" * 20 + b"\n" + dump_rec([5, 6, 7, 8]),
        "words": b"FFFFFFFFF\n2147483647\n",
    }
    s["capture"] = {
        "test": b"xbegin xshoot 100 200\r\n0,0\r\n10,12\r\n20,-30\r\n0,0\r\n5,5\r\neof\r\n",
        "noise": b"ready\r\nIgnoring\r\nbegin\r\n99999999999999999999,-1\r\n",
        "gains": b"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\r21,22,23,24,25\r\r",
    }
    hexfile = "\r\n".join([hex_record(4, 0, b"\x00\x00"), hex_record(0, 0x100, bytes(range(16))),
                           hex_record(0, 0x110, b"\x20\x21\x22\x23"), hex_record(1, 0, b"")]) + "\r\n"
    s["firmware"] = {
        "image": hexfile.encode(),
        "bad_checksum": b":0400000001020304F0\n:00000001FF\n",
        "no_end": b":0100000000FF\n",
        "lf_blank": (hexfile.replace("\r\n", "\n") + "\n\n\x1a").encode(),
    }
    s["settings"] = {
        "settings": b"[Common]\r\nforce=600\r\nspeed=40\r\nmode=cut\r\n\r\n[LineSensor]\r\nscanlength=400\r\n\r\n"
                    b"[Setting1]\r\nforce=100\r\n\r\n[Setting6]\r\nspeed=10\r\n",
        "calibration": b"[common]\r\nxval=272000\r\nyval=176000\r\n\r\n[line sensor]\r\nsensor size=10\r\n"
                       b"y sensor size=12\r\nsensor offset x=-5\r\nsensor offset y=7\r\n",
        "odd": b"; comment\n# other\n[ common ]\n XVAL = 1 \n[COMMON]\nxval=2\nbad;value=a:b\n[unclosed\nk=v\n",
    }
    s["eerom"] = {
        "eerom.dat": "".join("%02X\n\r" % (i % 256) for i in range(2048)).encode(),
        "crlf": "".join("%02X\r\n" % ((i * 7) % 256) for i in range(2048)).encode(),
        "short": b"00\n\r01\n\r",
    }
    s["materials"] = {
        "stored": b"10:1,50.0,30,45.0,",
        "old_form": b"1,12.5,50,30.0,100,99.9",
        "reply": b"3,1,500,50,450,100,300",
        "cut": b"2,10,,",
        "extremes": b"4,-2147483648,0,2147483647,999,5,5,5,5",
    }
    s["store"] = {
        "store.ini": b"[General]\r\nAdvanced=1\r\nBaud=9600\r\nPort=com3\r\nUnits=1\r\nLeft=100\r\nTop=50\r\n"
                     b"Width=800\r\nHeight=600\r\nJoy%20Left=900\r\n\r\n[Materials]\r\n"
                     b"Vinyl=10:1,50.0,30,45.0,\r\nSand%2FBlast=5:10,80.5,\r\n",
        "extremes": b"[General]\nLeft=2147483000\nWidth=2147483000\nJob%20Top=-2147483647\nJob%20Height=2000000000\n"
                    b"Parity=-1\nStop%20Bits=9\n",
        "old": b"[General]\nDirectory=/tmp/zel-data\nMaterials=1\n[Materials]\nold=1,12.5,50,30.0\nlist=\"3:1,2,3,4\"\n",
    }
    return s


def main():
    for target, files in seeds().items():
        folder = os.path.join(ROOT, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
