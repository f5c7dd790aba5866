/*
 * The mount-option parser: each option string of the helper's -o becomes
 * mount(2) flags, record fields, kept option text for the module, the
 * rmlist realm managers, the lane table and the callback settings. Errors
 * are gathered in the parse status (22 for an option error); the main
 * procedure ends the helper after the command line when it is not 0.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/orv_assert.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "fs/client/linux/mount/orv_linux_fs_client_mount.h"
#include "fs/client/orv_fs_client_layout.h"

// set_defaults binds this state to one record and one flag word and must run first, because
// parse_options returns at once while no record is bound. Parsing splits a copy of the string at
// commas and offers each token to flags, early values, rmlist, late values and callback rules in
// that order; the first handler to claim it ends the search. Handlers write into the record or
// this state and report trouble through fail(), mostly without stopping, so one run can print
// several messages. State lasts from one call to the next: later strings add to earlier ones, and
// get_parse_status gives the combined result.
orv_mount_state_t orv_mount_state;
const char *orv_mount_progname = "mount.orvfs";

namespace {

constexpr orv_status_t E_OPTION = 22;

// The latest failure replaces the code before it, so a 22 from one token can give way to the
// status of a failing rmlist later in the string.
void fail(orv_status_t status = E_OPTION) { orv_mount_state.parse_status = status; }

/* The text after prefix when token begins with it, else null. */
const char *after(const char *token, const char *prefix)
{
    const size_t n = strlen(prefix);
    // The result points into token itself and may be an empty string: "tile=" with prefix "tile="
    // yields "", not null, so callers that need a value must check for one.
    return strncmp(token, prefix, n) == 0 ? token + n : nullptr;
}

// A matching prefix with no number behind it counts as no match. The token then falls through the
// remaining handlers and is reported as unrecognized.
bool scan_int(const char *token, const char *prefix, int *out)
{
    const char *v = after(token, prefix);
    return v != nullptr && sscanf(v, "%d", out) == 1;
}

bool scan_uint(const char *token, const char *prefix, unsigned *out)
{
    const char *v = after(token, prefix);
    return v != nullptr && sscanf(v, "%u", out) == 1;
}

void out_of_range(const char *token)
{
    orv_printf("%s: the value of '%s' is out of range\n", orv_mount_progname, token);
    fail();
}

/* A sized value option: whether token was one, and whether it was
 * stored (a value that does not fit its field is refused with its
 * message). */
enum sized_result { SIZED_NONE, SIZED_STORED, SIZED_REFUSED };
// kind tells the size parser which integer type dest points to, so the two must be changed
// together; ORV_ARG_UINT64, for example, goes with an orv_uint64_t.
sized_result sized(const char *token, const char *prefix, int kind, void *dest)
{
    const orv_status_t rc = orv_unix_fs_client_mount_parse_size(token, prefix, kind, dest);
    if (rc == ORV_OK)
        return SIZED_STORED;
    // Statuses other than ORV_OK and ORV_E_INVAL are read as "not this option", which lets the
    // caller's else-if chain try its next prefix.
    if (rc != ORV_E_INVAL)
        return SIZED_NONE;
    out_of_range(token);
    return SIZED_REFUSED;
}

// A token that cannot be stored prints a message but leaves the parse status alone, so by itself
// it does not end the mount.
void keep(const char *token)
{
    const orv_status_t rc = orv_linux_fs_client_mount_store_option(token);
    if (rc != ORV_OK)
        orv_printf("%s: Storing options failed with ~E at ~F\n", orv_mount_progname, rc);
}

struct flag_row {
    const char *name;
    orv_uint32_t flag;
};
// Nonzero values are the Linux mount(2) flag bits, and they are ORed together: "ro,nosuid" gives 1
// | 2 = 3. A row with 0 sets no bit; it is here so that the word is accepted and not reported as
// unrecognized.
const flag_row flag_rows[] = {
    {"ro", 1},          {"nosuid", 2},          {"nodev", 4},     {"noexec", 8},     {"sync", 16},
    {"remount", 32},    {"noatime", 1024},      {"nodiratime", 2048}, {"bind", 4096},
    {"async", 0},       {"auto", 0},            {"noauto", 0},    {"orvauto", 0},    {"atime", 0},
    {"dev", 0},         {"diratime", 0},        {"exec", 0},      {"mand", 0},       {"nomand", 0},
    {"_netdev", 0},     {"onwer", 0},           {"noowner", 0},   {"rw", 0},         {"suid", 0},
    {"sub", 0},         {"nosub", 0},           {"user", 0},      {"nouser", 0},     {"users", 0},
    {"nousers", 0},
};

