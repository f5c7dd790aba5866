/* The path module of the file-manager utility library: its start, the
 * resolver, the name lookup and the small helpers. */
#include "fs/fm/util/orv_fm_util_path_util.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "common/orv_mem.h"
#include "common/orv_time.h"
#include "common/orv_unicode.h"
#include "debug/client/orv_debug_client.h"
#include "fault/orv_fault_rpc_cli.h"
#include "fs/fm/client/orv_fm_client.h"
#include "fs/fm/client/orv_fm_client_calls_kernel_all.h"
#include "fs/fm/util/orv_fm_util_snapmap.h"
#include "storage/sm/client/orv_sm_client.h"

namespace {

// Turns a slash-separated path into an object id and map hint by looking up one component at a
// time, from the realm root or, for "snapshot:NAME:/...", from a volume's root inside that
// snapshot. orv_fm_util_path_str_to_obj_id sets up a str_walk and runs path_util_walk on it,
// directly or through resolve_snapshot. Each step uses orv_fm_util_path_find_name, which searches
// a directory record already read or asks the file manager, following redirects. The realm-root
// and lookup calls go through the replaceable table path_util_calls. The resolver, the name lookup
// and the split refuse to work until the layer is initialized.
constexpr orv_mem_pool_id_t PATH_UTIL_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
constexpr orv_uint8_t PATH_UTIL_TAG_ASCII = 5;
constexpr orv_uint32_t DIR_ENT_NONE = 6;
// One tag byte plus 61 characters fill 62 of the 64 bytes, so a name of full length still ends in
// two zero bytes.
constexpr size_t SNAP_NAME_BUF = 64, SNAP_NAME_MAX = 61;
constexpr char PATH_UTIL_SNAP_PREFIX[] = "snapshot:";

orv_shutdown_list_t *orv_fm_util_path_util_shutdown_list = nullptr;

/* ---- the library's own outside calls ---- */

orv_status_t lib_realm_get_root(orv_sec_creds_t *creds, orv_rm_realm_get_root_res_t *res)
{
    orv_rm_realm_get_root_args_t a;
    memset(&a, 0, sizeof(a));
    orv_gettime_no_unique(&a.client_current_time);
    orv_status_t st = _orv_rm_realm_get_root(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, 0, nullptr, &a, nullptr, nullptr,
                                             nullptr, res);
    // The call's own failure wins over the status in the reply. res is not freed here in either
    // case; that stays with the caller.
    return st != ORV_OK ? st : res->status;
}
orv_status_t lib_lookup(orv_sec_creds_t *creds, orv_fm_lookup_args_t *args, orv_fm_lookup_res_t *res)
{
    // The lookup call also carries a capability request. It is sent zeroed, and its result is
    // freed here without being looked at, so callers see only the lookup's reply.
    orv_fm_obj_get_r_capability_args_t rcap;
    memset(&rcap, 0, sizeof(rcap));
    orv_fm_obj_get_r_capability_res_t rcap_res;
    memset(&rcap_res, 0, sizeof(rcap_res));
    orv_status_t st = _orv_fm_lookup(ORV_FILE_LINE, 0, nullptr, 0, 0, creds, 0, nullptr, nullptr, args, &rcap,
                                     orv_completion_t{}, res, &rcap_res);
    orv_fm_obj_get_r_capability_res_free(&rcap_res);
    return st != ORV_OK ? st : res->status;
}
constexpr orv_fm_util_path_calls_t path_util_lib_calls = {lib_realm_get_root, lib_lookup};
const orv_fm_util_path_calls_t *path_util_calls = &path_util_lib_calls;

/* ---- module ---- */

orv_status_t path_util_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_debug_init_on_shutdown_list(sl)) != ORV_OK || (rc = orv_sm_client_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_sam_init_on_shutdown_list(sl)) != ORV_OK || (rc = orv_fm_client_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_fm_util_dir_util_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    return orv_fault_rpc_cli_init_on_shutdown_list(sl);
}

