/*
 * The text forms of trace sets and filters: "module:sets;module:sets",
 * where sets is a comma-separated list of keywords, numbers (decimal, 0x
 * hexadecimal, 0b binary, up to 640 bits) and, for the modules that have
 * them, group names. A filter text is parsed completely before anyone
 * applies it, so a bad text never half-changes a trace.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_trace_module.h"

// Turns filter text into an array of module names with their bit sets. The text is copied, cut at
// semicolons into items and at the first colon into name and sets; the sets are then cut at
// commas, and each token is tried as a keyword, a number and last a group name of that module. The
// bits of all tokens are joined, and the result is stored under the module's real name. Two entry
// points share this path and differ in the allocator and the length limit, so a filter must be
// grown and freed with the allocator it began with.
#define ORV_TRACE_FILTER_GROW 10
// An exclusive limit: the longest option text accepted has one character less.
#define ORV_TRACE_OPT_TEXT_MAX 2147418112u

/* ---- module group names ---- */

namespace {

// One name and the bits it adds to one word of a set. Several names may share the same bits, as
// "upi" and "update_parent_info" do.
struct orv_trace_group_name {
    const char *name;
    orv_uint32_t word;
    orv_uint64_t bits;
};

// n must be 0 to 63. The 64-bit constant is needed because the tables go past bit 31.
constexpr orv_uint64_t bit(int n) { return 1ull << n; }

// Names for word 0 and word 1 are mixed, so the word index matters as much as the bits: "lookup"
// is bit 26 of word 1, which as a number in filter text would be bit 64 + 26 = 90. Some entries
// are combinations: "prego-reduced", 0x41000001, is bits 0, 24 and 30, and bit 24 is also
// "cb_break".
const orv_trace_group_name orv_trace_fmm_groups[] = {
    {"attr_cache", 0, 0x10000},
    {"dir_cache", 0, 0x20000},
    {"cb", 0, 0x40000},
    {"update_parent_info", 0, 0x80000},
    {"upi", 0, 0x80000},
    {"req_id", 0, 0x100000},
    {"req_states", 0, 0x200000},
    {"obj_names", 0, 0x400000},
    {"names", 0, 0x400000},
    {"vol_cache", 0, 0x800000},
    {"cb_break", 0, 0x1000000},
    {"obj_times", 0, 0x2000000},
    {"sm", 0, 0x4000000},
    {"map_hint", 0, 0x8000000},
    {"reply_serial", 0, 0x10000000},
    {"prego", 0, 0x1},
    {"prego-reduced", 0, 0x41000001},
    {"metalog", 0, 0x80000001},
    /* request types: bit n of word 1 */
    {"obj_get_r_capability", 1, bit(1)},
    {"get_r_cap", 1, bit(1)},
    {"obj_start_write", 1, bit(2)},
    {"start_write", 1, bit(2)},
    {"obj_end_write", 1, bit(3)},
    {"end_write", 1, bit(3)},
    {"file_create", 1, bit(4)},
    {"file_create_special", 1, bit(5)},
    {"file_delete", 1, bit(6)},
    {"dir_create", 1, bit(7)},
    {"dir_delete", 1, bit(8)},
    {"obj_setattr", 1, bit(9)},
    {"setattr", 1, bit(9)},
    {"cancel_callback", 1, bit(10)},
    {"cancel_callback_multi", 1, bit(11)},
    {"cancel_all_callbacks", 1, bit(12)},
    {"obj_update_parent_info", 1, bit(13)},
    {"notify_new_volume_info", 1, bit(14)},
    {"obj_link", 1, bit(15)},
    {"link", 1, bit(15)},
    {"rename", 1, bit(16)},
    {"dir_create_realm_root", 1, bit(17)},
    {"debug", 1, bit(18)},
    {"dir_create_volume_root", 1, bit(19)},
    {"dir_delete_volume_root", 1, bit(20)},
    {"renew_callback", 1, bit(21)},
    {"notify_ogroup_deleted", 1, bit(22)},
    {"id_identity_translate", 1, bit(24)},
    {"identity_translate", 1, bit(24)},
    {"ogroup_info_get", 1, bit(25)},
    {"lookup", 1, bit(26)},
    {"dir_check", 1, bit(27)},
    {"obj_recall_caps", 1, bit(29)},
    {"recall_caps", 1, bit(29)},
    {"set_defer_delete_enable", 1, bit(30)},
    {"set_defer_dir_write_enable", 1, bit(31)},
    {"dir_batch_sync_all", 1, bit(32)},
    {"config_get", 1, bit(33)},
    {"obj_update_map_hint", 1, bit(34)},
    {"dir_update_ent_map_hint", 1, bit(35)},
    {"dir_update_map_hint", 1, bit(35)},
    {"dir_flush_for_fsrc", 1, bit(36)},
    {"obj_attrs_updated", 1, bit(37)},
    {"dir_compact", 1, bit(38)},
    {"volume_flush_dirs", 1, bit(41)},
    {"readdir", 1, bit(42)},
    {"obj_report_parity", 1, bit(43)},
    {"report_parity", 1, bit(43)},
    {"userquota_get", 1, bit(44)},
    {"obj_report_io_error", 1, bit(45)},
};

// "prego" is built from other entries: 0x20010001 is "args" (0x20000000), "failover" (0x10000) and
// bit 0. "prego-reduced" leaves "failover" out.
const orv_trace_group_name orv_trace_rmm_groups[] = {
    {"failover", 0, 0x10000},     {"vsmstate", 0, 0x20000},      {"volume", 0, 0x40000},
    {"brick", 0, 0x80000},        {"mconsole", 0, 0x200000},     {"realm", 0, 0x400000},
    {"vosd_failover", 0, 0x800000}, {"ptp", 0, 0x1000000},       {"vsm", 0, 0x2000000},
    {"ogroup", 0, 0x4000000},     {"addr_alias", 0, 0x8000000},  {"brick_poll", 0, 0x10000000},
    {"args", 0, 0x20000000},      {"res", 0, 0x40000000},        {"userquota", 0, 0x80000000},
    {"prego", 0, 0x20010001},     {"prego-reduced", 0, 0x20000001},
};

// Several masks go past 32 bits, so they need the 64-bit field: "userquota", 0x100000101, is bits
// 0, 8 and 32.
const orv_trace_group_name orv_trace_smm_groups[] = {
    {"prego", 0, 0x1},          {"prego-reduced", 0, 0x1},    {"rpc", 0, 0x403F20001},
    {"repair", 0, 0x804000000}, {"snapshot", 0, 0x10000D0000}, {"userquota", 0, 0x100000101},
    {"recon", 0, 0x200000000},  {"caps", 0, 0x3800001},       {"list", 0, 0x8000000},
};

// Three spellings of one bit.
const orv_trace_group_name orv_trace_mgr_groups[] = {
    {"mc_hb", 0, 0x10000},
    {"mc_heartbeat", 0, 0x10000},
    {"heartbeat", 0, 0x10000},
};

// Compares without regard to case and joins the first match into sets, keeping the bits already
// there. An unknown name returns ORV_E_PARSE and leaves sets untouched. N is taken from the array,
// so a table can grow without a separate count.
template <size_t N>
orv_status_t orv_trace_group_lookup(const orv_trace_group_name (&table)[N], const char *name, orv_trace_set_t *sets)
{
    if (name == nullptr || sets == nullptr)
        return ORV_E_INVAL;
    for (const orv_trace_group_name &g : table) {
        if (strcasecmp(g.name, name) == 0) {
            sets->words[g.word] |= g.bits;
            return ORV_OK;
        }
    }
    return ORV_E_PARSE;
}

} // namespace

