/*
 * The dump header of the trace being read (or a dummy one), the cycle
 * conversions against it, and the line head every decoded record starts
 * with.
 */
#include <stdlib.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "common/orv_version.h"
#include "utils/trace/orv_logsift.h"

// Turns raw dump header bytes into one heap copy that the cycle conversions work from.
// orv_logsift_file_dump_header drives the reading: it tries orv_logsift_process_dump_header and,
// while no real header has been seen in the run, falls back to a dummy built from a given cycle
// rate. Both paths hand their allocation to orv_logsift_replace_dump_header, which keeps pointer
// and size in step. Line heads go through orv_logsift_printf_header, whose shown times depend on
// the record printed before, so records must be printed in order. orv_logsift_header_reset clears
// that memory, while orv_logsift_free_dump_header releases the header.
orv_trace_dump_header_t *orv_logsift_dump_header;
// Fixed part plus version field, without the extra terminating byte allocated for a header that
// was read; 0 when no header is held.
orv_uint32_t orv_logsift_dump_header_size;

namespace {

constexpr orv_uint32_t kNsecPerSec = 1000000000u;
constexpr size_t kDumpFixed = sizeof(orv_trace_dump_header_t);
/* A dump header was read in this run. */
orv_bool_t orv_logsift_dump_header_found;
/* The line head's memory: the last record time and the delta base. */
orv_timespec_t orv_logsift_last_time;
// Holds the time shown for the previous record, not its raw time, so deltas agree with the printed
// stamps.
orv_timespec_t orv_logsift_delta_base;
orv_log_var_buf_t orv_logsift_header_var_buf;

// Takes ownership of hdr, which must come from the malloc family or be null. Pointers into the
// former header, its version text included, dangle after this call.
void orv_logsift_replace_dump_header(orv_trace_dump_header_t *hdr, orv_uint32_t size)
{
    free(orv_logsift_dump_header);
    orv_logsift_dump_header = hdr;
    orv_logsift_dump_header_size = size;
}

void orv_logsift_add_ns(orv_timespec_t *ts)
{
    // Carries into the seconds: 5 s 999999999 ns becomes 6 s 0 ns.
    if (++ts->ts_nsec >= kNsecPerSec) {
        ts->ts_nsec = 0;
        ts->ts_sec++;
    }
}

} // namespace

// Checks the bytes before it allocates, and sets *used only on success. A wrong event code or a
// failed allocation drops the header held so far; the ORV_E_BUF_TOO_SMALL returns leave it in
// place.
orv_status_t orv_logsift_process_dump_header(const void *bytes, orv_uint64_t count, orv_uint32_t *used)
{
    // Must come first: the reads at offsets 0, 32 and 44 below rely on the fixed part being there.
    if (count < kDumpFixed)
        return ORV_E_BUF_TOO_SMALL;
    if (orv_logsift_get<orv_uint32_t>(bytes, 0) != ORV_TRACE_DUMP_HEADER_EVENT_CODE) {
        orv_logsift_replace_dump_header(nullptr, 0);
        return ORV_E_NOT_FOUND;
    }
    /* 64-bit sum: a 32-bit one wraps for a version field near 4 GiB */
    orv_uint64_t total = kDumpFixed + (orv_uint64_t)orv_logsift_get<orv_uint32_t>(bytes, 44);
    // A header above the size limit gets the same status as one whose bytes have not all been
    // given.
    if (total > ORV_LOGSIFT_MAX_DUMP_HEADER_SIZE || count < total)
        return ORV_E_BUF_TOO_SMALL;
    /* every conversion divides by the rate: a header without one is none */
    if (orv_logsift_get<orv_uint64_t>(bytes, 32) == 0)
        return ORV_E_BUF_TOO_SMALL;
    /* one more byte than the header, so that its version text ends */
    auto *copy = static_cast<orv_trace_dump_header_t *>(calloc(1, total + 1));
    if (copy == nullptr) {
        orv_logsift_replace_dump_header(nullptr, 0);
        return ORV_E_NOMEM;
    }
    memcpy(copy, bytes, total);
    orv_logsift_replace_dump_header(copy, (orv_uint32_t)total);
    *used = (orv_uint32_t)total;
    return ORV_OK;
}

