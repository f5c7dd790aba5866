#!/usr/bin/env python3
"""One record of each of the realm manager's 18 databases, built byte by
byte from the stored layouts (offsets written out here, not taken from the
codec generator), loaded with db5.3_load into <dir>/<db>.db; the value
bytes also go to <dir>/<db>.bin for the test to compare. The test checks
that the codecs read the fields below and write the same bytes back.

Usage: orv_rmm_db_reference.py DIR
"""
import os
import struct
import subprocess
import sys


def u8(v): return struct.pack('<B', v)
def u16(v): return struct.pack('<H', v)
def u32(v): return struct.pack('<I', v)
def u64(v): return struct.pack('<Q', v)
def zero(n): return bytes(n)
def text(s, n): return s.encode() + bytes(n - len(s))
def serial(hi, lo): return u32(hi) + u32(lo)
def ts(sec, nsec): return u32(sec) + u32(nsec)
def obj_id(dev, obj, grp): return u64(dev) + u64(obj) + u32(grp)       # 20 bytes
def ipv4(addr, port): return u32(1) + u32(addr) + u16(port) + zero(2)  # 12 bytes


def name32(s):
    """A tagged unicode name: tag 1 (ASCII) then the text, zero-filled."""
    return bytes([1]) + text(s, 31)


def brick():
    v = u8(2) + zero(3) + u32(7) + text('HWSERIAL-1', 32) + name32('node-a') + u8(3) + zero(3) + ts(11, 12)
    v += text('SHELF-9', 32) + u32(4) + u32(0x30) + text('5.2.1', 32) + u32(6)
    assert len(v) == 160
    v += ipv4(0x0a000001, 3095)
    seg_b = ts(21, 22) + ts(23, 24) + u64(25) + u64(26) + u64(27) + u64(28) + ts(29, 30) + u64(31) + ts(32, 33)
    assert len(seg_b) == 72
    v += seg_b + u32(1) + u16(5) + zero(6) + u64(0x0500000000000001)   # mgr_ids: one pair
    v += serial(41, 42) + serial(43, 44) + u32(0)                       # addr_aliases: none
    v += u32(512) + zero(4) + u64(0x0900003000080001) + u64(1) + u64(2) + u64(3)
    return v


def vsm():
    v = u64(0x0300000000000007) + u16(4) + zero(2) + u32(2) + ts(51, 52)
    v += u32(1) + ipv4(0x7f000001, 4000)
    v += u64(53) + u64(54) + u64(55) + u32(1) + u64(0x0300000000000008) + u32(1)
    v += u32(0x11) + text('DATASERIAL-7', 32) + u32(3) + u64(56) + u64(57) + u64(58) + serial(59, 60)
    v += u64(61) + u64(62) + u64(0) + text('SHELF-2', 32) + ts(63, 64) + ts(65, 66) + ts(67, 68) + u32(69)
    v += zero(4) + u64(70) + u64(71) + u64(72)
    return v


def snap():
    v = ts(100, 200) + bytes([1]) + text('snap-1', 63) + bytes([1]) + text('daily', 255) + u32(3) + obj_id(1, 2, 3)
    assert len(v) == 352
    v += u32(1) + u32(5) + obj_id(6, 7, 8) + obj_id(9, 10, 11) + zero(4) + u64(0x4) + u32(12)
    v += u32(1)
    return v


def volume():
    v = serial(1, 2) + ts(3, 4) + u32(5) + zero(4) + u64(6) + bytes([1]) + text('/vol/home', 1023)
    v += u32(7) + obj_id(8, 9, 10) + ts(11, 12) + ts(13, 14) + u64(15) + u32(16) + u32(17) + u64(18) + u64(19)
    v += u32(20) + u32(21) + u64(22) + u16(0xabcd) + zero(6) + u64(23) + u64(24) + u64(25) + u32(26)
    v += u8(0) + zero(3) + u64(0) + zero(8)                             # layout header: kind 0
    v += ts(27, 28) + ts(29, 30) + u64(31) + u64(32) + u64(33) + u64(34) + obj_id(35, 36, 37) + ts(38, 39)
    v += zero(4) + u64(40) + u64(41) + u32(42) + u32(43) + serial(44, 45) + u64(46) + u32(47) + u32(48)
    v += u64(49) + u64(50) + u64(51)
    assert len(v) == 1352, len(v)
    return v


