/*
 * The wrapper's nine command-line options and their apply step. A period
 * that is zero or carries a nanosecond count of a second or more keeps the
 * built-in default; the checkpoint threshold is kept in KiB as well; a log
 * size that does not fit in 32 bits is refused.
 */
#include <cstring>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "db/orv_db_internal.h"

// Option values pass through two structures. orv_getopt_setup_db_default_opts registers each
// option with an address inside the option set's own db_auto_opts, and parsing fills that copy.
// orv_getopt_db_apply_auto then checks the values and writes the usable ones to this global, which
// module start reads. Until the apply step has run, the global is all zeros, which among other
// things leaves global log cleaning off.
orv_db_auto_opts_t orv_db_auto_opts;

/* The byte-size option writes 64 bits at log_max_bytes: the field after it
 * takes the high half, which the apply step reads back. */
static_assert(offsetof(orv_db_auto_opts_t, open_ignore_maxfiles) ==
              offsetof(orv_db_auto_opts_t, log_max_bytes) + sizeof(orv_uint32_t));

#define DB_LOG_MAXSIZE_DEFAULT 1048576u
#define DB_CKPT_KBYTES_OVERFLOW 131072u

// Packs whole seconds the way a timespec default is passed: seconds in the high 32 bits,
// nanoseconds in the low ones. secs(300) is 0x12C00000000.
static constexpr orv_uint64_t secs(orv_uint32_t s) { return (orv_uint64_t)s << 32; }

void orv_getopt_setup_db_default_opts(orv_optset_t *optset)
{
    orv_db_auto_opts_t *o = &optset->auto_opts->db_auto_opts;
    // Fields that have no option of their own start from zero.
    memset(o, 0, sizeof(*o));
    struct {
        const char *name;
        int type;
        void *addr;
        orv_uint64_t defval;
        const char *descrip;
    } const opts[] = {
        {"db-clean-period", ORV_ARG_TIMESPEC, &o->clean_interval, secs(300),
         "periodicity of env-specific automatic log-deletion"},
        {"db-clean-period-active", ORV_ARG_TIMESPEC, &o->clean_interval_active, secs(1),
         "delay between env checks for env-specific automatic log-deletion"},
        {"db-checkpoint-period", ORV_ARG_TIMESPEC, &o->ckpt_interval, secs(4),
         "periodicity of env-specific automatic checkpointing (ignored when db-checkpoint-threshold != 0)"},
        {"db-checkpoint-threshold", ORV_ARG_BYTE_SIZE, &o->ckpt_threshold, 131072,
         "bytes of log data to checkpoint after writing"},
        {"db-deadlock-poll-period", ORV_ARG_TIMESPEC, &o->cklock_interval, secs(1),
         "periodicity of env-specific poll for deadlock (ignored when db-deadlock-always-check is enabled)"},
        {"db-deadlock-abort-announce", ORV_ARG_BOOL, &o->cklock_announce_aborted, 0,
         "log a message when a transaction is aborted to resolve deadlock"},
        {"db-deadlock-always-check", ORV_ARG_BOOL, &o->cklock_always, 1,
         "perform deadlock check whenever a lock conflict occurs"},
        {"db-dump-stats-at-exit", ORV_ARG_BOOL, &o->dump_stats_at_exit, 0, "dump BDB stats at db/dbevn close time"},
        {"db-log-maxsize", ORV_ARG_BYTE_SIZE, &o->log_max_bytes, DB_LOG_MAXSIZE_DEFAULT,
         "maximum size of log file in bytes"},
    };
    // The table lives on the stack, but what is handed over does not point into it: names and
    // descriptions are string literals, and the addresses lie in auto_opts.
    for (const auto &d : opts)
        _orv_add_optional_arg(optset, d.name, 0, d.descrip, d.type, 1, nullptr, nullptr, d.addr, d.defval, 0,
                              ORV_FILE_LINE);
}

