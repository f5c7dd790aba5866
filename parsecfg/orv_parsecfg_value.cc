/*
 * Converting a field's text into its binary form: directly by type, as a
 * constant's name, or as a parenthesised expression over numbers and
 * constants with one kind of operator.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_ctype.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "common/orv_unicode.h"
#include "parsecfg/orv_parsecfg_int.h"

namespace {

bool is_integer(orv_parsecfg_type_t t) { return t >= ORV_PARSECFG_TYPE_INT8 && t <= ORV_PARSECFG_TYPE_UINT64; }

/* Stores v with the width of an integer type (or of types 13 and 14). */
void store_width(orv_parsecfg_type_t t, void *dest, orv_uint64_t v)
{
    switch (t) {
    case ORV_PARSECFG_TYPE_INT8:
    case ORV_PARSECFG_TYPE_UINT8:
    case ORV_PARSECFG_TYPE_CHAR: {
        orv_uint8_t b = (orv_uint8_t)v;
        memcpy(dest, &b, 1);
        break;
    }
    case ORV_PARSECFG_TYPE_INT16:
    case ORV_PARSECFG_TYPE_UINT16: {
        orv_uint16_t h = (orv_uint16_t)v;
        memcpy(dest, &h, 2);
        break;
    }
    case ORV_PARSECFG_TYPE_INT32:
    case ORV_PARSECFG_TYPE_UINT32:
    case ORV_PARSECFG_TYPE_BOOL: {
        orv_uint32_t w = (orv_uint32_t)v;
        memcpy(dest, &w, 4);
        break;
    }
    default: memcpy(dest, &v, 8); break;
    }
}

/* A stored integer of types 1 to 8, sign-extended for the signed ones. */
orv_uint64_t load(orv_parsecfg_type_t t, const void *dest)
{
    switch (t) {
    case ORV_PARSECFG_TYPE_INT8: return (orv_uint64_t)(orv_int64_t) * static_cast<const orv_int8_t *>(dest);
    case ORV_PARSECFG_TYPE_UINT8: return *static_cast<const orv_uint8_t *>(dest);
    case ORV_PARSECFG_TYPE_INT16: {
        orv_int16_t v;
        memcpy(&v, dest, 2);
        return (orv_uint64_t)(orv_int64_t)v;
    }
    case ORV_PARSECFG_TYPE_UINT16: {
        orv_uint16_t v;
        memcpy(&v, dest, 2);
        return v;
    }
    case ORV_PARSECFG_TYPE_INT32: {
        orv_int32_t v;
        memcpy(&v, dest, 4);
        return (orv_uint64_t)(orv_int64_t)v;
    }
    case ORV_PARSECFG_TYPE_UINT32: {
        orv_uint32_t v;
        memcpy(&v, dest, 4);
        return v;
    }
    default: {
        orv_uint64_t v;
        memcpy(&v, dest, 8);
        return v;
    }
    }
}

/* The verbose line of a stored integer, in the message of its type. */
void print_stored(const char *field, const char *text, orv_parsecfg_type_t t, const void *dest)
{
    static const char *const formats[] = {
        nullptr,
        "parsecfg: field: [%s], value [%s] = ~hd (0x~hx)\n",
        "parsecfg: field: [%s], value [%s] = ~hu (0x~hx)\n",
        "parsecfg: field: [%s], value [%s] = ~hd (0x~hx)\n",
        "parsecfg: field: [%s], value [%s] = ~hu (0x~hx)\n",
        "parsecfg: field: [%s], value [%s] = ~d (0x~x)\n",
        "parsecfg: field: [%s], value [%s] = ~u (0x~x)\n",
        "parsecfg: field: [%s], value [%s] = ~ld (0x~lx)\n",
        "parsecfg: field: [%s], value [%s] = ~lu (0x~lx)\n",
    };
    orv_uint64_t v = load(t, dest);
    if (t <= ORV_PARSECFG_TYPE_UINT32)
        orv_printf(formats[t], field, text, (int)v, (int)v);
    else
        orv_printf(formats[t], field, text, (long)v, (long)v);
}