/* The flag options and the exact words: whether token was one. */
bool flag_option(const char *token, orv_mount_data_block_t *rec, bool *sloppy)
{
    for (const flag_row &f : flag_rows)
        if (strcmp(token, f.name) == 0) {
            *orv_mount_state.mount_flags |= f.flag;
            return true;
        }
    // These words set record fields rather than mount flags. sloppy goes back through its pointer
    // because it takes effect after the whole string has been read.
    if (strcmp(token, "use-unique-listener-socket") == 0)
        rec->use_unique_listener_socket = 1;
    else if (strcmp(token, "rvp") == 0)
        rec->rvp = 1;
    else if (strcmp(token, "sloppy") == 0)
        *sloppy = true;
    else
        return false;
    return true;
}

/* A callback rule of kind from the text after prefix. */
enum rule_result { RULE_NONE, RULE_DONE, RULE_STOP };
// RULE_DONE means the token was claimed, even when its value was refused, so the caller does not
// report it a second time. RULE_STOP means memory ran out and the caller must give up the whole
// string.
rule_result rule_option(const char *token)
{
    static const struct {
        const char *prefix;
        orv_uint32_t kind;
        size_t max;
    } rows[] = {
        {"callback-network-allow=", ORV_MOUNT_CB_NETWORK_ALLOW, ORV_MOUNT_CB_NETWORK_TEXT_MAX},
        {"callback-network-disallow=", ORV_MOUNT_CB_NETWORK_DISALLOW, ORV_MOUNT_CB_NETWORK_TEXT_MAX},
        {"callback-address-allow=", ORV_MOUNT_CB_ADDRESS_ALLOW, ORV_MOUNT_CB_ADDRESS_TEXT_MAX},
        {"callback-address-disallow=", ORV_MOUNT_CB_ADDRESS_DISALLOW, ORV_MOUNT_CB_ADDRESS_TEXT_MAX},
    };
    for (const auto &row : rows) {
        const char *v = after(token, row.prefix);
        if (v == nullptr)
            continue;
        /* A value cut to its room could read as another address. */
        if (strlen(v) > row.max) {
            orv_printf("%s: the value of '%s' is longer than ~u characters\n", orv_mount_progname, token,
                       (orv_uint32_t)row.max);
            fail();
            return RULE_DONE;
        }
        // calloc leaves next null, which makes the new rule a valid list end. The length test
        // above bounds the copy to max characters plus the terminator, so text needs room for max
        // + 1 bytes.
        auto *r = static_cast<orv_mount_callback_rule_t *>(calloc(1, sizeof(orv_mount_callback_rule_t)));
        if (r == nullptr) {
            orv_printf("%s: failed to parse '%s'\n", orv_mount_progname, token);
            fail();
            return RULE_STOP;
        }
        r->kind = row.kind;
        memcpy(r->text, v, strlen(v) + 1);
        // Appending at the tail keeps the rules in the order they were given. Walking the address
        // of each link means an empty list needs no case of its own.
        orv_mount_callback_rule_t **tail = &orv_mount_state.rules;
        while (*tail != nullptr)
            tail = &(*tail)->next;
        *tail = r;
        keep(token);
        return RULE_DONE;
    }
    return RULE_NONE;
}