orv_status_t path_util_real_init(void)
{
    return orv_fm_util_layer_start(&orv_fm_util_path_util_shutdown_list, path_util_init_steps);
}
void path_util_real_shutdown(void) { orv_fm_util_layer_stop(&orv_fm_util_path_util_shutdown_list); }

orv_layer_t orv_fm_util_path_util_layer =
    ORV_LAYER_INITIALIZER("orv_fm_util_path_util_init", "orv_fm_util_path_util_shutdown", path_util_real_init,
                          path_util_real_shutdown, orv_fm_util_path_util_shutdown_auto);

/* 8-bit text into a tagged name of at most len bytes, terminator included. */
void tag_ascii(const char *text, orv_uint8_t *out, size_t len)
{
    // Zeroing the whole field supplies the terminator, as the copy below adds none.
    memset(out, 0, len);
    out[0] = PATH_UTIL_TAG_ASCII;
    // Two bytes are set aside, for the tag and the terminator: with len 8, "abcdefgh" becomes the
    // tag, "abcdef" and a zero. Longer text is cut without notice, and len must be at least 2 or
    // the subtraction wraps.
    const size_t n = strnlen(text, len - 2);
    memcpy(out + 1, text, n);
}

const char *program_name() { return orv_progname != nullptr ? orv_progname : "unknown_name"; }

/* One walk of the resolver: the state its steps share. */
struct str_walk {
    // Null silences the messages, but it also turns off the directory-read fallback in
    // path_util_walk, so it can change the result and not just the output.
    const char *prefix;
    const char *path;
    orv_sec_creds_t *creds;
    orv_stor_obj_id_t *parent_out;
    orv_sm_obj_map_hint_t *parent_hint_out;
    // The directory the next component is looked up in; when the walk ends, the object found.
    orv_stor_obj_id_t cur{};
    orv_sm_obj_map_hint_t cur_hint{};
    // Stays false when the path has no components, in which case the result is the starting
    // directory and has no parent to report.
    bool parent_set = false;
    /* Snapshot mode: the volume's ids inside the snapshot. */
    const orv_fm_util_snapshot_t *snap = nullptr;
    // Together with snap_grp this replaces the device and group of every id a lookup returns,
    // which keeps the walk inside the snapshot.
    orv_uint64_t snap_dev = 0;
    orv_uint32_t snap_grp = 0;
};

/* A missing object in a snapshot may mean the snapshot went away. */
orv_status_t snapshot_gone(str_walk &w, orv_status_t lookup_st)
{
    orv_rm_snapshot_get_res_t res;
    memset(&res, 0, sizeof(res));
    // Only the status matters, so the reply is freed unread. Anything but a clear "no such
    // snapshot", including a failure of this query itself, hands back the lookup's own status.
    orv_status_t st = orv_fm_util_snapmap_snapshot_get(w.snap->info.snapshot_id, nullptr, &res);
    orv_rm_snapshot_get_res_free(&res);
    if (st != ORV_FM_UTIL_RM_NO_SUCH_SNAPSHOT)
        return lookup_st;
    if (w.prefix != nullptr)
        orv_printf("%s: \"%s\": cannot find snapshot\n", w.prefix, w.path);
    return ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN;
}

