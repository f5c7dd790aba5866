/*
 * The mount helper's option forms: sized values with a unit letter, the
 * rmlist realm-manager list and the storage-lane file.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "common/orv_net_text.h"
#include "fs/client/linux/mount/orv_linux_fs_client_mount.h"
#include "net/orv_net_addr.h"

namespace {

// Returned when the expected prefix or the number after it cannot be read, and also for an unknown
// kind. A number that reads but does not fit gives ORV_E_INVAL instead, so a caller can tell the
// two apart.
constexpr orv_status_t E_NO_NUMBER = 36;
constexpr orv_status_t E_BAD_LANE = 7;
// Counted without the NUL. An IPv6 address written out in full takes 39 characters: eight groups
// of four digits and seven colons.
constexpr size_t LANE_ADDR_MAX = 63;

orv_uint64_t unit_scale(char unit)
{
    switch (unit) {
    case 'K': case 'k': return 1024ull;
    case 'M': case 'm': return 1048576ull;
    case 'G': case 'g': return 1073741824ull;
    case 'T': case 't': return 1099511627776ull;
    // Unit 0, which the caller passes when no letter followed the number, lands here and leaves
    // the value as it is.
    default: return 1;
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

/* Whether a value fits the width of a sized kind (an unknown kind is
 * refused later). */
bool fits_signed(int kind, orv_int64_t v)
{
    switch (kind) {
    case ORV_ARG_INT8: return v >= INT8_MIN && v <= INT8_MAX;
    case ORV_ARG_INT16: return v >= INT16_MIN && v <= INT16_MAX;
    case ORV_ARG_INT32: return v >= INT32_MIN && v <= INT32_MAX;
    default: return true;
    }
}
bool fits_unsigned(int kind, orv_uint64_t v)
{
    switch (kind) {
    case ORV_ARG_UINT8: return v <= UINT8_MAX;
    case ORV_ARG_UINT16: return v <= UINT16_MAX;
    case ORV_ARG_UINT32: return v <= UINT32_MAX;
    default: return true;
    }
}

/* "storagelane ID ADDR/PREFIX" with blanks between: false when the line
 * does not read so (an address word of more than 63 characters too). */
bool read_lane_line(const char *line, orv_uint32_t *lane, char addr[LANE_ADDR_MAX + 1], orv_uint32_t *prefix)
{
    static const char word[] = "storagelane";
    if (strncmp(line, word, sizeof(word) - 1) != 0)
        return false;
    const char *p = line + sizeof(word) - 1;
    char *end;
    // A blank must follow at once, so that a longer word such as "storagelanes" is not taken for
    // the keyword.
    if (!is_blank(*p))
        return false;
    while (is_blank(*p))
        p++;
    // strtoul would skip white space and accept a sign, turning "-1" into a huge number; asking
    // for a digit first rules out both.
    if (*p < '0' || *p > '9')
        return false;
    const unsigned long id = strtoul(p, &end, 10);
    if (end == p || !is_blank(*end) || id > 0xFFFFFFFFul)
        return false;
    p = end;
    while (is_blank(*p))
        p++;
    const char *slash = strchr(p, '/');
    // The length is checked before the copy: 63 characters and the NUL fill addr exactly.
    if (slash == nullptr || slash == p || (size_t)(slash - p) > LANE_ADDR_MAX)
        return false;
    memcpy(addr, p, (size_t)(slash - p));
    addr[slash - p] = '\0';
    p = slash + 1;
    if (*p < '0' || *p > '9')
        return false;
    const unsigned long len = strtoul(p, &end, 10);
    while (is_blank(*end))
        end++;
    // Only blanks may follow the prefix length. lane and prefix are set after this test, so a
    // refused line leaves both untouched.
    if (*end != '\0' && *end != '\n')
        return false;
    *lane = (orv_uint32_t)id;
    *prefix = (orv_uint32_t)len;
    return true;
}

/* One line of the lane file into the next entry: 0, or 7, or a prefix's
 * status. */