/* The other callback settings (all kept). */
bool callback_setting(const char *token)
{
    // A token claimed by one of these branches reaches keep() at the end, so the module's text
    // holds it as typed, whatever value was stored here.
    orv_mount_state_t &s = orv_mount_state;
    unsigned u = 0;
    if (strcmp(token, "callback-verbose") == 0) {
        s.cb_verbose = ORV_TRUE;
        s.rec->callback_verbose = 1;
    } else if (strcmp(token, "callback-quiet") == 0) {
        s.cb_quiet = ORV_TRUE;
    } else if (scan_uint(token, "callback-address-ping=", &u)) {
        s.cb_address_ping = u != 0;
    } else if (scan_uint(token, "callback-default-one=", &u)) {
        s.cb_default_one = u != 0;
    } else if (scan_uint(token, "callback-ping-timeout-secs=", &u)) {
        s.ping_timeout_secs = u;
    } else if (scan_uint(token, "callback-ping-retry-limit=", &u)) {
        // Zero is raised to 1, so the stored limit is at least one. The kept text still says
        // "callback-ping-retry-limit=0", and a reader of that text has to apply the same rule.
        s.ping_retry_limit = u == 0 ? 1 : u;
    } else if (scan_uint(token, "callback-ping-time-limit-secs=", &u)) {
        s.ping_time_limit_secs = u;
    } else {
        return false;
    }
    keep(token);
    return true;
}

/* The value options before rmlist. */
bool value_option(const char *token, orv_mount_data_block_t *rec)
{
    // A claimed token returns true even when its value was refused, so it gets one message and not
    // "unrecognized" as well. The branches with empty bodies have nothing left to do: sized() has
    // already stored into the record or reported the refusal.
    int d = 0;
    unsigned u = 0;
    orv_uint32_t u32 = 0;
    orv_uint64_t u64 = 0;
    sized_result sr = SIZED_NONE;
    if (scan_int(token, "dir-caching=", &d)) {
        if (d == 0) {
            // 262144 stands for a threshold that no option has changed. With
            // "dir-caching-threshold=4096,dir-caching=0" the field holds 4096 here, so the pair is
            // reported as a conflict.
            if (rec->dir_caching_threshold != 0 && rec->dir_caching_threshold != 262144) {
                orv_printf("%s: conflicting dir-caching settings (dir-caching=0 but "
                           "dir-caching-threshold=nonzero).\n",
                           orv_mount_progname);
                fail();
            }
            rec->dir_caching_threshold = 0;
        } else if (rec->dir_caching_threshold == 0) {
            // dir-caching with a nonzero value writes nothing; it checks that an earlier option
            // has not set the threshold to 0.
            orv_printf("%s: conflicting dir-caching settings (dir-caching=1 but dir-caching-threshold=0).\n",
                       orv_mount_progname);
            fail();
        }
    } else if ((sr = sized(token, "dir-caching-threshold=", ORV_ARG_UINT64, &u64)) != SIZED_NONE) {
        // A field that no longer holds 262144 has been set before. In
        // "dir-caching-threshold=4096,dir-caching-threshold=8192" the first token stores 4096, and
        // the second finds it and is reported.
        if (sr == SIZED_STORED && rec->dir_caching_threshold != 262144) {
            orv_printf("%s: multiple dir-caching-threshold settings.\n", orv_mount_progname);
            fail();
        }
        if (sr == SIZED_STORED)
            rec->dir_caching_threshold = u64;
    } else if (sized(token, "file-dirty-data-hwm=", ORV_ARG_INT32, &rec->file_dirty_data_hwm) != SIZED_NONE) {
    } else if (scan_uint(token, "sam-resource-level=", &u)) {
        rec->sam_resource_level = u;
    } else if (sized(token, "iscsi-sock-rsize=", ORV_ARG_UINT32, &rec->iscsi_sock_rsize) != SIZED_NONE ||
               sized(token, "iscsi-sock-wsize=", ORV_ARG_UINT32, &rec->iscsi_sock_wsize) != SIZED_NONE) {
    } else if (scan_uint(token, "statahead-level=", &u)) {
        rec->statahead_level = u;
    } else if (scan_int(token, "statahead-max-inflight=", &d)) {
        rec->statahead_max_inflight = d;
    } else if (scan_int(token, "readahead-level=", &d)) {
        rec->readahead_level = d;
    } else if ((sr = sized(token, "tile=", ORV_ARG_UINT32, &u32)) != SIZED_NONE) {
        // The page size is asked for at run time because it differs between machines. With
        // 4096-byte pages 65536 passes, while 6000 leaves 1904 and is refused. Zero needs its own
        // test, since 0 % page is 0.
        const int page = getpagesize();
        if (sr == SIZED_STORED && (u32 == 0 || u32 % (orv_uint32_t)page != 0)) {
            orv_printf("%s: tile ~u should be a multiple of the page size (%d).\n", orv_mount_progname, u32, page);
            fail();
        } else if (sr == SIZED_STORED) {
            rec->tile = u32;
        }
    } else if ((sr = sized(token, "blksize=", ORV_ARG_UINT32, &u32)) != SIZED_NONE) {
        // The unit is 4096 whatever the machine's page size is. A value such as 2147483648 passes
        // this test and fits u32, but is above INT32_MAX and is refused by the next branch.
        if (sr == SIZED_STORED && (u32 == 0 || u32 % 4096 != 0)) {
            orv_printf("%s: blksize %d should be a multiple of 4k.\n", orv_mount_progname, (int)u32);
            fail();
        } else if (sr == SIZED_STORED && u32 > (orv_uint32_t)INT32_MAX) {
            /* The record's field is signed. */
            out_of_range(token);
        } else if (sr == SIZED_STORED) {
            rec->blksize = (orv_int32_t)u32;
        }
    } else if (scan_int(token, "num-stripes-per-read=", &d)) {
        // A refused value leaves the field as it was. The same holds for the two limits below,
        // except that max-async-writepages accepts 0.
        if (d < 1) {
            orv_printf("%s: num_stripes_per_read %d should be larger than 0\n", orv_mount_progname, d);
            fail();
        } else {
            rec->num_stripes_per_read = d;
        }
    } else if (scan_int(token, "concurrent-sam-writes-per-file=", &d)) {
        if (d < 1) {
            orv_printf("%s: concurrent_sam_writes_per_file %d should be larger than 0\n", orv_mount_progname, d);
            fail();
        } else {
            rec->concurrent_sam_writes_per_file = d;
        }
    } else if (scan_int(token, "max-async-writepages=", &d)) {
        if (d < 0) {
            orv_printf("%s: max_async_writepages %d should be greater than or equal to 0\n", orv_mount_progname, d);
            fail();
        } else {
            rec->max_async_writepages = d;
        }
    } else if (scan_int(token, "bytelocking=", &d)) {
        rec->bytelocking = d;
    } else if (scan_int(token, "osd-timestamp-bypass=", &d)) {
        rec->osd_timestamp_bypass = d;
    } else {
        return false;
    }
    return true;
}

