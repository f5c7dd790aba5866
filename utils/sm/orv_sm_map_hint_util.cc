/* orv_sm_map_hint_util: converts between storage-device ids, their
 * 18-bit storage indices and map hints, either offline from copies of
 * the realm manager's database directories (each directory's brick
 * database gives every device's index) or online through a storage
 * manager's admin request kinds 25 to 28. The directories are only read. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "db/orv_db.h"
#include "net/orv_net.h"
#include "rm/util/user/orv_rm_dbraw.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"
#include "storage/sm/common/orv_sm_map_hint.h"
#include "utils/sm/orv_sm_map_hint_parse.h"
#include "utils/sm/orv_sm_tool.h"
#include "utils/sm/orv_sm_tools.h"

namespace {

// dir_accum stops the program at the twenty-first -r, so dirs and the context array that main
// sizes from ndirs never need to grow.
constexpr int MAX_DIRS = 20;
constexpr size_t MAX_DIR_NAME = 4095;
constexpr size_t PRINTBUF_SIZE = 65536;
// The tag and the mask work as a pair on device ids. The mask keeps the low 56 bits and clears the
// top byte, so 0x0600000000001234 becomes 0x1234, the form a brick record's serial is compared in.
// Or-ing the tag back in restores the full id.
constexpr orv_uint64_t DEVICE_TAG = 0x0600000000000000ull;
constexpr orv_uint64_t TOP_BYTE_MASK = 0x00ffffffffffffffull;
// These numbers go out as the command type of the admin request, so they have to match what the
// storage manager answers to.
enum : orv_uint32_t { ADMIN_ENCODE = 25, ADMIN_DECODE = 26, ADMIN_DEV_TO_IDX = 27, ADMIN_IDX_TO_DEV = 28 };

// For toint, sm_id, encode and decode the zero or null default itself means "not given". A brick
// set or an index of 0 is a usable value, so for bset and todev the code asks given() instead of
// testing the field.
struct hint_opts {
    orv_mgr_id_t toint = 0;
    orv_uint32_t bset = 0;
    orv_mgr_id_t sm_id = 0;
    orv_uint32_t todev = 0;
    char *encode = nullptr;
    char *decode = nullptr;
};

/* The database directories in the order given. */
const char *dirs[MAX_DIRS];
// Counts the filled entries of dirs. It is also the size of main's context array, and entry c of
// both arrays belongs to the same directory.
int ndirs;

struct db_context {
    const char *dir;
    orv_rm_dbraw_set_t *set;
};

// Runs as the parser's callback for -r and keeps the pointer it is handed, not a copy, so the
// string has to stay valid until main has opened the directories. The limits end the program at
// once with status 1, before any tool set-up has been done.
int dir_accum(void *, char *str)
{
    // The check comes before the store below, so the last slot ever written is dirs[19].
    if (ndirs == MAX_DIRS) {
        orv_printf("%s: orv_rm_dbtool: too many directories\n", orv_progname);
        exit(1);
    }
    if (strlen(str) > MAX_DIR_NAME) {
        /* Past what one formatted message holds. */
        fprintf(stdout, "%s: orv_rm_dbtool: cannot handle dir name \"%s\"\n", orv_progname, str);
        fflush(stdout);
        exit(1);
    }
    dirs[ndirs++] = str;
    return 0;
}

