/* The client file-system records' value formatter: one item per tag rule
 * and the flag texts. */
#include <stdio.h>

#include <string>

#include "common/orv_error.h"
#include "tests/utils/trace/orv_logsift_test_util.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_fs_client.h"

namespace {

// Runs the value formatter in the test's own process and compares the exact text it puts on stdout
// for one value. The helper takes a tag, a type and a value, hands the value over both in full and
// cut to its low 32 bits, and returns what was captured. The table test then feeds it tags whose
// rule picks a name, a number format or a list of flags. Values passed by address, and a manager
// id checked against the library's own printer, follow at the end.
std::string item(const char *tag, orv_fs_client_trace_type_t type, orv_uint64_t v, const void *ptr = nullptr)
{
    testing::internal::CaptureStdout();
    orv_fs_client_trace_formatted_print(tag, type, v, (orv_uint32_t)v, ptr);
    // Pushes out text still held in stdio's buffer while the capture is in place, so that it
    // counts towards this item.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

constexpr orv_fs_client_trace_type_t k32 = ORV_FS_CLIENT_TRACE_TYPE__DATA_32;
constexpr orv_fs_client_trace_type_t k64 = ORV_FS_CLIENT_TRACE_TYPE__DATA_64;

TEST(LogsiftFsClientFormat, OneItemPerRule)
{
    struct {
        // The tag picks the rule and need not be the printed name: "(signed)count" prints as
        // count, and the flag type names print as short labels such as endw_flags.
        const char *tag;
        orv_fs_client_trace_type_t type;
        // Some values carry a high half on purpose: for renew_cb_type 0x100000002 prints as RO
        // from its low half 2, and for sam_rc 0x100000000 prints as 0.
        orv_uint64_t v;
        // Flag rules differ in how they treat bits without a name. endw_flags 0x11 prints just
        // NOT_MODIFIED and drops 0x10, while d_flags 0x10000009 names two bits and shows the
        // remaining 0x1 as other_flags.
        const char *out;
    } cases[] = {
        {"cb_type", k32, 5, ", cb_type=NC"},
        {"cb_type", k32, 9, ", cb_type=[unknown]"},
        {"renew_cb_type", k64, 0x100000002ull, ", renew_cb_type=RO"},
        {"bg_holder", k64, 0xffff888012345678ull, ", bg_holder=0xffff888012345678"},
        {"flags", k32, 0xabc, ", flags=0xabc"},
        {"cb_event", k32, 22, ", cb_event=METADATA_NC_OK"},
        {"cb_event", k32, 23, ", cb_event=[none]"},
        {"bg_type", k32, 6, ", bg_type=WRITE"},
        {"bg_type", k32, 7, ", bg_type=UNKNOWN"},
        {"bg_state", k32, 3, ", bg_state=TIMED_OUT"},
        {"acl_mode", k64, 4, ", acl_mode=CHOWN"},
        {"acl_mode", k64, 0x100000000ull, ", acl_mode=[unknown]"},
        {"rc", k32, 0, ", rc=0"},
        {"rc", k32, ORV_E_INVAL, ", rc=0x7 (Invalid argument)"},
        {"sam_rc", k64, 0x100000000ull, ", sam_rc=0"},
        {"ioctl_command", k64, 0xc1c82409, ", ioctl_command=GET_BINDCACHE_CFG"},
        {"ioctl_command", k32, 0xc0242440, ", ioctl_command=LAYOUT_QUERY_FILE"},
        {"ioctl_command", k64, 0xc1c8240f, ", ioctl_command=0xc1c8240f"},
        {"sam_command", k32, 300, ", sam_command=SAM_GETATTR"},
        {"sam_command", k32, 301, ", sam_command=???"},
        {"(signed)count", k32, 0xffffffff, ", count=-1"},
        {"(signed)delta_capacity", k64, ~(orv_uint64_t)4, ", delta_capacity=-5"},
        {"orv_fm_obj_end_write_flags_t", k32, 0x5, ", endw_flags=(0x5)NOT_MODIFIED|PARITY_DIRTY"},
        {"orv_fm_obj_end_write_flags_t", k32, 0x10, ", endw_flags=(0x10)<FlagsTranslationFailed>"},
        {"orv_fm_obj_end_write_flags_t", k32, 0x11, ", endw_flags=(0x11)NOT_MODIFIED"},
        {"orv_fm_obj_end_write_flags_t", k32, 0, ", endw_flags=(0x0)NONE"},
        {"orv_sm_release_caps_new_attrs_flags_t", k32, 0x30, ", rel_caps_flags=(0x30)LAZY_UPDATE|WILL_UPDATE"},
        {"local orv_fs_client_setattr_flags_t", k32, 0x201, ", local_pending_flags=(0x201)PENDING_LENGTH|DELTA_DURING_CALC"},
        {"unset orv_fs_client_setattr_flags_t", k32, 0x40, ", flags_just_unset=(0x40)INFLIGHT_TIMESTAMP"},
        {"waitq_type", k32, 2, ", waitq_type=COHERENT_GET"},
        {"waitq_type", k32, 7, ", waitq_type=7"},
        {"d_flags", k32, 0x10000009, ", d_flags=(0x10000009)REFERENCED|UNFINDABLE|(0x1)<other_flags>"},
        {"d_flags", k32, 0, ", d_flags=(0x0)NONE"},
        {"d_flags", k32, 0x3, ", d_flags=(0x3)(0x3)<other_flags>"},
        {"bytes", k64, 0x123456789ull, ", bytes=4886718345"},
        {"bytes", k32, 0xffffffff, ", bytes=4294967295"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(item(c.tag, c.type, c.v), c.out) << c.tag << " " << c.v;
    /* a value by address with a type that has none */
    int x = 0;
    // A pointer with a 32-bit type must give the error text, not the address or the 0 passed as
    // the value.
    EXPECT_EQ(item("obj", k32, 0, &x), ", obj=<ORV_LOGSIFT_FS_CLIENT ERROR>");
    orv_stor_obj_id_t oid = {};
    EXPECT_EQ(item("obj", ORV_FS_CLIENT_TRACE_TYPE__DATA_OBJID, 0, &oid).rfind(", obj=", 0), 0u);
    /* a manager id: the printer's own form of it */
    orv_mgr_id_t id = 0x2a;
    char want[128];
    // Asserted, since the buffer has no defined content to compare with if the printing fails.
    ASSERT_EQ(orv_sprintf(want, sizeof(want), ", fm_id=~M", &id), ORV_OK);
    EXPECT_EQ(item("fm_id", k64, 0x2a), want);
}

} // namespace
