/*
 * Zombie ids as text in both directions: "<serial>:<volume>", where the
 * serial is the departed node's serial text (possibly empty) and the
 * volume id is decimal.
 */
#include "common/orv_brick.h"

#include <string.h>

#include "common/orv_convert.h"
#include "common/orv_error.h"
#include "common/orv_text_out.h"

void orv_zombie_id_construct(const char *serial_text, orv_volume_id_t volume_id, orv_zombie_id_t *zombie_id)
{
    memset(zombie_id, 0, sizeof(*zombie_id));
    size_t len = strnlen(serial_text, sizeof(zombie_id->dataserial) - 1);
    memcpy(zombie_id->dataserial, serial_text, len);
    zombie_id->vol_id = volume_id;
}

orv_status_t orv_zombie_id_to_string(const orv_zombie_id_t *zombie_id, char *buf, int size)
{
    if (size <= 0)
        return ORV_E_BUF_TOO_SMALL;
    if (buf == nullptr || zombie_id == nullptr)
        return ORV_E_INVAL;
    orv_text_out_t out(buf, (size_t)size);
    out.put_n((const char *)zombie_id->dataserial, sizeof(zombie_id->dataserial));
    out.put_char(':');
    out.put_num(zombie_id->vol_id);
    return out.status();
}

orv_status_t orv_zombie_id_string_parse(const char *text, int max_chars, orv_zombie_id_t *zombie_id,
                                        orv_uint32_t *consumed_out)
{
    memset(zombie_id, 0, sizeof(*zombie_id));
    if (max_chars <= 0)
        return ORV_E_PARSE;
    int i = 0;
    for (;; i++) {
        if (i == max_chars || text[i] == '\0' || i > (int)sizeof(zombie_id->dataserial))
            return ORV_E_PARSE;
        if (text[i] == ':')
            break;
    }
    memcpy(zombie_id->dataserial, text, (size_t)i);
    i++;
    /* The volume id: decimal digits within what is left of max_chars. */
    if (i == max_chars || text[i] < '0' || text[i] > '9') {
        memset(zombie_id, 0, sizeof(*zombie_id));
        return ORV_E_PARSE;
    }
    char *end = nullptr;
    orv_status_t st = orv_strtouint32(text + i, &end, 10, max_chars - i, &zombie_id->vol_id);
    if (st != ORV_OK) {
        memset(zombie_id, 0, sizeof(*zombie_id));
        return st;
    }
    if (consumed_out != nullptr)
        *consumed_out = (orv_uint32_t)(end - text);
    return ORV_OK;
}