/* The value options after rmlist. */
bool late_value_option(const char *token, orv_mount_data_block_t *rec)
{
    int d = 0;
    unsigned u = 0;
    const char *v;
    if (scan_int(token, "syscall-timeout=", &d)) {
        if (d < 1) {
            orv_printf("%s: syscall_timeout ~d must be greater than 0 seconds\n", orv_mount_progname, d);
            fail();
        }
        rec->syscall_timeout = d;
    } else if (scan_int(token, "sigtimeout=", &d)) {
        rec->sigtimeout = d;
    } else if (scan_int(token, "sock-thpool-size=", &d)) {
        // This size lives in the helper's own state and not in a record field, and the token is
        // kept as text besides.
        orv_mount_state.sock_thpool_size = d;
        keep(token);
    } else if (callback_setting(token)) {
    } else if (scan_int(token, "logging-flags=", &d)) {
        rec->logging_flags = d;
    } else if ((v = after(token, "ts-precision=")) != nullptr && v[0] != '\0') {
        // The first character alone selects the level. An empty value does not get this far, and
        // its token ends as unrecognized.
        orv_int32_t level = 0;
        if (orv_fs_client_internal_ts_precision_char_to_int32(v[0], &level) != ORV_OK)
            fail();
        else
            rec->ts_precision = (orv_uint32_t)level;
    } else if (scan_uint(token, "xattr-level=", &u)) {
        rec->xattr_level = u;
    } else if (scan_uint(token, "statfs-renew-window=", &u)) {
        rec->statfs_renew_window = u;
    } else if ((v = after(token, "dvs-lane-info-file=")) != nullptr) {
        char path[ORV_MOUNT_OPTION_STRING_MAX];
        // The path ends at the first space or tab: "/etc/lanes x" becomes "/etc/lanes". It fits
        // because the whole option string was checked against the same maximum.
        snprintf(path, sizeof(path), "%.*s", (int)strcspn(v, " \t"), v);
        orv_mount_lane_table_t table;
        // The reader works on a local table that starts from the record's present contents, so
        // entries it does not touch keep their values. The table is copied back before rc is
        // looked at, and a failed read prints a message without changing the parse status.
        memcpy(&table, rec->lane_info, sizeof(table));
        const orv_status_t rc = orv_unix_fs_client_mount_read_lane_file(path, &table);
        memcpy(rec->lane_info, &table, sizeof(table));
        if (rc != ORV_OK)
            orv_printf("%s: Storing dvs lane info failed with ~E at ~F\n", orv_mount_progname, rc);
    } else if (strcmp(token, "force-fm-readdir") == 0) {
        rec->force_fm_readdir = 1;
    } else if (sized(token, "fm-readdir-bufsize=", ORV_ARG_UINT32, &rec->fm_readdir_bufsize) != SIZED_NONE) {
    } else {
        return false;
    }
    return true;
}

} // namespace