/* Walks path from offset at from the current directory. */
orv_status_t path_util_walk(str_walk &w, size_t at)
{
    char name[ORV_FM_UTIL_NAME_BUF];
    while (w.path[at] != '\0') {
        const size_t start = at;
        size_t n = strcspn(w.path + at, "/");
        // An n equal to the buffer size is refused too, since the terminator needs a byte of its
        // own.
        if (n >= sizeof(name)) {
            if (w.prefix != nullptr)
                orv_printf("%s: \"%s\": path component \"%.*s\" is too long\n", w.prefix, w.path, (int)n,
                           w.path + at);
            return ORV_E_FM_UTIL_BAD_OBJ_NAME;
        }
        memcpy(name, w.path + at, n);
        name[n] = '\0';
        at += n;
        // Steps over one separator. For "usr/lib/" the offset goes 0, 4, 8 and then meets the
        // terminator, so a trailing slash adds no component.
        if (w.path[at] == '/')
            at++;
        orv_stor_obj_id_t found{};
        orv_sm_obj_map_hint_t found_hint{};
        orv_status_t st = orv_fm_util_path_find_name(&w.cur, &w.cur_hint, nullptr, name, 0, w.creds, &found,
                                                     &found_hint, nullptr);
        // Asked only in snapshot mode. If the snapshot still exists, st keeps the lookup's status
        // and falls into the general failure handling below.
        if (st == ORV_FM_UTIL_FM_NO_SUCH_OBJECT && w.snap != nullptr &&
            (st = snapshot_gone(w, st)) == ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN)
            return st;
        if (st != ORV_OK) {
            if (w.prefix == nullptr)
                return st;
            /* The manager may not know the name the directory holds. */
            orv_fm_util_dir_t *dir = nullptr;
            // Reads the directory and searches it locally. If the name turns up there, the walk
            // carries on with that entry's id as though the lookup had succeeded.
            orv_status_t rst = orv_fm_util_dir_util_dir_read(&w.cur, &w.cur_hint, w.creds, nullptr, &dir);
            if (rst != ORV_OK) {
                orv_printf("%s: str_to_obj_id dir_read ~I for \"%.*s\": ~E\n", w.prefix, &w.cur, (int)start, w.path,
                           st);
                // The message shows the status of the first lookup, while the caller receives that
                // of the read; the local search below does the same.
                return rst;
            }
            rst = orv_fm_util_path_find_name(&w.cur, &w.cur_hint, dir, name, 0, w.creds, &found, &found_hint,
                                             nullptr);
            // The id and hint were copied into found and found_hint, so the directory record can
            // go before they are used.
            orv_fm_util_dir_put(dir);
            if (rst != ORV_OK) {
                orv_printf("%s: str_to_obj_id find_name \"%.*s\" in ~I: ~E\n", w.prefix, (int)(start + n), w.path,
                           &w.cur, st);
                return rst;
            }
        }
        // Written before cur moves on, so the last step leaves the parent of the final component.
        // If "c" is missing in "a/b/c", the parent stays at a, as set by the step that found b.
        if (w.parent_out != nullptr)
            *w.parent_out = w.cur;
        if (w.parent_hint_out != nullptr)
            *w.parent_hint_out = w.cur_hint;
        w.parent_set = true;
        if (w.snap == nullptr) {
            w.cur = found;
            w.cur_hint = found_hint;
        } else {
            // Only obj_id is taken from the lookup; device and group are the snapshot's. The
            // returned hint came with the id as it was before this change, so it is dropped as
            // well.
            w.cur = {w.snap_dev, found.obj_id, w.snap_grp};
            memset(&w.cur_hint, 0, sizeof(w.cur_hint));
        }
    }
    return ORV_OK;
}

/* Reads "NAME:" behind the prefix into a tagged name; *rest_out is what
 * follows the ':'. */
