#!/usr/bin/env python3
"""Writes the seeds of stm32_answers_fuzz: answer sequences of a real boot loader (the
simulator's and the chip's documented answers) in the target's input format: two option
bytes, then chunks of a header byte (length, high bit: one quiet second first) and up to
127 answer bytes."""
import os

ACK, NACK = b"\x79", b"\x1f"
GET = bytes.fromhex("790B22000102112131436373829279")
GET_ID = bytes.fromhex("7901041479")
FLASH_512K = bytes.fromhex("790002FFFF")
# An STM32F407: its loader lists Extended Erase (0x44) only; 1 MB of 16, 64 and 128 KB sectors.
F4 = (bytes.fromhex("790B31000102112131446373829279"), bytes.fromhex("7901041379"),
      bytes.fromhex("790004FFFF"))


def options(size, verify=False, reset=False):
    value = size - 1
    return bytes([((value & 63) << 2) | (2 if reset else 0) | (1 if verify else 0), value >> 6])


def image(size):
    return bytes((i * 7 + i // 256) & 0xFF for i in range(size))


def chunks(answer, piece=127, tick=False):
    out = b""
    for at in range(0, max(len(answer), 1), piece):
        part = answer[at:at + piece]
        out += bytes([len(part) | (0x80 if tick and at == 0 else 0)]) + part
    return out


def download(size, verify=False, piece=127, sync=ACK, corrupt=None, part=(GET, GET_ID, FLASH_512K)):
    get, get_id, flash_size = part
    answers = [sync, get, get_id, ACK, ACK, flash_size, ACK, ACK]
    answers += [ACK, ACK, ACK] * ((size + 255) // 256)
    if verify:
        flash = bytearray(image(size) + b"\xff" * (-size % 4))
        if corrupt is not None:
            flash[corrupt] ^= 1
        for at in range(0, len(flash), 256):
            answers += [ACK, ACK, ACK + bytes(flash[at:at + 256])]
    return b"".join(chunks(a, piece) for a in answers)


seeds = {
    "download_300": options(300) + download(300),
    "download_300_verified": options(300, verify=True) + download(300, verify=True),
    "verify_finds_a_wrong_byte": options(300, verify=True)
    + download(300, verify=True, corrupt=260),
    "answers_byte_by_byte": options(8, verify=True) + download(8, verify=True, piece=1),
    "sync_glitch_after_reset": options(40, reset=True) + download(40, sync=b"\x00\x79"),
    "get_refused": options(16) + chunks(ACK) + chunks(NACK),
    "f4_download_300_verified": options(300, verify=True) + download(300, verify=True, part=F4),
    "read_protected": options(16) + b"".join(chunks(a) for a in [ACK, GET, GET_ID, NACK]),
    "silent_after_erase": options(16)
    + b"".join(chunks(a) for a in [ACK, GET, GET_ID, ACK, ACK, FLASH_512K, ACK])
    + b"\x80" * 8,
}

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "stm32_answers")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
