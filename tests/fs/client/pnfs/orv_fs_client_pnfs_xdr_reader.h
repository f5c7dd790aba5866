/* The tests' own reader of objects layouts and device addresses in XDR,
 * written from the RFC's types: what an NFS client would decode. */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

/* Decodes big-endian XDR in wire order from a buffer that must outlive the reader. A short read or
   non-zero padding clears ok, and no later read sets it again, so a caller can decode a whole
   structure and check done() once, which also rejects leftover bytes. */
struct PnfsXdrReader {
    const uint8_t *p, *end;
    bool ok = true;
    PnfsXdrReader(const void *buf, size_t n) : p(static_cast<const uint8_t *>(buf)), end(p + n) {}
    uint32_t u32()
    {
        if (end - p < 4) {
            ok = false;
            return 0;
        }
        const uint32_t v = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        p += 4;
        return v;
    }
    uint64_t u64()
    {
        /* Read in its own statement: C++ leaves the operand order of | open, so two calls in one
           expression could swap the halves. */
        const uint64_t hi = u32();
        return hi << 32 | u32();
    }
    std::string opaque()
    {
        const uint32_t n = u32(), padded = (n + 3) & ~3u;
        if (!ok || (size_t)(end - p) < padded) {
            ok = false;
            return "";
        }
        std::string s(reinterpret_cast<const char *>(p), n);
        /* Padding must be zero: 5 bytes of data occupy 8, and the last 3 are checked. */
        for (uint32_t i = n; i < padded; i++)
            ok = ok && p[i] == 0;
        p += padded;
        return s;
    }
    bool done() const { return ok && p == end; }
};

struct PnfsCred {
    uint64_t prefix, dev, partition, object;
    uint32_t version, key_sec;
    std::string key, cap;
};

inline PnfsCred pnfs_read_cred(PnfsXdrReader &r)
{
    PnfsCred c;
    c.prefix = r.u64();
    c.dev = r.u64();
    c.partition = r.u64();
    c.object = r.u64();
    c.version = r.u32();
    c.key_sec = r.u32();
    c.key = r.opaque();
    c.cap = r.opaque();
    return c;
}

struct PnfsLayout {
    uint32_t num_comps = 0;
    uint64_t stripe_unit = 0;
    uint32_t width = 0, depth = 0, mirrors = 0, raid = 0, index = 0;
    std::vector<PnfsCred> creds;
};

inline PnfsLayout pnfs_read_layout(PnfsXdrReader &r)
{
    PnfsLayout l;
    l.num_comps = r.u32();
    l.stripe_unit = r.u64();
    l.width = r.u32();
    l.depth = r.u32();
    l.mirrors = r.u32();
    l.raid = r.u32();
    l.index = r.u32();
    const uint32_t n = r.u32();
    /* The count comes from the buffer, so a failed read also ends the loop; the entry that failed
       stays in creds. */
    for (uint32_t i = 0; i < n && r.ok; i++)
        l.creds.push_back(pnfs_read_cred(r));
    return l;
}
