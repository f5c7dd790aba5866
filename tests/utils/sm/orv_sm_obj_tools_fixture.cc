/* The object tools' realm (orv_sm_obj_tools_fixture.h). */
#include "tests/utils/sm/orv_sm_obj_tools_fixture.h"

#include "sim/realm/osd/orv_sim_osd_attrs.h"

#include <cstdio>
#include <cstring>

#include "obsd/common/orv_obsd_attr.h"
#include "obsd/common/orv_obsd_attr_list.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/user/orv_sm_attr_parse.h"

namespace orv_sm_obj_tools {

namespace {

/* The stores' basis keys (256 bytes each, told apart by their first). */
std::vector<std::uint8_t> basis_key(orv_uint64_t dev)
{
    std::vector<std::uint8_t> k(sizeof(orv_stor_key_t));
    // Byte i is i * 7 + dev modulo 256, so the key depends on the device id alone and can be
    // rebuilt wherever it is needed. For OSD1 it starts 7, 14, 21 and for OSD2 8, 15, 22.
    for (size_t i = 0; i < k.size(); i++)
        k[i] = (std::uint8_t)(i * 7 + dev);
    return k;
}

} // namespace

orv_agg_layout_hdr_t raid1(orv_uint16_t comps)
{
    orv_agg_layout_hdr_t h = {};
    // The type tells readers which member of hdr is filled in, so the two must be set together;
    // raid0 and raid5 below pair 3 and 4 with their own members.
    h.type = 2;
    h.hdr.raid1.num_comps = comps;
    return h;
}

orv_agg_layout_hdr_t raid0(orv_uint16_t comps, orv_uint32_t stripe_unit)
{
    orv_agg_layout_hdr_t h = {};
    h.type = 3;
    h.hdr.raid0.num_comps = comps;
    h.hdr.raid0.stripe_unit = stripe_unit;
    return h;
}

orv_agg_layout_hdr_t raid5(orv_uint16_t comps, orv_uint32_t su0, orv_uint32_t su1, orv_uint32_t su2)
{
    orv_agg_layout_hdr_t h = {};
    h.type = 4;
    // The values are assigned by position, so their order here must match the member order of the
    // header struct.
    h.hdr.raid5_left = {comps, su0, su1, su2};
    return h;
}

// Fields not passed in keep their defaults; a test that needs others sets them on the result
// before add().
orv_sim_sm_object_t object(const orv_stor_obj_id_t &id, const orv_agg_layout_hdr_t &layout,
                           std::vector<orv_sim_sm_comp_t> comps)
{
    orv_sim_sm_object_t o;
    o.id = id;
    o.layout = layout;
    o.comps = std::move(comps);
    return o;
}

void obj_tools_fixture::shape_tools()
{
    // The order matters: put() takes the first store started for OSD1 and the second for OSD2. If
    // the first fails to start, the second is not tried and osds_up stays false, which SetUp turns
    // into a test failure.
    osds_up = start_osd(OSD1, {{"capability-secret", basis_key(OSD1)}}) &&
              start_osd(OSD2, {{"capability-secret", basis_key(OSD2)}});
    // The storage manager gets the same keys as the stores, otherwise the capabilities it mints
    // would not pass their checks.
    sm.set_device_key(OSD1, basis_key(OSD1));
    sm.set_device_key(OSD2, basis_key(OSD2));
}

void obj_tools_fixture::SetUp()
{
    fixture::SetUp();
    ASSERT_TRUE(osds_up);
    // Paired with the shutdown in TearDown.
    ASSERT_EQ(ORV_OK, orv_obsd_attr_init());
    orv_sim_sm_answer_t a;
    a.fill = [this](const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs) {
        sm_seen s;
        // Function 86 is filed under FN_GET_CAPS, so a test finds both under one number; their
        // arguments are read as the same struct.
        s.fn = op->fn == 86 ? (orv_uint16_t)FN_GET_CAPS : op->fn;
        // The function number decides what ins[0] points to. A function not listed here is
        // recorded by its number alone, with the other fields at their defaults.
        switch (s.fn) {
        case FN_GET_CAPS: {
            const auto *in = static_cast<const orv_sm_get_caps_rpc_args_v1_t *>(ins[0]);
            s.obj = in->obj_id, s.options = in->options, s.cap_spec = in->cap_spec;
            s.map_hint0 = in->map_hint.comp[0];
            break;
        }
        case FN_RELEASE_CAPS: {
            const auto *in = static_cast<const orv_sm_release_caps_rpc_args_v1_t *>(ins[0]);
            s.obj = in->obj_id, s.options = in->options, s.cap_kind = in->cap_id.type;
            s.handle = in->cap_id.u.handle;
            break;
        }
        case FN_DEBUG_GET_DETAILS: {
            const auto *in = static_cast<const orv_sm_debug_get_details_rpc_args_v1_t *>(ins[0]);
            s.obj = in->obj_id, s.options = in->options, s.load_mode = in->load_mode;
            s.map_hint0 = in->map_hint.comp[0];
            break;
        }
        case FN_LIST: {
            const auto *in = static_cast<const orv_sm_list_rpc_args_v1_t *>(ins[0]);
            s.obj = in->obj_id, s.options = in->options, s.start = in->start_id, s.max_entries = in->max_entries;
            break;
        }
        default:
            break;
        }
        {
            // The lock covers just the append and is released before the answer is built.
            // Recording comes first, so a request that is then answered with an error is kept too.
            std::lock_guard<std::mutex> g(seen_m);
            seen.push_back(s);
        }
        (void)sm.answer_object(op, ins, outs);
    };
    sm.set_default(a);
}

void obj_tools_fixture::TearDown()
{
    orv_obsd_attr_shutdown();
    fixture::TearDown();
}

void obj_tools_fixture::put(orv_uint64_t dev, orv_uint32_t grp, orv_uint64_t obj,
                            const std::vector<std::pair<std::string, std::string>> &attrs)
{
    // Any id other than OSD1 selects the second store.
    orv_sim_osd_proc *osd = osds.at(dev == OSD1 ? 0 : 1).get();
    orv_sm_attr_set_t set;
    ASSERT_EQ(ORV_OK, orv_sm_attr_set_init(&set));
    // The pairs are parsed into one set, which is then sent in a single call.
    for (const auto &[name, value] : attrs)
        ASSERT_EQ(ORV_OK, orv_sm_attr_parse_as_attr_val(name.c_str(), value.c_str(), &set)) << name;
    /* Every attribute given is sent, those a device keeps itself too. */
    ASSERT_EQ(3, set.type);
    // The reference is valid only for an object attribute set, which the check of the type just
    // above ensures.
    orv_sm_attr_set_obj_t &o = set.u.obj;
// For a group present in version 1, copies the mask of valid attributes to the mask of modified
// ones; a group without that version is left alone, as its pointer may not be set.
#define MARK_SENT(g)        \
    if (o.g##_vers == 1) \
        o.g.v1->mod_attrs = o.g.v1->valid_attrs;
    MARK_SENT(common)
    MARK_SENT(agg)
    MARK_SENT(shadow)
    MARK_SENT(fs_obj)
    MARK_SENT(fs_dev)
    MARK_SENT(fs_dir)
#undef MARK_SENT
    EXPECT_TRUE(orv_sim_osd_set_attrs(osd, grp, obj, set));
    orv_sm_attr_set_free(&set);
}

std::vector<sm_seen> obj_tools_fixture::requests()
{
    // Returns a copy made under the lock, so the caller can walk it while the handler goes on
    // adding.
    std::lock_guard<std::mutex> g(seen_m);
    return seen;
}

std::vector<sm_seen> obj_tools_fixture::requests(orv_uint16_t fn)
{
    std::vector<sm_seen> out;
    // Works on the copy from the other overload and must not hold seen_m itself, since that mutex
    // is not recursive. Arrival order is kept, so back() is the latest request.
    for (const sm_seen &s : requests())
        if (s.fn == fn)
            out.push_back(s);
    return out;
}

} // namespace orv_sm_obj_tools