orv_status_t lane_entry(const char *line, orv_mount_lane_table_t *table, orv_uint32_t *count)
{
    orv_uint32_t lane = 0, prefix = 0;
    char text[LANE_ADDR_MAX + 1];
    if (!read_lane_line(line, &lane, text, &prefix))
        return E_BAD_LANE;
    /* The table has room for so many lanes and no more. */
    if (*count >= ORV_MOUNT_LANES_MAX)
        return E_BAD_LANE;
    orv_net_addr_t addr;
    if (orv_net_text_to_addr(text, nullptr, nullptr, &addr) != ORV_OK ||
        (addr.type != ORV_NET_ADDR_TYPE_IPV4 && addr.type != ORV_NET_ADDR_TYPE_IPV6))
        return E_BAD_LANE;
    // The slot is filled before the prefix is checked and counted after it, so a refused prefix
    // leaves the slot outside the counted part of the table.
    orv_mount_lane_t &e = table->lanes[*count];
    memset(&e, 0, sizeof(e));
    e.lane_id = lane;
    e.subnet.type = addr.type;
    if (addr.type == ORV_NET_ADDR_TYPE_IPV4)
        e.subnet.u.ipv4.addr = addr.u.ipv4.addr;
    else
        e.subnet.u.ipv6.addr = addr.u.ipv6.addr;
    const orv_status_t rc = orv_net_subnet_set_prefix(&e.subnet, (orv_net_prefix_length_t)(prefix & 0xFF));
    if (rc != ORV_OK)
        return rc;
    (*count)++;
    return ORV_OK;
}

} // namespace

orv_status_t orv_unix_fs_client_mount_parse_size(const char *token, const char *prefix, int kind, void *dest)
{
    const size_t plen = strlen(prefix);
    if (strncmp(token, prefix, plen) != 0)
        return E_NO_NUMBER;
    const char *v = token + plen;
    const orv_uint32_t vlen = (orv_uint32_t)strlen(v);
    // Relies on the signed ORV_ARG kinds being odd and the unsigned ones even; a kind numbered
    // against that pattern would be scanned with the wrong sign.
    const bool is_signed = kind % 2 == 1;
    orv_uint64_t value = 0;
    char unit = 0;
    if (orv_sscanf(v, vlen, is_signed ? "~ld%c" : "~lu%c", &value, &unit) != ORV_OK) {
        // No letter after the number, as in "512": the unit is cleared, since the failed scan may
        // have stored one, and the number is read alone.
        unit = 0;
        if (orv_sscanf(v, vlen, is_signed ? "~ld" : "~lu", &value) != ORV_OK)
            return E_NO_NUMBER;
    }
    /* A value that does not fit its field is refused: cut to the width it
     * would read as another value (4g as 0, -4k as a large multiple of
     * 4k). */
    if (!is_signed && v[0] == '-')
        return ORV_E_INVAL;
    // 4k becomes 4 * 1024 = 4096. The overflow test below is needed beside the width test:
    // 16777216t is 2^24 * 2^40 = 2^64, which would wrap to 0 and then fit any field.
    const orv_uint64_t scale = unit_scale(unit);
    if (is_signed) {
        orv_int64_t scaled = 0;
        if (__builtin_mul_overflow((orv_int64_t)value, (orv_int64_t)scale, &scaled) ||
            !fits_signed(kind, scaled))
            return ORV_E_INVAL;
        value = (orv_uint64_t)scaled;
    } else if (__builtin_mul_overflow(value, scale, &value) || !fits_unsigned(kind, value)) {
        return ORV_E_INVAL;
    }
    // dest must point to an object of exactly the width that kind names, as the void pointer hides
    // a mismatch from the compiler. No failing path writes to it.
    switch (kind) {
    case ORV_ARG_INT8: *static_cast<orv_int8_t *>(dest) = (orv_int8_t)value; break;
    case ORV_ARG_UINT8: *static_cast<orv_uint8_t *>(dest) = (orv_uint8_t)value; break;
    case ORV_ARG_INT16: *static_cast<orv_int16_t *>(dest) = (orv_int16_t)value; break;
    case ORV_ARG_UINT16: *static_cast<orv_uint16_t *>(dest) = (orv_uint16_t)value; break;
    case ORV_ARG_INT32: *static_cast<orv_int32_t *>(dest) = (orv_int32_t)value; break;
    case ORV_ARG_UINT32: *static_cast<orv_uint32_t *>(dest) = (orv_uint32_t)value; break;
    case ORV_ARG_INT64: *static_cast<orv_int64_t *>(dest) = (orv_int64_t)value; break;
    case ORV_ARG_UINT64: *static_cast<orv_uint64_t *>(dest) = value; break;
    default: return E_NO_NUMBER;
    }
    return ORV_OK;
}