orv_status_t snapshot_name(const char *prefix, const char *path, orv_uint8_t (&name)[SNAP_NAME_BUF],
                           const char **rest_out)
{
    memset(name, 0, sizeof(name));
    name[0] = PATH_UTIL_TAG_ASCII;
    size_t len = 0;
    // sizeof counts the terminator, hence the 1: 10 - 1 skips the nine characters of the prefix.
    // The caller has already checked that path starts with it.
    const char *p = path + sizeof(PATH_UTIL_SNAP_PREFIX) - 1;
    const char *why = nullptr;
    for (;; p++) {
        char c = *p;
        if (c == '\0') {
            why = "invalid path (terminates in snapshot name)";
            break;
        }
        if (c == ':')
            break;
        // A backslash takes the next character literally, and it comes after the ':' test so that
        // an escaped colon does not end the name: "snapshot:v\:1:/vol" gives the name "v:1" and
        // the rest "/vol".
        if (c == '\\') {
            // Without this test the step below would land on the terminator and the loop would
            // then move past the end of the string.
            if (p[1] == '\0') {
                why = "invalid path (string ends with escape character)";
                break;
            }
            c = *++p;
        }
        // A 62nd character sets len back to 0, so a name that is too long is rejected by the
        // zero-length check below with the same message.
        if (len == SNAP_NAME_MAX) {
            len = 0;
            break;
        }
        name[1 + len++] = (orv_uint8_t)c;
    }
    if (why == nullptr && len == 0)
        why = "invalid path (zero-length snapshot name or pathname)";
    // Reached without an error only when p stands on the closing ':', so p[1] is at worst the
    // terminator.
    if (why == nullptr && p[1] != '/') {
        if (prefix != nullptr)
            orv_printf("%s: \"%s\": invalid path (must start with '%c')\n", prefix, path, '/');
        return ORV_E_FM_UTIL_INVALID_PATH;
    }
    if (why != nullptr) {
        if (prefix != nullptr)
            orv_printf("%s: \"%s\": %s\n", prefix, path, why);
        return ORV_E_FM_UTIL_INVALID_PATH;
    }
    *rest_out = p + 1;
    return ORV_OK;
}

/* Whether the volume's path is rest (*match 2) or a directory that rest
 * lies in (*match 1, *tail_out behind its '/'). */
orv_status_t match_volume(const orv_uint8_t *vol_path, size_t vol_len, const char *rest, int *match,
                          const char **tail_out)
{
    *match = 0;
    // The first byte of the stored path is its encoding tag and selects the decoder; the text
    // starts at the second byte.
    orv_unicode_to_glyph32_proc_t decode = nullptr;
    orv_status_t st = orv_unicode_get_to_glyph32_proc(vol_path[0], &decode);
    if (st != ORV_OK)
        return st;
    const orv_uint8_t *pos = vol_path + 1, *end = vol_path + vol_len;
    for (size_t i = 0;; i++) {
        orv_uint32_t g = 0;
        // At the end of the field g stays 0, so a path that fills the field without a terminator
        // ends there as well.
        if (pos < end && (st = decode(&pos, end, &g)) != ORV_OK)
            return st;
        // The cast keeps bytes from 0x80 up from turning negative before the comparison. One glyph
        // is compared with one byte, so a volume path containing a glyph above 255 cannot match.
        const orv_uint32_t c = (orv_uint8_t)rest[i];
        // The volume path has ended and the next byte of rest decides. For volume "/home", the
        // rest "/home" gives 2, "/home/u/f" gives 1 with the tail "u/f", and "/homes" leaves 0
        // because 's' follows instead of a separator.
        if (g == 0) {
            if (c == '\0')
                *match = 2;
            else if (c == '/') {
                *match = 1;
                *tail_out = rest + i + 1;
            }
            return ORV_OK;
        }
        // This also stops a rest shorter than the volume path: its terminator differs from the
        // nonzero glyph, so nothing behind it is read.
        if (g != c)
            return ORV_OK;
    }
}

