/*
 * The client file-system records' value formatter. The tag alone decides
 * how a value shows: the first rule of the table that lists it, else
 * decimal.
 */
#include <stdio.h>
#include <string.h>

#include "common/orv_error.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_fs_client.h"

namespace {

// Names indexed directly by value from 0, with the text to use for a value past the end. The
// fallback may be null, which leaves the choice of output to the caller.
struct orv_logsift_fsc_name_table_t {
    const char *const *names;
    orv_uint32_t count;
    const char *fallback;
};

// The count comes from sizeof, so arr must be the array itself and not a pointer. It expands to a
// braced initializer and is therefore usable just where a table is defined.
#define ORV_LOGSIFT_FSC_NAMES(arr, fallback) {arr, sizeof(arr) / sizeof(arr[0]), fallback}

// The position is the recorded value: 0 is NONE, 1 is EX, 2 is RO. This holds for the five arrays
// below as well, so a name added in the middle would shift the meaning of those after it.
const char *const orv_logsift_fsc_cb_types[] = {"NONE", "EX", "RO", "RW", "CW", "NC"};
const char *const orv_logsift_fsc_cb_events[] = {
    "UNKNOWN",        "BREAK_ALL",    "DELETE",         "METADATA",        "DATA",           "DIR_UPDATE",
    "START_WRITE",    "REGISTER_CB",  "REGISTER_CB_RW", "REGISTER_CB_CW",  "OFFLINE_NOFLUSH", "OFFLINE",
    "RECONSTRUCTING", "REGISTER_CB_NC", "DIR_TRAFFIC",  "DIR_QUIET",       "UPGRADE_EX",     "UPGRADE_CW",
    "RECALL_CAPS",    "RECALL_CAPS_NOFLUSH", "LINK_CHANGED", "UPGRADE_RW", "METADATA_NC_OK",
};
const char *const orv_logsift_fsc_bg_types[] = {"FLUSH", "FSYNC", "GETATTR", "OPEN", "READ", "RELEASE", "WRITE"};
const char *const orv_logsift_fsc_bg_states[] = {"NEW", "IS_HEAD", "IN_PROGRESS", "TIMED_OUT", "ALMOST_DONE", "DONE"};
const char *const orv_logsift_fsc_acl_modes[] = {"NONE", "MERGE", "SET", "CHMOD", "CHOWN"};
const char *const orv_logsift_fsc_waitq_types[] = {"NONE", "ATTR_ACQU", "COHERENT_GET"};

const orv_logsift_fsc_name_table_t kCbType = ORV_LOGSIFT_FSC_NAMES(orv_logsift_fsc_cb_types, "[unknown]");
const orv_logsift_fsc_name_table_t kCbEvent = ORV_LOGSIFT_FSC_NAMES(orv_logsift_fsc_cb_events, "[none]");
const orv_logsift_fsc_name_table_t kBgType = ORV_LOGSIFT_FSC_NAMES(orv_logsift_fsc_bg_types, "UNKNOWN");
const orv_logsift_fsc_name_table_t kBgState = ORV_LOGSIFT_FSC_NAMES(orv_logsift_fsc_bg_states, "UNKNOWN");
const orv_logsift_fsc_name_table_t kAclMode = ORV_LOGSIFT_FSC_NAMES(orv_logsift_fsc_acl_modes, "[unknown]");
// The null fallback lets the formatter print an unlisted type as a number; the other tables show a
// fixed text instead.
const orv_logsift_fsc_name_table_t kWaitq = ORV_LOGSIFT_FSC_NAMES(orv_logsift_fsc_waitq_types, nullptr);

// The value is unsigned, so one comparison covers the range. With the six callback types, 5 gives
// NC and 6 gives the fallback.
const char *orv_logsift_fsc_name(const orv_logsift_fsc_name_table_t &t, orv_uint64_t v)
{
    return v < t.count ? t.names[v] : t.fallback;
}

// For codes too sparse to index an array with; orv_logsift_fsc_code_name searches tables of these.
struct orv_logsift_fsc_code_name_t {
    orv_uint64_t code;
    const char *name;
};

const orv_logsift_fsc_code_name_t orv_logsift_fsc_sam_commands[] = {
    {100, "SAM_READ"}, {200, "SAM_WRITE"}, {300, "SAM_GETATTR"}, {400, "SAM_SETATTR"}};

// The search compares whole codes, so the order of entries does not affect the result.
// LAYOUT_QUERY_FILE is listed under two different codes, which means its name alone does not
// identify the command.
const orv_logsift_fsc_code_name_t orv_logsift_fsc_ioctls[] = {
    {0xc0042405, "SET_ORV_FLAGS"},       {0xc0042416, "OPLOCK_CANCEL_DEL"},    {0xc0042418, "OPLOCK_ACK_BREAK_DEL"},
    {0xc0042419, "OPLOCK_NO_CACHE"},     {0xc004242d, "PRINT_MEMORY_STATS"},   {0xc004242f, "STACK_DUMP"},
    {0xc0042430, "TRACK_STACK"},         {0xc004243c, "CW_MODE_FLUSH"},        {0xc0082401, "ATTR_GET"},
    {0xc0082403, "ATTR_SET"},            {0xc008242b, "GET_ORVNODE_DEBUG"},    {0xc0082431, "ORVNODE_VHASH_DEBUG"},
    {0xc0082432, "UCREDS_CACHE_DEBUG"},  {0xc00c245a, "ATTR_GET_EXTERNAL"},    {0xc00c245b, "ATTR_SET_EXTERNAL"},
    {0xc010240c, "DEPRECATE_CAPS"},      {0xc010241b, "CLEAR_SHARE_LOCK"},     {0xc010241d, "UNLOCK_RANGE_LOCK"},
    {0xc010241e, "GET_NOTIFIES"},        {0xc0102420, "FORGET_LOCKS"},         {0xc0102429, "OPSTATS_COLLECT"},
    {0xc010245d, "MAP_GROW"},            {0xc0182417, "OPLOCK_REQ_DEL"},       {0xc018241a, "SET_SHARE_LOCK"},
    {0xc018245c, "MAP_QUERY"},           {0xc0182468, "PNFS_LAYOUTRECALL"},    {0xc020243f, "LAYOUT_QUERY_FILE"},
    {0xc0202466, "PNFS_LAYOUTRETURN"},   {0xc0242440, "LAYOUT_QUERY_FILE"},    {0xc028242a, "DIR_BUF_COLLECT"},
    {0xc0282467, "PNFS_LAYOUTCOMMIT"},   {0xc0302465, "PNFS_DEVICEINFO"},      {0xc0382408, "CONTROL_RPC_FAULTS"},
    {0xc0382464, "PNFS_LAYOUTGET"},      {0xc040240d, "USERQUOTA_GET"},        {0xc0502428, "TRACING"},
    {0xc050242c, "DIAL_ANYWHERE"},       {0xc0602406, "CONFIGURE_CLIENT"},     {0xc0882407, "GET_CBINFO_BY_OBJID"},
    {0xc0902404, "GET_CBINFO"},          {0xc0c8240a, "FAULT_INSERT_RC"},      {0xc0e8240e, "FAULT_INSERT_CALLOUT"},
    {0xc120240b, "LOOKUP"},              {0xc128243d, "LAYOUT_CREATE_FILE"},   {0xc128243e, "LAYOUT_CREATE_DIR"},
    {0xc1c82409, "GET_BINDCACHE_CFG"},   {0xc1e82450, "STATFS_EXTENDED_V1"},   {0xc1e82451, "STATFS_EXTENDED"},
    {0xc878241c, "SET_RANGE_LOCK"},      {0xc988242e, "LIST_RANGE_LOCK"},
};
// Adding or removing a command requires changing this count too, which catches an entry lost by
// accident.
static_assert(sizeof(orv_logsift_fsc_ioctls) / sizeof(orv_logsift_fsc_ioctls[0]) == 50);

// The length is deduced from the array, so these tables need no end marker, unlike the flag
// tables. A code that is not listed gives null, and the two callers treat that differently.
template <size_t N> const char *orv_logsift_fsc_code_name(const orv_logsift_fsc_code_name_t (&t)[N], orv_uint64_t v)
{
    for (const orv_logsift_fsc_code_name_t &e : t)
        if (e.code == v)
            return e.name;
    return nullptr;
}

// A table of these ends with a null name; without that entry the loop in
// orv_logsift_fsc_flags_text would run past the array.
struct orv_logsift_fsc_flag_t {
    orv_uint32_t bit;
    const char *name;
};

const orv_logsift_fsc_flag_t orv_logsift_fsc_end_write_flags[] = {
    {0x1, "NOT_MODIFIED"}, {0x2, "CANCEL_CALLBACK"}, {0x4, "PARITY_DIRTY"}, {0x8, "FLUSH_INCOMPLETE"}, {0, nullptr}};
const orv_logsift_fsc_flag_t orv_logsift_fsc_release_caps_flags[] = {
    {0x1, "ATTRS_VALID"},  {0x2, "IS_TRUSTED"},   {0x4, "DID_UPDATE"}, {0x8, "FM_CAP_VER_VALID_OBSOLETE"},
    {0x10, "LAZY_UPDATE"}, {0x20, "WILL_UPDATE"}, {0, nullptr}};
// Bits 0x8 and 0x80 have no name here. They show in the hexadecimal prefix but add no item: 0x9
// gives "(0x9)PENDING_LENGTH".
const orv_logsift_fsc_flag_t orv_logsift_fsc_setattr_flags[] = {
    {0x1, "PENDING_LENGTH"},    {0x2, "PENDING_CAPACITY"},    {0x4, "PENDING_TIMESTAMP"},
    {0x10, "INFLIGHT_LENGTH"},  {0x20, "INFLIGHT_CAPACITY"},  {0x40, "INFLIGHT_TIMESTAMP"},
    {0x100, "CALCING_CAPACITY"}, {0x200, "DELTA_DURING_CALC"}, {0, nullptr}};
// Names are printed in table order and not in bit order, so 0xc gives
// "(0xc)REFERENCED|DISCONNECTED".
const orv_logsift_fsc_flag_t orv_logsift_fsc_d_flags[] = {
    {0x8, "REFERENCED"},     {0x4, "DISCONNECTED"},  {0x80000000, "FAIL_D_DELETE"}, {0x40000000, "SILLY_RENAMED"},
    {0x20000000, "FAIL_D_REVAL"}, {0x10000000, "UNFINDABLE"}, {0, nullptr}};

/* Appends to buf at *used, never past len. */
void orv_logsift_fsc_append(char *buf, size_t len, size_t *used, const char *text)
{
    // Once a text was cut, used can lie beyond len. Without this test len minus used would wrap to
    // a huge size and the pointer would be outside the buffer.
    if (*used >= len)
        return;
    // snprintf returns the length the full text needs, even when it was cut. Adding it therefore
    // records that the buffer is full, and later appends do nothing.
    int n = snprintf(buf + *used, len - *used, "%s", text);
    *used += n < 0 ? 0 : (size_t)n;
}

/* "(0x<bits>)" and the names of the table's set bits joined by "|"; with
 * others, the bits the table does not name as one more "<other_flags>"
 * item, else "<FlagsTranslationFailed>" when none is named. */
void orv_logsift_fsc_flags_text(const orv_logsift_fsc_flag_t *table, bool others, orv_uint64_t flags, char *buf,
                                size_t len)
{
    // With no room at all not even a terminator can be written, so buf is left untouched.
    if (len == 0)
        return;
    // Just the low 32 bits are translated, and the prefix shows those bits as well. The rest
    // variable starts with all of them and loses each bit that gets a name.
    orv_uint32_t v = (orv_uint32_t)flags, rest = v;
    int n = snprintf(buf, len, "(0x%x)", v);
    size_t used = n < 0 ? 0 : (size_t)n;
    // Zero is a valid value and not a failed translation, so it gives "(0x0)NONE" and returns
    // before the checks for unnamed bits.
    if (v == 0) {
        orv_logsift_fsc_append(buf, len, &used, "NONE");
        return;
    }
    bool named = false;
    for (const orv_logsift_fsc_flag_t *f = table; f->name != nullptr; f++) {
        if ((v & f->bit) == 0)
            continue;
        // The separator goes in front of each name but the first, so none is left hanging at the
        // end.
        if (named)
            orv_logsift_fsc_append(buf, len, &used, "|");
        orv_logsift_fsc_append(buf, len, &used, f->name);
        named = true;
        rest &= ~f->bit;
    }
    if (others && rest != 0) {
        // The longest item, a separator, eight hexadecimal digits and the marker, is 26 characters
        // and fits. For the d_flags table, 0x18 gives "(0x18)REFERENCED|(0x10)<other_flags>".
        char item[32];
        snprintf(item, sizeof(item), "%s(0x%x)<other_flags>", named ? "|" : "", rest);
        orv_logsift_fsc_append(buf, len, &used, item);
    } else if (!others && !named) {
        // Reached when bits are set but none has a name, and the table does not list other bits:
        // setattr flags of 0x8 give "(0x8)<FlagsTranslationFailed>".
        orv_logsift_fsc_append(buf, len, &used, "<FlagsTranslationFailed>");
    }
}

// How a listed tag's value is shown. The switch in orv_fs_client_trace_formatted_print has no
// default, so a rule added here without a case there would print nothing for its tags.
enum orv_logsift_fsc_rule_t {
    ORV_LOGSIFT_FSC_CB_TYPE,
    ORV_LOGSIFT_FSC_HEX,
    ORV_LOGSIFT_FSC_MGR_ID,
    ORV_LOGSIFT_FSC_CB_EVENT,
    ORV_LOGSIFT_FSC_BG_TYPE,
    ORV_LOGSIFT_FSC_BG_STATE,
    ORV_LOGSIFT_FSC_ACL_MODE,
    ORV_LOGSIFT_FSC_STATUS,
    ORV_LOGSIFT_FSC_IOCTL,
    ORV_LOGSIFT_FSC_SAM,
    ORV_LOGSIFT_FSC_SIGNED,
    ORV_LOGSIFT_FSC_END_WRITE,
    ORV_LOGSIFT_FSC_RELEASE_CAPS,
    ORV_LOGSIFT_FSC_SETATTR,
    ORV_LOGSIFT_FSC_WAITQ,
    ORV_LOGSIFT_FSC_D_FLAGS,
};

// Ties a label from the message table to a rule. The signed, end-write, release-caps and setattr
// rules print item without testing it, so their entries must set it; the other rules print the tag
// and ignore item.
struct orv_logsift_fsc_tag_t {
    const char *tag;
    orv_logsift_fsc_rule_t rule;
    const char *item; /* the item's name when it is not the tag */
};

/* In rule order; a tag is listed once. */
const orv_logsift_fsc_tag_t orv_logsift_fsc_tags[] = {
    {"cb_type", ORV_LOGSIFT_FSC_CB_TYPE, nullptr},
    {"brk_to_cb_type", ORV_LOGSIFT_FSC_CB_TYPE, nullptr},
    {"desired_cb_type", ORV_LOGSIFT_FSC_CB_TYPE, nullptr},
    {"ignored_cb_type", ORV_LOGSIFT_FSC_CB_TYPE, nullptr},
    {"old_cb_type", ORV_LOGSIFT_FSC_CB_TYPE, nullptr},
    {"out_cb_type", ORV_LOGSIFT_FSC_CB_TYPE, nullptr},
    {"renew_cb_type", ORV_LOGSIFT_FSC_CB_TYPE, nullptr},
    {"bg_holder", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"cap", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"deprecated_cap_list", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"dentry", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"file", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"from_cap_list", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"fetch.flags", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"in_flags", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"inode", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"iolist", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"mapping", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"on_cap_list", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"op_flags", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"page_addr", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"orvnode", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"orv_ucred", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"pending", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"request", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"retry_info", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"state", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"rw_check_orvnode", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"ucred", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"valid_mask", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"vm_end", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"vm_start", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"waiter", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"waiter_list", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"action_mask", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"break_flags", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"cap->action_mask", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"cap->flags", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"cap->handle", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"deprecate_flags", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"eintr_flags", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"flags", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"flags_just_set", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"flags_just_unset", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"fs_flags", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"mnt_flag", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"mntflags", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"orvnode->fs_flags", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"pending_break_work", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"process_brk_work", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"sam_flags", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"vm_flags", ORV_LOGSIFT_FSC_HEX, nullptr},
    {"fm_id", ORV_LOGSIFT_FSC_MGR_ID, nullptr},
    {"old_fm_id", ORV_LOGSIFT_FSC_MGR_ID, nullptr},
    {"new_fm_id", ORV_LOGSIFT_FSC_MGR_ID, nullptr},
    {"cb_event", ORV_LOGSIFT_FSC_CB_EVENT, nullptr},
    {"bg_type", ORV_LOGSIFT_FSC_BG_TYPE, nullptr},
    {"bg_state", ORV_LOGSIFT_FSC_BG_STATE, nullptr},
    {"acl_mode", ORV_LOGSIFT_FSC_ACL_MODE, nullptr},
    {"op_res", ORV_LOGSIFT_FSC_STATUS, nullptr},
    {"rc", ORV_LOGSIFT_FSC_STATUS, nullptr},
    {"dcop_rc", ORV_LOGSIFT_FSC_STATUS, nullptr},
    {"get_r_cap.rc", ORV_LOGSIFT_FSC_STATUS, nullptr},
    {"lookup.rc", ORV_LOGSIFT_FSC_STATUS, nullptr},
    {"before_sync_error", ORV_LOGSIFT_FSC_STATUS, nullptr},
    {"new_rc", ORV_LOGSIFT_FSC_STATUS, nullptr},
    {"sam_rc", ORV_LOGSIFT_FSC_STATUS, nullptr},
    {"ioctl_command", ORV_LOGSIFT_FSC_IOCTL, nullptr},
    {"sam_command", ORV_LOGSIFT_FSC_SAM, nullptr},
    {"(signed)accumulated_delta_cap", ORV_LOGSIFT_FSC_SIGNED, "accumulated_delta_cap"},
    {"(signed)count", ORV_LOGSIFT_FSC_SIGNED, "count"},
    {"(signed)delta_capacity", ORV_LOGSIFT_FSC_SIGNED, "delta_capacity"},
    {"(signed)num_dirty_pages_new", ORV_LOGSIFT_FSC_SIGNED, "num_dirty_pages_new"},
    {"(signed)num_dirty_pages_old", ORV_LOGSIFT_FSC_SIGNED, "num_dirty_pages_old"},
    {"(signed)revalidate_status", ORV_LOGSIFT_FSC_SIGNED, "revalidate_status"},
    {"(signed)update_pages", ORV_LOGSIFT_FSC_SIGNED, "update_pages"},
    {"orv_fm_obj_end_write_flags_t", ORV_LOGSIFT_FSC_END_WRITE, "endw_flags"},
    {"orv_sm_release_caps_new_attrs_flags_t", ORV_LOGSIFT_FSC_RELEASE_CAPS, "rel_caps_flags"},
    {"orv_fs_client_setattr_flags_t", ORV_LOGSIFT_FSC_SETATTR, "pending_flags"},
    {"local orv_fs_client_setattr_flags_t", ORV_LOGSIFT_FSC_SETATTR, "local_pending_flags"},
    {"before orv_fs_client_setattr_flags_t", ORV_LOGSIFT_FSC_SETATTR, "before_pending_flags"},
    {"after orv_fs_client_setattr_flags_t", ORV_LOGSIFT_FSC_SETATTR, "after_pending_flags"},
    {"set orv_fs_client_setattr_flags_t", ORV_LOGSIFT_FSC_SETATTR, "flags_just_set"},
    {"unset orv_fs_client_setattr_flags_t", ORV_LOGSIFT_FSC_SETATTR, "flags_just_unset"},
    {"waitq_type", ORV_LOGSIFT_FSC_WAITQ, nullptr},
    {"d_flags", ORV_LOGSIFT_FSC_D_FLAGS, nullptr},
};

// Finds a tag by exact, case-sensitive comparison, so "flags" and "fs_flags" need entries of their
// own. The tag must not be null. A null result is normal and means the value is printed in
// decimal.
const orv_logsift_fsc_tag_t *orv_logsift_fsc_find_tag(const char *tag)
{
    for (const orv_logsift_fsc_tag_t &t : orv_logsift_fsc_tags)
        if (strcmp(t.tag, tag) == 0)
            return &t;
    return nullptr;
}

// The name must not be null, so callers whose lookup can fail test the result first.
void orv_logsift_fsc_print_name(const char *tag, const char *name) { orv_logsift_printf(", %s=%s", tag, name); }

} // namespace

