/*
 * The trace tool's printers of the per-object queries and of directory
 * blocks: fixed text layouts over the records the module fills. Texts the
 * module hands back (realm names, mount device, stored names) are copied
 * into terminated buffers before they are formatted.
 */
#include <string.h>

#include "common/orv_aggregation_map.h"
#include "common/orv_fs_types_marshall.h"
#include "common/orv_hexdump.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "common/orv_mem.h"
#include "common/orv_time.h"
#include "fs/common/orv_fs_acl.h"
#include "utils/fs/client/orv_trace_tool.h"

namespace {

// Size of an entry's fixed part. The name is stored right behind it, so this is also the least
// ent_len that can be accepted.
constexpr size_t DIR_ENT_SIZE = 96;
// The header stands only at the start of the directory, so it is skipped in the block at offset 0
// and in no other.
constexpr size_t DIR_HEADER_SIZE = 8;

// The value indexes the table, so 3 gives "RW", and anything from 6 up gives the fallback instead
// of a read past the table.
const char *cb_type_name(orv_uint32_t t)
{
    static const char *const names[] = {"NONE", "EX", "RO", "RW", "CW", "NC"};
    return t < sizeof(names) / sizeof(names[0]) ? names[t] : "[unknown]";
}

// The order of the names is the numbering of the types. Type 6, the NONE entry, is the one whose
// name the directory listing leaves out.
const char *dir_ent_type_name(orv_uint32_t t)
{
    static const char *const names[] = {
        "ORV_FS_DIR_ENT_UNKNOWN", "ORV_FS_DIR_ENT_DIR",     "ORV_FS_DIR_ENT_FILE",
        "ORV_FS_DIR_ENT_SYMLINK", "ORV_FS_DIR_ENT_DEV_BLK", "ORV_FS_DIR_ENT_DEV_CHR",
        "ORV_FS_DIR_ENT_NONE",    "ORV_FS_DIR_ENT_FIFO",    "ORV_FS_DIR_ENT_SOCKET",
    };
    return t < sizeof(names) / sizeof(names[0]) ? names[t] : "ILLEGAL VALUE";
}

/* A fixed text field as a terminated string (cut at its first zero). */
template <size_t N> struct text_copy {
    // At most N bytes are copied into N + 4 zeroed ones, so a terminator follows even when the
    // field is filled to its last byte.
    char s[N + 4] = {};
    text_copy(const void *p, size_t n)
    {
        memcpy(s, p, n < N ? n : N);
    }
};

// The format must take exactly one string. If the layout cannot be rendered, the line still
// appears with a substitute text, and the failure is left in orv_trace_tool_render_failed.
void print_layout(const char *format, const orv_agg_layout_hdr_t *hdr)
{
    char text[200];
    memset(text, 0, sizeof(text));
    const bool ok = orv_agg_layout_hdr_to_string(hdr, text, sizeof(text)) == ORV_OK;
    orv_trace_tool_render_failed = !ok;
    orv_printf(format, ok ? text : "unknown agg_hdr");
}

/* The nanoseconds' digits of a silly-rename name. */
constexpr size_t kSillyNsecDigits = 9;

/* The leading decimal digits of text. In decimal always: the nanoseconds
 * of a silly-rename name often start with 0, which a base-guessing read
 * would take for octal. */
bool decimal(const char *text, orv_uint32_t *out)
{
    // Refuses an empty text as well as one that starts with anything but a digit, and leaves out
    // untouched. The silly-rename code relies on this when a name has no nanoseconds.
    if (*text < '0' || *text > '9')
        return false;
    orv_uint64_t v = 0;
    // Before each step v fits in 32 bits, so v * 10 + 9 cannot overflow the 64-bit sum. 4294967295
    // is accepted and 4294967296 refused.
    for (; *text >= '0' && *text <= '9'; text++)
        if ((v = v * 10 + (orv_uint64_t)(*text - '0')) > 0xFFFFFFFFull)
            return false; /* before a long text wraps the sum */
    *out = (orv_uint32_t)v;
    // Reading stops at the first character that is not a digit and what follows is ignored, so
    // "12ab" gives 12.
    return true;
}

} // namespace

// Tells how the latest time, layout or ACL rendering went. Each one overwrites it, so a success
// hides an earlier failure, and it must be read right after the line of interest.
bool orv_trace_tool_render_failed = false;