/* The snapshot form: its volume whose path the rest names or holds. */
orv_status_t resolve_snapshot(str_walk &w, orv_fm_util_snapshot_t **snap_ref, orv_stor_obj_id_t *obj_out,
                              orv_sm_obj_map_hint_t *obj_hint_out, bool *done)
{
    *done = false;
    orv_uint8_t name[SNAP_NAME_BUF];
    const char *rest = nullptr;
    orv_status_t st = snapshot_name(w.prefix, w.path, name, &rest);
    if (st != ORV_OK)
        return st;
    // The reference lands in the caller's variable and is dropped there, since w.snap points at
    // the snapshot for the whole walk.
    if ((st = orv_fm_util_snapshot_find_by_name(name, w.creds, snap_ref)) != ORV_OK) {
        if (w.prefix != nullptr)
            orv_printf("%s: \"%s\": cannot resolve snapshot name \"~s\": ~E\n", w.prefix, w.path, name, st);
        return st;
    }
    orv_fm_util_snapshot_t *snap = *snap_ref;
    for (orv_fm_util_snapshot_grp_t *g = snap->grps; g != nullptr; g = g->next) {
        // Volumes are loaded one by one as the search reaches them. A group that fails to load
        // ends the whole resolve, even if a later group would have matched.
        if ((st = orv_fm_util_snapshot_grp_load_volume(g, w.creds, nullptr, 0)) != ORV_OK) {
            if (w.prefix != nullptr)
                orv_printf("%s: cannot get information about volume ~u in snapshot \"~s\": ~E\n", w.prefix,
                           (orv_uint32_t)g->map.vol_id, orv_unicode_field_text(snap->info.name).text, st);
            return st;
        }
        int match = 0;
        const char *tail = nullptr;
        if ((st = match_volume(g->volume.pathname, sizeof(g->volume.pathname), rest, &match, &tail)) != ORV_OK) {
            if (w.prefix != nullptr)
                orv_printf("%s: cannot compare \"%s\" to snapshot path \"~s\": ~E\n", w.prefix, w.path,
                           orv_unicode_field_text(g->volume.pathname).text, st);
            return st;
        }
        if (match == 0)
            continue;
        w.snap = snap;
        w.snap_dev = g->map.snapshot_obj_id.dev_id;
        w.snap_grp = g->map.snapshot_obj_id.grp_id;
        // The root's object number is combined with the snapshot's device and group: root object 2
        // with snapshot device 7 and group 300 gives {7, 2, 300}.
        w.cur = {w.snap_dev, g->volume.root_obj_id.obj_id, w.snap_grp};
        // The path names the volume itself, so nothing is walked; the parent and hint outputs keep
        // the zeros they were given at the start.
        if (match == 2) {
            *obj_out = w.cur;
            *done = true;
            return ORV_OK;
        }
        // rest and tail both point into w.path, which is why their distance is a valid offset for
        // the walk.
        if ((st = path_util_walk(w, (size_t)(tail - w.path))) == ORV_OK) {
            *obj_out = w.cur;
            if (obj_hint_out != nullptr)
                *obj_hint_out = w.cur_hint;
            *done = true;
        }
        // The first volume that matches is final: if the walk fails there, the remaining groups
        // are not tried.
        return st;
    }
    if (w.prefix != nullptr)
        orv_printf("%s: cannot map \"%s\" into snapshot ~s\n", w.prefix, w.path,
                   orv_unicode_field_text(snap->info.name).text);
    return ORV_E_FM_UTIL_GROUP_NOT_IN_SNAPMAP;
}

} // namespace

orv_status_t orv_fm_util_path_util_init(void) { return orv_layer_init(&orv_fm_util_path_util_layer); }
void orv_fm_util_path_util_shutdown(void) { orv_layer_shutdown(&orv_fm_util_path_util_layer); }
orv_status_t orv_fm_util_path_util_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fm_util_path_util_layer, sl);
}
orv_bool_t orv_fm_util_path_util_check_initted(void) { return orv_layer_check_initted(&orv_fm_util_path_util_layer); }
void orv_fm_util_path_util_shutdown_auto(void *) { orv_fm_util_path_util_shutdown(); }

// The table is kept by address and must stay valid until it is replaced; null brings back the
// library's own calls.
void orv_fm_util_path_set_calls(const orv_fm_util_path_calls_t *c)
{
    path_util_calls = c != nullptr ? c : &path_util_lib_calls;
}
const orv_fm_util_path_calls_t *orv_fm_util_path_calls(void) { return path_util_calls; }