orv_status_t orv_trace_string_to_set_fmm(const char *name, orv_trace_set_t *sets)
{
    return orv_trace_group_lookup(orv_trace_fmm_groups, name, sets);
}

orv_status_t orv_trace_string_to_set_mgr(const char *name, orv_trace_set_t *sets)
{
    return orv_trace_group_lookup(orv_trace_mgr_groups, name, sets);
}

orv_status_t orv_trace_string_to_set_rmm(const char *name, orv_trace_set_t *sets)
{
    return orv_trace_group_lookup(orv_trace_rmm_groups, name, sets);
}

orv_status_t orv_trace_string_to_set_smm(const char *name, orv_trace_set_t *sets)
{
    return orv_trace_group_lookup(orv_trace_smm_groups, name, sets);
}

// Links a module name to the parser for its group names. A module without an entry accepts
// keywords and numbers only.
typedef struct orv_trace_parse_ent_s {
    const char *tmc_name;
    orv_status_t (*proc)(const char *text, orv_trace_set_t *sets);
} orv_trace_parse_ent_t;

// The match is exact and case-sensitive, against the name after aliases have been replaced.
static const orv_trace_parse_ent_t trace_parse_ents[] = {
    {"fmm", orv_trace_string_to_set_fmm},
    {"mgr", orv_trace_string_to_set_mgr},
    {"rmm", orv_trace_string_to_set_rmm},
    {"smm", orv_trace_string_to_set_smm},
};