const char *int_format(orv_parsecfg_type_t t)
{
    static const char *const formats[] = {"", "~bd", "~bu", "~hd", "~hu", "~d", "~u", "~ld", "~lu"};
    return formats[t];
}

/* Direct reading of an integer: 0, 36 (try the other readings) or
 * another status. */
orv_status_t scan_integer(orv_parsecfg_type_t t, const char *text, size_t n, void *dest)
{
    union {
        orv_int8_t i8;
        orv_uint8_t u8;
        orv_int16_t i16;
        orv_uint16_t u16;
        orv_int32_t i32;
        orv_uint32_t u32;
        orv_int64_t i64;
        orv_uint64_t u64;
    } v{};
    orv_status_t rc = orv_sscanf(text, (orv_uint32_t)n, int_format(t), &v);
    if (rc == ORV_OK)
        store_width(t, dest, v.u64);
    return rc;
}

bool value_is_blank(char c) { return orv_isspace((unsigned char)c); }

/* The operator at p (its length in *len), or 0. */
char read_operator(const char *p, size_t *len)
{
    *len = 1;
    switch (*p) {
    case '|':
    case '&':
    case '^':
    case '+':
    case '-':
    case '*': return *p;
    case '<':
    case '>':
        if (p[1] == p[0]) {
            *len = 2;
            return *p;
        }
        return 0;
    default: return 0;
    }
}

orv_uint64_t apply(char op, orv_uint64_t a, orv_uint64_t b)
{
    switch (op) {
    case '|': return a | b;
    case '&': return a & b;
    case '^': return a ^ b;
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    case '<': return a << (b % 64);
    default: return a >> (b % 64);
    }
}

orv_status_t expression_error(const char *at, const char *text)
{
    orv_printf("parsecfg: error at \"%s\" in string \"%s\".\n", at, text);
    return ORV_E_PARSE;
}

} // namespace

orv_status_t orv_parsecfg_eval_expression(orv_parsecfg_handle_t *h, const char *text, orv_parsecfg_type_t type,
                                          void *dest, orv_uint64_t *result)
{
    const char *p = text;
    while (value_is_blank(*p))
        p++;
    if (*p == 0) {
        orv_printf("parsecfg: string \"%s\" contains no number or symbol\n", text);
        return ORV_E_PARSE;
    }
    orv_uint64_t acc = 0;
    char op = 0;
    char first_op = 0;
    for (;;) {
        orv_uint64_t operand = 0;
        if (orv_isdigit((unsigned char)*p)) {
            size_t k = 0;
            while (orv_isdigit((unsigned char)p[k]))
                k++;
            if (orv_sscanf(p, (orv_uint32_t)k, "~lu", &operand) != ORV_OK)
                return expression_error(p, text);
            p += k;
        } else {
            const char *end = p;
            while (*end != 0 && !value_is_blank(*end))
                end++;
            char name[256];
            size_t k = (size_t)(end - p);
            if (k >= sizeof(name))
                return expression_error(p, text);
            memcpy(name, p, k);
            name[k] = 0;
            const orv_parsecfg_constant_t *c = orv_parsecfg_constant_lookup(h, name);
            if (c == nullptr)
                return expression_error(p, text);
            operand = c->value;
            p = end;
        }
        acc = op == 0 ? operand : apply(op, acc, operand);
        while (value_is_blank(*p))
            p++;
        if (*p == 0)
            break;
        size_t len = 0;
        op = read_operator(p, &len);
        if (op == 0 || (first_op != 0 && op != first_op))
            return expression_error(p, text);
        first_op = op;
        p += len;
        while (value_is_blank(*p))
            p++;
        if (*p == 0) {
            orv_printf("parsecfg: string \"%s\" ends with an operation not a symbol\n", text);
            return ORV_E_PARSE;
        }
    }
    if (!is_integer(type)) {
        orv_printf("parsecfg: Warning, bad type used with constant symbol\n");
        return expression_error(p, text);
    }
    if (dest != nullptr)
        store_width(type, dest, acc);
    if (result != nullptr)
        *result = acc;
    return ORV_OK;
}

