/*
 * The test command set: one opcode table drives the builders and the
 * parser.
 */
#include "ips/orv_ips_cdb.h"

#include <string.h>

#include "common/orv_mem.h"
#include "ips/orv_ips_wire_types.h"

namespace {

/* Opcode of each type, in type order. */
constexpr orv_uint8_t orv_ips_cdb_opcodes[] = {0x28, 0x90, 0x98, 0x2A, 0x91, 0x92,
                                               0x2C, 0x93, 0x94, 0x95, 0x96, 0x97};
constexpr orv_uint32_t ORV_IPS_CDB_TYPES = sizeof(orv_ips_cdb_opcodes);

bool orv_ips_cdb_fixed(orv_ips_cdb_type_t type)
{
    return type < ORV_IPS_CDB_TYPES && type != ORV_IPS_CDB_VAR_LEN;
}

orv_status_t orv_ips_cdb_start(orv_ips_cdb_type_t type, orv_uint8_t opcode_of, orv_ips_buffer_t *buf,
                               orv_uint8_t **p)
{
    orv_status_t st = orv_ips_cdb_alloc(type, buf);
    if (st != ORV_OK)
        return st;
    *p = (orv_uint8_t *)buf->ptr;
    (*p)[0] = orv_ips_cdb_opcodes[opcode_of];
    return ORV_OK;
}

orv_status_t orv_ips_cdb_rw10(orv_ips_cdb_type_t type, orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t len,
                              orv_uint8_t control, orv_ips_buffer_t *buf)
{
    orv_uint8_t *p;
    orv_status_t st = orv_ips_cdb_start(type, (orv_uint8_t)type, buf, &p);
    if (st != ORV_OK)
        return st;
    p[1] = flags;
    orv_ips_put32(p + 4, lba);
    orv_ips_put16(p + 10, len);
    p[12] = control;
    return ORV_OK;
}

} // namespace

orv_status_t orv_ips_cdb_alloc(orv_ips_cdb_type_t type, orv_ips_buffer_t *buf)
{
    if (type == ORV_IPS_CDB_VAR_LEN)
        return ORV_E_INVAL;
    if (orv_ips_cdb_fixed(type)) {
        buf->ptr = orv_malloc(ORV_IPS_CDB_SIZE, ORV_MEM_POOL_ID__ORV_MAIN);
        buf->size = ORV_IPS_CDB_SIZE;
    }
    if (buf->ptr == nullptr) {
        buf->size = 0;
        return ORV_E_NOMEM;
    }
    memset(buf->ptr, 0, buf->size);
    return ORV_OK;
}

void orv_ips_cdb_free(orv_ips_cdb_type_t type, orv_ips_buffer_t *buf)
{
    if (orv_ips_cdb_fixed(type))
        orv_free(buf->ptr, ORV_IPS_CDB_SIZE, ORV_MEM_POOL_ID__ORV_MAIN);
}

orv_status_t orv_ips_cdb_out_read_10(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t len, orv_uint8_t control,
                                     orv_ips_buffer_t *buf)
{
    return orv_ips_cdb_rw10(ORV_IPS_CDB_READ_10, flags, lba, len, control, buf);
}
orv_status_t orv_ips_cdb_out_read_10_a(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t len, orv_uint8_t control,
                                       orv_ips_buffer_t *buf)
{
    return orv_ips_cdb_rw10(ORV_IPS_CDB_READ_10_A, flags, lba, len, control, buf);
}
orv_status_t orv_ips_cdb_out_read_10_b(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t len, orv_uint8_t control,
                                       orv_ips_buffer_t *buf)
{
    return orv_ips_cdb_rw10(ORV_IPS_CDB_READ_10_B, flags, lba, len, control, buf);
}
orv_status_t orv_ips_cdb_out_write_10(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t len, orv_uint8_t control,
                                      orv_ips_buffer_t *buf)
{
    return orv_ips_cdb_rw10(ORV_IPS_CDB_WRITE_10, flags, lba, len, control, buf);
}
orv_status_t orv_ips_cdb_out_write_10_a(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t len, orv_uint8_t control,
                                        orv_ips_buffer_t *buf)
{
    return orv_ips_cdb_rw10(ORV_IPS_CDB_WRITE_10_A, flags, lba, len, control, buf);
}
orv_status_t orv_ips_cdb_out_write_10_b(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t len, orv_uint8_t control,
                                        orv_ips_buffer_t *buf)
{
    return orv_ips_cdb_rw10(ORV_IPS_CDB_WRITE_10_B, flags, lba, len, control, buf);
}