// The format must take the time itself first and the date string second. When the date cannot be
// made, the raw time is still printed beside a substitute text.
void orv_trace_tool_print_time(const char *format, const orv_timespec_t *t)
{
    char date[64];
    memset(date, 0, sizeof(date));
    const bool ok = orv_posix_datestr(t, date, sizeof(date)) == ORV_OK;
    orv_trace_tool_render_failed = !ok;
    orv_printf(format, t, ok ? date : "datestr failed");
}

// Prints a record the callback query has filled in. The realm goes through a terminated copy
// because the field may use all its bytes.
void orv_trace_tool_print_cbinfo(const char *target, const orv_fs_client_ioctl_cbinfo_t *cb)
{
    const text_copy<sizeof(cb->realm)> realm(cb->realm, sizeof(cb->realm));
    orv_printf("\"%s\" has callback information\n", target);
    orv_printf("            obj_id : ~I\n", &cb->obj_id);
    orv_printf("       callback id : ~lu\n", (unsigned long)cb->cb_id);
    orv_printf("     client handle : ~u, ~u\n", cb->client_handle[0], cb->client_handle[1]);
    orv_printf("     callback_type : %s\n", cb_type_name(cb->cb_type));
    orv_printf("     fm_generation : ~lu\n", (unsigned long)cb->fm_generation);
    orv_printf("     reply_seq     : ~lu\n", (unsigned long)cb->reply_seq);
    orv_printf("brk_all_generation : ~u\n", cb->brk_all_generation);
    orv_trace_tool_print_time("   expiration time : ~T (%s)\n", &cb->expiration_time);
    orv_printf("        manager id : ~M\n", &cb->mgr_id);
    orv_printf("             realm : ~s\n", realm.s);
}

void orv_trace_tool_print_attrs(const char *target, const orv_fs_client_ioctl_attr_t *a)
{
    // The dir part of type_info is read only when the object is a directory. For other types those
    // lines are left out.
    const bool dir = a->obj_type == ORV_FS_OBJ_TYPE_DIR;
    orv_printf("\"%s\" has attributes\n", target);
    orv_printf("                  object id: ~I\n", &a->obj_id);
    orv_printf("                   map_hint: 0x~lx, 0x~lx\n", (unsigned long)a->map_hint[0],
               (unsigned long)a->map_hint[1]);
    orv_printf("             storage length: ~lu\n", (unsigned long)a->storage_length);
    orv_printf("              capacity_used: ~lu\n", (unsigned long)a->capacity_used);
    orv_trace_tool_print_time("          obj creation time: ~T (%s)\n", &a->create_time);
    orv_trace_tool_print_time("              data mod time: ~T (%s)\n", &a->data_mod_time);
    orv_trace_tool_print_time("              attr mod time: ~T (%s)\n", &a->attr_mod_time);
    print_layout("           aggregation type: %s\n", &a->layout);
    if (dir)
        print_layout(" def child aggregation type: %s\n", &a->type_info.dir.def_child_layout);
    orv_printf("                object type: ~hu\n", a->obj_type);
    orv_printf("               object flags: 0x~lx\n", (unsigned long)a->obj_flags);
    orv_printf("                      owner: ~i\n", &a->owner);
    orv_printf("              primary group: ~i\n", &a->primary_group);
    orv_printf("                 manager id: ~M\n", &a->mgr_id);
    orv_printf("                 link count: ~u\n", (orv_uint32_t)a->link_count);
    orv_printf("                acl_version: ~u\n", a->acl_version);
    if (dir)
        orv_printf("            parent_obj_id: ~I\n", &a->type_info.dir.parent_obj_id);
    // The count comes from the module, so it is limited to the entries the record has room for
    // before it is used as a loop bound.
    const unsigned n = a->ace_count < (unsigned)ORV_FS_CLIENT_IOCTL_ACES ? a->ace_count : (unsigned)ORV_FS_CLIENT_IOCTL_ACES;
    for (unsigned i = 0; i < n; i++) {
        char text[256];
        memset(text, 0, sizeof(text));
        // An entry that cannot be rendered still gets its line, with a substitute text, so the
        // number of lines matches the number of entries.
        const bool ok = orv_fs_ace_to_string(&a->aces[i], text, sizeof(text)) == ORV_OK;
        orv_trace_tool_render_failed = !ok;
        orv_printf("               ACL identity: %s\n", ok ? text : ":unknown:");
    }
}