namespace {

/* Steps (b) to (d): the text as a constant's name, then as a
 * parenthesised expression. */
orv_status_t by_constant_or_expression(orv_parsecfg_handle_t *h, const orv_parsecfg_field_t *f, void *dest,
                                       const char *text, size_t n)
{
    orv_parsecfg_type_t t = f->type;
    const bool verbose = h->flags & ORV_PARSECFG_VERBOSE_FIELDS;
    const orv_parsecfg_constant_t *c = orv_parsecfg_constant_lookup(h, text);
    if (c != nullptr) {
        if (is_integer(t) || t == ORV_PARSECFG_TYPE_CHAR || t == ORV_PARSECFG_TYPE_BOOL) {
            store_width(t, dest, c->value);
            if (verbose) {
                if (t == ORV_PARSECFG_TYPE_CHAR)
                    orv_printf("parsecfg: field: [%s], value [%s] = %c\n", f->name, text, *static_cast<char *>(dest));
                else if (t == ORV_PARSECFG_TYPE_BOOL)
                    orv_printf((orv_uint32_t)c->value != 0 ? "parsecfg: field: [%s], value [%s] = TRUE\n"
                                                           : "parsecfg: field: [%s], value [%s] = FALSE\n",
                               f->name, text);
                else
                    print_stored(f->name, text, t, dest);
            }
            return ORV_OK;
        }
        orv_printf("parsecfg: Warning, bad type used with constant symbol\n");
    }
    if (n >= 2 && text[0] == '(' && text[n - 1] == ')') {
        char *inner = orv_parsecfg_strndup(text + 1, n - 2);
        if (inner == nullptr)
            return ORV_E_NOMEM;
        orv_uint64_t v = 0;
        orv_status_t rc = orv_parsecfg_eval_expression(h, inner, t, dest, &v);
        orv_parsecfg_strfree(inner);
        if (rc == ORV_OK) {
            if (verbose)
                print_stored(f->name, text, t == ORV_PARSECFG_TYPE_INT64 ? t : (orv_parsecfg_type_t)ORV_PARSECFG_TYPE_UINT64, &v);
            return ORV_OK;
        }
    }
    orv_printf("parsecfg: parse error handling field: [%s] value [%s]\n", f->name, text);
    return ORV_E_PARSE;
}

orv_status_t store_string(const orv_parsecfg_field_t *f, void *dest, const char *content, size_t len, bool quoted)
{
    const bool tagged = f->type == ORV_PARSECFG_TYPE_USTRING_INPLACE || f->type == ORV_PARSECFG_TYPE_USTRING;
    /* An empty value has no tag: the in-place form stays zero. */
    const bool tag = tagged && quoted;
    const size_t need = len + 1 + (tag ? 1 : 0);
    if (f->type == ORV_PARSECFG_TYPE_STRING_INPLACE || f->type == ORV_PARSECFG_TYPE_USTRING_INPLACE) {
        if (tagged && !quoted)
            return ORV_OK;
        if (need > f->capacity) {
            orv_printf("parsecfg: string for field \"%s\" is longer than its ~lu bytes\n", f->name,
                       (unsigned long)f->capacity);
            return ORV_E_PARSE;
        }
        char *d = static_cast<char *>(dest);
        if (tag)
            *d++ = (char)ORV_UNICODE_ENC_ASCII;
        memcpy(d, content, len);
        d[len] = 0;
        return ORV_OK;
    }
    char *copy = static_cast<char *>(orv_parsecfg_zalloc(need));
    if (copy == nullptr)
        return ORV_E_NOMEM;
    char *d = copy;
    if (tag)
        *d++ = (char)ORV_UNICODE_ENC_ASCII;
    memcpy(d, content, len);
    /* A field given twice keeps the later value; the earlier copy goes. */
    char **slot = static_cast<char **>(dest);
    orv_parsecfg_strfree(*slot);
    *slot = copy;
    return ORV_OK;
}

} // namespace