// Each output may be null and is then skipped. realm_name_out must have room for a whole
// orv_realm_name_a, because the full size is cleared.
void orv_fm_util_path_clear_outs(char *realm_name_out, orv_stor_obj_id_t *parent_out,
                                 orv_sm_obj_map_hint_t *parent_hint_out, orv_stor_obj_id_t *obj_out,
                                 orv_sm_obj_map_hint_t *obj_hint_out)
{
    if (realm_name_out != nullptr)
        memset(realm_name_out, 0, sizeof(orv_realm_name_a));
    for (orv_stor_obj_id_t *id : {parent_out, obj_out})
        if (id != nullptr)
            memset(id, 0, sizeof(*id));
    for (orv_sm_obj_map_hint_t *hint : {parent_hint_out, obj_hint_out})
        if (hint != nullptr)
            memset(hint, 0, sizeof(*hint));
}

orv_status_t orv_fm_util_path_find_name(const orv_stor_obj_id_t *dir_id, const orv_sm_obj_map_hint_t *dir_hint,
                                        const orv_fm_util_dir_t *dir, const void *name, int name_is_tagged,
                                        orv_sec_creds_t *creds, orv_stor_obj_id_t *obj_out,
                                        orv_sm_obj_map_hint_t *hint_out, orv_fm_util_dir_ent_t **ent_out)
{
    if (obj_out != nullptr)
        memset(obj_out, 0, sizeof(*obj_out));
    if (hint_out != nullptr)
        memset(hint_out, 0, sizeof(*hint_out));
    // The entry handed out lies inside dir's own list, so it needs a caller-supplied record and is
    // valid only as long as the caller holds that record.
    if (ent_out != nullptr) {
        *ent_out = nullptr;
        if (dir == nullptr)
            return ORV_E_INVAL;
    }
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    orv_fm_lookup_args_t args;
    memset(&args, 0, sizeof(args));
    // Both forms end up as a tagged name in args.name, which serves the local search and the
    // remote lookup alike.
    if (name_is_tagged) {
        orv_uint32_t len = 0;
        orv_status_t st = orv_unicode_bytelen_fixed_buffer(static_cast<const orv_uint8_t *>(name), &len,
                                                           sizeof(args.name));
        if (st != ORV_OK)
            len = sizeof(args.name) - 1; /* cut at the field, terminator kept */
        memcpy(args.name, name, len < sizeof(args.name) ? len : sizeof(args.name) - 1);
    } else {
        tag_ascii(static_cast<const char *>(name), args.name, sizeof(args.name));
    }
    // With a record given, the search is purely local: the manager is not asked even when the name
    // is absent, and dir_id, dir_hint and creds go unused.
    if (dir != nullptr) {
        for (orv_fm_util_dir_ent_t *e = dir->ents; e != nullptr; e = e->next) {
            // Entries of this type or without a name are passed over before the comparison, which
            // needs a name to read.
            if (e->ent.type == DIR_ENT_NONE || e->ent_name == nullptr)
                continue;
            int r = 1;
            orv_status_t st = orv_unicode_strcmp(e->ent_name, args.name, &r);
            // A name that cannot be compared ends the search with that status instead of being
            // skipped, so a match further on is not reached.
            if (st != ORV_OK)
                return st;
            if (r != 0)
                continue;
            if (obj_out != nullptr)
                *obj_out = e->ent.obj_id;
            if (hint_out != nullptr)
                *hint_out = e->ent.map_hint;
            if (ent_out != nullptr)
                *ent_out = e;
            return ORV_OK;
        }
        return ORV_E_FM_UTIL_NO_SUCH_NAME;
    }
    // A first guess derived from the directory's device; the loop below corrects it when that
    // manager is not the right one.
    args.target_mgr = orv_fm_util_fm_id_of_dev(dir_id->dev_id);
    args.dir_id = *dir_id;
    if (dir_hint != nullptr)
        args.dir_map_hint = *dir_hint;
    for (unsigned attempt = 1;; attempt++) {
        orv_fm_lookup_res_t res;
        memset(&res, 0, sizeof(res));
        orv_status_t st = path_util_calls->lookup(creds, &args, &res);
        // The reply names the manager to ask instead, and the same request goes there. The limit
        // counts calls, not redirects: with a limit of 3, the third wrong-manager answer gives up
        // after two redirects.
        if (st == ORV_FM_UTIL_WRONG_MGR) {
            if (attempt == ORV_FM_UTIL_MAX_FM_ATTEMPTS)
                return ORV_E_FM_UTIL_MAX_REDIRECTS;
            args.target_mgr = res.mgr_id;
            continue;
        }
        // Mapped to the status the local search uses, so callers test one code for a missing name
        // whichever way it was looked up.
        if (st == ORV_FM_UTIL_FM_NO_SUCH_ENTRY)
            return ORV_E_FM_UTIL_NO_SUCH_NAME;
        // ORV_FM_UTIL_FM_NO_SUCH_OBJECT passes through here unmapped; path_util_walk tests for
        // exactly that code in snapshot mode.
        if (st != ORV_OK)
            return st;
        if (obj_out != nullptr)
            *obj_out = res.obj_id;
        if (hint_out != nullptr)
            *hint_out = res.map_hint;
        return ORV_OK;
    }
}