// Leaves the dump time and dump cycle count at zero, so orv_logsift_cc_to_abs_ts counts from time
// 0: at 1000000000 cycles per second, cycle 3000000000 becomes 3 s. A rate of 0 is stored as
// given; the conversions test for it.
orv_status_t orv_logsift_create_dump_header(orv_uint32_t cycles_per_sec)
{
    static const char kDummy[] = "dummy header";
    constexpr orv_uint32_t kVersionSize = sizeof(kDummy) + 0; /* 13 */
    auto *hdr = static_cast<orv_trace_dump_header_t *>(calloc(1, kDumpFixed + kVersionSize));
    if (hdr == nullptr) {
        orv_logsift_replace_dump_header(nullptr, 0);
        return ORV_E_NOMEM;
    }
    hdr->endianness = ORV_TRACE_DUMP_HEADER_ENDIANNESS;
    hdr->cycles_per_sec = cycles_per_sec;
    hdr->cycle_scaler = 1;
    // Unlike the size in a header that was read, which need not cover a NUL, this one counts the
    // terminator of the text.
    hdr->version_size = kVersionSize;
    memcpy(hdr->version, kDummy, sizeof(kDummy));
    orv_logsift_replace_dump_header(hdr, (orv_uint32_t)(kDumpFixed + kVersionSize));
    return ORV_OK;
}

void orv_logsift_free_dump_header(void) { orv_logsift_replace_dump_header(nullptr, 0); }

void orv_logsift_print_dump_header(const orv_trace_dump_header_t *hdr)
{
    orv_logsift_printf("dump header ~p:\n", hdr);
    orv_logsift_printf("  event_code      0x~x\n", hdr->event_code);
    orv_logsift_printf("  endianness      0x~x\n", hdr->endianness);
    orv_logsift_printf("  flags           0x~x\n", hdr->flags);
    orv_logsift_printf("  platform        0x~x\n", hdr->platform);
    orv_logsift_printf("  dump_secs       ~u\n", hdr->dump_secs);
    orv_logsift_printf("  dump_nsecs      ~u\n", hdr->dump_nsecs);
    orv_logsift_printf("  dump_cycles     ~lu\n", hdr->dump_cycles);
    orv_logsift_printf("  cycles_per_sec  ~lu\n", hdr->cycles_per_sec);
    orv_logsift_printf("  cycle_scalar    ~u\n", hdr->cycle_scaler);
    orv_logsift_printf("  version_size    ~u\n", hdr->version_size);
    // The version field need not end in a NUL, so it is printed from a terminated copy. The sum is
    // made in size_t so that the largest 32-bit size does not wrap to 0.
    char *version = static_cast<char *>(calloc(1, (size_t)hdr->version_size + 1));
    if (version == nullptr) {
        orv_logsift_error("logsift: out of memory at ~F\n");
        return;
    }
    memcpy(version, hdr->version, hdr->version_size);
    orv_logsift_printf("  version         %s\n", version);
    free(version);
}

// Reports through *used how many bytes the caller has to skip; it stays 0 when no header was read,
// even if a dummy was created.
void orv_logsift_file_dump_header(const void *data, orv_uint64_t count, orv_uint32_t *used)
{
    *used = 0;
    orv_uint32_t size = 0;
    orv_status_t st = orv_logsift_process_dump_header(data, count, &size);
    if (st == ORV_OK) {
        orv_logsift_dump_header_found = ORV_TRUE;
        if (do_print_dump_header)
            orv_logsift_print_dump_header(orv_logsift_dump_header);
        /* the copy ends with a NUL behind its version field */
        const char *version = orv_logsift_dump_header->version;
        if (strcmp(orv_version_bytes, version) != 0) {
            orv_logsift_warn("Logsift and trace versions differ. Some data may not be parsed correctly.\n");
            orv_logsift_warn("logsift version: %s\ntrace version: %s\n", orv_version_bytes, version);
        } else if (!do_print_dump_header) {
            orv_logsift_printf("logsift and trace version: %s\n", version);
        }
        *used = size;
        return;
    }
    // Once a real header was read in this run, a failed read prints nothing and creates no dummy.
    if (orv_logsift_dump_header_found)
        return;
    orv_logsift_error("Unable to read dump header: ~E\n", st);
    orv_logsift_warn("Continuing, but may not be able to parse data.\n");
    st = orv_logsift_create_dump_header(cycles_per_second_arg);
    if (st != ORV_OK)
        orv_logsift_error("Unable to create a dump header: ~E\n", st);
    else
        orv_logsift_warn("Created a dummy dump header using ~u for cycles/second\n", cycles_per_second_arg);
}