/* The parsed period, or the default when it is invalid or zero. */
static orv_timespec_t apply_period(orv_timespec_t parsed, orv_uint32_t default_secs, const char *invalid_msg,
                                   const char *zero_msg)
{
    // Tested before the zero case, so 0 s with 1000000000 ns is reported as invalid, not as zero.
    // 999999999 ns is the largest accepted, and 0 s with 500000000 ns passes as half a second.
    if (parsed.ts_nsec >= 1000000000u) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "%s", invalid_msg);
        return orv_timespec_t{default_secs, 0};
    }
    if (parsed.ts_sec == 0 && parsed.ts_nsec == 0) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "%s", zero_msg);
        return orv_timespec_t{default_secs, 0};
    }
    return parsed;
}

void orv_getopt_db_apply_auto(orv_getopt_auto_t *auto_opts)
{
    const orv_db_auto_opts_t *a = &auto_opts->db_auto_opts;
    orv_db_auto_opts_t *o = &orv_db_auto_opts;
    // The default seconds given here and below repeat those in the option table (300, 1, 4 and 1);
    // change both together, or a rejected value will fall back to something other than the
    // registered default.
    o->clean_interval = apply_period(a->clean_interval, 300, "db: ignoring auto-option for clean_interval- timespec invalid\n",
                                     "db: ignoring auto-option for clean_interval- timespec zero\n");
    o->clean_interval_active =
        apply_period(a->clean_interval_active, 1, "db: ignoring auto-option for clean_interval_active: timespec invalid\n",
                     "db: ignoring auto-option for clean_interval_active: timespec zero\n");
    o->ckpt_interval = apply_period(a->ckpt_interval, 4, "db: ignoring auto-option for ckpt_interval- timespec invalid\n",
                                    "db: ignoring auto-option for ckpt_interval- timespec zero\n");
    // Zero is let through without a warning, unlike the periods: it turns off global log cleaning
    // at module start.
    o->ckpt_threshold = a->ckpt_threshold;
    // Rounds up, so 1 byte gives 1 KiB, the default 131072 gives 128, and only 0 gives 0.
    orv_uint64_t kbytes = (a->ckpt_threshold + 1023) / 1024;
    // The first test catches sums that wrapped: for UINT64_MAX, adding 1023 leaves 1022 and kbytes
    // becomes 0, which the second test alone would accept.
    if (a->ckpt_threshold > UINT64_MAX - 1023 || kbytes > UINT32_MAX) {
        // Recomputes the count for the message without the wrapping addition. No value in this
        // range is a multiple of 1024, so dividing and adding 1 is the exact round-up.
        if (a->ckpt_threshold > UINT64_MAX - 1023)
            kbytes = a->ckpt_threshold / 1024 + 1;
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                "db: ckpt_thresold set to ~lu for ~lu kbytes which overflows a u_int32, using ~u\n",
                a->ckpt_threshold, kbytes, DB_CKPT_KBYTES_OVERFLOW);
        kbytes = DB_CKPT_KBYTES_OVERFLOW;
    }
    o->ckpt_threshold_kbytes = (orv_uint32_t)kbytes;
    o->cklock_interval = apply_period(a->cklock_interval, 1, "db: ignoring auto-option for cklock_interval- timespec invalid\n",
                                      "db: ignoring auto-option for cklock_interval- timespec zero\n");
    o->cklock_announce_aborted = a->cklock_announce_aborted;
    o->cklock_always = a->cklock_always;
    o->dump_stats_at_exit = a->dump_stats_at_exit;
    orv_uint64_t log_max;
    // Reads all 64 bits the parser wrote, across log_max_bytes and the field after it. For
    // 4294967296 the low half is 0, so looking at log_max_bytes alone would miss the overflow; the
    // whole value fails the check and becomes 1048576.
    memcpy(&log_max, &a->log_max_bytes, sizeof(log_max));
    if (log_max > UINT32_MAX) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                "db: ignoring auto-option for log_max_bytes- ~lu does not fit in 32 bits, using ~u\n", log_max,
                DB_LOG_MAXSIZE_DEFAULT);
        log_max = DB_LOG_MAXSIZE_DEFAULT;
    }
    o->log_max_bytes = (orv_uint32_t)log_max;
    // Not copied from the parsed options, where this field holds the high half of the log size.
    o->open_ignore_maxfiles = ORV_FALSE; /* no option sets it */
}
