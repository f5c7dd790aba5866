/*
 * Hex dump renderer. The buffer is sized for the widest row the layout
 * allows and zeroed, so the text is NUL-terminated wherever it ends; rows
 * are written one after the other and checked against both the row size
 * and the buffer end.
 */
#include "common/orv_hexdump.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"

static constexpr orv_uint32_t ORV_HEXDUMP_DEFAULT_BYTES_PER_ROW = 4;
static constexpr orv_uint64_t ORV_HEXDUMP_DEFAULT_CLUSTER_DIGITS = 4;
/* Room per row besides the hex digits and characters: address, offset,
 * separators and the newline. */
static constexpr orv_uint64_t ORV_HEXDUMP_ROW_OVERHEAD = 34;

/* Printable characters of the "C" locale. */
static bool orv_hexdump_isprint(orv_uint8_t c)
{
    return c >= 32 && c <= 126;
}

orv_status_t orv_hexdump_to_string(const orv_uint8_t *buf, orv_uint32_t len, orv_uint32_t bytes_per_row,
                                   orv_uint32_t bytes_per_cluster, orv_uint32_t flags, orv_uint8_t **out_buf,
                                   orv_uint32_t *out_buf_len)
{
    if (bytes_per_row == 0)
        bytes_per_row = ORV_HEXDUMP_DEFAULT_BYTES_PER_ROW;
    orv_uint64_t cluster_digits =
        bytes_per_cluster == 0 ? ORV_HEXDUMP_DEFAULT_CLUSTER_DIGITS : 2 * (orv_uint64_t)bytes_per_cluster;
    orv_uint64_t rows = ((orv_uint64_t)len + bytes_per_row - 1) / bytes_per_row;

    char temp[16];
    size_t max_dig = 1;
    for (orv_uint32_t v = len; v >= 10; v /= 10)
        max_dig++;
    ORV_ASSERT(max_dig<sizeof temp);

    orv_uint64_t mem_row_size =
        bytes_per_row + ORV_HEXDUMP_ROW_OVERHEAD + 2 * (bytes_per_row + bytes_per_row / cluster_digits);
    orv_uint64_t mem_size = rows * mem_row_size + 1;
    if (mem_size > UINT32_MAX)
        return ORV_E_NOMEM;
    char *mem = (char *)orv_malloc((size_t)mem_size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (mem == nullptr)
        return ORV_E_NOMEM;
    memset(mem, 0, (size_t)mem_size);

    const char *xdigs = (flags & ORV_HEXDUMP_UPPER_CASE) ? "0123456789ABCDEF" : "0123456789abcdef";
    char *row = mem;
    for (orv_uint64_t r = 0; r < rows; r++) {
        orv_uint32_t offset = (orv_uint32_t)(r * bytes_per_row);
        size_t room = (size_t)(mem + mem_size - row);
        orv_uint64_t byte_index = 0;

        orv_uint32_t columns = flags & (ORV_HEXDUMP_NO_ADDRESS | ORV_HEXDUMP_NO_OFFSET);
        if (columns != (ORV_HEXDUMP_NO_ADDRESS | ORV_HEXDUMP_NO_OFFSET)) {
            /* The offset, zero-filled to the width of the largest one. */
            char *end = temp + sizeof(temp) - 1;
            *end = '\0';
            char *digits = orv_ultoa(offset, end, 10, 0, nullptr);
            while ((size_t)(end - digits) < max_dig)
                *--digits = '0';
            const void *addr = buf + offset;
            orv_status_t rc;
            switch (columns) {
            case 0:
                rc = orv_sprintf(row, room, "<%p><%s> ", addr, digits);
                break;
            case ORV_HEXDUMP_NO_ADDRESS:
                rc = orv_sprintf(row, room, "<%s> ", digits);
                break;
            default:
                rc = orv_sprintf(row, room, "<%p> ", addr);
                break;
            }
            if (rc != ORV_OK) {
                orv_free(mem, (size_t)mem_size, ORV_MEM_POOL_ID__ORV_MAIN);
                return rc;
            }
            byte_index = strlen(row);
        }

        auto put = [&](char c) {
            ORV_ASSERT(byte_index<mem_row_size);
            if (byte_index < mem_row_size)
                row[byte_index++] = c;
        };
        orv_uint64_t digit_count = 0;
        for (orv_uint32_t i = 0; i < bytes_per_row; i++) {
            bool have = (orv_uint64_t)offset + i < len;
            orv_uint8_t b = have ? buf[offset + i] : 0;
            for (int half = 0; half < 2; half++) {
                put(have ? xdigs[half == 0 ? b >> 4 : b & 15] : ' ');
                if (++digit_count % cluster_digits == 0)
                    put(' ');
            }
        }
        if (!(flags & ORV_HEXDUMP_NO_ASCII)) {
            put(' ');
            put(' ');
            for (orv_uint32_t i = 0; i < bytes_per_row && (orv_uint64_t)offset + i < len; i++)
                put(orv_hexdump_isprint(buf[offset + i]) ? (char)buf[offset + i] : '.');
        }
        put('\n');
        row += byte_index;
        ORV_ASSERT((row)<(mem+mem_size));
    }

    *out_buf = (orv_uint8_t *)mem;
    *out_buf_len = (orv_uint32_t)mem_size;
    return ORV_OK;
}