// Returns null for an unknown command, and the formatter then shows the number. The comparison
// uses all 64 bits, so a listed code with higher bits set is not found.
const char *orv_fs_client_display_ioctl_command_to_string(orv_uint64_t command)
{
    return orv_logsift_fsc_code_name(orv_logsift_fsc_ioctls, command);
}

const char *orv_fs_client_translate_sam_command(orv_uint64_t command)
{
    const char *name = orv_logsift_fsc_code_name(orv_logsift_fsc_sam_commands, command);
    // Unlike the ioctl lookup this does not return null, so its result can be printed directly;
    // the unknown number itself is not shown.
    return name != nullptr ? name : "???";
}

// Returns null for 3 and above, so a caller has to test the result before printing it as text.
const char *orv_fs_client_translate_waitq_type(orv_uint64_t type) { return orv_logsift_fsc_name(kWaitq, type); }

void orv_fs_client_translate_end_write_flags(orv_uint64_t flags, char *buf, size_t len)
{
    orv_logsift_fsc_flags_text(orv_logsift_fsc_end_write_flags, false, flags, buf, len);
}

void orv_fs_client_translate_release_caps_flags(orv_uint64_t flags, char *buf, size_t len)
{
    orv_logsift_fsc_flags_text(orv_logsift_fsc_release_caps_flags, false, flags, buf, len);
}