typedef struct orv_trace_filter_aliases_s {
    const char *real_name;
    const char *alias;
} orv_trace_filter_aliases_t;

// Text for "fm_client" is stored under "fm_cli_call", so both spellings share one filter entry.
static const orv_trace_filter_aliases_t orv_trace_filter_aliases[] = {
    {"fm_cli_call", "fm_client"},
};

/* ---- set text ---- */

static int orv_trace_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // All letters count as digits, with values 10 to 35, whatever the base. So 'g' in a
    // hexadecimal number is 16, a digit that is too large, while '_' is no digit at all.
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

/* The number in token, or on failure the offending character and whether
 * it was no digit at all. */
static bool orv_trace_parse_number(const char *token, orv_trace_set_t *value, char *bad, bool *no_digit)
{
    // Without a prefix the number is decimal. A group name such as "lookup" fails on its first
    // letter, 'l' being 21, and so goes on to the module's parser.
    unsigned base = 10;
    if (token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        base = 16;
        token += 2;
    } else if (token[0] == '0' && (token[1] == 'b' || token[1] == 'B')) {
        base = 2;
        token += 2;
    }
    /* A character that is no digit at all is the worse fault: name it
     * before any digit that is merely too large. */
    for (const char *p = token; *p != '\0'; p++) {
        // This pass covers the whole token before value is written.
        if (orv_trace_digit_value(*p) < 0) {
            *bad = *p;
            *no_digit = true;
            return false;
        }
    }
    memset(value, 0, sizeof(*value));
    for (const char *p = token; *p != '\0'; p++) {
        unsigned d = (unsigned)orv_trace_digit_value(*p);
        // value may hold the digits read so far at this point, so a caller must ignore it after a
        // failure.
        if (d >= base) {
            *bad = *p;
            *no_digit = false;
            return false;
        }
        // Each step computes value * base + d across all the words, lowest first. "0x13" gives 1,
        // then 1 * 16 + 3 = 19.
        unsigned __int128 carry = d;
        for (int i = 0; i < ORV_TRACE_SET_WORDS; i++) {
            // The 128-bit product holds the word times the base plus the carry; the low half stays
            // and the high half moves up. With words[0] at 2^63, base 2 and digit 1, words[0]
            // becomes 1 and 1 is carried into words[1].
            unsigned __int128 v = (unsigned __int128)value->words[i] * base + carry;
            value->words[i] = (orv_uint64_t)v;
            carry = v >> 64;
        }
    }
    return true;
}

