/*
 * The two standard attribute selections of the file-manager protocol: all
 * the attributes a file manager serves, and the mandatory ones (the full
 * selection without agg bit 2, fs_dir bits 3 and 4, and the ACE and
 * parent-information pages).
 */
#include <string.h>

#include "fs/fm/common/orv_fm_common.h"

namespace {

constexpr orv_stor_obj_type_t FM_ATTR_OBJ_KIND = 3;

void fm_attr_fill(orv_stor_attr_spec_t *spec, bool mandatory)
{
    memset(spec, 0, sizeof(*spec));
    spec->type = FM_ATTR_OBJ_KIND;
    orv_stor_attr_spec_obj_t &o = spec->u.obj;
    o.common_max_vers = 1;
    o.common = 0xe2d9;
    o.agg_max_vers = 1;
    o.agg = mandatory ? 0x1 : 0x5;
    o.fs_obj_max_vers = 1;
    o.fs_obj = 0x1f5;
    o.fs_dev_max_vers = 1;
    o.fs_dev = 0x3;
    o.fs_dir_max_vers = 1;
    o.fs_dir = mandatory ? 0x1 : 0x19;
    if (!mandatory) {
        o.fs_ace_max_vers = 1;
        o.fs_ace = 0xffffffffu;
        o.fs_parent_info_max_vers = 1;
        o.fs_parent_info = 0xffffffffu;
    }
}

} // namespace

void orv_fm_attr_get_all_and_mandatory(orv_stor_attr_spec_t *all, orv_stor_attr_spec_t *mandatory)
{
    if (all != nullptr)
        fm_attr_fill(all, false);
    if (mandatory != nullptr)
        fm_attr_fill(mandatory, true);
}