void orv_linux_fs_client_mount_set_progname(const char *argv0)
{
    // "/sbin/mount.orvfs" gives "mount.orvfs", and a name without a slash is used whole. The
    // result points into argv0, which must therefore stay valid as long as messages are printed.
    const char *slash = argv0 != nullptr ? strrchr(argv0, '/') : nullptr;
    orv_mount_progname = slash != nullptr ? slash + 1 : argv0 != nullptr ? argv0 : "mount.orvfs";
}

void orv_linux_fs_client_mount_set_defaults(orv_mount_data_block_t *rec, orv_uint32_t *mount_flags)
{
    // This and the free below must come before the memset, which wipes the pointers they need.
    orv_linux_fs_client_mount_free_callback_state(nullptr);
    free(orv_mount_state.original_options);
    orv_mount_state_t &s = orv_mount_state;
    // These two settings survive the reset; everything else, the parse status included, starts
    // again from zero.
    const orv_bool_t verbose = s.verbose, no_mtab = s.no_mtab_update;
    memset(&s, 0, sizeof(s));
    s.verbose = verbose;
    s.no_mtab_update = no_mtab;
    s.rec = rec;
    s.mount_flags = mount_flags;
    // These are the callback defaults that are not zero, so they have to follow the memset. They
    // hold until a callback option replaces them.
    s.cb_address_ping = ORV_TRUE;
    s.ping_timeout_secs = 2;
    s.ping_retry_limit = 3;
    s.ping_time_limit_secs = 10;
    if (rec != nullptr)
        orv_mount_data_set_defaults(rec);
}

// The status covers all strings parsed since set_defaults, unless a sloppy option has cleared it.
orv_status_t orv_linux_fs_client_mount_get_parse_status(void) { return orv_mount_state.parse_status; }

const char *orv_linux_fs_client_mount_rule_name(orv_uint32_t kind)
{
    // The names are the option words of rule_option without "callback-", so a new kind needs an
    // entry in both places. The default keeps the result from being null.
    switch (kind) {
    case ORV_MOUNT_CB_NETWORK_ALLOW:
        return "network-allow";
    case ORV_MOUNT_CB_NETWORK_DISALLOW:
        return "network-disallow";
    case ORV_MOUNT_CB_ADDRESS_ALLOW:
        return "address-allow";
    case ORV_MOUNT_CB_ADDRESS_DISALLOW:
        return "address-disallow";
    default:
        return "unknown";
    }
}