// Joins sets, so the order and repetition of tokens make no difference to the result.
static void orv_trace_set_or(orv_trace_set_t *dst, const orv_trace_set_t *src)
{
    for (int i = 0; i < ORV_TRACE_SET_WORDS; i++)
        dst->words[i] |= src->words[i];
}

// Keywords are matched case-sensitively, unlike group names. On false, sets is unchanged and the
// token can be tried as something else.
static bool orv_trace_keyword(const char *token, orv_trace_set_t *sets)
{
    static const struct {
        // The levels overlap: "vis" is bits 0 and 4, "ext" adds bit 1, and "sup" adds bit 2 to
        // that. Each of them includes "def".
        const char *word;
        orv_uint64_t bits;
    } keywords[] = {{"def", 0x1}, {"default", 0x1}, {"ext", 0x13}, {"sup", 0x17}, {"super", 0x17}, {"vis", 0x11}};
    if (strcmp(token, "all") == 0) {
        // Sets the bits of all words, not just the first. Later tokens can only add bits, so
        // nothing after "all" narrows it.
        memset(sets, 0xFF, sizeof(*sets));
        return true;
    }
    for (const auto &k : keywords) {
        if (strcmp(token, k.word) == 0) {
            sets->words[0] |= k.bits;
            return true;
        }
    }
    return false;
}

// For module "fmm", "def,0x10,lookup" gives 0x11 in word 0 and 0x4000000 in word 1. text must be
// writable: commas are replaced by terminators while a token is read and put back afterwards, so
// the caller finds it unchanged. After a failure, sets holds the tokens before the bad one and
// should not be used.
orv_status_t orv_trace_string_to_sets(const char *module, char *text, orv_trace_set_t *sets)
{
    if (text == nullptr || sets == nullptr)
        return ORV_E_INVAL;
    orv_status_t (*parser)(const char *, orv_trace_set_t *) = nullptr;
    // A null module, or one without an entry, leaves parser null, and then a token that is neither
    // keyword nor number is an error.
    for (const auto &e : trace_parse_ents)
        if (module != nullptr && strcmp(module, e.tmc_name) == 0)
            parser = e.proc;
    // The result replaces what sets held; nothing is added to an earlier value.
    memset(sets, 0, sizeof(*sets));
    char *p = text;
    for (;;) {
        char *comma = strchr(p, ',');
        if (comma != nullptr)
            *comma = '\0';
        orv_status_t st = ORV_OK;
        orv_trace_set_t value;
        char bad = 0;
        bool no_digit = false;
        /* Empty tokens (",," or a leading comma) are skipped. */
        if (*p == '\0' || orv_trace_keyword(p, sets)) {
        } else if (orv_trace_parse_number(p, &value, &bad, &no_digit)) {
            orv_trace_set_or(sets, &value);
        } else if (parser != nullptr) {
            // The parser writes to a scratch set, so bits left by a failed parse never reach sets.
            orv_trace_set_t scratch;
            memset(&scratch, 0, sizeof(scratch));
            st = parser(p, &scratch);
            if (st == ORV_OK)
                orv_trace_set_or(sets, &scratch);
            else
                orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "orv_trace_parse_module_opts: error parsing substring \"%s\": ~E\n",
                        p, st);
        } else {
            st = ORV_E_PARSE;
        }
        // Put back before the error message below, which prints the whole text and would otherwise
        // stop at this token.
        if (comma != nullptr)
            *comma = ',';
        if (st != ORV_OK) {
            // With a parser the failure was already logged, with the token still cut out. Here the
            // message names the character that number parsing stopped at.
            if (parser == nullptr)
                orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                        no_digit ? "orv_trace_parse_module_opts: error parsing value in \"%s\": could not parse character \"%c\"\n"
                                 : "orv_trace_parse_module_opts: error parsing value in \"%s\": unexpected character \"%c\"\n",
                        text, bad);
            return st;
        }
        if (comma == nullptr)
            return ORV_OK;
        p = comma + 1;
    }
}

