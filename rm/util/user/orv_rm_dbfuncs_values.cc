/*
 * The entry printers' dispatcher and the value lines of the hoc, config
 * and blob databases (a key and an opaque value: quoted text when it reads
 * as text, else hexadecimal up to the value limit), with the two value
 * helpers.
 */
#include <string.h>

#include "common/orv_convert.h"
#include "common/orv_ctype.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "rm/util/user/orv_rm_dbfuncs_int.h"

// Prints opaque values as one line each, sends any loaded entry to the printer of its database,
// and checks or parses values given as text. The value printers build a label and pass it with the
// bytes to value_line, which asks this test whether to quote them. The test demands at least five
// printable characters, a zero byte within len and nothing but zeros after it: "abcde" with its
// terminator passes, "abcd" does not. That terminator is what lets value_line append the bytes as
// a C string.
orv_bool_t orv_rm_dbfuncs_value_is_printable(const orv_uint8_t *data, size_t len)
{
    if (data == nullptr || len == 0)
        return ORV_FALSE;
    const orv_uint8_t *zero = (const orv_uint8_t *)memchr(data, 0, len);
    if (zero == nullptr || zero - data < 5)
        return ORV_FALSE;
    for (const orv_uint8_t *p = data; p < zero; p++)
        if (!orv_isprint(*p) || *p == '"' || *p == '\n')
            return ORV_FALSE;
    for (const orv_uint8_t *p = zero; p < data + len; p++)
        if (*p != 0)
            return ORV_FALSE;
    return ORV_TRUE;
}

namespace {

/* label: the key text already in its printed form. */
orv_status_t value_line(const char *label, orv_bool_t hoc, const orv_uint8_t *data, size_t len, size_t shown_len,
                        size_t limit, char *buf, size_t buf_len)
{
    // Appending needs a terminated string to start from. With no room at all the byte is left
    // alone, and the first put() reports ORV_E_BUF_TOO_SMALL.
    if (buf_len != 0)
        buf[0] = '\0';
    orv_rm_dbfuncs_text t(buf, buf_len);
    char work[96];
    // The buffer is lent from the stack instead of coming from want_work(). It must be taken back
    // before t is destroyed, as the destructor frees any non-null work.
    t.work = work;
    t.work_len = sizeof(work);
    if (len != 0 && orv_rm_dbfuncs_value_is_printable(data, len)) {
        t.add(hoc ? "%-30s (size ~3u) \"" : "%-34s (size ~3u) \"", label, (unsigned)shown_len);
        // Goes straight to put(), not through add(), so the value's length is not bound by the
        // 96-byte work buffer.
        t.put((const char *)data);
        t.put("\"");
    } else if (len == 0) {
        t.add(hoc ? "%-30s (size ~3u) \"\"" : "%-34s (size ~3u) \"\"", label, (unsigned)shown_len);
    } else {
        t.add(hoc ? "%-30s (size ~3u) 0x" : "%-34s (size ~3u) 0x", label, (unsigned)shown_len);
        // Limits the bytes shown, not the digits: 10 bytes with a limit of 4 give 8 digits and
        // then "...", while the printed size still says 10.
        size_t n = len < limit ? len : limit;
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < n && t.st == ORV_OK; i++) {
            const char hex[3] = {digits[data[i] >> 4], digits[data[i] & 15], '\0'};
            t.put(hex);
        }
        if (n < len)
            t.put("...");
    }
    t.put(";");
    t.work = nullptr; /* on the stack */
    return t.st;
}

/* The config and blob label: the key's first 31 characters, quoted. */
void quoted_key(const orv_uint8_t *key, char out[34])
{
    char text[32];
    orv_rm_dbfuncs_field_text(key, 31, text);
    out[0] = '"';
    size_t l = strlen(text);
    // At most 31 characters, two quotes and the terminator make exactly the 34 bytes of out.
    memcpy(out + 1, text, l);
    out[l + 1] = '"';
    out[l + 2] = '\0';
}

} // namespace