// Ties each option to its field in o, except -r, which has no field and collects through
// dir_accum. It has to run before orv_parse_args, and o must outlive the parse because the option
// set holds pointers into it.
void add_options(orv_optset_t *os, hint_opts *o)
{
    orv_add_optional_arg(os, "", 'r', "RM database (encode/decode using RM database)", ORV_ARG_ACCUM, 0, dir_accum,
                         nullptr, nullptr, 0, 0);
    orv_add_optional_arg(os, "toint", 'i', "Return the 18-bit integer encoding for this device ID", ORV_ARG_MGR_ID, 0,
                         nullptr, nullptr, &o->toint, 0, 0);
    orv_add_optional_arg(os, "bset", 'b', "Brick set from which to get information", ORV_ARG_UINT32, 0, nullptr,
                         nullptr, &o->bset, 0, 0);
    orv_add_optional_arg(os, "sm_id", 'm', "SM ID (encode/decode using an RPC to SM)", ORV_ARG_MGR_ID, 0, nullptr,
                         nullptr, &o->sm_id, 0, 0);
    orv_add_optional_arg(os, "todev", 'o', "Return the device ID encoded by this 18-bit integer", ORV_ARG_UINT32, 0,
                         nullptr, nullptr, &o->todev, 0, 0);
    orv_add_optional_arg(os, "encode", 'e', "Encode a map hint from comma-delimited list of devices", ORV_ARG_STRING,
                         0, nullptr, nullptr, &o->encode, 0, 0);
    orv_add_optional_arg(os, "decode", 'd', "Decode the map hint from \"hint1:hint2\" format", ORV_ARG_STRING, 0,
                         nullptr, nullptr, &o->decode, 0, 0);
}

/* Whether a valued option was given; *st other than 0 on a failed check. */
bool given(orv_optset_t *os, const char *name, const char *failure, orv_status_t *st)
{
    orv_bool_t set = ORV_FALSE;
    *st = orv_option_is_set(os, name, &set);
    // Not-found counts as "not given" and is turned back into success below, so a caller can go on
    // using the same status variable. A false result therefore has two meanings, and the caller
    // tells them apart by looking at *st.
    if (*st != ORV_OK && *st != ORV_E_NOT_FOUND) {
        orv_printf(failure, orv_progname, *st);
        return false;
    }
    *st = ORV_OK;
    return set != ORV_FALSE;
}

/* ---- offline look-ups over one directory's brick records ---------------- */

/* The record's serial as a number; the scanner's status when it is not one. */
orv_status_t serial_of(const orv_rm_dbraw_brick_entry_t *e, orv_uint64_t *v)
{
    const char *s = (const char *)e->key;
    // The key may fill its array with no terminating zero, so the length is bounded by the array
    // size rather than taken with strlen.
    return orv_sscanf(s, (orv_uint32_t)strnlen(s, sizeof(e->key)), "~lx", v);
}

// Start of the linked list of brick records in one directory's set. The look-ups follow next from
// here until null, so a null first record simply means that nothing matches.
const orv_rm_dbraw_brick_entry_t *first_brick(const db_context *c)
{
    return (const orv_rm_dbraw_brick_entry_t *)orv_rm_dbraw_first_record(ORV_RM_DB_ID_BRICK, c->set);
}

/* The index of device dev (top byte cleared) into *idx (left alone when no
 * record holds it), or printed when idx is null. */
orv_status_t dev_to_idx(const db_context *c, orv_uint64_t dev, orv_uint64_t *idx)
{
    // A linear search in which the first matching serial wins. Serials are compared as numbers, so
    // leading zeros and letter case do not matter. A serial that does not parse ends the search
    // with its error, even if the wanted record comes later.
    for (const orv_rm_dbraw_brick_entry_t *e = first_brick(c); e != nullptr; e = e->next) {
        orv_uint64_t v = 0;
        orv_status_t st = serial_of(e, &v);
        if (st != ORV_OK)
            return st;
        if (v != dev)
            continue;
        if (idx != nullptr)
            *idx = e->data.brick_storage_index;
        else
            orv_printf("~lu\n", e->data.brick_storage_index);
        return ORV_OK;
    }
    // No match is still success, because the device may be in another directory. The caller learns
    // of a miss only from *idx keeping the value it had before the call.
    return ORV_OK;
}

/* The device of index idx as a full device id into *dev (left alone when
 * no record holds it), or its serial printed when dev is null. */