/* ---- filter text ---- */

namespace {

/* Where a filter's array comes from: the main pool, or plain process
 * memory for the option parser (whose filters outlive the library). */
struct orv_trace_filter_mem {
    // release is given the size of the block because the pool's free call takes it; the plain
    // version ignores it.
    void *(*alloc)(size_t size);
    void (*release)(void *p, size_t size);
};

void *orv_trace_pool_alloc(size_t size) { return orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN); }
void orv_trace_pool_release(void *p, size_t size) { orv_free(p, size, ORV_MEM_POOL_ID__ORV_MAIN); }
// Uses malloc, so filters built with it must be released with free and never through the pool.
void *orv_trace_plain_alloc(size_t size) { return malloc(size); }
void orv_trace_plain_release(void *p, size_t) { free(p); }

const orv_trace_filter_mem orv_trace_pool_mem = {orv_trace_pool_alloc, orv_trace_pool_release};
const orv_trace_filter_mem orv_trace_plain_mem = {orv_trace_plain_alloc, orv_trace_plain_release};

// Stores the sets under name, growing the array when it is full. name must be shorter than
// ORV_TRACE_MODULE_NAME_SIZE, which the item parser checks before calling.
orv_status_t orv_trace_filter_put(orv_trace_module_filter_t *filter, const char *name, const orv_trace_set_t *sets,
                                  const orv_trace_filter_mem &mem)
{
    for (orv_uint32_t i = 0; i < filter->ptmf_n_used; i++) {
        if (strcmp(filter->ptmf_modules[i].ptms_name, name) == 0) {
            // A repeated module replaces its sets instead of joining them: "mgr:1;mgr:2" leaves 2,
            // whereas "mgr:1,2" gives 3.
            filter->ptmf_modules[i].ptms_sets = *sets;
            return ORV_OK;
        }
    }
    // Also true for a zeroed filter, so the first module allocates 10 entries. The 11th finds 10
    // of 10 used, moves to an array of 20 and releases the old one.
    if (filter->ptmf_n_used == filter->ptmf_n_available) {
        orv_uint32_t n = filter->ptmf_n_available + ORV_TRACE_FILTER_GROW;
        auto *a = (orv_trace_module_sets_t *)mem.alloc(n * sizeof(orv_trace_module_sets_t));
        // Returns before the filter is changed, so the old array and its counts remain valid.
        if (a == nullptr)
            return ORV_E_NOMEM;
        memset(a, 0, n * sizeof(*a));
        if (filter->ptmf_modules != nullptr) {
            memcpy(a, filter->ptmf_modules, filter->ptmf_n_used * sizeof(*a));
            mem.release(filter->ptmf_modules, filter->ptmf_n_available * sizeof(*a));
        }
        filter->ptmf_modules = a;
        filter->ptmf_n_available = n;
    }
    orv_trace_module_sets_t *e = &filter->ptmf_modules[filter->ptmf_n_used++];
    memset(e, 0, sizeof(*e));
    strcpy(e->ptms_name, name);
    e->ptms_sets = *sets;
    return ORV_OK;
}

