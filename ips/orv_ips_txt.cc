/*
 * Login and text parameters: the key registry, the item parser (one state
 * machine step per character, the item's NUL included), serialising,
 * merging, testing and the default handlers.
 */
#include "ips/orv_ips_txt.h"

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_hash.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_string.h"
#include "common/orv_trace_format.h"
#include "common/orv_trace_records.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_trace.h"

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}
bool key_start(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_';
}
bool digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_signed(orv_ips_txt_type_t t)
{
    return t == ORV_IPS_TXT_TYPE_INT8 || t == ORV_IPS_TXT_TYPE_INT16 || t == ORV_IPS_TXT_TYPE_INT32 ||
           t == ORV_IPS_TXT_TYPE_INT64 || t == ORV_IPS_TXT_TYPE_INT;
}

void *zalloc(size_t n)
{
    return orv_malloc_zero(n, POOL);
}

char *dup_range(const char *s, orv_uint32_t n)
{
    char *d = (char *)orv_malloc(n + 1, POOL);
    if (d != nullptr) {
        memcpy(d, s, n);
        d[n] = '\0';
    }
    return d;
}

/* The registered record of key, or null (8 in *st). */
orv_ips_txt_cmd_t *txt_lookup(const char *key, orv_status_t *st)
{
    orv_ips_txt_cmd_t probe = {};
    probe.property = (char *)key;
    void *found = nullptr;
    *st = orv_ips_ctx.txt.property_hash == nullptr
              ? ORV_E_NOT_FOUND
              : orv_hash_query(orv_ips_ctx.txt.property_hash, (void *)key, orv_ips_txt_property_hash(&probe), 0,
                               &found);
    return *st == ORV_OK ? (orv_ips_txt_cmd_t *)found : nullptr;
}

void clean_record(void *item, void *rock)
{
    orv_ips_txt_cmd_t *r = (orv_ips_txt_cmd_t *)item;
    orv_strfree(r->property);
    orv_free(r, sizeof(*r), POOL);
}

/* Unlinked records stay allocated until the registry goes. */
struct unlinked_s {
    orv_ips_txt_cmd_t *head;
} unlinked = {nullptr};

void registry_destroy(void *unused)
{
    if (orv_ips_ctx.txt.property_hash != nullptr)
        orv_hash_destroy(orv_ips_ctx.txt.property_hash);
    orv_ips_ctx.txt.property_hash = nullptr;
    while (unlinked.head != nullptr) {
        orv_ips_txt_cmd_t *r = unlinked.head;
        unlinked.head = r->next;
        clean_record(r, nullptr);
    }
}

/* Stores [s, s + n) as a number of type t in v: 7503 when it is not one
 * or does not fit (never truncated), 7759 for a non-numeric type. */
orv_status_t num_value(const char *s, orv_uint32_t n, orv_ips_txt_type_t t, orv_ips_txt_value_t *v)
{
    if (t == ORV_IPS_TXT_TYPE_NONE || t == ORV_IPS_TXT_TYPE_STRING || t > ORV_IPS_TXT_TYPE_UINT) {
        orv_ips_log_error_internal(5, "txt num value, bad type in command\n");
        return ORV_IPS_E_TXT_BAD_TYPE;
    }
    bool neg = n > 0 && s[0] == '-';
    orv_uint32_t i = neg ? 1 : 0;
    if (i == n || (neg && !is_signed(t)))
        return ORV_IPS_E_TXT_PARSE;
    orv_uint64_t mag = 0;
    for (; i < n; i++) {
        if (!digit(s[i]) || mag > (~0ull - 9) / 10)
            return ORV_IPS_E_TXT_PARSE;
        mag = mag * 10 + (orv_uint64_t)(s[i] - '0');
    }
    struct range {
        orv_uint64_t pos_max, neg_max; /* largest magnitude above and below 0 */
    };
    static const range ranges[] = {
        {0, 0},                                  /* NONE */
        {127, 128},        {255, 0},             /* INT8, UINT8 */
        {32767, 32768},    {65535, 0},           /* INT16, UINT16 */
        {0x7FFFFFFF, 0x80000000ull}, {0xFFFFFFFFull, 0}, /* INT32, UINT32 */
        {0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull}, {~0ull, 0}, /* INT64, UINT64 */
        {0, 0},                                  /* STRING */
        {0x7FFFFFFF, 0x80000000ull}, {0xFFFFFFFFull, 0}, /* INT, UINT */
    };
    if (mag > (neg ? ranges[t].neg_max : ranges[t].pos_max))
        return ORV_IPS_E_TXT_PARSE;
    orv_uint64_t u = neg ? (orv_uint64_t)0 - mag : mag;
    v->itv_uint64 = 0;
    switch (t) {
    case ORV_IPS_TXT_TYPE_INT8:
    case ORV_IPS_TXT_TYPE_UINT8:
        v->itv_uint8 = (orv_uint8_t)u;
        break;
    case ORV_IPS_TXT_TYPE_INT16:
    case ORV_IPS_TXT_TYPE_UINT16:
        v->itv_uint16 = (orv_uint16_t)u;
        break;
    case ORV_IPS_TXT_TYPE_INT64:
    case ORV_IPS_TXT_TYPE_UINT64:
        v->itv_uint64 = u;
        break;
    default:
        v->itv_uint32 = (orv_uint32_t)u;
        break;
    }
    return ORV_OK;
}