// The casts give each value the width that its format code reads from the argument list. A field
// whose type changes needs its cast and code checked together.
void orv_trace_tool_print_statfs(const char *target, const orv_fs_client_ioctl_statfs_extended_t *s)
{
    const text_copy<sizeof(s->mount_device)> dev(s->mount_device, sizeof(s->mount_device));
    orv_printf("\"%s\" has statfs info\n", target);
    orv_printf("            mount_device : %s\n", dev.s);
    orv_printf("               volume_id : ~u\n", (orv_uint32_t)s->volume_id);
    orv_printf("                baygroup : ~x\n", (orv_uint32_t)s->baygroup);
    orv_printf("         osd_blade_count : ~u\n", (orv_uint32_t)s->osd_blade_count);
    orv_printf("         osd_spare_count : ~u\n", (orv_uint32_t)s->osd_spare_count);
    orv_printf("    baygroup_total bytes : ~lu\n", (unsigned long)s->baygroup_total_bytes);
    orv_printf("     baygroup_free bytes : ~lu\n", (unsigned long)s->baygroup_free_bytes);
    orv_printf("  * bucket_0_total_bytes : ~lu\n", (unsigned long)s->bucket_0_total_bytes);
    orv_printf("  *  bucket_0_free_bytes : ~lu\n", (unsigned long)s->bucket_0_free_bytes);
    orv_printf("    bucket_1_total_bytes : ~lu\n", (unsigned long)s->bucket_1_total_bytes);
    orv_printf("     live_snapshot_bytes : ~lu\n", (unsigned long)s->live_snapshot_bytes);
    orv_printf("    other_snapshot_bytes : ~lu\n", (unsigned long)s->other_snapshot_bytes);
    orv_printf("        hard_quota_bytes : ~lu\n", (unsigned long)s->hard_quota_bytes);
    orv_printf("        soft_quota_bytes : ~lu\n", (unsigned long)s->soft_quota_bytes);
}

// Prints one line for each manager with its addresses in brackets. A manager without addresses
// gets an empty pair.
void orv_trace_tool_print_bindcache(const char *target, const orv_rm_bindcache_realm_cfg_t *cfg)
{
    const text_copy<sizeof(cfg->name)> name(cfg->name, sizeof(cfg->name));
    orv_printf("bindcache configuration for \"%s\":\n", target);
    orv_printf("realm name: ~s\n", name.s);
    // Both counts in this record, this one and the address count below, are cut to their array
    // sizes before they bound a loop.
    const orv_uint32_t nrms = cfg->nrms < ORV_RM_BINDCACHE_CFG_RMS ? cfg->nrms : ORV_RM_BINDCACHE_CFG_RMS;
    for (orv_uint32_t i = 0; i < nrms; i++) {
        const orv_rm_bindcache_rm_cfg_t &rm = cfg->rms[i];
        orv_printf("RM %d: ~M (", (int)i, &rm.mgr_id);
        const orv_uint32_t naddrs = rm.naddrs < ORV_RM_BINDCACHE_CFG_ADDRS ? rm.naddrs : ORV_RM_BINDCACHE_CFG_ADDRS;
        // The separator goes before each address but the first, so two addresses print as "a, b".
        for (orv_uint32_t j = 0; j < naddrs; j++)
            orv_printf("%s~N", j == 0 ? "" : ", ", &rm.addrs[j]);
        orv_printf(")\n");
    }
}

