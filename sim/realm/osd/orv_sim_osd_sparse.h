/*
 * An object's data as the loopback device keeps it: a length and the
 * chunks written below it, so an object written far out (a component of
 * a file past 4 GiB) costs only the chunks it holds. Bytes below the
 * length that no chunk holds read as zero; a cut drops the chunks past
 * the new length and zeroes the tail of the one it falls in, so a later
 * extension reads zeros there too.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <vector>

class orv_sim_osd_sparse {
  public:
    static constexpr uint64_t CHUNK = 65536;

    uint64_t size() const { return size_; }

    /* Extends with zeros or cuts to n bytes. */
    void resize(uint64_t n)
    {
        if (n < size_) {
            chunks_.erase(chunks_.lower_bound((n + CHUNK - 1) / CHUNK), chunks_.end());
            auto it = chunks_.find(n / CHUNK);
            if (it != chunks_.end())
                std::fill(it->second.begin() + (long)(n % CHUNK), it->second.end(), 0);
        }
        size_ = n;
    }

    /* len bytes from p at off, the length raised to cover them. */
    void write(uint64_t off, const uint8_t *p, uint64_t len)
    {
        fill(off, len, [&](uint8_t *c, uint64_t done, uint64_t n) { memcpy(c, p + done, n); });
    }

    /* The bytes at off XOR those of p, the length raised as by write. */
    void xor_in(uint64_t off, const uint8_t *p, uint64_t len)
    {
        fill(off, len, [&](uint8_t *c, uint64_t done, uint64_t n) {
            for (uint64_t i = 0; i < n; i++)
                c[i] ^= p[done + i];
        });
    }

    /* len bytes at off into dst; the caller keeps the range within size(). */
    void read(uint64_t off, uint64_t len, uint8_t *dst) const
    {
        spans(off, len, [&](uint64_t chunk, uint64_t in, uint64_t done, uint64_t n) {
            auto it = chunks_.find(chunk);
            if (it == chunks_.end())
                memset(dst + done, 0, n);
            else
                memcpy(dst + done, it->second.data() + in, n);
        });
    }

    /* Zeroes [off, off + len) within the length (chunks not held read as
     * zero already). */
    void clear(uint64_t off, uint64_t len)
    {
        if (off >= size_)
            return;
        spans(off, std::min(len, size_ - off), [&](uint64_t chunk, uint64_t in, uint64_t, uint64_t n) {
            auto it = chunks_.find(chunk);
            if (it != chunks_.end())
                memset(it->second.data() + in, 0, n);
        });
    }

    /* fn(offset, bytes, count) for each held chunk's part of [off,
     * off + len) below the length, in order: all a copy must carry, the
     * rest reading as zero. */
    template <typename F> void held(uint64_t off, uint64_t len, F fn) const
    {
        if (off >= size_)
            return;
        const uint64_t end = off + std::min(len, size_ - off);
        for (auto it = chunks_.lower_bound(off / CHUNK); it != chunks_.end() && it->first * CHUNK < end; ++it) {
            const uint64_t at = it->first * CHUNK, from = std::max(off, at), to = std::min(end, at + CHUNK);
            fn(from, it->second.data() + (from - at), to - from);
        }
    }

    /* The whole data, holes as zeros. */
    std::vector<uint8_t> flat() const
    {
        std::vector<uint8_t> out(size_);
        read(0, size_, out.data());
        return out;
    }

    void assign(const std::vector<uint8_t> &data)
    {
        chunks_.clear();
        size_ = 0;
        write(0, data.data(), data.size());
    }

  private:
    /* fn(chunk number, offset in it, bytes of the range before, count) for
     * each chunk's part of [off, off + len), in order. */
    template <typename F> static void spans(uint64_t off, uint64_t len, F fn)
    {
        for (uint64_t done = 0; done < len;) {
            const uint64_t at = off + done, n = std::min(len - done, CHUNK - at % CHUNK);
            fn(at / CHUNK, at % CHUNK, done, n);
            done += n;
        }
    }

    /* fn(chunk bytes, bytes of the range before them, count) over the
     * chunks of [off, off + len), each made (zeros) when not held; the
     * length raised to cover the range. */
    template <typename F> void fill(uint64_t off, uint64_t len, F fn)
    {
        spans(off, len, [&](uint64_t chunk, uint64_t in, uint64_t done, uint64_t n) {
            auto it = chunks_.try_emplace(chunk, CHUNK, 0).first;
            fn(it->second.data() + in, done, n);
        });
        size_ = std::max(size_, off + len);
    }

    uint64_t size_ = 0;
    std::map<uint64_t, std::vector<uint8_t>> chunks_;
};