orv_status_t idx_to_dev(const db_context *c, orv_uint64_t idx, orv_uint64_t *dev)
{
    for (const orv_rm_dbraw_brick_entry_t *e = first_brick(c); e != nullptr; e = e->next) {
        // The index is compared before the serial is read, so an unreadable serial matters only on
        // the matching record, unlike in dev_to_idx.
        if (e->data.brick_storage_index != idx)
            continue;
        if (dev == nullptr) {
            // One byte more than the key, so that a serial filling the whole array can still be
            // terminated for %s. The printed prefix 0x06 supplies the top byte: a 14-digit serial
            // comes out as a full 16-digit id.
            char serial[sizeof(e->key) + 1];
            memcpy(serial, e->key, sizeof(e->key));
            serial[sizeof(e->key)] = 0;
            orv_printf("0x06%s\n", serial);
            return ORV_OK;
        }
        orv_uint64_t v = 0;
        orv_status_t st = serial_of(e, &v);
        if (st != ORV_OK)
            return st;
        *dev = DEVICE_TAG | (v & TOP_BYTE_MASK);
        return ORV_OK;
    }
    return ORV_OK;
}

/* Every value but the last with "0x0%lx,", the last with "0x0%lx\n". */
void print_devs(const orv_uint64_t *v, orv_uint32_t n)
{
    // %lx drops the leading zero of a top byte such as 06, and the literal 0x0 puts it back:
    // 0x0600000000001234 prints in full with 16 digits. With n of 0 nothing is printed, not even a
    // newline.
    for (orv_uint32_t i = 0; i < n; i++)
        orv_printf(i + 1 < n ? "0x0%lx," : "0x0%lx\n", v[i]);
}

// Answers every option given, in the fixed order toint, encode, decode, todev, and returns at the
// first error with earlier answers already printed. Each entry of ctx must be opened and indexed
// beforehand. The look-ups visit all directories without stopping at a hit, so a printed answer
// appears once per directory that holds the record, and a stored one comes from the last such
// directory.
orv_status_t offline(orv_optset_t *os, const hint_opts *o, db_context *ctx)
{
    orv_status_t st;
    if (o->toint != 0)
        for (int c = 0; c < ndirs; c++)
            if ((st = dev_to_idx(&ctx[c], o->toint & TOP_BYTE_MASK, nullptr)) != ORV_OK)
                return st;
    if (o->encode != nullptr) {
        orv_sm_map_hint_decoded_t devs;
        if ((st = orv_sm_map_hint_parse_devs(orv_progname, o->encode, &devs)) != ORV_OK)
            return st;
        // One or two devices need no database, because a hint has two 64-bit words and each can
        // carry a whole id. From three on the ids no longer fit, so their 18-bit indices are
        // packed instead: six of them take 108 of the 128 bits.
        if (devs.size == 1) {
            orv_printf("0x0%lx:0\n", devs.comp[0]);
        } else if (devs.size == 2) {
            orv_printf("0x0%lx:0x0%lx\n", devs.comp[0], devs.comp[1]);
        } else {
            orv_sm_map_hint_decoded_t list;
            memset(&list, 0, sizeof(list));
            for (orv_uint32_t i = 0; i < devs.size; i++) {
                // Reset for each device, since dev_to_idx leaves it alone on a miss. 0 therefore
                // stands for "not found" below, and a stored index of 0 is refused in the same
                // way.
                orv_uint64_t idx = 0;
                for (int c = 0; c < ndirs; c++)
                    if ((st = dev_to_idx(&ctx[c], devs.comp[i] & TOP_BYTE_MASK, &idx)) != ORV_OK)
                        return st;
                /* A hole would end the packing and drop the devices after it. */
                if (idx == 0) {
                    orv_printf("%s: no storage index for ~M\n", orv_progname, &devs.comp[i]);
                    return ORV_E_NOT_FOUND;
                }
                list.comp[list.size++] = idx;
            }
            orv_sm_obj_map_hint_t hint;
            memset(&hint, 0, sizeof(hint));
            (void)orv_sm_map_hint_pack(&list, &hint);
            // The words are printed without 0x. The hint parser takes them with or without it, so
            // this output can be passed back to the decode option.
            orv_printf("%lx:", hint.comp[0]);
            orv_printf("%lx\n", hint.comp[1]);
        }
    }
    if (o->decode != nullptr) {
        orv_sm_obj_map_hint_t hint;
        if ((st = orv_sm_map_hint_parse_hint(orv_progname, o->decode, &hint)) != ORV_OK)
            return st;
        orv_sm_map_hint_decoded_t list;
        memset(&list, 0, sizeof(list));
        orv_sm_map_hint_extract(&hint, &list);
        orv_uint64_t results[ORV_SM_MAP_HINT_MAX_COMPS];
        orv_uint32_t n = 0;
        // The second bound protects results, which has room for ORV_SM_MAP_HINT_MAX_COMPS values,
        // whatever size the extraction reports.
        for (orv_uint32_t i = 0; i < list.size && i < ORV_SM_MAP_HINT_MAX_COMPS; i++) {
            const orv_uint64_t v = list.comp[i];
            if (v == 0)
                continue;
            // A value too large to be a packed index is a device id carried whole in the hint, so
            // it goes to the output without a look-up.
            if (v > ORV_SM_MAP_HINT_MAX_PACKED) {
                results[n++] = v;
                continue;
            }
            // An index that no directory knows leaves this at 0. It still takes its place in the
            // list and prints as 0x00.
            orv_uint64_t dev = 0;
            for (int c = 0; c < ndirs; c++)
                if ((st = idx_to_dev(&ctx[c], v, &dev)) != ORV_OK)
                    return st;
            results[n++] = dev;
        }
        print_devs(results, n);
    }
    // given() writes st on every path, so the return below has a defined value even when no other
    // option ran. If the check itself fails, the loop is skipped and that error is returned.
    if (given(os, "todev", "%s: Error determing if toddev is set: ~E\n", &st))
        for (int c = 0; c < ndirs; c++)
            if ((st = idx_to_dev(&ctx[c], o->todev, nullptr)) != ORV_OK)
                return st;
    return st;
}