void orv_fs_client_translate_setattr_pending_flags(orv_uint64_t flags, char *buf, size_t len)
{
    orv_logsift_fsc_flags_text(orv_logsift_fsc_setattr_flags, false, flags, buf, len);
}

void orv_fs_client_translate_dentry_d_flags(orv_uint64_t flags, char *buf, size_t len)
{
    // The one translation that lists unnamed bits as an extra item; the other three show them just
    // in the prefix.
    orv_logsift_fsc_flags_text(orv_logsift_fsc_d_flags, true, flags, buf, len);
}

// Prints one value in three stages: a pointer is printed by its type, a tag without a table entry
// in decimal, and a listed tag by its rule. The tag must not be null, as it is both compared and
// printed.
void orv_fs_client_trace_formatted_print(const char *tag, orv_fs_client_trace_type_t data_type,
                                         orv_uint64_t data_uint64, orv_uint32_t data_uint32, const void *data_ptr)
{
    // A pointer takes precedence over both numbers and bypasses the tag table. A type other than
    // object id or identity cannot be printed from a pointer, so it yields an error text in place
    // of the value.
    if (data_ptr != nullptr) {
        if (data_type == ORV_FS_CLIENT_TRACE_TYPE__DATA_OBJID)
            orv_logsift_printf(", %s=~I", tag, data_ptr);
        else if (data_type == ORV_FS_CLIENT_TRACE_TYPE__IDENTITY)
            orv_logsift_printf(", %s=~i", tag, data_ptr);
        else
            orv_logsift_printf(", %s=<ORV_LOGSIFT_FS_CLIENT ERROR>", tag);
        return;
    }
    // Only the 64-bit type reads data_uint64. For the others data_uint32 is widened without sign,
    // which the rules that use v rely on: 0xffffffff stays 4294967295.
    bool wide = data_type == ORV_FS_CLIENT_TRACE_TYPE__DATA_64;
    orv_uint64_t v = wide ? data_uint64 : data_uint32;
    const orv_logsift_fsc_tag_t *t = orv_logsift_fsc_find_tag(tag);
    if (t == nullptr) {
        if (wide)
            orv_logsift_printf(", %s=~lu", tag, v);
        else
            orv_logsift_printf(", %s=~u", tag, data_uint32);
        return;
    }
    // Used by the four flag rules. The longest text comes from the setattr table: with all its
    // names set and eight hexadecimal digits it is 149 characters.
    char text[1024];
    switch (t->rule) {
    // The value is cut to 32 bits before the lookup, as for cb_event below, so 0x100000002 shows
    // as RO. The bg and acl rules look up the whole value.
    case ORV_LOGSIFT_FSC_CB_TYPE: orv_logsift_fsc_print_name(tag, orv_logsift_fsc_name(kCbType, (orv_uint32_t)v)); break;
    case ORV_LOGSIFT_FSC_HEX:
        if (wide)
            orv_logsift_printf(", %s=0x~lx", tag, v);
        else
            orv_logsift_printf(", %s=0x~x", tag, data_uint32);
        break;
    case ORV_LOGSIFT_FSC_MGR_ID: {
        // The ~M conversion takes a pointer, so the value needs a variable of the manager id type.
        orv_mgr_id_t id = v;
        orv_logsift_printf(", %s=~M", tag, &id);
        break;
    }
    case ORV_LOGSIFT_FSC_CB_EVENT:
        orv_logsift_fsc_print_name(tag, orv_logsift_fsc_name(kCbEvent, (orv_uint32_t)v));
        break;
    case ORV_LOGSIFT_FSC_BG_TYPE: orv_logsift_fsc_print_name(tag, orv_logsift_fsc_name(kBgType, v)); break;
    case ORV_LOGSIFT_FSC_BG_STATE: orv_logsift_fsc_print_name(tag, orv_logsift_fsc_name(kBgState, v)); break;
    case ORV_LOGSIFT_FSC_ACL_MODE: orv_logsift_fsc_print_name(tag, orv_logsift_fsc_name(kAclMode, v)); break;
    case ORV_LOGSIFT_FSC_STATUS:
        // Looks at the low 32 bits. Zero is printed as the plain digit 0, so a successful "rc"
        // reads ", rc=0", and other values go through the ~E conversion.
        if ((orv_uint32_t)v != 0)
            orv_logsift_printf(", %s=~E", tag, (orv_status_t)(orv_uint32_t)v);
        else
            orv_logsift_printf(", %s=~u", tag, 0u);
        break;
    case ORV_LOGSIFT_FSC_IOCTL: {
        const char *name = orv_fs_client_display_ioctl_command_to_string(v);
        // An unlisted command keeps its number, in hexadecimal, so it can still be identified.
        if (name != nullptr)
            orv_logsift_fsc_print_name(tag, name);
        else
            orv_logsift_printf(", %s=0x~lx", tag, v);
        break;
    }
    case ORV_LOGSIFT_FSC_SAM: orv_logsift_fsc_print_name(tag, orv_fs_client_translate_sam_command(v)); break;
    case ORV_LOGSIFT_FSC_SIGNED:
        // The sign is restored by a cast at the recorded width: a 32-bit 0xffffffff prints as -1,
        // whereas casting the widened v would give 4294967295. The item name is printed, since
        // these tags carry a "(signed)" prefix meant for the lookup.
        if (wide)
            orv_logsift_printf(", %s=~ld", t->item, (orv_int64_t)v);
        else
            orv_logsift_printf(", %s=~d", t->item, (orv_int32_t)data_uint32);
        break;
    case ORV_LOGSIFT_FSC_END_WRITE:
        orv_fs_client_translate_end_write_flags(v, text, sizeof(text));
        // These tags are type names such as "orv_fm_obj_end_write_flags_t", so the shorter item is
        // printed as the name. The next two rules do the same, and for setattr the item also tells
        // the before, after, set and unset variants apart.
        orv_logsift_printf(", %s=%s", t->item, text);
        break;
    case ORV_LOGSIFT_FSC_RELEASE_CAPS:
        orv_fs_client_translate_release_caps_flags(v, text, sizeof(text));
        orv_logsift_printf(", %s=%s", t->item, text);
        break;
    case ORV_LOGSIFT_FSC_SETATTR:
        orv_fs_client_translate_setattr_pending_flags(v, text, sizeof(text));
        orv_logsift_printf(", %s=%s", t->item, text);
        break;
    case ORV_LOGSIFT_FSC_WAITQ: {
        const char *name = orv_fs_client_translate_waitq_type(v);
        // The lookup gives null for a type past the table, and passing that on to a %s would be
        // wrong, so the number is printed instead.
        if (name != nullptr)
            orv_logsift_fsc_print_name(tag, name);
        else
            orv_logsift_printf(", %s=~lu", tag, v);
        break;
    }
    case ORV_LOGSIFT_FSC_D_FLAGS:
        orv_fs_client_translate_dentry_d_flags(v, text, sizeof(text));
        // Here the tag itself is already the field's name, so it is printed and the entry needs no
        // item.
        orv_logsift_fsc_print_name(tag, text);
        break;
    }
}
