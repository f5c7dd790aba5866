/*
 * Helpers of the storage-box record tests: wire bytes through a type's
 * descriptor, decoding into a scratch record, the log lines a call writes,
 * and the records the tests fill.
 */
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "common/orv_mem.h"
#include "sbox/common/orv_sbox_ops_wire.h"
#include "tests/support/orv_test_log.h"

namespace orv_sbox_test {

typedef std::vector<orv_uint8_t> bytes_t;

/* The wire form of a value, or empty with *status set on a failure. */
inline bytes_t encode(const orv_codec_desc_t *desc, const void *value, orv_status_t *status = nullptr)
{
    orv_otw_t *buf = nullptr;
    size_t size = 0;
    orv_status_t st = orv_codec_encode(desc, value, &buf, &size);
    if (status != nullptr)
        *status = st;
    bytes_t out(buf, buf + size);
    if (buf != nullptr)
        orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
    return out;
}

/* A decoded value with its block, released on destruction. */
struct decoded {
    const orv_codec_desc_t *desc;
    std::vector<orv_uint64_t> mem;
    void *block = nullptr;
    size_t block_size = 0, read = 0;
    orv_status_t status;

    decoded(const orv_codec_desc_t *d, const bytes_t &in) : desc(d), mem(d->mem_size / 8 + 1, 0)
    {
        /* An exact-size copy, so that a read past the end is caught. */
        std::vector<orv_uint8_t> copy(in);
        copy.shrink_to_fit();
        const orv_otw_t *p = copy.empty() ? (const orv_otw_t *)"" : copy.data();
        status = orv_codec_decode(d, p, p + copy.size(), mem.data(), &block, &block_size, &read);
    }
    ~decoded()
    {
        if (block != nullptr)
            orv_free(block, block_size, orv_codec_pool(desc));
    }
    template <typename T> T *as() { return (T *)mem.data(); }
};

inline std::vector<std::string> log_lines(const std::function<void()> &f)
{
    orv_test_log_capture cap;
    f();
    std::vector<std::string> lines;
    for (auto &e : cap.syslog())
        lines.push_back(e.text);
    return lines;
}

/* Every allocation through the allocator's entry point fails while alive. */
struct no_memory {
    orv_malloc_proc_t saved = _orv_malloc_proc;
    no_memory()
    {
        _orv_malloc_proc = [](size_t, orv_bool_t, orv_mem_pool_id_t, const char *, int) -> void * { return nullptr; };
    }
    ~no_memory() { _orv_malloc_proc = saved; }
};

inline orv_uint64_t le(const bytes_t &b, size_t off, size_t n)
{
    orv_uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
        v |= (orv_uint64_t)b.at(off + i) << (8 * i);
    return v;
}

inline std::string text_at(const bytes_t &b, size_t off, size_t n = 32)
{
    return std::string((const char *)b.data() + off, strnlen((const char *)b.data() + off, n));
}

/* Copies text into a 32-byte field, zero-filled (no terminator when the
 * text is 32 characters). */
inline void set_text(orv_uint8_t *field, const char *text)
{
    memset(field, 0, 32);
    memcpy(field, text, strnlen(text, 32));
}

inline orv_sbox_vosd_info_v1_t vosd(orv_net_addr_type_t addr_type, orv_uint64_t brick_size)
{
    orv_sbox_vosd_info_v1_t v;
    memset(&v, 0, sizeof(v));
    v.vosd_mgr_id = 0x0102030405060708ull;
    set_text(v.vosd_hwserial, "HW1");
    v.vosd_flags = 0x5;
    v.vosd_hwraid_type = 2;
    set_text(v.vosd_model, "model");
    v.vosd_realm_id.b[0] = 0x1111111111111111ull;
    v.vosd_realm_id.b[1] = 0x2222222222222222ull;
    set_text(v.shelf_serial, "SHELF");
    v.slot = 3;
    v.boot_epoch.ts_sec = 1000;
    v.boot_epoch.ts_nsec = 2000;
    set_text(v.brick_version, "4.1");
    v.vosd_addr.type = addr_type;
    if (addr_type == ORV_NET_ADDR_TYPE_IPV4) {
        v.vosd_addr.u.ipv4.addr = 0x0100007f;
        v.vosd_addr.u.ipv4.port = 0x5000;
    } else if (addr_type == ORV_NET_ADDR_TYPE_IPV6) {
        v.vosd_addr.u.ipv6.addr.addr[15] = 1;
        v.vosd_addr.u.ipv6.port = 0x5000;
    }
    v.brick_size = brick_size;
    return v;
}

inline orv_sbox_shelf_info_v1_t shelf(const char *serial)
{
    orv_sbox_shelf_info_v1_t s;
    memset(&s, 0, sizeof(s));
    set_text(s.shelf_serial, serial);
    set_text(s.shelf_model, "M-1");
    s.shelf_type = 4;
    s.num_slots = 16;
    return s;
}

}  // namespace orv_sbox_test
