#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets that read one record or document
(fuzz/seeds/NAME/). The whole-device fuzzer's seeds are recorded instead
(scripts/record-fuzz-seeds.sh). Run from anywhere; existing seeds of the same name are replaced."""
import base64
import json
import os
import struct

top = os.path.dirname(os.path.abspath(__file__))


def seed(target, name, data):
    folder = os.path.join(top, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def tcp(kind, status, request, payload, index=0):
    return struct.pack("<HBbBBH", index, kind, status, 0xC0, request, len(payload)) + payload


def udp(kind, status, attribute, payload, index=0):
    return struct.pack("<IBBBbH", index, kind, 0, attribute, status, len(payload)) + payload


ANSWER, DATA, EVENT = 0x80, 0x10, 0x20  # packet types as the targets send them

for name, text in [("hello", "aGVsbG8gd29ybGQ="), ("lines", "QUJD\nREVG\n"), ("padding", "QQ=="), ("bad", "*not*")]:
    seed("base64_decode", name, text)
    seed("firmware_base64", name, text)

# Byte 0: piece size, byte 1: pending read (bit 0) and its code; then the received stream.
seed("core_tcp_cutter", "answer", bytes([7, 0x44 << 1 | 1]) + tcp(ANSWER, 0, 0x44, b"\x01\x00\x02\x00"))
seed("core_tcp_cutter", "pushes", bytes([63, 0]) + tcp(DATA, 0, 0x10, b"abc") + tcp(EVENT, 0, 0x11, b""))
seed("core_tcp_cutter", "broken", bytes([3, 1]) + tcp(0, 0, 0, b"") + tcp(ANSWER, -1, 0, b""))
seed("core_udp_cutter", "answer", bytes([9, 0x44 << 1 | 1]) + udp(ANSWER, 0, 0x44, b"\x01\x00\x02\x00"))
seed("core_udp_cutter", "pushes", bytes([63, 0]) + udp(DATA, 0, 0x10, b"abc") + udp(EVENT, 0, 0x11, b""))
seed("usb_packet_cutter", "packets", tcp(ANSWER, 0, 0x44, b"\x01\x00\x02\x00") + tcp(DATA, 0, 0x10, b"xyz"))
seed("usb_packet_cutter", "stale", tcp(ANSWER, -1, 0x44, b"") + tcp(ANSWER, 0, 0x44, b"\x00"))

def record(kind, payload):
    return bytes([kind]) + struct.pack("<I", len(payload)) + payload

seed("usb_driver_stream", "records", record(0x44, tcp(ANSWER, 0, 0x44, b"\x01\x00")) + record(0x88, b"\x05"))
seed("usb_driver_stream", "cut", record(0x44, b"abcdef")[:7])

# Operations on a FIFO: capacity, then (operation, count) pairs.
seed("fifo_operations", "mixed", bytes([17, 0, 10, 2, 4, 1, 3, 0, 30, 3, 5, 4, 0]))
seed("fifo_operations", "wrap", bytes([8] + [0, 5, 1, 4] * 6))

seed("firmware_intel_hex", "small", ":020000040800F2\n:10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n")
seed("firmware_intel_hex", "segment", ":020000021000EC\n:0400000001020304F2\n:00000001FF\n")


def hex_record(kind, address, data):
    body = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, kind]) + bytes(data)
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"


# A run longer than one page of the sparse image, then one-byte overwrites inside it and across
# a page's edge; and more one-byte runs a byte apart than one page holds.
run = "".join(hex_record(0, 255 * i, [(255 * i + k) * 7 & 0xFF for k in range(255)]) for i in range(17))
over = "".join(hex_record(0, address, [0x5A]) for address in (0, 1000, 4095, 4096, 4334))
seed("firmware_intel_hex", "overwrites", run + over + hex_record(0, 4094, [1, 2, 3, 4]) + ":00000001FF\n")
seed("firmware_intel_hex", "many_runs", "".join(hex_record(0, 2 * i, [i]) for i in range(150)) + ":00000001FF\n")

image = bytes(range(256)) * 2
seed("firmware_json", "plain", json.dumps({
    "idVendor": 0x1224, "idProduct": 1, "HardwareVersion": 1, "FirmwareVersion": 2,
    "MD5": "0" * 32, "Crypted": False, "Binary": base64.b64encode(image).decode()}))
seed("firmware_json", "crypted", json.dumps({
    "idVendor": 0x1224, "idProduct": 1, "HardwareVersion": 1, "FirmwareVersion": 2,
    "MD5": "0" * 32, "Crypted": True, "Binary": base64.b64encode(image[:64]).decode()}))

timers = list(range(1, 13))
seed("pirox_calibration_file", "json", json.dumps({"points": [{"x": 1.5, "y": -2, "timers": timers},
                                                              {"x": -30.25, "y": 12, "timers": timers}]}))
point = struct.pack("<ff", 1.5, -2.0) + struct.pack("<12H", *timers)
seed("pirox_calibration_file", "qr", base64.b64encode(point * 2).decode())

seed("pirox_shot_binary", "shot", struct.pack("<HBxIff", 3, 0, 1700000000, 1.5, -2.0))
seed("pirox_shot_binary", "miss", struct.pack("<HBxIff", 4, 1, 1700000000, 0.0, 0.0))
seed("pirox_shot_json", "plain", '{"X":1.5,"Y":-2}')
seed("pirox_shot_json", "full", '{"Relay":2,"Phase":3,"Index":9,"Time":0,"Miss":1,"X":1,"Y":2}')

# Byte 0: memory / 4, byte 1: active; then a session log as read from a target.
seed("pirox_session_load", "empty", bytes([64, 1]))
seed("pirox_session_load", "items", bytes([200, 0]) + bytes(30) + bytes([1, 16, 0]) + bytes(16) + bytes([2, 4, 0, 1, 2, 3, 4]))

# Start lists as spreadsheets and other range programs write them, and one with bad rows.
seed("range_start_list", "semicolons", "\ufefflane;bib;name;club;event\r\n1;101;Иванов Иван;Динамо;AR60\r\n"
     "2;102;\"Petrova; Anna\";;ap60\r\n")
seed("range_start_list", "commas", "1,101,\"Ivanov, \"\"Vanya\"\"\",'=Club,PR60\n2,'+7,O'Brien,,RF60\n")
seed("range_start_list", "bad_rows", "lane;bib;name;club;event\n0;1;A;;AR60\n2;2;\"B\nC\";;AR60\n3;1;D;;XX\n"
     "3;3;\"E\" F;;AP60\n4;4;\"G;;AP60\n")
# Board requests: a method byte (odd: GET), then the path and the query as they arrive.
seed("board_request", "resume", b"\x01/ws?run=0a9f3c&since=17")
seed("board_request", "page", b"\x01/index.html?v=2")
seed("board_request", "bad_query", b"\x01/ws?since=18446744073709551616&run=AB&since=1&x")
seed("board_request", "post", b"\x00/api/lanes")
seed("board_request", "climb", b"\x01/%2e%2e/etc/passwd")