orv_status_t orv_ips_cdb_out_bidi_10(orv_uint8_t flags, orv_uint32_t lba, orv_uint16_t read_len,
                                     orv_uint16_t write_len, orv_uint8_t control, orv_ips_buffer_t *buf)
{
    orv_uint8_t *p;
    orv_status_t st = orv_ips_cdb_start(ORV_IPS_CDB_BIDI_10, ORV_IPS_CDB_BIDI_10, buf, &p);
    if (st != ORV_OK)
        return st;
    p[1] = flags;
    orv_ips_put32(p + 4, lba);
    orv_ips_put16(p + 10, read_len);
    orv_ips_put16(p + 12, write_len);
    p[14] = control;
    return ORV_OK;
}

orv_status_t orv_ips_cdb_out_scsi_rsp_1(orv_uint8_t status, orv_uint32_t rsp_len, orv_uint32_t sense_len,
                                        orv_ips_buffer_t *buf)
{
    orv_uint8_t *p;
    orv_status_t st = orv_ips_cdb_start(ORV_IPS_CDB_SCSI_RSP_1, ORV_IPS_CDB_SCSI_RSP_1, buf, &p);
    if (st != ORV_OK)
        return st;
    p[1] = status;
    orv_ips_put32(p + 4, rsp_len);
    orv_ips_put32(p + 8, sense_len);
    return ORV_OK;
}