/* ---- online: the storage manager's admin kinds 25 to 28 ------------------ */

orv_status_t admin(orv_sm_tool_t *t, const hint_opts *o, orv_uint32_t kind, const orv_sm_admin_map_hint_info_t *in,
                   orv_sm_admin_map_hint_info_t *out, const char *failure)
{
    orv_sm_admin_args_t a;
    orv_sm_admin_res_t r;
    memset(&a, 0, sizeof(a));
    // Zeroed up front because the response is released below whether or not the call succeeded.
    memset(&r, 0, sizeof(r));
    a.target_mgr = o->sm_id;
    a.cmd.type = kind;
    // The whole struct is copied first and the brick set written over value32 afterwards. In the
    // other order the copy would wipe the brick set out. Callers thus never fill in value32
    // themselves.
    a.cmd.u.map_hint_info = *in;
    a.cmd.u.map_hint_info.value32 = o->bset;
    orv_status_t st = _orv_sm_admin(ORV_FILE_LINE, 0, 0, 0, nullptr, t->creds, t->sec_flags, nullptr, &a, nullptr,
                                    nullptr, nullptr, &r);
    // There are two statuses: that of the call, and the one the storage manager put in its
    // response. The second is read only when the first is good.
    if (st == ORV_OK)
        st = r.status;
    // The answer is copied out before the response is freed. On failure *out is not written, so
    // callers return before reading it.
    if (st == ORV_OK)
        *out = r.response.u.map_hint_info;
    else
        orv_printf(failure, orv_progname, st);
    orv_sm_admin_res_free(&r);
    return st;
}