/* Parses one item (n characters before its NUL) into p. */
orv_status_t parse_item(const char *item, orv_uint32_t n, bool is_response, orv_ips_txt_param_t *p)
{
    orv_ips_txt_parse_state_t state = ORV_IPS_TXT_PARSE_BEFORE_PROP_WHITE;
    orv_uint32_t marker = 0;
    orv_status_t st = ORV_OK;
    auto fail = [&](orv_uint32_t pos, orv_status_t why) {
        orv_ips_log_error_internal(5, "problem parsing text command \"%s\" at ~u\n", item, pos);
        return why;
    };
    auto slot = [&]() -> orv_status_t {
        if (p->cursor >= p->num_values)
            return ORV_IPS_E_TXT_PARSE;
        return ORV_OK;
    };
    auto store_string = [&](orv_uint32_t pos) -> orv_status_t {
        if (p->type != ORV_IPS_TXT_TYPE_STRING || slot() != ORV_OK)
            return ORV_IPS_E_TXT_PARSE;
        char *v = dup_range(item + marker, pos - marker);
        if (v == nullptr)
            return ORV_E_NOMEM;
        p->value[p->cursor++].itv_string = v;
        return ORV_OK;
    };
    auto store_num = [&](orv_uint32_t pos) -> orv_status_t {
        if (slot() != ORV_OK)
            return ORV_IPS_E_TXT_PARSE;
        orv_status_t s2 = num_value(item + marker, pos - marker, p->type, &p->value[p->cursor]);
        if (s2 == ORV_OK)
            p->cursor++;
        return s2;
    };
    auto one_slot = [&]() -> orv_status_t {
        p->value = (orv_ips_txt_value_t *)zalloc(sizeof(orv_ips_txt_value_t));
        if (p->value == nullptr) {
            orv_ips_log_error_internal(5, "txt next state, could not allocate space for value (line %u)\n",
                                       (unsigned)__LINE__);
            return ORV_E_NOMEM;
        }
        p->num_values = 1;
        p->cursor = 0;
        return ORV_OK;
    };
    auto key_lookup = [&](orv_uint32_t pos) -> orv_status_t {
        p->property = dup_range(item + marker, pos - marker);
        if (p->property == nullptr) {
            orv_ips_log_error_internal(5, "txt property, could not allocate space for property");
            return ORV_E_NOMEM;
        }
        orv_status_t s2;
        orv_ips_txt_cmd_t *r = txt_lookup(p->property, &s2);
        if (r != nullptr)
            p->type = r->type;
        return s2;
    };
    /* Every step reads one character at pos <= n: item[n] is the NUL. */
    for (orv_uint32_t pos = 0; pos <= n; pos++) {
        char c = item[pos];
        bool numeric_start = digit(c) || (c == '-' && is_signed(p->type));
        switch (state) {
        case ORV_IPS_TXT_PARSE_BEFORE_PROP_WHITE:
            if (blank(c))
                break;
            if (!key_start(c))
                return fail(pos, ORV_IPS_E_TXT_PARSE);
            marker = pos;
            state = ORV_IPS_TXT_PARSE_PROPERTY_CHARS;
            break;
        case ORV_IPS_TXT_PARSE_PROPERTY_CHARS:
            if (blank(c) || c == ':') {
                if ((st = key_lookup(pos)) != ORV_OK)
                    return st;
                state = c == ':' ? ORV_IPS_TXT_PARSE_COLON : ORV_IPS_TXT_PARSE_AFTER_PROP_WHITE;
            } else if (!key_start(c) && !digit(c)) {
                return fail(pos, ORV_IPS_E_TXT_PARSE);
            }
            break;
        case ORV_IPS_TXT_PARSE_AFTER_PROP_WHITE:
            if (c == ':')
                state = ORV_IPS_TXT_PARSE_COLON;
            else if (!blank(c))
                return fail(pos, ORV_IPS_E_TXT_PARSE);
            break;
        case ORV_IPS_TXT_PARSE_COLON:
        case ORV_IPS_TXT_PARSE_BEFORE_VALUE_WHITE:
            if (blank(c)) {
                state = ORV_IPS_TXT_PARSE_BEFORE_VALUE_WHITE;
            } else if (c == '(') {
                if (is_response) {
                    orv_ips_log_error_internal(5, "txt next state, not expecting list in response\n");
                    return fail(pos, ORV_IPS_E_TXT_PARSE);
                }
                orv_uint32_t commas = 0;
                for (orv_uint32_t k = pos + 1; k < n; k++)
                    commas += item[k] == ',';
                p->value = (orv_ips_txt_value_t *)zalloc((commas + 1) * sizeof(orv_ips_txt_value_t));
                if (p->value == nullptr) {
                    orv_ips_log_error_internal(5, "txt list create, could not allocate param values\n");
                    return ORV_E_NOMEM;
                }
                p->num_values = commas + 1;
                p->cursor = 0;
                state = ORV_IPS_TXT_PARSE_LIST_OPEN_PAREN;
            } else if (p->type == ORV_IPS_TXT_TYPE_STRING) {
                if ((st = one_slot()) != ORV_OK)
                    return st;
                marker = pos;
                if (c == '\0') { /* "key:" of a string key: an empty value */
                    if ((st = store_string(pos)) != ORV_OK)
                        return st;
                    state = ORV_IPS_TXT_PARSE_TERMINATOR;
                } else {
                    state = ORV_IPS_TXT_PARSE_STRING_VALUE_CHARS;
                }
            } else if (numeric_start) {
                if ((st = one_slot()) != ORV_OK)
                    return st;
                marker = pos;
                state = ORV_IPS_TXT_PARSE_NUM_VALUE_CHARS;
            } else {
                return fail(pos, ORV_IPS_E_TXT_PARSE);
            }
            break;
        case ORV_IPS_TXT_PARSE_STRING_VALUE_CHARS:
            if (c == '\0' || blank(c)) {
                if ((st = store_string(pos)) != ORV_OK) {
                    orv_ips_log_error_internal(5, "txt next state,could not save string value, ~E\n", st);
                    return fail(pos, st);
                }
                state = c == '\0' ? ORV_IPS_TXT_PARSE_TERMINATOR : ORV_IPS_TXT_PARSE_AFTER_VALUE_WHITE;
            }
            break;
        case ORV_IPS_TXT_PARSE_NUM_VALUE_CHARS:
            if (c == '\0' || blank(c)) {
                if ((st = store_num(pos)) != ORV_OK) {
                    orv_ips_log_error_internal(5, "txt next state, could not have num value, ~E\n", st);
                    return fail(pos, st);
                }
                state = c == '\0' ? ORV_IPS_TXT_PARSE_TERMINATOR : ORV_IPS_TXT_PARSE_AFTER_VALUE_WHITE;
            } else if (!digit(c)) {
                return fail(pos, ORV_IPS_E_TXT_PARSE);
            }
            break;
        case ORV_IPS_TXT_PARSE_AFTER_VALUE_WHITE:
        case ORV_IPS_TXT_PARSE_LIST_CLOSE_PAREN:
            if (c == '\0')
                state = ORV_IPS_TXT_PARSE_TERMINATOR;
            else if (blank(c))
                state = ORV_IPS_TXT_PARSE_AFTER_VALUE_WHITE;
            else
                return fail(pos, ORV_IPS_E_TXT_PARSE);
            break;
        case ORV_IPS_TXT_PARSE_LIST_OPEN_PAREN:
        case ORV_IPS_TXT_PARSE_LIST_BEFORE_VALUE_WHITE:
        case ORV_IPS_TXT_PARSE_LIST_COMMA:
        case ORV_IPS_TXT_PARSE_LIST_AFTER_COMMA_WHITE:
            if (blank(c)) {
                state = ORV_IPS_TXT_PARSE_LIST_BEFORE_VALUE_WHITE;
            } else if (c == '\0') {
                return fail(pos, ORV_IPS_E_TXT_PARSE); /* a list without its ')' */
            } else if (p->type == ORV_IPS_TXT_TYPE_STRING) {
                marker = pos;
                state = ORV_IPS_TXT_PARSE_LIST_STRING_VALUE_CHARS;
            } else if (numeric_start) {
                marker = pos;
                state = ORV_IPS_TXT_PARSE_LIST_NUM_VALUE_CHARS;
            } else {
                return fail(pos, ORV_IPS_E_TXT_PARSE);
            }
            break;
        case ORV_IPS_TXT_PARSE_LIST_STRING_VALUE_CHARS:
            if (c == '\0')
                return fail(pos, ORV_IPS_E_TXT_PARSE);
            if (c == ',' || c == ')') {
                if ((st = store_string(pos)) != ORV_OK) {
                    orv_ips_log_error_internal(5, "txt next state, could not save string value, ~E\n", st);
                    return fail(pos, st);
                }
                state = c == ',' ? ORV_IPS_TXT_PARSE_LIST_COMMA : ORV_IPS_TXT_PARSE_LIST_CLOSE_PAREN;
            }
            break;
        case ORV_IPS_TXT_PARSE_LIST_NUM_VALUE_CHARS:
            if (c == ',' || c == ')' || blank(c)) {
                if ((st = store_num(pos)) != ORV_OK) {
                    orv_ips_log_error_internal(5, "txt next state, could not save numeric value, ~E\n", st);
                    return fail(pos, st);
                }
                state = c == ',' ? ORV_IPS_TXT_PARSE_LIST_COMMA
                        : c == ')' ? ORV_IPS_TXT_PARSE_LIST_CLOSE_PAREN
                                   : ORV_IPS_TXT_PARSE_LIST_AFTER_VALUE_WHITE;
            } else if (!digit(c)) {
                return fail(pos, ORV_IPS_E_TXT_PARSE);
            }
            break;
        case ORV_IPS_TXT_PARSE_LIST_AFTER_VALUE_WHITE:
            if (c == ',')
                state = ORV_IPS_TXT_PARSE_LIST_COMMA;
            else if (c == ')')
                state = ORV_IPS_TXT_PARSE_LIST_CLOSE_PAREN;
            else if (!blank(c))
                return fail(pos, ORV_IPS_E_TXT_PARSE);
            break;
        case ORV_IPS_TXT_PARSE_TERMINATOR:
        default:
            orv_ips_log_error_internal(5, "txt next state, should not be processing the  terminator state.\n");
            return fail(pos, ORV_IPS_E_TXT_PARSE);
        }
    }
    /* The NUL was the last character read: only a finished item ends here. */
    return state == ORV_IPS_TXT_PARSE_TERMINATOR ? ORV_OK : fail(n, ORV_IPS_E_TXT_PARSE);
}