orv_status_t orv_fm_util_path_str_to_obj_id(const char *prefix, const char *path, orv_sec_creds_t *creds,
                                            char *realm_name_out, orv_stor_obj_id_t *parent_out,
                                            orv_sm_obj_map_hint_t *parent_hint_out, orv_stor_obj_id_t *obj_out,
                                            orv_sm_obj_map_hint_t *obj_hint_out)
{
    // Comes before the first check, so every failure finds the outputs zeroed. obj_out itself must
    // not be null, since success writes it without a test.
    orv_fm_util_path_clear_outs(realm_name_out, parent_out, parent_hint_out, obj_out, obj_hint_out);
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    // Includes the terminator; the same length has to be given to orv_free at the end.
    const size_t len = strlen(path) + 1;
    char *copy = static_cast<char *>(orv_malloc(len, PATH_UTIL_POOL));
    if (copy == nullptr) {
        orv_printf("%s: cannot resolve %s: ~E\n", program_name(), path, ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    memcpy(copy, path, len);

    str_walk w;
    w.prefix = prefix;
    w.path = copy;
    w.creds = creds;
    w.parent_out = parent_out;
    w.parent_hint_out = parent_hint_out;
    orv_fm_util_snapshot_t *snap_ref = nullptr;
    orv_rm_realm_get_root_res_t root;
    // Zeroed because the reply is freed on every path below, also when the call fails.
    memset(&root, 0, sizeof(root));
    orv_status_t st = path_util_calls->realm_get_root(creds, &root);
    if (st != ORV_OK) {
        if (prefix != nullptr)
            orv_printf("%s: \"%s\": cannot get realm root: ~E\n", prefix, path, st);
    } else {
        if (realm_name_out != nullptr)
            memcpy(realm_name_out, root.realm_name, sizeof(orv_realm_name_a));
        // Both "/a/b" and "a/b" start here, as a leading slash is merely skipped. The starting
        // hint stays zeroed.
        w.cur = root.root_obj_id;
        if (strncmp(copy, PATH_UTIL_SNAP_PREFIX, sizeof(PATH_UTIL_SNAP_PREFIX) - 1) == 0) {
            bool done = false;
            st = resolve_snapshot(w, &snap_ref, obj_out, obj_hint_out, &done);
        } else if ((st = path_util_walk(w, copy[0] == '/' ? 1 : 0)) == ORV_OK) {
            *obj_out = w.cur;
            if (obj_hint_out != nullptr)
                *obj_hint_out = w.cur_hint;
            // A missing parent is acceptable only for a path without components, such as "/" or
            // the empty string, which yields the realm root.
            ORV_ASSERT(parent_out == nullptr || w.parent_set || orv_stor_obj_id_same(w.cur, root.root_obj_id));
        }
    }
    // Only the object's outputs are cleared. The realm name and the parent keep what was reached,
    // so on failure they do not describe the requested object.
    if (st != ORV_OK)
        orv_fm_util_path_clear_outs(nullptr, nullptr, nullptr, obj_out, obj_hint_out);
    orv_rm_realm_get_root_res_free(&root);
    // Dropped only now, because the walk reads the snapshot through w.snap.
    if (snap_ref != nullptr)
        orv_fm_util_snapshot_put(&snap_ref, 0);
    orv_free(copy, len, PATH_UTIL_POOL);
    return st;
}

orv_status_t orv_fm_util_path_arg_to_obj_id(const char *prefix, const char *text, orv_sec_creds_t *creds,
                                            orv_stor_obj_id_t *obj_out, orv_sm_obj_map_hint_t *hint_out)
{
    // Text beginning with these four characters is parsed as an id and never tried as a path, so
    // an object whose name starts that way must be given with a leading slash.
    if (strncmp(text, "I-xD", 4) != 0)
        return orv_fm_util_path_str_to_obj_id(prefix, text, creds, nullptr, nullptr, nullptr, obj_out, hint_out);
    // An id in text form carries no hint, so hint_out stays zeroed when this branch succeeds.
    orv_fm_util_path_clear_outs(nullptr, nullptr, nullptr, obj_out, hint_out);
    orv_status_t st = orv_sscanf(text, (orv_uint32_t)strlen(text), "~I", obj_out);
    if (st != ORV_OK)
        orv_printf("%s: failed parsing \"%s\" as object ID: ~E\n", prefix, text, st);
    return st;
}

orv_status_t orv_fm_util_path_snapshot_dir_name(const orv_stor_obj_id_t *obj_id, orv_sec_creds_t *creds, char *buf,
                                                orv_uint32_t buf_len)
{
    if (buf_len != 0)
        memset(buf, 0, buf_len);
    orv_fm_util_snapshot_grp_t *grp = nullptr;
    orv_status_t st = orv_fm_util_snapshot_find_grp(obj_id, creds, nullptr, &grp);
    // An object in no known snapshot is not an error: the caller gets ORV_OK and the empty string
    // left by the clearing above.
    if (st == ORV_E_FM_UTIL_SNAPSHOT_UNKNOWN)
        return ORV_OK;
    if (st != ORV_OK)
        return st;
    // For a snapshot named "nightly" this writes ".snapshot/nightly". The name is read through
    // grp, so the reference is given back only afterwards.
    st = _orv_sprintf(ORV_FILE_LINE, buf, buf_len, ".snapshot/~s",
                      orv_unicode_field_text(grp->snapshot->info.name).text);
    orv_fm_util_snapshot_grp_put(&grp);
    return st;
}

// Splits in place: path is cut short and *last_out points into the same buffer, so it lives only
// as long as path. "a/b//" becomes "a" and "b"; "/b" becomes an empty path and "b"; a bare "b"
// stays in path with *last_out left null.
orv_status_t orv_fm_util_path_split_last(char *path, char **last_out)
{
    *last_out = nullptr;
    if (!orv_fm_util_path_util_check_initted())
        return ORV_E_NOT_INITTED;
    size_t n = strlen(path);
    // True for the empty string and for slashes alone, which are handed back whole. Past this
    // point some other character exists, so the trimming below cannot eat the entire path.
    if (strspn(path, "/") == n) {
        *last_out = path;
        return ORV_OK;
    }
    // Trailing slashes go first, or the search for the last one would find them and return an
    // empty name.
    while (n > 0 && path[n - 1] == '/')
        path[--n] = '\0';
    char *slash = strrchr(path, '/');
    if (slash != nullptr) {
        *slash = '\0';
        *last_out = slash + 1;
    }
    return ORV_OK;
}
