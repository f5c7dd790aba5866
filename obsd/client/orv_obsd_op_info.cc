/* The command table (see orv_obsd_op_info.h). */
#include "obsd/client/orv_obsd_op_info.h"

#include <string.h>

#include "obsd/client/orv_obsd_closure.h"
#include "obsd/client/orv_obsd_opstats.h"
#include "obsd/client/orv_obsd_xlate.h"

// Maps an action code to everything the client needs to run, translate, trace and count that
// command. The constant rows array holds one row per command, and orv_obsd_op_info_init copies
// each row into the table at the index of its action code. The entries keep pointers into
// orv_obsd_opstats, so statistics and commands share the slot numbers. Other code reaches an entry
// through orv_obsd_op_info_get; until the init has run, the entries are all zero.
orv_obsd_op_info_t orv_obsd_op_info[ORV_OBSD_OP_INFO_COUNT];

namespace {

// Holds just what differs between commands; bc_flags and reserved are the same for all and are set
// in the init.
struct op_row_t {
    orv_obsd_action_t action;
    orv_obsd_step_t closure, xlate;
    orv_obsd_cdb_marshall_fn marshall;
    const char *name, *lower;
    orv_uint32_t call_type, trace_action, fixed_len, args_size, slot;
};

// Builds the names from lc: for read it yields orv_obsd_read_closure,
// orv_obsd_read_xlate_response, orv_obsd_read_cdb_t_marshall, the string "read" and the size of
// orv_obsd_read_t. A new command needs all of these to exist under its lc name.
#define ORV_OBSD_OP_ROW(code, lc, uc, call, act, len, slot)                                                         \
    {code, orv_obsd_##lc##_closure, orv_obsd_##lc##_xlate_response, orv_obsd_##lc##_cdb_t_marshall, uc, #lc, call,   \
     act, len, sizeof(orv_obsd_##lc##_t), slot}

// The order of the rows is free, since each is stored by its action code; a second row with the
// same code would overwrite the first.
const op_row_t rows[] = {
    ORV_OBSD_OP_ROW(ORV_OBSD_REINITIALIZE, reinitialize, "REINITIALIZE", 1, 0, 24, ORV_OBSD_OPSTAT_REINITIALIZE),
    ORV_OBSD_OP_ROW(ORV_OBSD_CREATE_GROUP, create_group, "CREATE_GROUP", 5, 1, 32, ORV_OBSD_OPSTAT_CREATE_GROUP),
    ORV_OBSD_OP_ROW(ORV_OBSD_CREATE, create, "CREATE", 6, 2, 52, ORV_OBSD_OPSTAT_CREATE),
    ORV_OBSD_OP_ROW(ORV_OBSD_REMOVE_GROUP, remove_group, "REMOVE_GROUP", 7, 3, 24, ORV_OBSD_OPSTAT_REMOVE_GROUP),
    ORV_OBSD_OP_ROW(ORV_OBSD_CLONE_GROUP, clone_group, "CLONE_GROUP", 8, 4, 36, ORV_OBSD_OPSTAT_CLONE_GROUP),
    ORV_OBSD_OP_ROW(ORV_OBSD_SETATTR, setattr, "SETATTR", 11, 5, 40, ORV_OBSD_OPSTAT_SETATTR),
    ORV_OBSD_OP_ROW(ORV_OBSD_GETATTR, getattr, "GETATTR", 12, 6, 36, ORV_OBSD_OPSTAT_GETATTR),
    ORV_OBSD_OP_ROW(ORV_OBSD_LIST, list, "LIST", 14, 7, 44, ORV_OBSD_OPSTAT_LIST),
    ORV_OBSD_OP_ROW(ORV_OBSD_REMOVE, remove, "REMOVE", 15, 8, 32, ORV_OBSD_OPSTAT_REMOVE),
    ORV_OBSD_OP_ROW(ORV_OBSD_CLONE, clone, "CLONE", 16, 9, 52, ORV_OBSD_OPSTAT_CLONE),
    ORV_OBSD_OP_ROW(ORV_OBSD_WRITE, write, "WRITE", 19, 11, 52, ORV_OBSD_OPSTAT_WRITE),
    ORV_OBSD_OP_ROW(ORV_OBSD_APPEND, append, "APPEND", 20, 12, 66, ORV_OBSD_OPSTAT_APPEND),
    ORV_OBSD_OP_ROW(ORV_OBSD_CLEAR, clear, "CLEAR", 21, 13, 56, ORV_OBSD_OPSTAT_CLEAR),
    ORV_OBSD_OP_ROW(ORV_OBSD_XOR_WRITE, xor_write, "XOR_WRITE", 22, 14, 52, ORV_OBSD_OPSTAT_XOR_WRITE),
    ORV_OBSD_OP_ROW(ORV_OBSD_WRX, wrx, "WRX", 23, 15, 52, ORV_OBSD_OPSTAT_WRX),
    ORV_OBSD_OP_ROW(ORV_OBSD_REPLACE, replace, "REPLACE", 17, 16, 52, ORV_OBSD_OPSTAT_REPLACE),
    ORV_OBSD_OP_ROW(ORV_OBSD_READ_MAP, read_map, "READ_MAP", 24, 17, 46, ORV_OBSD_OPSTAT_READ_MAP),
    ORV_OBSD_OP_ROW(ORV_OBSD_DIFF_READ, diff_read, "DIFF_READ", 25, 18, 56, ORV_OBSD_OPSTAT_DIFF_READ),
    ORV_OBSD_OP_ROW(ORV_OBSD_MOVE_SPACE, move_space, "MOVE_SPACE", 26, 19, 32, ORV_OBSD_OPSTAT_MOVE_SPACE),
    ORV_OBSD_OP_ROW(ORV_OBSD_COMMIT_BUCKET, commit_bucket, "COMMIT_BUCKET", 27, 20, 24,
                    ORV_OBSD_OPSTAT_COMMIT_BUCKET),
    ORV_OBSD_OP_ROW(ORV_OBSD_LIST_MARKED, list_marked, "LIST_MARKED", 28, 21, 24, ORV_OBSD_OPSTAT_LIST_MARKED),
    ORV_OBSD_OP_ROW(ORV_OBSD_CREATE_MULTI, create_multi, "CREATE_MULTI", 29, 22, 40, ORV_OBSD_OPSTAT_CREATE_MULTI),
    ORV_OBSD_OP_ROW(ORV_OBSD_GET_ERRORS, get_errors, "GET_ERRORS", 37, 23, 20, ORV_OBSD_OPSTAT_GET_ERRORS),
    ORV_OBSD_OP_ROW(ORV_OBSD_CLEAR_ERROR, clear_error, "CLEAR_ERROR", 38, 24, 32, ORV_OBSD_OPSTAT_CLEAR_ERROR),
    ORV_OBSD_OP_ROW(ORV_OBSD_READ, read, "READ", 18, 10, 56, ORV_OBSD_OPSTAT_READ),
    ORV_OBSD_OP_ROW(ORV_OBSD_SETATTR_MULTI, setattr_multi, "SETATTR_MULTI", 39, 25, 36,
                    ORV_OBSD_OPSTAT_SETATTR_MULTI),
    ORV_OBSD_OP_ROW(ORV_OBSD_CLONE_MULTI, clone_multi, "CLONE_MULTI", 40, 26, 36, ORV_OBSD_OPSTAT_CLONE_MULTI),
};

#undef ORV_OBSD_OP_ROW

/* At most n - 1 bytes of src, always terminated. */
void copy_name(char *dst, size_t n, const char *src)
{
    // n must be at least 1, because n - 1 is unsigned. With n = 15, a 13-character name such as
    // SETATTR_MULTI fits whole and a 20-character one is cut to 14.
    size_t len = strlen(src);
    if (len > n - 1)
        len = n - 1;
    memcpy(dst, src, len);
    dst[len] = '\0';
}

} // namespace

void orv_obsd_op_info_init(void)
{
    // Codes without a row stay zero, and a null request_fn is what marks them as no command.
    memset(orv_obsd_op_info, 0, sizeof orv_obsd_op_info);
    for (const op_row_t &r : rows) {
        orv_obsd_op_info_t &e = orv_obsd_op_info[r.action];
        e.request_fn = r.closure;
        e.xlate_response = r.xlate;
        e.bc_flags = 0;
        // The table keeps one byte; the longest row is 66.
        e.fixed_command_length = (orv_uint8_t)r.fixed_len;
        copy_name(e.name, sizeof e.name, r.name);
        e.trace_action = r.trace_action;
        char fault[64] = "/fi/obsd/client/";
        // The bound counts the characters added without the terminator: the prefix takes 16 of 64
        // bytes, which leaves 64 - 16 - 1 = 47.
        strncat(fault, r.lower, sizeof fault - strlen(fault) - 1);
        copy_name(e.fault_point, sizeof e.fault_point, fault);
        // The address points into a global record, so it stays valid when the statistics are
        // zeroed again.
        e.opstat = &orv_obsd_opstats.ops[r.slot];
        e.reserved = nullptr;
        e.cdb_marshall = r.marshall;
        e.trace_call_type = r.call_type;
        e.trace_args_size = r.args_size;
        e.histo = &orv_obsd_opstats.histos[r.slot];
    }
}

orv_obsd_op_info_t *orv_obsd_op_info_get(orv_uint32_t action_code)
{
    // A code inside the table but without a row yields a zeroed entry and not null, so a null test
    // alone does not prove that the command exists.
    return action_code < ORV_OBSD_OP_INFO_COUNT ? &orv_obsd_op_info[action_code] : nullptr;
}