/* The printed value v of type t into buf (64 bytes; strings aside). */
orv_status_t value_text(orv_ips_txt_type_t t, const orv_ips_txt_value_t *v, char *buf, const char **out)
{
    *out = buf;
    switch (t) {
    case ORV_IPS_TXT_TYPE_INT8:
        return orv_sprintf(buf, 64, "~d", (int)v->itv_int8);
    case ORV_IPS_TXT_TYPE_INT16:
        return orv_sprintf(buf, 64, "~d", (int)v->itv_int16);
    case ORV_IPS_TXT_TYPE_INT32:
    case ORV_IPS_TXT_TYPE_INT:
        return orv_sprintf(buf, 64, "~d", (int)v->itv_int32);
    case ORV_IPS_TXT_TYPE_UINT8:
        return orv_sprintf(buf, 64, "~u", (unsigned)v->itv_uint8);
    case ORV_IPS_TXT_TYPE_UINT16:
        return orv_sprintf(buf, 64, "~u", (unsigned)v->itv_uint16);
    case ORV_IPS_TXT_TYPE_UINT32:
    case ORV_IPS_TXT_TYPE_UINT:
        return orv_sprintf(buf, 64, "~u", (unsigned)v->itv_uint32);
    case ORV_IPS_TXT_TYPE_INT64:
        return orv_sprintf(buf, 64, "~ld", (long long)v->itv_int64);
    case ORV_IPS_TXT_TYPE_UINT64:
        return orv_sprintf(buf, 64, "~lu", (unsigned long long)v->itv_uint64);
    case ORV_IPS_TXT_TYPE_STRING:
        *out = v->itv_string != nullptr ? v->itv_string : "";
        return ORV_OK;
    default:
        *out = "<none>";
        return ORV_OK;
    }
}

} // namespace