// The counterpart of offline() that asks the storage manager, with one admin() round trip per
// option given. The order differs: todev is answered before decode. A brick set is required,
// because admin() sends it with every request.
orv_status_t online(orv_sm_tool_t *t, orv_optset_t *os, const hint_opts *o)
{
    orv_status_t st;
    const bool bset = given(os, "bset", "%s: Error determing if bset is set: ~E\n", &st);
    if (st != ORV_OK)
        return st;
    if (!bset) {
        orv_printf("%s: must specify bset if sm_id is used: ~E\n", orv_progname, st);
        return ORV_E_INVAL;
    }
    orv_sm_admin_map_hint_info_t in, out;
    if (o->toint != 0) {
        memset(&in, 0, sizeof(in));
        // The id is sent with its top byte, which the offline look-up strips. For both look-up
        // kinds the id travels in value64_1 and the index in value64_2, so a request fills one and
        // reads the other.
        in.value64_1 = o->toint;
        if ((st = admin(t, o, ADMIN_DEV_TO_IDX, &in, &out, "%s: Error in admin::map_hint_dev_to_idx: ~E\n")) !=
            ORV_OK)
            return st;
        orv_printf("~u\n", (orv_uint32_t)out.value64_2);
    }
    if (o->encode != nullptr) {
        memset(&in, 0, sizeof(in));
        if ((st = orv_sm_map_hint_parse_devs(orv_progname, o->encode, &in.decoded)) != ORV_OK)
            return st;
        // Lists of one or two devices are sent as well; the shortcut that offline() takes for them
        // does not exist here.
        if ((st = admin(t, o, ADMIN_ENCODE, &in, &out, "%s: Error in admin::map_hint_encode: ~E\n")) != ORV_OK)
            return st;
        orv_printf("%lx:", out.map_hint.comp[0]);
        orv_printf("%lx\n", out.map_hint.comp[1]);
    }
    const bool todev = given(os, "todev", "%s: Error determing if toddev is set: ~E\n", &st);
    if (st != ORV_OK)
        return st;
    if (todev) {
        memset(&in, 0, sizeof(in));
        in.value64_2 = o->todev;
        if ((st = admin(t, o, ADMIN_IDX_TO_DEV, &in, &out, "%s: Error in admin::map_hint_idx_to_dev: ~E\n")) !=
            ORV_OK)
            return st;
        orv_printf("%lx\n", out.value64_1);
    }
    if (o->decode != nullptr) {
        memset(&in, 0, sizeof(in));
        if ((st = orv_sm_map_hint_parse_hint(orv_progname, o->decode, &in.map_hint)) != ORV_OK)
            return st;
        if ((st = admin(t, o, ADMIN_DECODE, &in, &out, "%s: Error in admin::map_hint_decode: ~E\n")) != ORV_OK)
            return st;
        // The size comes from the response, so it is capped to the array length before it serves
        // as a loop bound.
        const orv_uint32_t n = out.decoded.size < ORV_SM_MAP_HINT_MAX_COMPS ? out.decoded.size
                                                                             : ORV_SM_MAP_HINT_MAX_COMPS;
        // Written as i + 1 < n because n is unsigned: with n of 0, n - 1 would wrap round to a
        // huge bound. The last value is handled after the loop since it ends the line, and an
        // empty answer still prints a newline.
        for (orv_uint32_t i = 0; i + 1 < n; i++)
            if (out.decoded.comp[i] != 0)
                orv_printf("0x0%lx,", out.decoded.comp[i]);
        if (n != 0 && out.decoded.comp[n - 1] != 0)
            orv_printf("0x0%lx\n", out.decoded.comp[n - 1]);
        else
            orv_printf("\n");
    }
    return ORV_OK;
}

} // namespace