orv_status_t orv_unix_fs_client_mount_parse_rmlist(const char *options)
{
    orv_mount_state_t &s = orv_mount_state;
    // The list is shared state that orv_unix_fs_client_mount_set_realm_managers reads later. It is
    // emptied before anything can fail, so no entry of an earlier call survives.
    s.rmlist_count = 0;
    memset(s.rmlist, 0, sizeof(s.rmlist));
    char buf[ORV_MOUNT_OPTION_STRING_MAX];
    // Works on a copy because the separators are overwritten with NULs below.
    snprintf(buf, sizeof(buf), "%s", options);
    static const char head[] = "rmlist=(";
    char *start = strstr(buf, head);
    if (start == nullptr)
        return 22;
    char *close = strchr(start + sizeof(head) - 1, ')');
    if (close == nullptr) {
        orv_printf("mount_orvfs error: rmlist option is not terminated by ')' \"%s\"\n", start);
        return 22;
    }
    *close = '\0';
    char *item = start + sizeof(head) - 1;
    for (;;) {
        char *semi = strchr(item, ';');
        if (semi != nullptr)
            *semi = '\0';
        // Tested before the slot is addressed, so one item too many is refused instead of being
        // written past the array.
        if (s.rmlist_count == ORV_MOUNT_RM_ENTRIES) {
            orv_printf("mount_orvfs error: rmlist parsing failed, too many IP addresses\n");
            return 22;
        }
        orv_net_addr_t *a = &s.rmlist[s.rmlist_count];
        if (orv_net_text_to_addr(item, nullptr, nullptr, a) != ORV_OK) {
            orv_printf("mount_orvfs error: rmlist parsing failed \"%s\"\n", item);
            memset(a, 0, sizeof(*a));
            return 22;
        }
        /* IPv6 items too: a realm manager listens on its port whatever
         * the family. */
        if (orv_net_addr_set_port_host_order(a, ORV_MOUNT_RM_PORT) != ORV_OK) {
            orv_printf("mount_orvfs error: rmlist parsing failed \"%s\" addr type %d\n", item, (int)a->type);
            memset(a, 0, sizeof(*a));
            return 22;
        }
        s.rmlist_count++;
        // A trailing separator is accepted: "(a;b;)" ends after b with two entries.
        if (semi == nullptr || semi[1] == '\0')
            return ORV_OK;
        item = semi + 1;
    }
}

orv_status_t orv_unix_fs_client_mount_read_lane_file(const char *path, orv_mount_lane_table_t *table)
{
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        orv_printf("error: failed to open %s.\n", path);
        return E_BAD_LANE;
    }
    orv_status_t rc = ORV_OK;
    // Reaches table->count only after the whole file was read. A failure leaves the table's count
    // as it was, though its first slots may have been overwritten.
    orv_uint32_t count = 0;
    // getline allocates this buffer and grows it from line to line, so it is freed once, after the
    // loop.
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while (rc == ORV_OK && (n = getline(&line, &cap, f)) >= 0) {
        const char *p = line;
        while (is_blank(*p))
            p++;
        if (*p == '#' || *p == '\n' || *p == '\0')
            continue;
        rc = *p == 's' ? lane_entry(p, table, &count) : E_BAD_LANE;
    }
    free(line);
    /* getline ends alike at the end and on a failed read (a directory):
     * lanes that could not be read are the file's failure */
    if (rc == ORV_OK && ferror(f)) {
        orv_printf("error: failed to read %s.\n", path);
        rc = E_BAD_LANE;
    }
    if (rc == ORV_OK)
        table->count = count;
    // A failed close is only reported: the lanes have been read by then, and rc stands.
    if (fclose(f) != 0)
        orv_printf("error: failed to fclose %s. error code = %d\n", path, errno);
    return rc;
}