/* ---- registry ------------------------------------------------------------------ */

orv_uint32_t orv_ips_txt_property_hash(void *record)
{
    const orv_uint8_t *k = (const orv_uint8_t *)((orv_ips_txt_cmd_t *)record)->property;
    orv_uint32_t h = 0;
    size_t n = strlen((const char *)k), i = 0;
    for (; i + 4 <= n; i += 4)
        h += (orv_uint32_t)k[i] | (orv_uint32_t)k[i + 1] << 8 | (orv_uint32_t)k[i + 2] << 16 |
             (orv_uint32_t)k[i + 3] << 24;
    for (; i < n; i++)
        h += k[i];
    return h;
}

orv_status_t orv_ips_txt_property_match(void *key, void *record)
{
    return strcmp((const char *)key, ((orv_ips_txt_cmd_t *)record)->property) == 0 ? ORV_OK : 28;
}

orv_status_t orv_ips_txt_init(orv_shutdown_list_t *sl)
{
    orv_uint32_t chains = (orv_uint32_t)orv_ips_cfg_repository.txt_cmd_hash_table_size;
    orv_status_t st = orv_hash_create(chains != 0 ? chains : 64, orv_ips_txt_property_match,
                                      orv_ips_txt_property_hash, clean_record, nullptr, sizeof(void *),
                                      offsetof(orv_ips_txt_cmd_t, next), 0, &orv_ips_ctx.txt.property_hash,
                                      "&orv_ips_ctx.txt.property_hash");
    if (st != ORV_OK)
        return ORV_E_NOMEM;
    return orv_shutdown_proc(sl, nullptr, registry_destroy, nullptr);
}

orv_status_t orv_ips_txt_add_handler(const char *key, orv_ips_txt_type_t type, orv_ips_txt_direction_t dir,
                                     orv_ips_txt_handler_t handler)
{
    orv_ips_txt_cmd_t *r = (orv_ips_txt_cmd_t *)zalloc(sizeof(*r));
    if (r == nullptr)
        return ORV_E_NOMEM;
    if ((r->property = orv_strdup(key)) == nullptr) {
        orv_free(r, sizeof(*r), POOL);
        return ORV_E_NOMEM;
    }
    r->type = type;
    r->dir = dir;
    r->handler = handler;
    orv_hash_insert(orv_ips_ctx.txt.property_hash, orv_ips_txt_property_hash(r), r, 0);
    return ORV_OK;
}

orv_status_t orv_ips_txt_rm_handler(const char *key)
{
    orv_hash_table_t *table = orv_ips_ctx.txt.property_hash;
    if (table == nullptr)
        return ORV_E_NOT_FOUND;
    orv_ips_txt_cmd_t probe = {};
    probe.property = (char *)key;
    orv_uint32_t hval = orv_ips_txt_property_hash(&probe);
    /* Found, unlinked and kept under one hold of the table's lock: two
     * removals of one key cannot both unlink it, nor lose the record. */
    orv_spinlock_t *lock = orv_hash_lock_pointer(table);
    orv_spinlock_lock(lock);
    void *found = nullptr;
    orv_status_t st = orv_hash_query_nolock(table, (void *)key, hval, &found);
    if (st == ORV_OK)
        st = orv_hash_delete_nolock(table, hval, found, 0);
    if (st == ORV_OK) {
        auto *r = (orv_ips_txt_cmd_t *)found;
        r->next = unlinked.head;
        unlinked.head = r;
    }
    orv_spinlock_unlock(lock);
    return st;
}

orv_status_t orv_ips_txt_property_is_understood(const char *key, orv_bool_t *understood)
{
    orv_status_t st;
    *understood = txt_lookup(key, &st) != nullptr;
    if (st == ORV_E_NOT_FOUND || st == ORV_OK)
        return ORV_OK;
    orv_ips_log_error_internal(5, "txt propertry is understood, could not lookup property, ~E\n", st);
    return st;
}

