/* The realm-manager look-ups of the tools and the number parser. Every
 * request goes through the realm-manager client's synchronous wrappers,
 * default realm, no credentials; the call's status comes first, then the
 * one in the reply. Whole lists are freed on every path after the fetch. */
#include <ctype.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_brick.h"
#include "common/orv_log_scan.h"
#include "common/orv_unicode.h"
#include "common/orv_volume_marshall.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "rm/common/orv_rm_common.h"
#include "rm/util/tools/orv_rm_util.h"

namespace {

constexpr orv_status_t E_NOT_STORAGE_NODE_ID = 52;
constexpr orv_uint8_t BRICK_TYPE_ANY = 4;
constexpr orv_uint32_t BRICKSET_NAME_LEN = 32;

/* One synchronous call of the default realm without credentials: the
 * call's status, else the realm manager's answer in the reply. */
template <typename A, typename R>
orv_status_t call(orv_status_t (*wrapper)(ORV_RM_USER_CALL_PARAMS(A, R)), A *args, R *res)
{
    orv_status_t st =
        wrapper(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, nullptr, args, nullptr, nullptr, nullptr, res);
    return st != ORV_OK ? st : res->status;
}

} // namespace

orv_status_t orv_rm_util_volume_get_by_name(const char *name, orv_uint64_t start, orv_volume_info_t *info)
{
    orv_volume_name_a given, canon;
    memset(given, 0, sizeof(given));
    memset(canon, 0, sizeof(canon));
    orv_status_t st = orv_unicode_ascii_to_fit(name, given, sizeof(given));
    if (st == ORV_OK)
        st = orv_rm_common_volume_name_canonize(&given, &canon);
    if (st != ORV_OK)
        return st;
    orv_rm_volume_list_per_chunk_fast_args_t a;
    memset(&a, 0, sizeof(a));
    a.flags = start;
    orv_rm_volume_list_per_chunk_fast_res_t r;
    memset(&r, 0, sizeof(r));
    st = call(_orv_rm_volume_list, &a, &r);
    if (st == ORV_OK) {
        ORV_ASSERT((r.volumes == nullptr) == (r.count_returned == 0));
        st = ORV_RM_UTIL_E_BAD_VOLUME_NAME;
        for (const orv_volume_info_list_t *v = r.volumes; v != nullptr; v = v->next) {
            int cmp = 0;
            orv_status_t rc = orv_unicode_strcmp(v->vol.pathname, canon, &cmp);
            if (rc != ORV_OK || cmp == 0) {
                st = rc != ORV_OK ? rc : orv_volume_info_t_dup_simple(&v->vol, info);
                break;
            }
        }
    }
    orv_rm_volume_list_per_chunk_fast_res_free(&r);
    return st;
}

orv_status_t orv_rm_util_volume_get_by_id(orv_uint32_t vol_id, orv_uint64_t selector, orv_volume_info_t *info)
{
    memset(info, 0, sizeof(*info));
    orv_rm_volume_get_args_t a = {vol_id, selector};
    orv_rm_volume_get_res_t r;
    memset(&r, 0, sizeof(r));
    orv_status_t st = call(_orv_rm_volume_get, &a, &r);
    if (st == ORV_OK)
        st = orv_volume_info_t_dup_simple(&r.info, info);
    orv_rm_volume_get_res_free(&r);
    return st;
}

orv_status_t orv_rm_util_brickset_get_by_name(const char *name, orv_brickset_info_t *info)
{
    orv_uint8_t want[BRICKSET_NAME_LEN];
    static_assert(sizeof(orv_brickset_name_a) == BRICKSET_NAME_LEN);
    memset(want, 0, sizeof(want));
    orv_status_t st = orv_unicode_ascii_to_fit(name, want, sizeof(want));
    if (st != ORV_OK)
        return st;
    orv_rm_brickset_list_per_chunk_fast_args_t a;
    memset(&a, 0, sizeof(a));
    orv_rm_brickset_list_per_chunk_fast_res_t r;
    memset(&r, 0, sizeof(r));
    st = call(_orv_rm_brickset_list, &a, &r);
    if (st == ORV_OK) {
        st = ORV_RM_UTIL_E_NO_BRICKSET;
        for (const orv_brickset_info_list_t *b = r.brickset_infos; b != nullptr; b = b->next) {
            int cmp = 0;
            orv_status_t rc = orv_unicode_strcmp(b->info.name, want, &cmp);
            if (rc != ORV_OK || cmp == 0) {
                st = rc;
                if (rc == ORV_OK)
                    *info = b->info;
                break;
            }
        }
    }
    orv_rm_brickset_list_per_chunk_fast_res_free(&r);
    return st;
}

orv_status_t orv_rm_util_brick_get_by_mgr_id(const orv_mgr_id_t *mgr_id, orv_rm_brick_info_t *info)
{
    orv_brick_serial_t serial;
    memset(serial, 0, sizeof(serial));
    orv_status_t st = orv_brick_mgr_id_to_serial(*mgr_id, &serial);
    if (st == E_NOT_STORAGE_NODE_ID) {
        /* Not a storage node's id: the manager's own entry names its node. */
        orv_rm_vsmdb_get_args_t va = {*mgr_id};
        orv_rm_vsmdb_get_res_t vr;
        memset(&vr, 0, sizeof(vr));
        st = call(_orv_rm_vsmdb_get, &va, &vr);
        if (st == ORV_OK)
            memcpy(serial, vr.vsm_info.dataserial, sizeof(serial));
        orv_rm_vsmdb_get_res_free(&vr);
    }
    if (st != ORV_OK)
        return st;
    orv_rm_brick_list_per_chunk_fast_args_t a;
    memset(&a, 0, sizeof(a));
    a.selector = BRICK_TYPE_ANY;
    orv_rm_brick_list_per_chunk_fast_res_t r;
    memset(&r, 0, sizeof(r));
    st = call(_orv_rm_brick_list, &a, &r);
    if (st == ORV_OK) {
        st = ORV_E_NOT_FOUND;
        for (const orv_rm_brick_info_list_t *b = r.bricks; b != nullptr; b = b->next)
            if (memcmp(b->info.dataserial, serial, sizeof(serial)) == 0) {
                /* The list goes before we return: the copy takes its own aliases. */
                st = orv_rm_brick_info_t_dup_simple(&b->info, info);
                break;
            }
    }
    orv_rm_brick_list_per_chunk_fast_res_free(&r);
    return st;
}

orv_status_t orv_rm_util_parse_u64(const char *text, orv_uint32_t len, orv_uint64_t *value)
{
    const bool hex = len > 2 && text[0] == '0' && text[1] == 'x';
    /* The scanner stops at the number's end and calls that a match: a
     * number is the whole text or none ("12abc" is not 12). */
    for (orv_uint32_t i = hex ? 2 : (len > 0 && text[0] == '-' ? 1 : 0); i < len; i++)
        if (hex ? !isxdigit((unsigned char)text[i]) : !isdigit((unsigned char)text[i]))
            return ORV_E_PARSE;
    return orv_sscanf(text, len, hex ? "~lx" : "~ld", value);
}