def brickset():
    v = u32(1) + name32('set-a') + u32(2) + u32(3) + u32(4) + u32(5) + serial(6, 7) + zero(4) + u64(8) + u64(9)
    v += u32(10) + zero(4) + u64(11) + u64(12) + u64(13)
    assert len(v) == 112
    return v


def shelf():
    v = text('MODEL-X', 32) + u32(1) + u32(24) + u32(3) + name32('shelf-a') + zero(4) + u64(0x1000000000000004)
    v += serial(5, 6) + u64(7) + u64(8) + u64(9)
    assert len(v) == 120
    return v


def ogroup():
    v = u64(0x0200000000000003) + u32(1) + u32(2) + u32(3) + ts(4, 5) + u32(6) + u32(7) + u32(8) + serial(9, 10)
    v += u64(11) + u64(12) + u64(13)
    assert len(v) == 72
    return v


def zombie():
    v = u32(1) + u32(2) + u32(3) + zero(4) + u64(4) + u64(5) + serial(6, 7) + serial(8, 9) + u32(10) + u32(11)
    v += u64(12) + u64(13) + u64(14)
    assert len(v) == 80
    return v


def volpath():
    return u32(1) + u32(2) + obj_id(1, 2, 3) + obj_id(4, 5, 6)


def clistatus():
    path = b'/mnt/a\0'                                                  # 7 bytes, 1 zero to 8
    return u32(1) + u32(2) + u32(1) + u32(len(path)) + path + zero(1)


def userquota():
    mail = bytes([1]) + b'a@b\0'                                        # 5 bytes, 3 zeros to 8
    v = u64(1) + u64(2) + u64(3) + u64(4) + u32(5) + u32(6) + u32(len(mail)) + mail + zero(3) + serial(7, 8)
    return v


def datacc():
    v = serial(1, 2) + serial(3, 4) + u64(5) + u64(6) + u64(7) + u64(8) + u64(9)
    assert len(v) == 56
    return v


# (database file, key, value)
RECORDS = [
    ('hocdb', text('realm-state', 32), u32(1) + u32(2) + u32(3) + u32(4) + u32(5) + u32(6)),
    ('configdb', text('dhcp.ethernet.bc0.framesize', 32), text('1500', 128)),
    ('brickdb', text('DATASERIAL-1', 32), brick()),
    ('vsmdb', u64(0x0300000000000007), vsm()),
    ('snapdb', ts(100, 200), snap()),
    ('volumedb', u32(7), volume()),
    ('bricksetdb', u32(1), brickset()),
    ('shelfdb', text('SHELF-9', 32), shelf()),
    ('ogroupdb', u32(3), ogroup()),
    ('blobdb', text('net.subnets.blob', 32), b'subnet text\0'),
    ('zombiedb', text('DATASERIAL-1', 32) + u32(7), zombie()),
    ('volpathdb', u32(7), volpath()),
    ('aliasdb', u64(0x0400000000000001), u32(1) + ts(2, 3)),
    ('clientdb', u64(0x0600000000000001), ipv4(0x0a000002, 0) + u32(4)),
    ('clientaddrdb', ipv4(0x0a000002, 0), u64(0x0600000000000001)),
    ('clistatusdb', u64(0x0400000000000001) + u64(0x0600000000000001), clistatus()),
    ('userquotadb', zero(48), userquota()),
    ('datacc', u32(1) + zero(4) + u64(0x0500000000000001), datacc()),
]


def main():
    out = sys.argv[1]
    for name, key, value in RECORDS:
        dump = 'VERSION=3\nformat=bytevalue\ntype=btree\nHEADER=END\n %s\n %s\nDATA=END\n' % (key.hex(), value.hex())
        path = os.path.join(out, name + '.db')
        subprocess.run(['db5.3_load', path], input=dump.encode(), check=True)
        with open(os.path.join(out, name + '.bin'), 'wb') as f:
            f.write(value)
        with open(os.path.join(out, name + '.key'), 'wb') as f:
            f.write(key)


if __name__ == '__main__':
    main()