// Parses the options, brings up the parts the chosen source needs, then runs online() or
// offline(). After set-up starts, st carries the first failure: later steps are skipped while it
// is set, and control falls through to the release of printbuf and the final exit.
int orv_sm_map_hint_util_main(int argc, char **argv)
{
    static hint_opts o;
    static orv_sm_tool_t tool;
    orv_optset_t os;
    orv_optset_init(&os, argc, argv);
    add_options(&os, &o);
    orv_parse_args(&os, nullptr, nullptr, argc, argv);
    if (ndirs == 0 && o.sm_id == 0) {
        orv_printf("%s: either an RM database directory (-r) or an sm_id (-m) must be given\n", orv_progname);
        exit(1);
    }

    memset(&tool, 0, sizeof(tool));
    tool.bringup = orv_sm_tool_bringup_find("orv_sm_map_hint_util");
    orv_status_t st = orv_sm_tool_common_init(&tool);
    if (st == ORV_OK)
        st = orv_sm_tool_shutdown_list(&tool);
    // The client layers and credentials are needed only for talking to a storage manager, so a
    // purely offline run does without them.
    if (st == ORV_OK && o.sm_id != 0) {
        st = orv_sm_tool_binary_type(&tool, ORV_SEC_BINARY_MANAGER);
        if (st == ORV_OK)
            st = orv_sm_tool_layer(&tool, ORV_SM_TOOL_LAYER_SM_CLIENT, ORV_FALSE);
        if (st == ORV_OK)
            st = orv_sm_tool_layer(&tool, ORV_SM_TOOL_LAYER_DEBUG, ORV_FALSE);
        if (st == ORV_OK)
            st = orv_sm_tool_creds(&tool, ORV_MGR_TYPE_PM);
    }
    char *printbuf = nullptr;
    db_context *ctx = nullptr;
    if (st == ORV_OK && ndirs != 0) {
        // The chain stops at the first module that fails, and each has its own message. All three
        // register on the tool's shutdown list, which must therefore exist by now.
        if ((st = orv_db_init_on_shutdown_list(tool.sl)) != ORV_OK)
            orv_printf("%s: unable to init db module: ~E\n", orv_progname, st);
        else if ((st = orv_rm_dbraw_init_on_shutdown_list(tool.sl)) != ORV_OK)
            orv_printf("%s: could not init orv_rm_dbraw: ~E\n", orv_progname, st);
        else if ((st = orv_net_init_on_shutdown_list(tool.sl)) != ORV_OK)
            orv_printf("%s: could not init orv_net module: ~E\n", orv_progname, st);
        if (st == ORV_OK && (printbuf = (char *)orv_malloc(PRINTBUF_SIZE, ORV_MEM_POOL_ID__ORV_MAIN)) == nullptr) {
            orv_printf("%s: malloc failure for printbuf (sz=~u)\n", orv_progname, (orv_uint32_t)PRINTBUF_SIZE);
            st = ORV_E_NOMEM;
        }
        if (st == ORV_OK) {
            ctx = (db_context *)orv_malloc_zero((size_t)ndirs * sizeof(*ctx), ORV_MEM_POOL_ID__ORV_MAIN);
            if (ctx == nullptr) {
                st = ORV_E_NOMEM;
                orv_printf("%s: malloc failure for contexts: ~E\n", orv_progname, st);
            } else if ((st = orv_shutdown_mem(tool.sl, nullptr, ctx, (size_t)ndirs * sizeof(*ctx))) != ORV_OK) {
                ctx = nullptr; /* already freed */
                orv_printf("%s: shutdown_mem failure for contexts: ~E\n", orv_progname, st);
            }
        }
    }
    // With both -m and -r the storage manager answers and the directories are not opened. In the
    // other branch sm_id is 0, so the check after parsing guarantees at least one directory, and
    // ctx and printbuf are both allocated.
    if (st == ORV_OK && o.sm_id != 0) {
        st = online(&tool, &os, &o);
    } else if (st == ORV_OK) {
        // All directories are opened and indexed before the first look-up, because offline() walks
        // every context for each question. One bad directory stops the whole run.
        for (int c = 0; st == ORV_OK && c < ndirs; c++) {
            ctx[c].dir = dirs[c];
            st = orv_rm_dbraw_open_env(orv_progname, dirs[c], tool.sl, nullptr, nullptr, nullptr, &ctx[c].set);
            if (st != ORV_OK) {
                orv_printf("%s: open/read failure on \"%s\": ~E\n", orv_progname, dirs[c], st);
            } else if ((st = orv_rm_dbraw_index_all(ctx[c].set, printbuf, PRINTBUF_SIZE)) != ORV_OK) {
                orv_printf("%s: failed indexing databases for \"%s\": %s: ~E\n", orv_progname, dirs[c], printbuf,
                           st);
            }
        }
        if (st == ORV_OK)
            st = offline(&os, &o, ctx);
    }
    // Null when no directory was given or an earlier step failed. The size and pool passed here
    // repeat those of the allocation.
    if (printbuf != nullptr)
        orv_free(printbuf, PRINTBUF_SIZE, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_sm_tool_exit(&tool, st);
}