// Handles one "module:sets" item and writes into it. text is the whole filter text and serves only
// for the error message.
orv_status_t orv_trace_filter_item(orv_trace_module_filter_t *filter, char *item, const char *text,
                                   const orv_trace_filter_mem &mem)
{
    // Splits at the first colon. In "a:b:c" the sets are "b:c", which fail to parse because ':' is
    // no digit.
    char *colon = strchr(item, ':');
    const char *why = nullptr;
    if (colon == nullptr)
        why = "orv_trace_parse_module_opts: no \":\" parsing \"%s\": expected \"module_name:val\"\n";
    else if (colon[1] == '\0')
        why = "orv_trace_parse_module_opts: no value parsing \"%s\": expected \"module_name:val\"\n";
    else if (colon == item)
        why = "orv_trace_parse_module_opts: no name parsing \"%s\": expected \"module_name:val\"\n";
    // Logged before the colon is overwritten, so the message shows the whole item. A lone ":" is
    // reported as having no value, since that test comes before the one for the name.
    if (why != nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, why, item);
        return ORV_E_PARSE;
    }
    *colon = '\0';
    const char *name = item;
    // Done before the sets are parsed, because the real name selects the group-name parser and is
    // the one stored.
    for (const auto &a : orv_trace_filter_aliases)
        if (strcmp(name, a.alias) == 0)
            name = a.real_name;
    orv_trace_set_t sets;
    if (orv_trace_string_to_sets(name, colon + 1, &sets) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "trace: failed to parse \"%s\"\n", text);
        return ORV_E_PARSE;
    }
    // Checks the name after alias replacement. A length equal to the size is refused too, as the
    // terminator needs a byte; the later strcpy relies on this.
    if (strlen(name) >= ORV_TRACE_MODULE_NAME_SIZE) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                "trace: (orv_trace_parse_module_opts) module name \"%s\" longer than ~u bytes\n", name,
                (orv_uint32_t)(ORV_TRACE_MODULE_NAME_SIZE - 1));
        return ORV_E_PARSE;
    }
    return orv_trace_filter_put(filter, name, &sets, mem);
}

// Works on a private copy, as the steps below write terminators into it. Parsing stops at the
// first bad item, but entries from earlier items stay in the filter, so the caller still has an
// array to free after a failure. Empty text succeeds and adds nothing.
orv_status_t orv_trace_parse_filter(orv_trace_module_filter_t *filter, const char *text,
                                    const orv_trace_filter_mem &mem, size_t max_len)
{
    if (filter == nullptr || text == nullptr)
        return ORV_E_INVAL;
    size_t len = strlen(text);
    // Text that is too long is reported as ORV_E_NOMEM, like a failed allocation, before anything
    // is allocated.
    if (len >= max_len)
        return ORV_E_NOMEM;
    char *work = (char *)mem.alloc(len + 1);
    if (work == nullptr)
        return ORV_E_NOMEM;
    memcpy(work, text, len + 1);
    orv_status_t st = ORV_OK;
    for (char *item = work; st == ORV_OK && item != nullptr;) {
        char *semi = strchr(item, ';');
        if (semi != nullptr)
            *semi = '\0';
        /* An empty item (a trailing ';') carries nothing. */
        if (*item != '\0')
            st = orv_trace_filter_item(filter, item, text, mem);
        // A null item ends the loop once the last piece, the one with no semicolon after it, has
        // been handled.
        item = semi != nullptr ? semi + 1 : nullptr;
    }
    // Reached on success and on failure, so the copy is released either way. The entries hold
    // their own copies of the names and don't point into it.
    mem.release(work, len + 1);
    return st;
}

} // namespace

// Adds to what filter already holds, so a new filter must be zeroed first. The array comes from
// the main pool and has to go back there, with its size taken from ptmf_n_available.
orv_status_t orv_trace_string_to_filter(orv_trace_module_filter_t *filter, const char *text)
{
    return orv_trace_parse_filter(filter, text, orv_trace_pool_mem, SIZE_MAX);
}

// Like the pool version, but with plain memory and a length limit. Release the result with
// orv_trace_parse_module_opts_free, also after an error.
orv_status_t orv_trace_parse_module_opts(orv_trace_module_filter_t *filter, const char *text)
{
    return orv_trace_parse_filter(filter, text, orv_trace_plain_mem, ORV_TRACE_OPT_TEXT_MAX);
}

// Only for filters built by orv_trace_parse_module_opts, since it calls free directly. The filter
// is left zeroed, so it can be filled again, and a second call frees a null pointer, which does
// nothing.
void orv_trace_parse_module_opts_free(orv_trace_module_filter_t *filter)
{
    free(filter->ptmf_modules);
    memset(filter, 0, sizeof(*filter));
}