orv_status_t orv_ips_txt_install_default_handlers(void)
{
    static const struct {
        const char *key;
        orv_ips_txt_type_t type;
        orv_ips_txt_handler_t handler;
        const char *failure;
    } keys[] = {
        {"MaxOutstandingR2T", ORV_IPS_TXT_TYPE_UINT32, orv_ips_txt_handler_null,
         "could not add handler for MaxOutstaningR2T, ~E\n"},
        {"ImmediateDataLength", ORV_IPS_TXT_TYPE_UINT32, orv_ips_txt_handler_ImmediateDataLength,
         "could not add handler for ImmediateDataLength, ~E\n"},
        {"DataNumber", ORV_IPS_TXT_TYPE_STRING, orv_ips_txt_handler_null,
         "could not add handler for DataNumber, ~E\n"},
        {"MaxConnections", ORV_IPS_TXT_TYPE_UINT32, orv_ips_txt_handler_null,
         "could not add handler for MaxConnections, ~E\n"},
        {"UseR2T", ORV_IPS_TXT_TYPE_STRING, orv_ips_txt_handler_null, "could not add handler for UseR2T, ~E\n"},
        {"BidiUseR2T", ORV_IPS_TXT_TYPE_STRING, orv_ips_txt_handler_null,
         "could not add handler for BidiR2T, ~E\n"},
        {ORV_IPS_VENDOR_KEY_PREFIX ".supportTaskAbort", ORV_IPS_TXT_TYPE_STRING, orv_ips_txt_handler_task_abort,
         "could not add handler for SupportTaskAbort, ~E\n"},
        {"header_digest", ORV_IPS_TXT_TYPE_STRING, orv_ips_txt_handler_null,
         "could not add handler for header_digest, ~E\n"},
        {"data_digest", ORV_IPS_TXT_TYPE_STRING, orv_ips_txt_handler_null,
         "could not add handler for data_digest, ~E\n"},
        {"init_auth", ORV_IPS_TXT_TYPE_STRING, orv_ips_txt_handler_null, "could not add handler for init_auth, ~E\n"},
        {"target_auth", ORV_IPS_TXT_TYPE_STRING, orv_ips_txt_handler_null,
         "could not add handler for target_auth, ~E\n"},
        {"StartSecure", ORV_IPS_TXT_TYPE_STRING, orv_ips_txt_handler_null,
         "could not add handler for StartSecure, ~E\n"},
        {ORV_IPS_VENDOR_KEY_PREFIX ".initiatorBladeType", ORV_IPS_TXT_TYPE_STRING, orv_ips_txt_handler_null,
         "could not add handler for " ORV_IPS_VENDOR_KEY_PREFIX ".initiatorBlade, ~E\n"},
    };
    for (const auto &k : keys) {
        orv_status_t st = orv_ips_txt_add_handler(k.key, k.type, ORV_IPS_TXT_DIRECTION_IN, k.handler);
        if (st != ORV_OK) {
            orv_printf(k.failure, st);
            return st;
        }
    }
    return ORV_OK;
}

/* ---- parsing and handlers ------------------------------------------------------------ */

orv_status_t orv_ips_txt_parse(const orv_uint8_t *text, orv_uint32_t len, orv_bool_t is_response,
                               orv_ips_txt_param_holder_t *out)
{
    out->num_param = 0;
    out->params = nullptr;
    /* Items: NUL-terminated strings; empty ones (padding) are skipped. An
     * item the length cuts before its NUL is not read past. */
    orv_uint32_t items = 0;
    for (orv_uint32_t i = 0, start = 0; i < len; i++) {
        if (text[i] >= 0x80)
            return ORV_IPS_E_TXT_PARSE; /* not convertible to ASCII */
        if (text[i] == '\0') {
            items += i > start;
            start = i + 1;
        } else if (i + 1 == len) {
            orv_ips_log_error_internal(5, "txt parse, text item not terminated at ~u\n", len);
            return ORV_IPS_E_TXT_PARSE;
        }
    }
    if (items == 0)
        return ORV_OK;
    out->params = (orv_ips_txt_param_t *)zalloc(items * sizeof(orv_ips_txt_param_t));
    if (out->params == nullptr) {
        orv_ips_log_error_internal(5, "txt parse, could not allocate txt param\n");
        return ORV_E_NOMEM;
    }
    out->num_param = items;
    orv_uint32_t k = 0;
    for (orv_uint32_t start = 0; start < len;) {
        const char *item = (const char *)text + start;
        orv_uint32_t n = (orv_uint32_t)strlen(item); /* the NUL is within len (checked above) */
        if (n > 0) {
            orv_status_t st = parse_item(item, n, is_response, &out->params[k++]);
            if (st != ORV_OK) {
                orv_ips_log_error_internal(5, "txt parse, problem parsing text command \"%s\" at ~u, ~E\n", item,
                                           start, st);
                orv_ips_txt_param_holder_destroy(out);
                return st;
            }
        }
        start += n + 1;
    }
    return ORV_OK;
}

orv_status_t orv_ips_txt_invoke(orv_ips_txt_param_holder_t *holder, orv_ips_txt_direction_t dir,
                                orv_ips_session_id_t sid)
{
    for (orv_uint32_t i = 0; i < holder->num_param; i++) {
        orv_ips_txt_param_t *p = &holder->params[i];
        orv_status_t st;
        orv_ips_txt_cmd_t *r = txt_lookup(p->property, &st);
        if (r == nullptr) {
            orv_ips_log_error_internal(10, "txt invoke, could not find handler for \"%s\", ~E\n", p->property, st);
            return ORV_IPS_E_TXT_BAD_COMMAND;
        }
        if ((r->dir == dir || r->dir == ORV_IPS_TXT_DIRECTION_BOTH) && r->handler != nullptr)
            r->handler(sid, p, dir);
    }
    return ORV_OK;
}

void orv_ips_txt_handler_null(orv_ips_session_id_t sid, orv_ips_txt_param_t *param, orv_ips_txt_direction_t dir) {}

namespace {

template <typename F> orv_status_t txt_with_session(orv_ips_session_id_t sid, F f)
{
    orv_ips_idref_t ref;
    orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_status_t st = orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &ref);
    if (st != ORV_OK)
        return st;
    f((orv_ips_session_ctx_t *)ref.ptr);
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &ref);
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &ref);
    return ORV_OK;
}

} // namespace

void orv_ips_txt_handler_ImmediateDataLength(orv_ips_session_id_t sid, orv_ips_txt_param_t *param,
                                             orv_ips_txt_direction_t dir)
{
    if (param->num_values == 0)
        return;
    orv_uint32_t v = param->value[0].itv_uint32;
    ORV_IPS_DEBUG_TRACE(14, 0x75, orv_trace_printf_format(ORV_TRACE_ARG_UINT32), v);
    orv_status_t st = txt_with_session(sid, [&](orv_ips_session_ctx_t *s) {
        if (s->active_ctx == nullptr)
            return;
        s->active_ctx->imm_data_large = v < ORV_IPS_TXT_IMM_DATA_LARGE_MAX ? v : ORV_IPS_TXT_IMM_DATA_LARGE_MAX;
        s->active_ctx->imm_data_normal = v < ORV_IPS_TXT_IMM_DATA_NORMAL_MAX ? v : ORV_IPS_TXT_IMM_DATA_NORMAL_MAX;
    });
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_ips:: could not extract ImmediateDataLength from target ~E\n", st);
}