// Reads the creator's address and the creation time out of a name of the form .orvfs.hex.digits.
// It returns 24 for any other name. Since getattr calls it for whatever target it has, a name that
// does not match prints nothing unless verbose is set.
orv_status_t orvfs_trace_silly_rename_translate(const char *path, bool verbose)
{
    // Only the last path component is examined. A path without a slash is taken whole, and one
    // that ends in a slash leaves an empty name.
    const char *slash = strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    const orv_uint32_t name_len = (orv_uint32_t)strlen(name);
    orv_uint32_t addr = 0;
    orv_status_t rc = orv_sscanf(name, name_len, ".orvfs.~x.", &addr);
    /* The seconds start after the component's third dot. */
    const char *p = name;
    // The step after the third dot still runs, so p ends just behind it: for
    // .orvfs.a0b0c0d.1700000000123456789 it points at the 1. The test for the end of the string
    // keeps a name with fewer dots from being read past its terminator.
    for (int dots = 0; rc == ORV_OK && dots < 3; p++) {
        if (*p == '\0') {
            rc = 36;
            break;
        }
        if (*p == '.')
            dots++;
    }
    // Both failures, the scan and the missing dot, end here with the same return value. The
    // particular status appears only in the verbose message.
    if (rc != ORV_OK) {
        if (verbose)
            orv_printf("error: couldn't translate sillyrename filename: \"%s\" -> (\"%s\") ~E\n", path, name, rc);
        return 24;
    }
    /* The client writes the seconds, then the nanoseconds as nine digits:
     * the last nine are the nanoseconds, whatever the seconds' width (read
     * as the first nine digits, today's ten-digit seconds gave dates in
     * 1975). Nine digits or fewer are seconds alone. */
    const size_t rest = strlen(p);
    // With 1700000000123456789 behind the dot, rest is 19, so the first 10 digits are the seconds
    // and the last 9 the nanoseconds. With rest at 9 or less, all of it is seconds.
    const size_t secs_len = rest > kSillyNsecDigits ? rest - kSillyNsecDigits : rest;
    // Both buffers start zeroed and receive at least one byte less than they hold, 11 and 9 at
    // most, so the texts are terminated for decimal.
    char secs_text[12] = {}, nsecs_text[kSillyNsecDigits + 1] = {};
    const bool secs_fit = secs_len < sizeof(secs_text); /* longer: past 32 bits anyway */
    if (secs_fit)
        memcpy(secs_text, p, secs_len);
    if (rest > kSillyNsecDigits)
        memcpy(nsecs_text, p + secs_len, kSillyNsecDigits);
    orv_uint32_t secs = 0, nsecs = 0;
    const bool have_secs = secs_fit && decimal(secs_text, &secs), have_nsecs = decimal(nsecs_text, &nsecs);
    if (verbose)
        orv_printf("OrvFS Silly Renamed File : \"%s\"\n", path);
    // The lowest byte is printed first: 0x0100000a gives 10.0.0.1.
    orv_printf(" sillyrenamed file:\n        created by: ~d.~d.~d.~d\n", (int)(addr & 0xff), (int)((addr >> 8) & 0xff),
               (int)((addr >> 16) & 0xff), (int)(addr >> 24));
    // The time line needs both numbers. A name with seconds alone, or with a part that is not a
    // number, gets only the address line, and the result is still ORV_OK.
    if (have_secs && have_nsecs) {
        const orv_timespec_t t = {secs, nsecs};
        orv_trace_tool_print_time("           at time: ~T (%s)\n", &t);
    }
    return ORV_OK;
}

