/*
 * Object ids and object-group addresses as fixed-width text. The texts are
 * always terminated: a buffer that holds the characters but not the
 * terminator gets the text cut by one and status 22.
 */
#include "common/orv_storage_parse.h"

#include "common/orv_text_out.h"

namespace {

void orv_stor_grp_text(orv_stor_dev_id_t dev_id, orv_stor_obj_grp_id_t grp_id, orv_text_out_t *out)
{
    out->put("I-xD");
    out->put_num(dev_id, 16, 16);
    out->put("-xG");
    out->put_num(grp_id, 16, 8);
}

} // namespace

orv_status_t orv_stor_obj_id_to_string(const orv_stor_obj_id_t *obj_id, char *str, int str_bytes)
{
    orv_text_out_t out(str, str_bytes > 0 ? (size_t)str_bytes : 0);
    if (obj_id == nullptr) {
        out.put("(null orv_stor_obj_id_t)");
        return out.status();
    }
    orv_stor_grp_text(obj_id->dev_id, obj_id->grp_id, &out);
    out.put("-xU");
    out.put_num(obj_id->obj_id, 16, 16);
    return out.status();
}

orv_status_t orv_stor_obj_id_grp_only_to_string(const orv_stor_obj_id_grp_only_t *grp_id, char *str, int str_bytes)
{
    orv_text_out_t out(str, str_bytes > 0 ? (size_t)str_bytes : 0);
    if (grp_id == nullptr) {
        out.put("(null orv_stor_obj_id_grp_only_t)");
        return out.status();
    }
    orv_stor_grp_text(grp_id->dev_id, grp_id->grp_id, &out);
    return out.status();
}