void orv_ips_txt_handler_task_abort(orv_ips_session_id_t sid, orv_ips_txt_param_t *param,
                                    orv_ips_txt_direction_t dir)
{
    if (param->num_values == 0 || param->type != ORV_IPS_TXT_TYPE_STRING || param->value[0].itv_string == nullptr)
        return;
    const char *v = param->value[0].itv_string;
    bool yes = (v[0] == 'y' || v[0] == 'Y') && (v[1] == 'e' || v[1] == 'E') && (v[2] == 's' || v[2] == 'S') &&
               v[3] == '\0';
    orv_status_t st = txt_with_session(sid, [&](orv_ips_session_ctx_t *s) {
        if (yes && s->active_ctx != nullptr)
            s->active_ctx->support_task_abort = ORV_TRUE;
    });
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_ips:: could not extract supportTaskAbort attribute from target ~E\n",
                st);
}

/* ---- serialising ------------------------------------------------------------------------ */

void orv_ips_txt_free(char *text, orv_uint32_t len)
{
    if (text != nullptr)
        orv_free(text, len, POOL);
}

orv_status_t orv_ips_txt_param_to_ascii(const orv_ips_txt_param_t *param, char **text, orv_uint32_t *len)
{
    *text = nullptr;
    *len = 0;
    /* Two passes over the values: measure, then write. */
    for (int pass = 0; pass < 2; pass++) {
        size_t n = strlen(param->property) + 1;
        char *out = *text;
        if (out != nullptr) {
            memcpy(out, param->property, n - 1);
            out[n - 1] = ':';
        }
        bool list = param->num_values >= 2;
        if (list) {
            if (out != nullptr)
                out[n] = '(';
            n++;
        }
        for (orv_uint32_t i = 0; i < param->num_values; i++) {
            char buf[64];
            const char *v;
            orv_status_t st = value_text(param->type, &param->value[i], buf, &v);
            if (st != ORV_OK) {
                orv_ips_log_error_internal(5, "txt param to ascii, could not write value to string, ~E", st);
                orv_ips_txt_free(*text, *len);
                *text = nullptr;
                *len = 0;
                return st;
            }
            size_t vl = strlen(v);
            if (i > 0) {
                if (out != nullptr)
                    out[n] = ',';
                n++;
            }
            if (out != nullptr)
                memcpy(out + n, v, vl);
            n += vl;
        }
        if (list) {
            if (out != nullptr)
                out[n] = ')';
            n++;
        }
        if (out != nullptr) {
            out[n] = '\0';
            return ORV_OK;
        }
        *len = (orv_uint32_t)(n + 1);
        *text = (char *)orv_malloc(*len, POOL);
        if (*text == nullptr) {
            orv_ips_log_error_internal(5, "txt param to ascii, could not allocate string\n");
            *len = 0;
            return ORV_E_NOMEM;
        }
    }
    return ORV_OK;
}

orv_status_t orv_ips_txt_param_holder_to_ascii(const orv_ips_txt_param_holder_t *holder, char **text,
                                               orv_uint32_t *len)
{
    *text = nullptr;
    *len = 0;
    orv_uint32_t total = 0;
    for (orv_uint32_t i = 0; i < holder->num_param; i++) {
        char *t;
        orv_uint32_t l;
        orv_status_t st = orv_ips_txt_param_to_ascii(&holder->params[i], &t, &l);
        if (st != ORV_OK) {
            orv_ips_txt_free(*text, total);
            *text = nullptr;
            return st;
        }
        char *grown = (char *)orv_malloc(total + l, POOL);
        if (grown == nullptr) {
            orv_ips_log_error_internal(5, "txt param holder to ascii, could not alloc array\n");
            orv_ips_txt_free(t, l);
            orv_ips_txt_free(*text, total);
            *text = nullptr;
            return ORV_E_NOMEM;
        }
        if (*text != nullptr)
            memcpy(grown, *text, total);
        memcpy(grown + total, t, l);
        orv_ips_txt_free(*text, total);
        orv_ips_txt_free(t, l);
        *text = grown;
        total += l;
    }
    *len = total;
    return ORV_OK;
}

orv_status_t orv_ips_txt_param_to_utf8(const orv_ips_txt_param_t *param, char **text, orv_uint32_t *len)
{
    return orv_ips_txt_param_to_ascii(param, text, len);
}

orv_status_t orv_ips_txt_param_holder_to_utf8(const orv_ips_txt_param_holder_t *holder, char **text,
                                              orv_uint32_t *len)
{
    return orv_ips_txt_param_holder_to_ascii(holder, text, len);
}

orv_status_t orv_ips_txt_vstrcat(orv_bool_t utf8, orv_uint32_t n, char **text, orv_uint32_t *len, va_list ap)
{
    (void)utf8; /* ASCII strings are their own UTF-8 form */
    va_list measure;
    va_copy(measure, ap);
    orv_uint32_t total = 0;
    for (orv_uint32_t i = 0; i < n; i++) {
        const char *s = va_arg(measure, const char *);
        if (s != nullptr)
            total += (orv_uint32_t)strlen(s) + 1;
    }
    va_end(measure);
    *text = total != 0 ? (char *)orv_malloc(total, POOL) : nullptr;
    *len = total;
    if (total != 0 && *text == nullptr) {
        orv_ips_log_error_internal(5, "could not allocate string\n");
        *len = 0;
        return ORV_E_NOMEM;
    }
    orv_uint32_t off = 0;
    for (orv_uint32_t i = 0; i < n; i++) {
        const char *s = va_arg(ap, const char *);
        if (s == nullptr)
            continue;
        size_t l = strlen(s) + 1;
        memcpy(*text + off, s, l);
        off += (orv_uint32_t)l;
    }
    return ORV_OK;
}