orv_bool_t orv_logsift_validate_header(const orv_trace_rec_header_t *hdr)
{
    // Looks at the nanoseconds alone, 4 bytes into the time: 999999999 passes, 1000000000 does
    // not. orv_logsift_format_header applies the same limit when it replaces a bad time.
    return orv_logsift_get<orv_uint32_t>(hdr, offsetof(orv_trace_rec_header_t, time) + 4) < kNsecPerSec;
}

// Rounds down: with a scaler of 1 and a 1 GHz rate, 2500 cycles give 2 us. A null header or a zero
// rate gives 0 instead of a division by zero.
void orv_logsift_cc_to_us(const orv_trace_dump_header_t *hdr, orv_uint64_t cycles, orv_uint64_t *us)
{
    if (hdr == nullptr || hdr->cycles_per_sec == 0) {
        *us = 0;
        return;
    }
    /* 128 bits: scaler x 10^6 x cycles passes 2^64 from about 5 hours of a
     * 1 GHz counter */
    unsigned __int128 product = (unsigned __int128)hdr->cycle_scaler * 1000000u * cycles;
    *us = (orv_uint64_t)(product / hdr->cycles_per_sec);
}

void orv_logsift_cc_diff_to_us(const orv_trace_dump_header_t *hdr, orv_uint64_t first, orv_uint64_t second,
                               orv_uint64_t *us)
{
    orv_uint64_t diff = second > first ? second - first : (~(orv_uint64_t)0 - first) + second;
    orv_logsift_cc_to_us(hdr, diff, us);
}

// Anchors the cycle count to the dump: the distance from dump_cycles is turned into microseconds,
// then added to or taken from the dump time. Without a header the result is 0; with a zero rate it
// is the dump time itself.
void orv_logsift_cc_to_abs_ts(const orv_trace_dump_header_t *hdr, orv_uint64_t cycles, orv_timespec_t *ts)
{
    ts->ts_sec = 0;
    ts->ts_nsec = 0;
    if (hdr == nullptr)
        return;
    ts->ts_sec = hdr->dump_secs;
    ts->ts_nsec = hdr->dump_nsecs;
    if (hdr->cycles_per_sec == 0)
        return;
    bool after = cycles >= hdr->dump_cycles;
    orv_uint64_t d = (after ? cycles - hdr->dump_cycles : hdr->dump_cycles - cycles) * hdr->cycle_scaler;
    // Up to this limit d * 1000000 fits 64 bits. Above it the division comes first, which keeps
    // whole seconds only.
    orv_uint64_t us = d > 18446744073708ull ? d / hdr->cycles_per_sec * 1000000u : d * 1000000u / hdr->cycles_per_sec;
    orv_uint32_t secs = (orv_uint32_t)(us / 1000000u);
    orv_uint32_t nsecs = (orv_uint32_t)(us % 1000000u) * 1000u;
    if (after) {
        ts->ts_sec += secs;
        ts->ts_nsec += nsecs;
        // One carry is enough, as both parts are below a second. Dump time 100 s 900000000 ns plus
        // 200000 us makes 1100000000 ns, hence 101 s 100000000 ns.
        if (ts->ts_nsec >= kNsecPerSec) {
            ts->ts_nsec -= kNsecPerSec;
            ts->ts_sec++;
        }
    } else {
        // Borrows a second before the unsigned subtraction can wrap: 100 s 100000000 ns less
        // 200000 us gives 99 s 900000000 ns.
        if (ts->ts_nsec < nsecs) {
            ts->ts_nsec += kNsecPerSec;
            ts->ts_sec--;
        }
        ts->ts_nsec -= nsecs;
        ts->ts_sec -= secs;
    }
}

// Picks us, ms or s so that the number stays below 1000 where it can. *fraction is the full value
// in millionths, whole part included: at 850 cycles per us, 1275000 cycles are 1500 us, so the
// unit is "ms", *whole 1 and *fraction 1500000.
void orv_logsift_cycles_to_time(orv_uint64_t start, orv_uint64_t end, orv_uint64_t *whole, orv_uint64_t *fraction,
                                const char **unit)
{
    orv_uint64_t per_us = 850;
    if (orv_logsift_dump_header != nullptr)
        per_us = (orv_uint32_t)orv_logsift_dump_header->cycles_per_sec / 1000000u;
    // A rate below 1 MHz divides down to 0, which must not reach the division below.
    if (per_us == 0)
        per_us = 1;
    double diff = end > start ? (double)(end - start) : (double)(orv_int64_t)(end - start - 1);
    double t = diff / (double)per_us;
    *unit = "us";
    if (t >= 1000) {
        t /= 1000;
        *unit = "ms";
        if (t >= 1000) {
            t /= 1000;
            *unit = "s";
        }
    }
    *whole = (orv_uint64_t)(orv_int64_t)t;
    *fraction = (orv_uint64_t)(orv_int64_t)(t * 1000000);
}