// Prints one returned piece of the directory, either as hex or entry by entry. The offset is the
// piece's place in the directory and is used for the printed positions and to find the header.
// False means that an entry's length makes no sense and the listing must end. The reason has been
// printed by then, but no error count is touched here.
bool orv_trace_tool_print_dir_block(orv_uint64_t offset, const orv_uint8_t *buf, size_t len, bool hexdump)
{
    if (hexdump) {
        orv_uint8_t *text = nullptr;
        orv_uint32_t text_len = 0;
        if (orv_hexdump_to_string(buf, (orv_uint32_t)len, 16, 16, ORV_HEXDUMP_NO_ADDRESS, &text, &text_len) != ORV_OK) {
            orv_printf("   error converting the buffer to hex\n");
            // A failed conversion says nothing about the directory itself, so the listing may go
            // on with the next piece.
            return true;
        }
        const size_t n = strlen((const char *)text);
        // The text is printed in terminated pieces of at most 1024 characters: 2500 characters go
        // out as 1024, 1024 and 452.
        for (size_t at = 0; at < n; at += 1024) {
            char piece[1025];
            const size_t k = n - at < 1024 ? n - at : 1024;
            memcpy(piece, text + at, k);
            piece[k] = '\0';
            orv_printf("%s", piece);
        }
        orv_printf("\n");
        orv_free(text, text_len, ORV_MEM_POOL_ID__ORV_MAIN);
        return true;
    }
    size_t at = 0;
    // A piece at offset 0 that is too short for the header prints nothing and does not count as
    // malformed. Otherwise the entries start at byte 8.
    if (offset == 0) {
        if (len < DIR_HEADER_SIZE)
            return true;
        orv_fs_dir_header_v1_t h;
        orv_fs_dir_header_v1_t_unmarshall(buf, &h);
        orv_printf("orv_fs_dir_header_v1_t {\n  version    = ~hu\n  header_len = ~u\n}\n", h.version, h.header_len);
        at = DIR_HEADER_SIZE;
    }
    while (at < len) {
        orv_uint32_t ent_len = (orv_uint32_t)(len - at); /* a tail too short for the length word */
        // A tail of one to three bytes keeps its own length as ent_len. That is below the 96 bytes
        // of an entry, so the test further down rejects it before it is unmarshalled.
        if (len - at >= 4)
            memcpy(&ent_len, buf + at, 4);
        // Zero would also fail the next test, but here it gets its own message.
        if (ent_len == 0) {
            orv_printf("error: fs_dir_ent.ent_len is 0\n");
            return false;
        }
        /* A length that cannot hold an entry, or one past the bytes
         * returned, would read outside the block: the listing ends. */
        if (ent_len < DIR_ENT_SIZE) {
            orv_printf("error: fs_dir_ent.ent_len ~u at offset ~lu is shorter than an entry (~u bytes)\n", ent_len,
                       (unsigned long)(offset + at), (orv_uint32_t)DIR_ENT_SIZE);
            return false;
        }
        if (ent_len > len - at) {
            orv_printf("error: fs_dir_ent at offset ~lu of ent_len ~u ends past the ~lu bytes returned\n",
                       (unsigned long)(offset + at), ent_len, (unsigned long)len);
            return false;
        }
        // From here on ent_len is at least 96 and ends within the piece, so the fixed part and the
        // name can be read and the loop is sure to advance.
        orv_fs_dir_ent_v1_t e;
        orv_fs_dir_ent_v1_t_unmarshall(buf + at, &e);
        orv_uint64_t hint[2];
        memcpy(hint, &e.map_hint, sizeof(hint));
        // The two short-name fields can be full without a terminator, hence the copies.
        const text_copy<8> base(e.name_83.base, sizeof(e.name_83.base));
        const text_copy<3> ext(e.name_83.ext, sizeof(e.name_83.ext));
        orv_printf("orv_fs_dir_ent_v1_t at offset ~lu {\n", (unsigned long)(offset + at));
        orv_printf("  ent_len        = ~u\n", e.ent_len);
        orv_printf("  type           = ~u (%s)\n", e.type, dir_ent_type_name(e.type));
        orv_trace_tool_print_time("  ent_time       = ~T (%s)\n", &e.ent_time);
        orv_printf("  flags          = 0x~x\n", e.flags);
        orv_printf("  name_len       = ~hu\n", e.name_len);
        orv_printf("  obj_id         = ~I\n", &e.obj_id);
        orv_trace_tool_print_time("  obj_id_cr_time = ~T (%s)\n", &e.obj_id_cr_time);
        orv_printf("  mgr_generation = ~u\n", (orv_uint32_t)e.mgr_generation);
        orv_printf("  map_hint       = 0x~lx, 0x~lx\n", (unsigned long)hint[0], (unsigned long)hint[1]);
        // The dot is printed only when there is an extension: base README with extension TXT gives
        // README.TXT, and without one it stays README.
        orv_printf("  name_83        = \"%s%s%s\"\n", base.s, ext.s[0] != '\0' ? "." : "", ext.s);
        if (e.type == 6) {
            orv_printf("}\n");
        } else {
            /* The stored name, cut at the entry's end and terminated. */
            const size_t name_room = ent_len - DIR_ENT_SIZE;
            // The zeroed array is longer than the most that is copied, so the name is terminated
            // and the ten bytes shown below exist even for a short name.
            char name[4096 + 4] = {};
            memcpy(name, buf + at + DIR_ENT_SIZE, name_room < 4096 ? name_room : 4096);
            orv_printf("  ent_name       = \"~s\"\n", name);
            // The first ten bytes are shown as characters and then as numbers. A zero byte appears
            // as a blank in the first row, and the second row tells it from a real space, 0
            // against 32.
            char c[10];
            for (int i = 0; i < 10; i++)
                c[i] = name[i] == '\0' ? ' ' : name[i];
            orv_printf("    [%c][%c][%c][%c][%c][%c][%c][%c][%c][%c]\n", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7],
                       c[8], c[9]);
            orv_printf("    [~d][~d][~d][~d][~d][~d][~d][~d][~d][~d]\n}\n", name[0], name[1], name[2], name[3], name[4],
                       name[5], name[6], name[7], name[8], name[9]);
        }
        at += ent_len;
    }
    return true;
}