orv_status_t orv_ips_txt_strcat(orv_bool_t utf8, orv_uint32_t n, char **text, orv_uint32_t *len, ...)
{
    va_list ap;
    va_start(ap, len);
    orv_status_t st = orv_ips_txt_vstrcat(utf8, n, text, len, ap);
    va_end(ap);
    return st;
}

/* ---- holders ------------------------------------------------------------------------------ */

orv_status_t orv_ips_txt_param_copy(const orv_ips_txt_param_t *src, orv_ips_txt_param_t *dst)
{
    memset(dst, 0, sizeof(*dst));
    dst->type = src->type;
    dst->cursor = src->cursor;
    if ((dst->property = orv_strdup(src->property)) == nullptr) {
        orv_ips_log_error_internal(5, "txt param copy, could not duplicate string for property\n");
        return ORV_E_NOMEM;
    }
    if (src->num_values == 0)
        return ORV_OK;
    dst->value = (orv_ips_txt_value_t *)zalloc(src->num_values * sizeof(orv_ips_txt_value_t));
    if (dst->value == nullptr) {
        orv_ips_log_error_internal(5, "txt param copy, could not allocate space for values\n");
        orv_ips_txt_param_destroy(dst);
        return ORV_E_NOMEM;
    }
    dst->num_values = src->num_values;
    for (orv_uint32_t i = 0; i < src->num_values; i++) {
        if (src->type != ORV_IPS_TXT_TYPE_STRING) {
            dst->value[i] = src->value[i];
        } else if (src->value[i].itv_string != nullptr &&
                   (dst->value[i].itv_string = orv_strdup(src->value[i].itv_string)) == nullptr) {
            orv_ips_log_error_internal(5, "txt param copy, could not alloc value string\n");
            orv_ips_txt_param_destroy(dst);
            return ORV_E_NOMEM;
        }
    }
    return ORV_OK;
}

orv_status_t orv_ips_txt_merge(const orv_ips_txt_param_holder_t *t0, const orv_ips_txt_param_holder_t *t1,
                               orv_ips_txt_param_holder_t *out)
{
    out->num_param = 0;
    out->params = nullptr;
    orv_uint32_t n0 = t0 != nullptr ? t0->num_param : 0, n1 = t1 != nullptr ? t1->num_param : 0;
    if (n0 + n1 == 0)
        return ORV_OK;
    orv_ips_txt_param_t *params = (orv_ips_txt_param_t *)zalloc((n0 + n1) * sizeof(orv_ips_txt_param_t));
    if (params == nullptr) {
        orv_ips_log_error_internal(5, "txt merge, could not allocate new txt params\n");
        return ORV_E_NOMEM;
    }
    orv_uint32_t k = 0;
    for (orv_uint32_t i = 0; i < n0 + n1; i++) {
        const orv_ips_txt_param_t *p = i < n0 ? &t0->params[i] : &t1->params[i - n0];
        bool seen = false;
        for (orv_uint32_t j = 0; j < k && !seen; j++)
            seen = strcmp(params[j].property, p->property) == 0;
        if (seen)
            continue; /* the first with its key stands */
        orv_status_t st = orv_ips_txt_param_copy(p, &params[k]);
        if (st != ORV_OK) {
            orv_ips_log_error_internal(5, "txt merge, could not copy parameter\n");
            for (orv_uint32_t j = 0; j < k; j++)
                orv_ips_txt_param_destroy(&params[j]);
            orv_free(params, (n0 + n1) * sizeof(orv_ips_txt_param_t), POOL);
            return st;
        }
        k++;
    }
    /* The array keeps its full size so that destroy frees what was taken. */
    if (k < n0 + n1) {
        orv_ips_txt_param_t *exact = (orv_ips_txt_param_t *)zalloc(k * sizeof(orv_ips_txt_param_t));
        if (exact == nullptr) {
            for (orv_uint32_t j = 0; j < k; j++)
                orv_ips_txt_param_destroy(&params[j]);
            orv_free(params, (n0 + n1) * sizeof(orv_ips_txt_param_t), POOL);
            orv_ips_log_error_internal(5, "txt merge, could not allocate new txt params\n");
            return ORV_E_NOMEM;
        }
        memcpy(exact, params, k * sizeof(orv_ips_txt_param_t));
        orv_free(params, (n0 + n1) * sizeof(orv_ips_txt_param_t), POOL);
        params = exact;
    }
    out->params = params;
    out->num_param = k;
    return ORV_OK;
}

orv_status_t orv_ips_txt_login_default(const orv_ips_txt_param_holder_t *caller, orv_ips_txt_param_holder_t *out)
{
    orv_ips_txt_param_holder_t none = {0, nullptr};
    return orv_ips_txt_merge(caller != nullptr ? caller : &none, &none, out);
}

namespace {

bool value_matches(const orv_ips_txt_param_t *p, orv_ips_txt_type_t type, const void *value)
{
    if (type > ORV_IPS_TXT_TYPE_UINT)
        return false;
    for (orv_uint32_t i = 0; i < p->num_values; i++) {
        const orv_ips_txt_value_t *v = &p->value[i];
        switch (type) {
        case ORV_IPS_TXT_TYPE_NONE:
            return true;
        case ORV_IPS_TXT_TYPE_INT8:
        case ORV_IPS_TXT_TYPE_UINT8:
            if (v->itv_uint8 == *(const orv_uint8_t *)value)
                return true;
            break;
        case ORV_IPS_TXT_TYPE_INT16:
        case ORV_IPS_TXT_TYPE_UINT16:
            if (v->itv_uint16 == *(const orv_uint16_t *)value)
                return true;
            break;
        case ORV_IPS_TXT_TYPE_INT64:
        case ORV_IPS_TXT_TYPE_UINT64:
            if (v->itv_uint64 == *(const orv_uint64_t *)value)
                return true;
            break;
        case ORV_IPS_TXT_TYPE_STRING:
            if (p->type == ORV_IPS_TXT_TYPE_STRING && v->itv_string != nullptr &&
                strcmp(v->itv_string, (const char *)value) == 0)
                return true;
            break;
        default:
            if (v->itv_uint32 == *(const orv_uint32_t *)value)
                return true;
            break;
        }
    }
    return false;
}

} // namespace