orv_status_t orv_rm_dbfuncs_print_hoc(const orv_rm_dbraw_key32_t *key, const orv_rm_dbraw_raw_value_t *data, char *buf,
                                      size_t buf_len, size_t value_limit)
{
    char label[33];
    orv_rm_dbfuncs_field_text(*key, 32, label);
    return value_line(label, ORV_TRUE, data->data, data->len, data->len, value_limit, buf, buf_len);
}

orv_status_t orv_rm_dbfuncs_print_hoc_entry(const orv_rm_dbraw_hoc_entry_t *entry, char *buf, size_t buf_len,
                                            size_t value_limit)
{
    return orv_rm_dbfuncs_print_hoc(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_config(const orv_rm_configdb_key_a *key, const orv_rm_configdb_entry_data_t *data,
                                         char *buf, size_t buf_len, size_t value_limit)
{
    char label[34];
    quoted_key(*key, label);
    // The config value is a fixed array, so its full size is printed as the length, even for a
    // short text padded with zeros.
    const size_t n = sizeof(data->value);
    return value_line(label, ORV_FALSE, data->value, n, n, value_limit < n ? value_limit : n, buf, buf_len);
}

orv_status_t orv_rm_dbfuncs_print_config_entry(const orv_rm_dbraw_config_entry_t *entry, char *buf, size_t buf_len,
                                               size_t value_limit)
{
    return orv_rm_dbfuncs_print_config(&entry->key, &entry->data, buf, buf_len, value_limit);
}

orv_status_t orv_rm_dbfuncs_print_blob(const orv_rm_blobdb_key_a *key, const orv_rm_dbraw_raw_value_t *data, char *buf,
                                       size_t buf_len, size_t value_limit)
{
    char label[34];
    quoted_key(*key, label);
    return value_line(label, ORV_FALSE, data->data, data->len, data->len, value_limit, buf, buf_len);
}

orv_status_t orv_rm_dbfuncs_print_blob_entry(const orv_rm_dbraw_blob_entry_t *entry, char *buf, size_t buf_len,
                                             size_t value_limit)
{
    return orv_rm_dbfuncs_print_blob(&entry->key, &entry->data, buf, buf_len, value_limit);
}

namespace {

typedef orv_status_t (*entry_printer_t)(const void *entry, char *buf, size_t buf_len, size_t value_limit);

// Gives each typed entry printer a real function with the common signature. Calling a printer
// through a cast function pointer of another type would be undefined behaviour.
template <typename E, orv_status_t (*F)(const E *, char *, size_t, size_t)>
orv_status_t thunk(const void *entry, char *buf, size_t buf_len, size_t value_limit)
{
    return F((const E *)entry, buf, buf_len, value_limit);
}

/* By database id. */
const entry_printer_t entry_printers[ORV_RM_DB_ID_COUNT] = {
    thunk<orv_rm_dbraw_hoc_entry_t, orv_rm_dbfuncs_print_hoc_entry>,
    thunk<orv_rm_dbraw_config_entry_t, orv_rm_dbfuncs_print_config_entry>,
    thunk<orv_rm_dbraw_brick_entry_t, orv_rm_dbfuncs_print_brick_entry>,
    thunk<orv_rm_dbraw_vsm_entry_t, orv_rm_dbfuncs_print_vsm_entry>,
    thunk<orv_rm_dbraw_snap_entry_t, orv_rm_dbfuncs_print_snap_entry>,
    thunk<orv_rm_dbraw_volume_entry_t, orv_rm_dbfuncs_print_volume_entry>,
    thunk<orv_rm_dbraw_brickset_entry_t, orv_rm_dbfuncs_print_brickset_entry>,
    thunk<orv_rm_dbraw_shelf_entry_t, orv_rm_dbfuncs_print_shelf_entry>,
    thunk<orv_rm_dbraw_ogroup_entry_t, orv_rm_dbfuncs_print_ogroup_entry>,
    thunk<orv_rm_dbraw_blob_entry_t, orv_rm_dbfuncs_print_blob_entry>,
    thunk<orv_rm_dbraw_zombie_entry_t, orv_rm_dbfuncs_print_zombie_entry>,
    thunk<orv_rm_dbraw_volpath_entry_t, orv_rm_dbfuncs_print_volpath_entry>,
    thunk<orv_rm_dbraw_alias_entry_t, orv_rm_dbfuncs_print_alias_entry>,
    thunk<orv_rm_dbraw_client_entry_t, orv_rm_dbfuncs_print_client_entry>,
    thunk<orv_rm_dbraw_clientaddr_entry_t, orv_rm_dbfuncs_print_clientaddr_entry>,
    thunk<orv_rm_dbraw_clistatus_entry_t, orv_rm_dbfuncs_print_clistatus_entry>,
    thunk<orv_rm_dbraw_userquota_entry_t, orv_rm_dbfuncs_print_userquota_entry>,
    thunk<orv_rm_dbraw_datacc_entry_t, orv_rm_dbfuncs_print_datacc_entry>,
};

} // namespace

orv_status_t orv_rm_dbfuncs_print_entry(orv_uint32_t id, const void *entry, char *buf, size_t buf_len,
                                        size_t value_limit)
{
    // Cleared before the id is checked, so a bad id leaves an empty string rather than old
    // contents.
    if (buf != nullptr && buf_len != 0)
        buf[0] = '\0';
    if (id >= ORV_RM_DB_ID_COUNT)
        return ORV_E_RM_UTIL_BAD_DB_ID;
    // The table is in id order, so id 5 reaches the volume printer. entry must be of that
    // database's entry type; the cast in thunk cannot check it.
    return entry_printers[id](entry, buf, buf_len, value_limit);
}

orv_status_t orv_rm_hwserial_is_valid(const orv_uint8_t field[32])
{
    if (!orv_convert_valid_ascii_string((const char *)field, 1, 32))
        return ORV_E_RMM_BAD_HWSERIAL;
    size_t n = strnlen((const char *)field, 32);
    // Refuses a serial made up of one filler byte: "0000" gives same = 4 = n and fails, "0001"
    // stops at 3 and passes. An empty field has n = 0 and fails too.
    for (orv_uint8_t c : {(orv_uint8_t)'0', (orv_uint8_t)'1', (orv_uint8_t)255}) {
        size_t same = 0;
        while (same < n && field[same] == c)
            same++;
        if (same == n)
            return ORV_E_RMM_BAD_HWSERIAL;
    }
    return ORV_OK;
}

// Text starting with "0x" is stored as raw bytes, other text as a terminated string. Bytes of out
// beyond what is stored keep their old contents, so a caller that needs zeros there must clear out
// first.
orv_status_t parse_config_data(const char *text, size_t out_len, orv_uint8_t *out)
{
    if (out_len == 0)
        return ORV_OK;
    if (text == nullptr || text[0] == '\0') {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "rmm:parse_config_data: unexpected format for value: \"%s\"\n",
                text != nullptr ? text : "");
        return ORV_E_PARSE;
    }
    if (text[0] == '0' && text[1] == 'x') {
        auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
        const char *digits = text + 2;
        size_t n = strlen(digits);
        // Two digits make one byte: "0x0aff" stores 0x0a and 0xff, "0x0af" is refused as odd. A
        // bare "0x" succeeds and stores nothing.
        if (n % 2 != 0 || n / 2 > out_len)
            return ORV_E_PARSE;
        for (size_t i = 0; i < n; i++)
            if (nibble(digits[i]) < 0)
                return ORV_E_PARSE;
        /* Checked whole first: a bad text stores nothing. */
        for (size_t i = 0; i < n / 2; i++)
            out[i] = (orv_uint8_t)(nibble(digits[2 * i]) << 4 | nibble(digits[2 * i + 1]));
        return ORV_OK;
    }
    // Keeps one byte for the terminator and cuts longer text: with out_len 4, "abcdef" becomes
    // "abc". out_len is at least 1 here, so the subtraction cannot wrap.
    size_t n = strnlen(text, out_len - 1);
    memcpy(out, text, n);
    out[n] = '\0';
    return ORV_OK;
}