orv_status_t orv_logsift_format_header(const orv_trace_rec_header_t *hdr, const char *module, const char *label,
                                       orv_uint64_t context, char *buf, size_t size)
{
    if (size == 0)
        return ORV_E_BUF_TOO_SMALL;
    // Gives the caller an empty string to print if a later step fails before it writes.
    buf[0] = '\0';
    orv_trace_rec_header_t h;
    memcpy(&h, hdr, sizeof(h));
    orv_timespec_t shown = h.time;
    orv_timespec_t delta = {0, 0};
    if (h.time.ts_nsec >= kNsecPerSec) {
        // The remembered time itself moves on, so several bad records in a row show rising times,
        // 1 ns apart.
        orv_logsift_add_ns(&orv_logsift_last_time);
        shown = orv_logsift_last_time;
        orv_logsift_error("orv_logsift_format_header: invalid hdr->time ~u/~09u ~S\n", h.time.ts_sec,
                          h.time.ts_nsec, 0u);
    } else {
        /* records of one time show 1 ns after it, all of them */
        if (h.time.ts_sec == orv_logsift_last_time.ts_sec && h.time.ts_nsec == orv_logsift_last_time.ts_nsec)
            orv_logsift_add_ns(&shown);
        // Stores the raw time, not the shown one, so a third record of the same time still
        // matches. After a reset the remembered time is 0, so a first record at time 0 shows 1 ns.
        orv_logsift_last_time = h.time;
    }
    if (orv_logsift_timestamp_deltas) {
        delta = shown;
        // The first record after a reset is measured against a base of zero.
        orv_timespec_sub_nowrap(&delta, &orv_logsift_delta_base);
        orv_logsift_delta_base = shown;
    }
    orv_status_t st;
    orv_log_var_buf_t *vb = &orv_logsift_header_var_buf;
    if (orv_logsift_ctime_timestamps) {
        char date[60];
        st = orv_posix_datestr(&shown, date, sizeof(date));
        if (st != ORV_OK)
            return st;
        if (orv_logsift_timestamp_deltas)
            st = orv_sprintf_unlocked(buf, size, vb, "[%s] [~T]%s %s: %s ", date, &delta, "", module, label);
        else
            st = orv_sprintf_unlocked(buf, size, vb, "[%s]%s %s: %s ", date, "", module, label);
    } else if (orv_logsift_timestamp_deltas) {
        st = orv_sprintf_unlocked(buf, size, vb, "[~T] [~T]%s %s: %s ", &shown, &delta, "", module, label);
    } else {
        st = orv_sprintf_unlocked(buf, size, vb, "[~T]%s %s: %s ", &shown, "", module, label);
    }
    // The context goes behind the text already in the buffer, so it is added only when that text
    // was written.
    if (st != ORV_OK || orv_logsift_suppress_contexts)
        return st;
    size_t len = strlen(buf);
    return orv_sprintf_unlocked(buf + len, size - len, vb, "0x~016lx ",
                                context == ORV_LOGSIFT_CTX_OWN ? h.ctxid : context);
}

// rec must begin with a full record header; records without one pass a header built for the
// purpose. After a failure the error is reported and the buffer is still written.
void orv_logsift_printf_header(const void *rec, const char *module, const char *label, orv_uint64_t context)
{
    char buf[257];
    orv_status_t st = orv_logsift_format_header(static_cast<const orv_trace_rec_header_t *>(rec), module, label,
                                                context, buf, sizeof(buf));
    if (st != ORV_OK)
        orv_logsift_error("orv_logsift_printf_header: orv_logsift_format_header failed: ~E\n", st);
    orv_logsift_write_string(buf);
}

// Leaves the dump header itself in place, but a later failed read may again create a dummy.
void orv_logsift_header_reset(void)
{
    orv_logsift_last_time = {0, 0};
    orv_logsift_delta_base = {0, 0};
    orv_logsift_dump_header_found = ORV_FALSE;
}