orv_status_t orv_parsecfg_set_field_value(orv_parsecfg_handle_t *h, const orv_parsecfg_field_t *f, void *dest,
                                          const char *value, size_t n)
{
    orv_parsecfg_type_t t = f->type;
    if (t > ORV_PARSECFG_TYPE_LAST)
        orv_panic("parsecfg: unknown orv_parsecfg_type_t used");
    const bool verbose = h->flags & ORV_PARSECFG_VERBOSE_FIELDS;
    if (is_integer(t)) {
        orv_status_t rc = scan_integer(t, value, n, dest);
        if (rc == ORV_OK) {
            if (verbose)
                print_stored(f->name, value, t, dest);
            return ORV_OK;
        }
        if (rc != ORV_E_PARSE) {
            orv_printf("parsecfg: parse error handling field: [%s] value [%s]\n", f->name, value);
            return rc;
        }
        return by_constant_or_expression(h, f, dest, value, n);
    }
    switch (t) {
    case ORV_PARSECFG_TYPE_CHAR: {
        char c = 0;
        if (orv_sscanf(value, (orv_uint32_t)n, "%c", &c) == ORV_OK) {
            *static_cast<char *>(dest) = c;
            return ORV_OK;
        }
        return by_constant_or_expression(h, f, dest, value, n);
    }
    case ORV_PARSECFG_TYPE_BOOL: {
        orv_uint32_t b = 2;
        if (strcmp(value, "true") == 0 || strcmp(value, "TRUE") == 0)
            b = 1;
        else if (strcmp(value, "false") == 0 || strcmp(value, "FALSE") == 0)
            b = 0;
        if (b == 2)
            return by_constant_or_expression(h, f, dest, value, n);
        memcpy(dest, &b, 4);
        return ORV_OK;
    }
    case ORV_PARSECFG_TYPE_UINT32_PAIR: {
        orv_uint32_t a = 0, b = 0;
        char sep = 0;
        if (orv_sscanf(value, (orv_uint32_t)n, "~u%c~u", &a, &sep, &b) == ORV_OK && sep == ':') {
            memcpy(dest, &a, 4);
            memcpy(static_cast<char *>(dest) + 4, &b, 4);
            return ORV_OK;
        }
        return by_constant_or_expression(h, f, dest, value, n);
    }
    default: break;
    }
    /* Strings and the include path. */
    const char *content = "";
    size_t len = 0;
    bool quoted = false;
    if (n >= 2) {
        if (value[0] != '"' || value[n - 1] != '"') {
            orv_printf("parsecfg: strings need to begin and end with a '\"'.\n");
            if (t != ORV_PARSECFG_TYPE_INCLUDE)
                return by_constant_or_expression(h, f, dest, value, n);
            content = value;
            len = n;
        } else {
            content = value + 1;
            len = n - 2;
        }
        quoted = true;
    }
    if (t != ORV_PARSECFG_TYPE_INCLUDE)
        return store_string(f, dest, content, len, quoted);
    char *path = orv_parsecfg_strndup(content, len);
    if (path == nullptr)
        return ORV_E_NOMEM;
    orv_status_t rc = orv_parsecfg_read_include_file(h, path);
    orv_parsecfg_strfree(path);
    if (rc == ORV_OK)
        return ORV_OK;
    if (rc == ORV_E_PARSE)
        return by_constant_or_expression(h, f, dest, value, n);
    orv_printf("parsecfg: parse error handling field: [%s] value [%s]\n", f->name, value);
    return rc;
}
