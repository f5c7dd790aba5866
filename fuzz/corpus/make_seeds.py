#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets (fuzz/corpus/<target>/) from
the golden encodings the unit tests pin: RPC headers and status words,
security records, scanner texts, command lines and trace records, each in
its documented byte layout. Run from the tree's top directory after a
change of those layouts; the files are checked in."""
import os
import re
import struct

ROOT = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def status_word(msg_type, status, version=1):
    return (msg_type << 24) | ((status & 0xFFFF) << 8) | version


def request(seq, payload, opset, fn, msg_type=1, version=1, generation=11, flags=0, session=0):
    return struct.pack("<QIIIHHIIQI", seq, len(payload), status_word(msg_type, 0, version), flags, opset, fn, 0,
                       0, session, generation) + payload


def reply(seq, payload, status=0, msg_type=2):
    return struct.pack("<QIIIIQIII", seq, len(payload), status_word(msg_type, status), 0, 0, seq, 0, 0,
                       11) + payload


def identity_uid(uid):
    # 40-byte big-endian form: type, then the value in a 36-byte slot
    return struct.pack(">II", 1, uid) + bytes(32)


def gid_groups(gids):
    return struct.pack("<II", 1, len(gids)) + b"".join(struct.pack("<I", g) for g in gids)


def echo_args(data):
    return struct.pack("<I", len(data)) + data + bytes(-len(data) % 4)


unix_args = identity_uid(1000) + gid_groups([1000, 1001, 1002])  # 60 bytes
loopback_args = identity_uid(0) + bytes(4)  # 44 bytes
result = struct.pack("<IIQ", 0, 0, 0x12345678)  # status, 4 zero bytes, session id

# fuzz_rpc_frame: side/port byte, four cut sizes, the stream
SERVER, CLIENT = 1, 0
put("fuzz_rpc_frame", "svr_header_in_three_pieces",
    bytes([SERVER, 9, 19, 13, 255]) + request(5, loopback_args, 6, 6, generation=7))
put("fuzz_rpc_frame", "svr_poll_then_echo",
    bytes([SERVER, 255, 255, 255, 255]) + request(9, b"", 51, 1, msg_type=7) + request(10, echo_args(b"abc"), 51, 1))
put("fuzz_rpc_frame", "svr_unix_uid_v2", bytes([SERVER, 3, 255, 0, 40]) + request(11, unix_args, 6, 8, generation=7))
put("fuzz_rpc_frame", "svr_set_71", bytes([SERVER, 255, 255, 255, 255]) + request(5, b"", 71, 0))
put("fuzz_rpc_frame", "svr_unregistered_set", bytes([SERVER, 255, 255, 255, 255]) + request(5, b"\x01", 41, 0))
put("fuzz_rpc_frame", "svr_restricted_port", bytes([SERVER | 2, 255, 255, 255, 255]) + request(6, b"", 51, 0))
put("fuzz_rpc_frame", "cl_error_then_result",
    bytes([CLIENT, 0, 1, 2, 255]) + reply(7, b"", status=2028) + reply(8, result) + reply(9, b"", 8, msg_type=8))

# fuzz_rpc_opsets: table, procedure, arguments (0) or results (1), the body
put("fuzz_rpc_opsets", "sec_unix_uid_v1_args", bytes([0, 0, 0]) + unix_args)
put("fuzz_rpc_opsets", "sec_loopback_args", bytes([0, 1, 0]) + loopback_args)
put("fuzz_rpc_opsets", "sec_nokrb5_v2_result", bytes([0, 4, 1]) + result)
put("fuzz_rpc_opsets", "example_whoami_args", bytes([1, 0, 0]) + struct.pack("<I", 77))
put("fuzz_rpc_opsets", "example_echo_args", bytes([1, 1, 0]) + echo_args(b"hello"))

# fuzz_sec_verify: records (bit 7), or session source, session, connection, peer, id, payload
put("fuzz_sec_verify", "record_unix_args", bytes([0x80, 0]) + unix_args)
put("fuzz_sec_verify", "record_token", bytes([0x80, 16]) + struct.pack("<I", 5) + b"abcde" + bytes(3))
put("fuzz_sec_verify", "anonymous", bytes([0, 0, 0, 1]) + bytes(8) + b"args")
put("fuzz_sec_verify", "live_session_own_conn", bytes([1, 0, 0, 1]) + bytes(8))
put("fuzz_sec_verify", "live_session_other_conn", bytes([1, 0, 1, 1]) + bytes(8))
put("fuzz_sec_verify", "loopback_session_remote_peer", bytes([1, 1, 0, 0]) + bytes(8))
put("fuzz_sec_verify", "unknown_session", bytes([2, 0, 0, 1]) + struct.pack("<Q", 0xDEADBEEF))

# fuzz_log_scan: conversion index (see the target's table), then the text
for i, text in [(0, b"010"), (0, b"0x10"), (8, b"ff"), (3, b"-9223372036854775808"), (12, b"7ec (RPC: x)"),
                (13, b"5:000001500"), (14, b"I-xD1-xG2-xU3"), (16, b"0x0400000000abcdef"), (19, b"uid:0"),
                (20, b"word rest"), (5, b"300")]:
    put("fuzz_log_scan", "conv%d_%s" % (i, re.sub(r"[^0-9A-Za-z]+", "_", text.decode())[:16]), bytes([i]) + text)

# fuzz_getopt: ORV_GETOPT_ARGS_UNQUOTED, ORV_FUZZ_NUM, ORV_FUZZ_FLAG, then argv[1..]
def argv(*words):
    return b"\0".join(w.encode() for w in words)


put("fuzz_getopt", "shortcuts", argv("", "", "", "-fn", "50", "1", "two"))
put("fuzz_getopt", "values", argv("--u8=300", "7", "0", "--ts", "2.25", "--bytes=1k,512", "-n50", "1", "two"))
put("fuzz_getopt", "dashless_and_env", argv("--on yes", "", "1", "u32=5", "flag", "3", "x", "extra"))
put("fuzz_getopt", "identity_and_ids", argv("", "", "", "--id", "uid:0", "--mgr", "0x0400000000abcdef", "--stor",
                                            "I-xD1-xG2-xU3", "--acc", "a|b||c", "1", "two"))
put("fuzz_getopt", "help_and_defaults", argv("", "", "", "--help", "--defaults"))

# fuzz_trace_file: a dump header without version text, then records of the runtime
def dump_header(version=b"NO VERSION INFORMATION", flags=1):
    n = len(version) + 1
    vsize = n + 8 - n % 8
    return struct.pack("<IIIIIIQQII", 0x11111111, 0xFFFFFFFF, flags, 0, 0x5F5E1000, 123000, 0x1122334455667788,
                       2400000000, 1, vsize) + version + bytes(vsize - len(version))


def rec_header(code):
    return struct.pack("<IIIIQ", code, 0x5F5E1000, 123000, 0, 0)


printf0 = rec_header(0x0C230001) + struct.pack("<II", 1, 1) + b"stress.cc".ljust(32, b"\0") + struct.pack("<iI", 7,
                                                                                                            42)
put("fuzz_trace_file", "dump_header_and_records",
    dump_header() + rec_header(0x01020003) + struct.pack("<II", 1, 2) + printf0 + rec_header(0x2E000007) +
    bytes(24) + rec_header(0x30000003) + bytes(56))
put("fuzz_trace_file", "overflow_run", dump_header(flags=3) * 3 + rec_header(0x12000001) + bytes(16))

# fuzz_trace_opts: parser (0 filter, 1 option filter, 2 + 3 * module index: set list), then the text
put("fuzz_trace_opts", "filter", b"\x00fmm:0x3;fm_client:def;rmm:failover;fmm:attr_cache;rpc:0x40;")
put("fuzz_trace_opts", "option_filter", b"\x01fmm:def")
put("fuzz_trace_opts", "fmm_sets", bytes([2 + 3 * 1]) + b"def,attr_cache,0b101,12")
put("fuzz_trace_opts", "plain_sets", bytes([2]) + b"all,0x40")

# fuzz_sec_unwrap: suite index, how much less room than asked for, what arrived
for idx, n in [(0, 24), (4, 40), (8, 32), (13, 48), (16, 64)]:
    put("fuzz_sec_unwrap", "suite%d_%d_bytes" % (idx, n), bytes([idx, 0]) + bytes(range(n)))

# fuzz_kernel_pd_ioctl: command word, where the argument points (0 mapped), the record
collect = struct.pack("<IIQIIIi", 7, 2, 0, 4096, 0, 0, 0)
put("fuzz_kernel_pd_ioctl", "collect_first", struct.pack("<I", 0xC0207801) + b"\x00" + collect)
put("fuzz_kernel_pd_ioctl", "collect_unknown_id", struct.pack("<I", 0xC0207801) + b"\x00" + bytes(32))
put("fuzz_kernel_pd_ioctl", "cancel", struct.pack("<I", 0x80047802) + b"\x00" + struct.pack("<I", 7))
put("fuzz_kernel_pd_ioctl", "probe_both_ways", struct.pack("<I", 0xC0085000) + b"\x00" + bytes(range(8)))
put("fuzz_kernel_pd_ioctl", "probe_record_half_mapped", struct.pack("<I", 0x80105001) + b"\x01" + bytes(16))
put("fuzz_kernel_pd_ioctl", "beyond_the_limit", struct.pack("<I", 0xC0207801) + b"\x02" + collect)