orv_status_t orv_ips_cdb_out_var_len(orv_ips_buffer_t *buf, orv_uint32_t len)
{
    orv_uint16_t n = (orv_uint16_t)len;
    orv_uint32_t size = (orv_uint32_t)n + ORV_IPS_CDB_VAR_LEN_HEADER;
    orv_uint8_t *p = (orv_uint8_t *)orv_malloc(size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (p == nullptr)
        return ORV_E_NOMEM;
    memset(p, 0, ORV_IPS_CDB_VAR_LEN_HEADER);
    p[0] = orv_ips_cdb_opcodes[ORV_IPS_CDB_VAR_LEN];
    orv_ips_put16(p + 2, n);
    for (orv_uint32_t i = 0; i < n; i++)
        p[ORV_IPS_CDB_VAR_LEN_HEADER + i] = (orv_uint8_t)(i & 0x7F);
    buf->ptr = p;
    buf->size = size;
    return ORV_OK;
}

orv_status_t orv_ips_cdb_out_timeout(orv_ips_buffer_t *buf, orv_uint32_t secs, orv_uint32_t variance)
{
    orv_uint8_t *p;
    orv_status_t st = orv_ips_cdb_start(ORV_IPS_CDB_TIMEOUT, ORV_IPS_CDB_TIMEOUT, buf, &p);
    if (st != ORV_OK)
        return st;
    orv_ips_put32(p + 4, secs);
    orv_ips_put32(p + 8, variance);
    return ORV_OK;
}

orv_status_t orv_ips_cdb_out_timeout_data(orv_ips_buffer_t *buf, orv_uint16_t flags, orv_uint16_t len,
                                          orv_timespec_t pause)
{
    orv_uint8_t *p;
    orv_status_t st = orv_ips_cdb_start(ORV_IPS_CDB_TIMEOUT, ORV_IPS_CDB_TIMEOUT_DATA, buf, &p);
    if (st != ORV_OK)
        return st;
    orv_ips_put16(p + 4, flags);
    orv_ips_put16(p + 6, len);
    orv_ips_put32(p + 8, pause.ts_sec);
    orv_ips_put32(p + 12, pause.ts_nsec);
    return ORV_OK;
}

orv_status_t orv_ips_cdb_out_corrupt_response(orv_uint8_t flags, orv_ips_buffer_t *buf)
{
    orv_uint8_t *p;
    orv_status_t st =
        orv_ips_cdb_start(ORV_IPS_CDB_CORRUPTED_RESPONSE, ORV_IPS_CDB_CORRUPTED_RESPONSE, buf, &p);
    if (st != ORV_OK)
        return st;
    p[1] = flags;
    return ORV_OK;
}

orv_status_t orv_ips_cdb_in(const orv_ips_buffer_t *buf, orv_ips_cdb_t *cdb)
{
    const orv_uint8_t *p = (const orv_uint8_t *)buf->ptr;
    if (p == nullptr || buf->size == 0)
        return ORV_E_INVAL;
    orv_uint32_t type = 0;
    while (type < ORV_IPS_CDB_TYPES && orv_ips_cdb_opcodes[type] != p[0])
        type++;
    if (type == ORV_IPS_CDB_TYPES)
        return ORV_OK;
    /* A received CDB shorter than its layout is refused, not read past. */
    orv_uint32_t need = ORV_IPS_CDB_SIZE;
    if (type == ORV_IPS_CDB_VAR_LEN)
        need = buf->size < 4 ? 4 : ORV_IPS_CDB_VAR_LEN_HEADER + (orv_uint32_t)orv_ips_get16(p + 2);
    if (buf->size < need)
        return ORV_E_INVAL;
    cdb->type = (orv_ips_cdb_type_t)type;
    switch (cdb->type) {
    case ORV_IPS_CDB_READ_10:
    case ORV_IPS_CDB_READ_10_A:
    case ORV_IPS_CDB_READ_10_B:
    case ORV_IPS_CDB_WRITE_10:
    case ORV_IPS_CDB_WRITE_10_A:
    case ORV_IPS_CDB_WRITE_10_B:
        cdb->cdb.read_10 = {p[0], p[1], orv_ips_get32(p + 4), orv_ips_get16(p + 8), orv_ips_get16(p + 10), p[12]};
        break;
    case ORV_IPS_CDB_BIDI_10:
        cdb->cdb.bidi_10 = {p[0], p[1], orv_ips_get32(p + 4), orv_ips_get16(p + 8), orv_ips_get16(p + 10),
                            orv_ips_get16(p + 12), p[14]};
        break;
    case ORV_IPS_CDB_SCSI_RSP_1:
        cdb->cdb.scsi_rsp_1 = {p[0], p[1], orv_ips_get32(p + 4), orv_ips_get32(p + 8), orv_ips_get32(p + 12)};
        break;
    case ORV_IPS_CDB_VAR_LEN: {
        orv_ips_cdb_var_len_t *v = &cdb->cdb.var_len;
        v->opcode = p[0];
        v->len = orv_ips_get16(p + 2);
        memset(v->padding, 0, sizeof(v->padding));
        v->data = nullptr;
        if (v->len != 0) {
            v->data = (orv_uint8_t *)orv_malloc(v->len, ORV_MEM_POOL_ID__ORV_MAIN);
            if (v->data == nullptr)
                return ORV_E_NOMEM;
            memcpy(v->data, p + ORV_IPS_CDB_VAR_LEN_HEADER, v->len);
        }
        break;
    }
    case ORV_IPS_CDB_TIMEOUT:
        cdb->cdb.timeout = {p[0], orv_ips_get32(p + 4), orv_ips_get32(p + 8), orv_ips_get32(p + 12)};
        break;
    case ORV_IPS_CDB_TIMEOUT_DATA:
        cdb->cdb.timeout_data = {p[0], orv_ips_get16(p + 4), orv_ips_get16(p + 6), orv_ips_get32(p + 8),
                                 orv_ips_get32(p + 12)};
        break;
    case ORV_IPS_CDB_CORRUPTED_RESPONSE:
        cdb->cdb.corrupted_response = {p[0], p[1]};
        break;
    }
    return ORV_OK;
}