orv_status_t orv_ips_txt_test_key(const orv_ips_txt_param_holder_t *holder, const orv_ips_txt_param_t *param,
                                  const char *key, orv_ips_txt_type_t type, const void *value)
{
    if (holder == nullptr && param == nullptr)
        return ORV_E_INVAL;
    orv_uint32_t n = holder != nullptr ? holder->num_param : 1;
    for (orv_uint32_t i = 0; i < n; i++) {
        const orv_ips_txt_param_t *p = holder != nullptr ? &holder->params[i] : param;
        if (p->property != nullptr && strcmp(p->property, key) == 0 && value_matches(p, type, value))
            return ORV_OK;
    }
    return ORV_IPS_E_TXT_MISMATCH;
}

orv_status_t orv_ips_txt_test_string_key(const orv_ips_txt_param_holder_t *holder, const orv_ips_txt_param_t *param,
                                         const char *key, const char *value)
{
    return orv_ips_txt_test_key(holder, param, key, ORV_IPS_TXT_TYPE_STRING, value);
}

void orv_ips_txt_param_destroy(orv_ips_txt_param_t *param)
{
    if (param->value != nullptr) {
        if (param->type == ORV_IPS_TXT_TYPE_STRING)
            for (orv_uint32_t i = 0; i < param->num_values; i++)
                if (param->value[i].itv_string != nullptr)
                    orv_strfree(param->value[i].itv_string);
        orv_free(param->value, param->num_values * sizeof(orv_ips_txt_value_t), POOL);
    }
    if (param->property != nullptr)
        orv_free(param->property, strlen(param->property) + 1, POOL);
    param->value = nullptr;
    param->property = nullptr;
    param->num_values = param->cursor = 0;
}

void orv_ips_txt_param_holder_destroy(orv_ips_txt_param_holder_t *holder)
{
    if (holder->params == nullptr)
        return;
    for (orv_uint32_t i = 0; i < holder->num_param; i++)
        orv_ips_txt_param_destroy(&holder->params[i]);
    orv_free(holder->params, holder->num_param * sizeof(orv_ips_txt_param_t), POOL);
    holder->params = nullptr;
    holder->num_param = 0;
}

/* ---- names and prints -------------------------------------------------------------------------- */

const char *orv_ips_txt_cmd_type_to_string(orv_ips_txt_type_t type)
{
    static const char *const names[] = {"none",   "int8",   "uint8",  "int16", "uint16", "int32",
                                        "uint32", "int64", "uint64", "string", "int",    "uint"};
    return type <= ORV_IPS_TXT_TYPE_UINT ? names[type] : nullptr;
}

const char *orv_ips_txt_direction_to_string(orv_ips_txt_direction_t dir)
{
    switch (dir) {
    case ORV_IPS_TXT_DIRECTION_IN:
        return "in";
    case ORV_IPS_TXT_DIRECTION_OUT:
        return "out";
    case ORV_IPS_TXT_DIRECTION_BOTH:
        return "both";
    default:
        return "<no-dir>";
    }
}

void orv_ips_txt_param_print(const orv_ips_txt_param_t *param)
{
    const char *tn = orv_ips_txt_cmd_type_to_string(param->type);
    if (tn == nullptr)
        orv_panic("txt param print, bad txt type");
    orv_printf("txt_param (%p) : property=%s, type=%s, num_values=~u, cursor=~u ", (const void *)param,
               param->property, tn, param->num_values, param->cursor);
    bool list = param->num_values >= 2;
    if (list)
        orv_printf("(");
    for (orv_uint32_t i = 0; i < param->num_values; i++) {
        char buf[64];
        const char *v;
        if (value_text(param->type, &param->value[i], buf, &v) != ORV_OK)
            v = "?";
        orv_printf("%s%s", i > 0 ? "," : "", v);
    }
    orv_printf(list ? ")\n" : "\n");
}

void orv_ips_txt_param_holder_print(const orv_ips_txt_param_holder_t *holder)
{
    orv_printf("txt param holder (%p)\n", (const void *)holder);
    for (orv_uint32_t i = 0; i < holder->num_param; i++)
        orv_ips_txt_param_print(&holder->params[i]);
}

void orv_ips_txt_cmd_print(const orv_ips_txt_cmd_t *cmd)
{
    const char *tn = orv_ips_txt_cmd_type_to_string(cmd->type);
    orv_printf("txt cmd (%p) : property=%s, dir=%s, type=%s, handler=%p\n", (const void *)cmd, cmd->property,
               orv_ips_txt_direction_to_string(cmd->dir), tn != nullptr ? tn : "(invalid)",
               (void *)(uintptr_t)cmd->handler);
}

void orv_ips_txt_ascii_cmd_print(const char *text, orv_uint32_t len)
{
    orv_uint32_t index = 0;
    for (orv_uint32_t start = 0; start < len;) {
        orv_uint32_t n = 0;
        while (start + n < len && text[start + n] != '\0')
            n++;
        if (n > 0)
            orv_printf("~u:%.*s\n", index, (int)n, text + start);
        index++;
        start += n + 1;
    }
}
