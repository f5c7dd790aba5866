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


def reply(seq, payload, status=0, msg_type=2, length=None):
    length = len(payload) if length is None else length
    return struct.pack("<QIIIIQIII", seq, length, status_word(msg_type, status), 0, 0, seq, 0, 0,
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
# a reply announcing more than the client's reply bound (16 MiB) is refused before its block is allocated
put("fuzz_rpc_frame", "cl_reply_over_bound", bytes([CLIENT, 255, 255, 255, 255]) + reply(7, bytes(8), length=(16 << 20) + 1))

# fuzz_rpc_opsets: table, procedure, arguments (0) or results (1), the body
put("fuzz_rpc_opsets", "sec_unix_uid_v1_args", bytes([0, 0, 0]) + unix_args)
put("fuzz_rpc_opsets", "sec_loopback_args", bytes([0, 1, 0]) + loopback_args)
put("fuzz_rpc_opsets", "sec_nokrb5_v2_result", bytes([0, 4, 1]) + result)
put("fuzz_rpc_opsets", "example_whoami_args", bytes([2, 0, 0]) + struct.pack("<I", 77))
put("fuzz_rpc_opsets", "example_echo_args", bytes([2, 1, 0]) + echo_args(b"hello"))
# the realm-management set (table 7): add_rm's request, realm_state_get v2's reply
put("fuzz_rpc_opsets", "rm_mgr_add_rm_args", bytes([7, 9, 0]) + struct.pack("<Q", 0x0100000000000002) + bytes(32))
put("fuzz_rpc_opsets", "rm_mgr_realm_state_get_v2_result", bytes([7, 85, 1]) + bytes(64))
# the kernel-log mirroring set (table 8): remote_open's request (52 bytes),
# a remote_batch of one append of 3 bytes, remote_open's reply
klm_stream = struct.pack("<QQBB", 0x0b00000000000002, 5, 1, 0) + bytes(2)
put("fuzz_rpc_opsets", "kern_log_remote_open_args",
    bytes([8, 0, 0]) + klm_stream + bytes(4) + struct.pack("<QQQI", 20, 2, 7, 0x55))
put("fuzz_rpc_opsets", "kern_log_remote_batch_args",
    bytes([8, 1, 0]) + struct.pack("<QQIII", 5, 1, 100, 0, 1) + struct.pack("<I", 1) + klm_stream +
    struct.pack("<QQI", 3, 1, 3) + b"abc" + bytes(1))
put("fuzz_rpc_opsets", "kern_log_remote_open_result", bytes([8, 0, 1]) + struct.pack("<IIQ", 0, 0, 4))

# fuzz_kern_log_stream_file: record size - 1, most records - 1, the file
# (a header, then slots of the record size + 16 rounded up to 8)
klm_header = struct.pack("<IIQ", 0, 20, 3)
klm_slot = lambda rid, seq, data: struct.pack("<QQ", rid, seq) + data + bytes(24 - len(data))
put("fuzz_kern_log_stream_file", "empty", bytes([19, 15]))
put("fuzz_kern_log_stream_file", "two_live_one_free",
    bytes([19, 15]) + klm_header + klm_slot(1, 1, b"a") + klm_slot(2, 0, b"b") + klm_slot(3, 3, b"c"))
put("fuzz_kern_log_stream_file", "misplaced_id", bytes([19, 15]) + klm_header + klm_slot(4, 1, b"a"))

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

# Realm-manager records (fuzz_rm_types: the first byte picks the type).
def ipv4_addr(a, port):
    return struct.pack("<IIH2x", 1, a, port)


def ipv6_addr():
    return struct.pack("<I", 2) + bytes(24)


def subnet_ipv4(a, length):
    return struct.pack("<IIB3x", 1, a, length)


def brick(primary, aliases=b"\0\0\0\0"):
    seg1 = b"SER0000000000001".ljust(32, b"\0") + struct.pack("<B3xI", 1, 2) + bytes(32) + bytes(32) + \
        struct.pack("<B3xII", 6, 10, 20) + bytes(32) + struct.pack("<III", 3, 0, 7)
    seg2 = struct.pack("<IIIIQQQIIQIIII", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14)
    poll = struct.pack("<IIII II", 0, 0, 1, 3, 5, 6).ljust(128, b"\0")
    seg3 = struct.pack("<I4xQQQIII", 512, 1, 2, 3, 4, 5, 6) + poll + struct.pack("<I", 1000)
    return seg1 + primary + seg2 + aliases + seg3


put("fuzz_rm_types", "brick_ipv4", bytes([0]) + brick(ipv4_addr(0x0100007f, 3095)))
put("fuzz_rm_types", "brick_ipv6_alias", bytes([0]) + brick(ipv6_addr(), struct.pack("<II", 1, 1) +
                                                             ipv4_addr(2, 0) + subnet_ipv4(2, 24)))
vsm = struct.pack("<QH2xIII", 1, 2, 3, 4, 5) + struct.pack("<I", 1) + ipv4_addr(7, 80) + \
    struct.pack("<QQQ", 1, 2, 3) + struct.pack("<I", 2) + struct.pack("<QIQI", 5, 1, 6, 2) + bytes(152)
put("fuzz_rm_types", "vsm_with_units", bytes([2]) + vsm)
alias_range = struct.pack("<I", 1) + ipv4_addr(1, 0) + ipv6_addr() + subnet_ipv4(1, 8) + subnet_ipv4(1, 16) + \
    struct.pack("<B3x", 5)
put("fuzz_rm_types", "alias_ranges", bytes([6]) + struct.pack("<I", 2) + alias_range * 2)
for n in (91, 92, 1000):
    put("fuzz_rm_alias_lists", "list_%d" % n, struct.pack("<I", n)[:3] + struct.pack("<I", 2) + alias_range * 2)
put("fuzz_rm_types", "mount_ipv6", bytes([16]) + struct.pack("<I4xQQ", 2, 7, 8) + ipv6_addr() +
    struct.pack("<I", 2) + b"/a\0\0")
put("fuzz_rm_types", "blob_array", bytes([23]) + struct.pack("<I", 2) + b"k1".ljust(32, b"\0") +
    struct.pack("<I", 1) + b"x\0\0\0" + b"k2".ljust(32, b"\0") + struct.pack("<I", 0))
put("fuzz_rm_types", "realm_state", bytes([27]) + bytes(132) + struct.pack("<QQI4x", 1, 2, 3))
# The storage attribute, selector and metadata-log targets: the first byte
# picks the type from the target's table, the rest is its wire form.
def page0(v0=0):
    return struct.pack("<B3xQ", 0, v0)


def page1(record):
    return struct.pack("<B3xI", 1, 1) + record


bucket_page = page1(struct.pack("<I", 2) + struct.pack("<HHQQ", 1, 0, 1000, 500) + struct.pack("<HHQQ", 1, 1, 9, 8))
put("fuzz_stor_attr_pages", "dco_bucket_two", bytes([1]) + bucket_page)
put("fuzz_stor_attr_pages", "obj_fs_dev", bytes([11]) + page1(struct.pack("<IIII", 3, 1, 8, 17)))
put("fuzz_stor_attr_pages", "obj_common_absent", bytes([6]) + page0(0x1122334455667788))
put("fuzz_stor_attr_sets", "dco_set_bucket", bytes([0]) + page0() + bucket_page + page0() + bytes(60))
put("fuzz_stor_attr_sets", "any_kind_obj_all_absent", bytes([3]) + struct.pack("<B3x", 3) + bytes(192))
put("fuzz_stor_attr_sets", "extended_none", bytes([4]) + bytes(24))
put("fuzz_stor_attr_sets", "spec_gco", bytes([5]) + struct.pack("<B3x8B8I", 2, 1, 0, 1, 0, 0, 0, 0, 0, 7, 0, 3,
                                                                0, 0, 0, 0, 0) + bytes(40))
ranges = struct.pack("<B7xQQ", 0x5A, 0x1000, 0x2000) + struct.pack("<B3xB3x", 0xA5, 0) + struct.pack("<Q", 0) + bytes(72)
put("fuzz_stor_selector", "selector_one", bytes([1]) + struct.pack("<B3xQIIQ", 1, 1, 2, 3, 4) + ranges)
put("fuzz_stor_selector", "selector_match_none", bytes([1]) + struct.pack("<B3x", 2) + bytes(24) + ranges)
put("fuzz_stor_selector", "capability_none", bytes([2]) + struct.pack("<QIIIIBBH4xQ", 1, 2, 3, 4, 5, 6, 7, 8, 9) +
    struct.pack("<B3xQ", 0, 0) + ranges)
put("fuzz_stor_selector", "two_keys", bytes([4]) + struct.pack("<I", 2) + bytes([0x11]) * 256 + bytes([0x22]) * 256)
head = struct.pack("<IQQIH2xIIQQIII", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)
record = struct.pack("<QQI", 1, 2, 2) + head + struct.pack("<I3s1x", 3, b"abc") + struct.pack("<I2s2x", 2, b"de")
put("fuzz_metalog", "record_delete", bytes([2]) + record)
put("fuzz_metalog", "batch_two", bytes([3]) + struct.pack("<I", 2) + record + record)
put("fuzz_metalog", "data_missed", bytes([0]) + struct.pack("<III", 6, 60, 61))
# The file-manager targets: the first byte picks a type (fuzz_fm_types) or
# a message (fuzz_fm_replies, fuzz_fm_requests: a record and the records
# piggy-backed behind it), the rest is the wire form from the tables.
def fm_u8(v): return struct.pack("<B", v)
def fm_u16(v): return struct.pack("<H", v)
def fm_u32(v): return struct.pack("<I", v)
def fm_u64(v): return struct.pack("<Q", v)


fm_oid = fm_u64(1) + fm_u64(2) + fm_u32(3)
fm_map_cap = (fm_u64(7) + fm_u8(1) + bytes(3) + fm_oid                                 # map header
              + struct.pack("<B3xH2xI8x", 3, 1, 65536)                                # RAID 0 layout header
              + fm_u32(1) + fm_u64(0xd1) + bytes([1, 2, 3, 4])                        # one component
              + fm_u64(0x1000) + fm_u64(0x2000)
              + fm_u32(1) + struct.pack("<B3xB3x", 2, 2) + bytes(range(0x40, 0x54))  # type 2, capability key
              + fm_u32(5) + bytes([0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0, 0, 0]) + bytes(4)  # 5 bytes, allo_mode
              + fm_u64(0x48) + struct.pack("<IIII", 77, 78, 0x3f, 9))
fm_head = fm_u32(0) + fm_u64(1) + fm_u64(2) + bytes(4) + fm_u64(3)
fm_set0 = struct.pack("<B3xQ", 0, 0x65)
fm_spec0 = struct.pack("<B3xQ", 0, 0x88) + bytes(72)
fm_rcap_res = (fm_head + fm_u64(0x61) + fm_u32(3) + bytes(4) + fm_u64(0x62) + struct.pack("<II", 63, 64) + fm_set0
               + struct.pack("<II", 0x66, 0x67) + fm_map_cap)
fm_sw_res = (fm_head + fm_u32(4) + bytes(4) + fm_u64(5) + struct.pack("<II", 6, 7) + fm_u64(8) + fm_u64(9)
             + fm_u32(2) + bytes(4) + fm_u64(10) + fm_u32(0x1f) + fm_set0 + fm_map_cap)
fm_dir_ent_info = fm_oid + fm_u64(4) + fm_u64(5) + bytes(4) + struct.pack("<QQIIII", 1, 2, 3, 4, 5, 6)
fm_create_res2 = fm_head + fm_oid + fm_u64(4) + fm_u64(5) + bytes(4) + fm_u64(6) + struct.pack("<IIQ", 7, 8, 9) + \
    fm_dir_ent_info
fm_ent = fm_u32(1) + fm_oid + struct.pack("<QQQQI", 4, 5, 6, 7, 3) + b"abc\0"
put("fuzz_fm_replies", "rcap_res", bytes([0]) + fm_rcap_res)
put("fuzz_fm_replies", "file_create_piggyback", bytes([5]) + fm_create_res2 + fm_sw_res + fm_rcap_res)
put("fuzz_fm_replies", "readdir_two", bytes([27]) + fm_head + fm_u32(10) + fm_u32(2) + fm_ent + fm_ent)
put("fuzz_fm_replies", "break_v5", bytes([40]) + struct.pack("<QQII", 1, 2, 3, 4) + fm_oid +
    struct.pack("<H2xIII4xQ", 2, 5, 6, 7, 8) + b"realm" + bytes(47) + struct.pack("<QQI4x", 9, 10, 3))
fm_rcap_args7 = (fm_u64(1) + fm_u32(0x1a5) + fm_oid + fm_u64(4) + fm_u64(5) + struct.pack("<IIQ", 2, 5, 6)
                 + fm_u32(2) + struct.pack("<IIH2x", 1, 0x0100007f, 0x1f90)          # IPv4 address
                 + fm_u32(2) + bytes(range(16)) + struct.pack("<IH2x", 0, 80)         # IPv6 address
                 + fm_u64(7) + fm_spec0)
fm_sw_args = (fm_u64(1) + fm_oid + fm_u64(4) + fm_u64(5) + bytes(4) + fm_u64(6) + fm_u64(7) + fm_u32(0x38)
              + bytes(8) + struct.pack("<II4xQ", 9, 10, 11) + fm_spec0)
fm_create_args9 = (fm_u64(1) + fm_oid + fm_u64(4) + fm_u64(5) + b"file" + bytes(508) + fm_set0 + bytes(4)
                   + fm_u64(8) + fm_u32(0) + fm_u32(9))
fm_ew_elem = (fm_u32(1) + fm_oid + struct.pack("<QQQQQ", 4, 5, 6, 7, 8) + fm_u32(0x21) + bytes(4)
              + struct.pack("<QQIIIIQ", 9, 10, 1, 2, 3, 4, 11))
put("fuzz_fm_requests", "file_create_piggyback", bytes([5]) + fm_create_args9 + fm_sw_args + fm_rcap_args7)
put("fuzz_fm_requests", "end_write_two", bytes([3]) + fm_u64(1) + fm_u32(2) + bytes(112) + fm_u32(2) + fm_ew_elem * 2)
put("fuzz_fm_requests", "io_error_one", bytes([38]) + fm_u64(1) + fm_oid + bytes(4) + fm_u64(5) +
    struct.pack("<B3xQ", 1, 6) + struct.pack("<B3xH2xI8x", 3, 2, 4096) + fm_u16(7) + bytes(6) +
    struct.pack("<QQI4xQQ", 8, 9, 10, 11, 12) + fm_u32(1) + fm_oid + struct.pack("<HBxQQQQI", 1, 2, 3, 4, 5, 6, 7) +
    fm_u16(13) + bytes(2) + fm_u64(14) + fm_u64(15))
put("fuzz_fm_types", "map_cap", bytes([12]) + fm_map_cap)
put("fuzz_fm_types", "readdir_ents", bytes([8]) + fm_u32(2) + fm_ent + fm_ent)
put("fuzz_fm_types", "cb_infos", bytes([2]) + fm_u32(2) + fm_u64(1) + fm_oid + fm_u64(2) + fm_oid)
# A symbolic link of 4688 bytes and its capability request: the largest
# fixed part, so the target's inputs reach that size.
put("fuzz_fm_requests", "symlink_create_piggyback", bytes([7]) + fm_u64(1) + fm_oid + fm_u64(4) + fm_u64(5) +
    b"link" + bytes(508) + fm_set0 + bytes(4) + fm_u64(8) + fm_u32(0) +
    struct.pack("<H2x", 3) + b"/target".ljust(4096, b"\0") + fm_u32(9) + fm_rcap_args7)
# fuzz_kernel_pd_ioctl: command word, where the argument points (0 mapped), the record
collect = struct.pack("<IIQIIIi", 7, 2, 0, 4096, 0, 0, 0)
put("fuzz_kernel_pd_ioctl", "collect_first", struct.pack("<I", 0xC0207801) + b"\x00" + collect)
put("fuzz_kernel_pd_ioctl", "collect_unknown_id", struct.pack("<I", 0xC0207801) + b"\x00" + bytes(32))
put("fuzz_kernel_pd_ioctl", "cancel", struct.pack("<I", 0x80047802) + b"\x00" + struct.pack("<I", 7))
put("fuzz_kernel_pd_ioctl", "probe_both_ways", struct.pack("<I", 0xC0085000) + b"\x00" + bytes(range(8)))
put("fuzz_kernel_pd_ioctl", "probe_record_half_mapped", struct.pack("<I", 0x80105001) + b"\x01" + bytes(16))
put("fuzz_kernel_pd_ioctl", "beyond_the_limit", struct.pack("<I", 0xC0207801) + b"\x02" + collect)
# fuzz_fm_cb_svr_stubs: set (0 callback, 1 debug, 2 fault), procedure, the
# request payload. A break v4 of exactly its 148 bytes (cb_id 7), one byte
# short of it, and a break_all v1 of 72 bytes.
put("fuzz_fm_cb_svr_stubs", "break_v4_exact", bytes([0, 9]) + struct.pack("<Q", 7) + bytes(140))
put("fuzz_fm_cb_svr_stubs", "break_v4_short", bytes([0, 9]) + struct.pack("<Q", 7) + bytes(139))
put("fuzz_fm_cb_svr_stubs", "break_all_v1", bytes([0, 2]) + bytes(72))
put("fuzz_fm_cb_svr_stubs", "debug_trace_query", bytes([1, 12]))
# the realm managers' management set (3): add_rm (the tenth procedure) and
# debug_hook v2 (299, the 89th), whose hook is recorded, never run
put("fuzz_fm_cb_svr_stubs", "rm_mgr_add_rm", bytes([3, 9]) + struct.pack("<Q", 0x0100000000000002) + bytes(32))
put("fuzz_fm_cb_svr_stubs", "rm_mgr_debug_hook_v2", bytes([3, 89]) + bytes(8) + struct.pack("<I", 4) + b"hook")
# fuzz_ips_read: a selector byte (0 no header digest, 1 TEST, 2 HMAC-SHA-1;
# 4 cuts the bytes in two writes), then PDUs as a device sends them: opcode,
# flags with the framing marker, length (header digest + data), task tag,
# word 20, status number, window, bytes 36 and 37.
def ips_rsp(opcode, length, itt, word20=0, b36=0, flags=0):
    return (struct.pack(">BBxxI8xIIIII", opcode, 0x80 | flags, length, itt, word20, 0, 1, 1 << 30)
            + bytes([b36, 0]) + bytes(10))
put("fuzz_ips_read", "response_then_nop_in", bytes([0]) + ips_rsp(0x41, 0, 1) + ips_rsp(0x40, 0, 0xFFFFFFFF))
put("fuzz_ips_read", "hmac_response_with_sense", bytes([2]) + ips_rsp(0x41, 20 + 10, 2) + bytes(20) +
    struct.pack(">HH", 0, 6) + bytes(6))
put("fuzz_ips_read", "test_digest_text_split", bytes([1 | 4]) + ips_rsp(0x44, 4 + 6, 3) + bytes(4) + b"a:b\0c\0")
put("fuzz_ips_read", "data_in_then_response", bytes([0]) + ips_rsp(0x45, 512, 4) + bytes(512) +
    ips_rsp(0x41, 0, 4))
# fuzz_rm_bindcache_config: the 968-byte record; realm names tagged 5 (ASCII),
# IPv4 addresses in memory form (type, then address bytes and port in network
# order at +8).
def bc_name(text):
    return (b"\x05" + text).ljust(50, b"\0")


def bc_addr(port):
    return struct.pack("<I4x", 1) + bytes([127, 0, 0, 1]) + struct.pack(">H", port) + bytes(18)


def bc_rm(mgr_id, ports):
    return (struct.pack("<QI4x", mgr_id, len(ports)) + b"".join(bc_addr(p) for p in ports)).ljust(80, b"\0")


def bc_realm(name, rms):
    return (bc_name(name) + bytes(2) + struct.pack("<I", len(rms)) + b"".join(rms)).ljust(456, b"\0")


realm_a = bc_realm(b"A", [bc_rm(0x0100000000000001, [7001, 7002]), bc_rm(0x0100000000000002, [7003])])
realm_b = bc_realm(b"B", [bc_rm(0, [])])
put("fuzz_rm_bindcache_config", "one_realm", bc_name(b"A") + bytes(2) + struct.pack("<I", 1) + realm_a + bytes(456))
put("fuzz_rm_bindcache_config", "two_realms", bc_name(b"B") + bytes(2) + struct.pack("<I", 2) + realm_a + realm_b)

# The database wrapper's statistics records: a database's (868 bytes: kind
# byte, 3 zero bytes, the 80-byte access-method slot, 14 operation
# statistics of 56 bytes) and an environment's (1076 bytes); the first
# byte picks the type.
btree = struct.pack("<20I", 9, 0, 3, 3, 4, 4096, 2, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 100, 0, 0)
opstats = struct.pack("<7Q", 3, 3, 0, 10, 0, 30, 0) * 14
put("fuzz_db_stats", "btree_3_keys", b"\0" + struct.pack("<B3x", 1) + btree + opstats)
put("fuzz_db_stats", "queue", b"\0" + struct.pack("<B3x", 2) + struct.pack("<12I", 4, 0, 1, 1, 4096, 0, 1, 16, 32, 0, 1, 2) + bytes(32) + opstats)
put("fuzz_db_stats", "env", b"\1" + struct.pack("<4I", 0, 335872, 1, 1) + bytes(1076 - 16))

# The kernel host's gateway: a connection's bytes (header: length, kind,
# call; HELLO 1, CALL 2), a HELLO then an open of "/dev" whose path is an
# IN segment, then a read whose buffer is an OUT segment; and a CALL body
# alone after its 2-byte call number.
def gw_msg(kind, call, body):
    return struct.pack("<IHH", len(body), kind, call) + body


def gw_call(args, segs):
    body = struct.pack("<6qII", *(list(args) + [0] * (6 - len(args))), len(segs), 0)
    for addr, data, flags, length in segs:
        body += struct.pack("<QII", addr, length, flags) + (data if flags & 1 else b"")
    return body


hello = gw_msg(1, 0, struct.pack("<II", 1, 0o22))
open_dev = gw_msg(2, 1, gw_call([0x10000, 0o200000, 0], [(0x10000, b"/dev\0", 1, 5)]))
read_dir = gw_msg(2, 11, gw_call([0, 0x20000, 4096], [(0x20000, b"", 2, 4096)]))
put("fuzz_kernel_host", "hello_open_getdents", hello + open_dev + read_dir)
put("fuzz_kernel_host", "call_body_write", struct.pack("<H", 4) + gw_call([0, 0x30000, 3], [(0x30000, b"abc", 1, 3)]))
put("fuzz_kernel_host", "oversized", struct.pack("<IHH", 0xFFFFFFFF, 2, 4))

# fuzz_sm_attr_spec: parser (0 request, 1 filter, 2 values, 3 indexed
# value, 4 ACEs into a new list, 5 into a held one), a 16-bit index, then
# the texts, one a line.
for name, mode, texts in [
        ("spec", 0, [b"ORV_STOR_ATTR_DCO_COMMON_V1_INFO_ID", b"orv_stor_attr_dco_common_v1_info_name"]),
        ("filter_mask", 1, [b"ORV_STOR_ATTR_OBJ_COMMON_V1_RSRC_LENGTH:5:7", b"ORV_STOR_ATTR_OBJ_SHADOW_V1_TIME_CREATE:5:000001500"]),
        ("values", 2, [b"ORV_STOR_ATTR_OBJ_FS_OBJ_V1_OWNER:uid:0", b"ORV_STOR_ATTR_GCO_COMMON_V1_INFO_ID:I-xD1-xG2-xU3"]),
        ("indexed", 3, [b"ORV_STOR_ATTR_OBJ_FS_ACE_V1_ACE_1", b"+uid:1,rw"]),
        ("aces_new", 4, [b"+uid:1,r,I:OI", b"+uid:1,w", b"~gid:100,rwx"]),
        ("aces_held", 5, [b"+uid:7,r", b"not an ace"])]:
    put("fuzz_sm_attr_spec", name, bytes([mode, 3, 0]) + b"\n".join(texts))
