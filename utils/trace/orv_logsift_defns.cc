/*
 * The event-code definitions file: lines "#define NAME NUMBER" (or
 * "NAME NUMBER") that name event codes for the decoders, kept in a table
 * of 50 chains keyed by the code; a later definition of a code is found
 * first.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "utils/trace/orv_logsift.h"

namespace {

constexpr orv_uint32_t kChains = 50;
/* Longest token of a line; scanned one further to see a longer one. */
constexpr size_t kTokenMax = 63;

typedef struct orv_logsift_ecode_to_string_hte_s {
    orv_uint32_t event_code;
    char name[ORV_LOGSIFT_DEFN_NAME_MAX + 1];
    struct orv_logsift_ecode_to_string_hte_s *next;
} orv_logsift_ecode_to_string_hte_t;

orv_logsift_ecode_to_string_hte_t **orv_logsift_ecode_to_string_ht;

/* Two tokens of at most 63 characters each by one of the two forms. */
bool orv_logsift_defn_scan(const char *line, const char *format, char *sym, char *num)
{
    return sscanf(line, format, sym, num) == 2 && strlen(sym) <= kTokenMax && strlen(num) <= kTokenMax;
}

orv_status_t orv_logsift_defn_add(const char *sym, orv_uint32_t code)
{
    auto *e = static_cast<orv_logsift_ecode_to_string_hte_t *>(calloc(1, sizeof(orv_logsift_ecode_to_string_hte_t)));
    if (e == nullptr) {
        orv_logsift_error("mem failure\n");
        return ORV_E_NOMEM;
    }
    e->event_code = code;
    memcpy(e->name, sym, strnlen(sym, ORV_LOGSIFT_DEFN_NAME_MAX)); /* calloc'd: terminated */
    orv_logsift_ecode_to_string_hte_t **chain = &orv_logsift_ecode_to_string_ht[code % kChains];
    e->next = *chain;
    *chain = e;
    return ORV_OK;
}

orv_status_t orv_logsift_defn_line(const char *line)
{
    if (line[0] == '#' && strncmp(line, "#define", 7) != 0)
        return ORV_OK;
    char sym[kTokenMax + 2], num[kTokenMax + 2];
    if (!orv_logsift_defn_scan(line, "#define %64s %64s", sym, num) && !orv_logsift_defn_scan(line, "%64s %64s", sym, num)) {
        orv_logsift_error("Can't parse line '%s'\n", line);
        return ORV_OK;
    }
    orv_uint32_t code = 0;
    if (orv_logsift_str_to_num(num, &code) != ORV_OK) {
        orv_logsift_error("this line does not contain a number: '%s'\n", line);
        return ORV_OK;
    }
    if (orv_logsift_verbose_mode >= 1)
        orv_logsift_printf("Got symbol '%s' = ~d\n", sym, code);
    return orv_logsift_defn_add(sym, code);
}

orv_status_t orv_logsift_defn_text(char *text, size_t len)
{
    for (size_t i = 0; i < len; i++)
        if (text[i] == '\r' || text[i] == '\n')
            text[i] = '\0';
    for (size_t i = 0; i < len;) {
        size_t n = strlen(text + i);
        if (n > 0) {
            orv_status_t st = orv_logsift_defn_line(text + i);
            if (st != ORV_OK)
                return st;
        }
        i += n + 1;
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_logsift_ecode_to_string_init(void)
{
    orv_logsift_ecode_to_string_ht =
        static_cast<orv_logsift_ecode_to_string_hte_t **>(calloc(kChains, sizeof(*orv_logsift_ecode_to_string_ht)));
    if (orv_logsift_ecode_to_string_ht == nullptr) {
        orv_logsift_error("Can't create hash table\n");
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

orv_status_t orv_logsift_ecode_to_string_defns(const char *file_name)
{
    if (file_name == nullptr || file_name[0] == '\0')
        return ORV_OK;
    orv_fileio_handle_t *fh = nullptr;
    orv_status_t st = orv_fileio_open(file_name, ORV_FILEIO_READ_ONLY, &fh);
    if (st == ORV_E_FILEIO_NO_FILE && strcmp(file_name, "trace.defns") == 0)
        return ORV_OK;
    if (st != ORV_OK) {
        orv_logsift_error("Can't open file %s: ~E\n", file_name, st);
        return st;
    }
    orv_fileio_stat_t sb;
    if ((st = orv_fileio_stat(fh, &sb)) != ORV_OK) {
        orv_logsift_error("Can't stat defns file: ~E\n", st);
        orv_fileio_close(&fh);
        return st;
    }
    char *text = static_cast<char *>(malloc((size_t)sb.size + 1));
    if (text == nullptr) {
        orv_logsift_error("Can't malloc space ~d bytes for reading file\n", (int)sb.size);
        orv_fileio_close(&fh);
        return ORV_E_NOMEM;
    }
    orv_fileio_offset_t got = 0;
    st = orv_fileio_read(fh, text, sb.size, &got);
    if (st != ORV_OK) {
        orv_logsift_error("Can't read from file %s\n", file_name);
    } else if (got != sb.size) {
        orv_logsift_error("Able to read only ~d instead of ~d bytes from file '%s'\n", (int)got, (int)sb.size,
                          file_name);
        st = ORV_E_NOMEM;
    }
    orv_status_t cst = orv_fileio_close(&fh);
    if (cst != ORV_OK)
        orv_logsift_warn("Warning: unable to properly close file '%s': ~E\n", file_name, cst);
    if (st == ORV_OK) {
        text[sb.size] = '\0';
        st = orv_logsift_defn_text(text, (size_t)sb.size);
    }
    free(text);
    return st;
}

const char *orv_logsift_ecode_to_string_lookup(orv_uint32_t event_code)
{
    if (orv_logsift_ecode_to_string_ht == nullptr)
        return nullptr;
    for (auto *e = orv_logsift_ecode_to_string_ht[event_code % kChains]; e != nullptr; e = e->next)
        if (e->event_code == event_code)
            return e->name;
    return nullptr;
}

void orv_logsift_ecode_to_string_destroy(void)
{
    if (orv_logsift_ecode_to_string_ht == nullptr)
        return;
    for (orv_uint32_t i = 0; i < kChains; i++) {
        while (auto *e = orv_logsift_ecode_to_string_ht[i]) {
            orv_logsift_ecode_to_string_ht[i] = e->next;
            free(e);
        }
    }
    free(orv_logsift_ecode_to_string_ht);
    orv_logsift_ecode_to_string_ht = nullptr;
}

orv_status_t orv_logsift_str_to_num(const char *text, orv_uint32_t *value)
{
    orv_uint32_t base = 10;
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
        p++;
    }
    orv_uint32_t v = 0;
    for (; *p != '\0'; p++) {
        orv_uint32_t d;
        if (*p >= '0' && *p <= '9')
            d = (orv_uint32_t)(*p - '0');
        else if (*p >= 'A' && *p <= 'F')
            d = (orv_uint32_t)(*p - 'A' + 10);
        else
            return ORV_E_INVAL;
        if (d >= base)
            return ORV_E_INVAL;
        v = v * base + d;
    }
    *value = v;
    return ORV_OK;
}

void orv_logsift_num_to_str(orv_uint32_t value, orv_uint32_t buf_len, char *buf)
{
    if (buf_len == 0)
        return;
    char digits[16];
    int n = snprintf(digits, sizeof(digits), "%u", value);
    orv_uint32_t keep = (orv_uint32_t)n < buf_len - 1 ? (orv_uint32_t)n : buf_len - 1;
    memcpy(buf, digits, keep);
    buf[keep] = '\0';
}