orv_status_t orv_linux_fs_client_mount_store_option(const char *token)
{
    orv_mount_data_block_t *rec = orv_mount_state.rec;
    if (token == nullptr) {
        orv_printf("%s: Unexpectedly null token at ~F\n", orv_mount_progname);
        return 7;
    }
    if (rec == nullptr) {
        orv_printf("%s: Unexpectedly null data_block at ~F\n", orv_mount_progname);
        return 7;
    }
    // The stored length leaves out the terminator, and add counts the comma plus the token. For
    // "callback-quiet" in an empty buffer add is 15: the comma goes to 0, the text to 1..14, the
    // terminator to 15, and the new length is 15.
    const size_t len = rec->mount_options_len, add = strlen(token) + 1;
    if (len + add > ORV_MOUNT_OPTIONS_MAX)
        return E_OPTION;
    // The comma comes before each token, the first included, so the kept text starts with one.
    rec->mount_options[len] = ',';
    memcpy(rec->mount_options + len + 1, token, add);
    rec->mount_options_len = (orv_uint32_t)(len + add);
    // The terminator sits at index mount_options_len, so the array must be larger than the longest
    // length allowed above.
    ORV_ASSERT(rec->mount_options_len < sizeof(rec->mount_options));
    return ORV_OK;
}

int orv_linux_fs_client_mount_parse_options(void *, char *text)
{
    orv_mount_state_t &s = orv_mount_state;
    orv_mount_data_block_t *rec = s.rec;
    // The return value is 0 on every path; callers learn of errors from the parse status.
    if (text == nullptr || rec == nullptr)
        return 0;
    if (s.verbose) {
        orv_timespec_t now;
        orv_sys_gettime(&now);
        orv_printf("%s verbose: [~T] parsing mount options \"%s\"\n", orv_mount_progname, &now, text);
    }
    const size_t len = strlen(text);
    if (len + 1 > ORV_MOUNT_OPTION_STRING_MAX) {
        orv_printf("%s: mount options too long\n", orv_mount_progname);
        fail();
        return 0;
    }
    // The first string since set_defaults is the one remembered; later calls leave it in place.
    if (s.original_options == nullptr)
        s.original_options = strdup(text);
    // strtok_r overwrites commas with terminators, so it works on a copy. text must stay whole
    // because the rmlist parser is given all of it.
    char copy[ORV_MOUNT_OPTION_STRING_MAX];
    memcpy(copy, text, len + 1);
    bool sloppy = false, skip_to_paren = false;
    char *save = nullptr;
    for (char *token = strtok_r(copy, ",", &save); token != nullptr; token = strtok_r(nullptr, ",", &save)) {
        // "rmlist=(a,b),ro" splits into "rmlist=(a", "b)" and "ro". The first has no ')', so
        // skipping starts; "b)" is passed over and ends it; "ro" is then handled as usual.
        if (skip_to_paren) {
            /* The rest of an rmlist whose items held commas. */
            skip_to_paren = strchr(token, ')') == nullptr;
            continue;
        }
        if (flag_option(token, rec, &sloppy) || value_option(token, rec))
            continue;
        if (after(token, "rmlist=(") != nullptr) {
            const orv_status_t rc = orv_unix_fs_client_mount_parse_rmlist(text);
            if (rc != ORV_OK) {
                /* An rmlist that parses clears no earlier error. */
                fail(rc);
                // Leaving here bypasses the sloppy step at the end, so a failed rmlist stays an
                // error even when sloppy was given. RULE_STOP below works the same way.
                return 0;
            }
            keep(token);
            skip_to_paren = strchr(token, ')') == nullptr;
            continue;
        }
        if (late_value_option(token, rec))
            continue;
        const rule_result r = rule_option(token);
        if (r == RULE_STOP)
            return 0;
        if (r == RULE_DONE)
            continue;
        orv_printf("%s: unrecognized/unsupported mount option: %s\n", orv_mount_progname, token);
        fail();
    }
    // The test waits until the loop is over so that position does not matter: "foo,sloppy" and
    // "sloppy,foo" both end with ORV_OK. The flag is local, so a later string needs its own
    // sloppy.
    if (sloppy && s.parse_status != ORV_OK) {
        orv_printf("All unrecognized mount options are ignored because sloppy mount option is provided. \n");
        s.parse_status = ORV_OK;
    }
    return 0;
}
