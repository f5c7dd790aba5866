/*
 * The kernel build of the shapes operation set, client side only: built
 * from the same protocol table with the kernel tag, it holds ping and
 * count alone, as pairs 0 and 1 of its call table, with their own
 * function codes, and links without any server function of the set. Run
 * by the RPC suite; exits 0 when the table is as the kernel needs it.
 */
#include <stddef.h>
#include <stdio.h>

#include "tests/rpc/api/orv_rpc_shapes_rpc.h"

typedef orv_rpc_opset_shapes_call_table_t table_t;
static_assert(offsetof(table_t, ping_v1) == 0 * sizeof(void *), "ping is pair 0");
static_assert(offsetof(table_t, ping_v1_sync) == 1 * sizeof(void *), "ping is pair 0");
static_assert(offsetof(table_t, count_v1) == 2 * sizeof(void *), "count is pair 1");
static_assert(offsetof(table_t, count_v1_sync) == 3 * sizeof(void *), "count is pair 1");
static_assert(offsetof(table_t, dummy) == 4 * sizeof(void *), "two pairs only");

int main()
{
    const table_t &t = orv_rpc_opset_shapes_call_table;
    const orv_rpc_gen_opset_t &set = orv_rpc_opset_shapes_desc;
    int bad = 0;
    bad += t.ping_v1 != ping_v1_clnative || t.ping_v1_sync != ping_v1_sync_clnative;
    bad += t.count_v1 != count_v1_clnative || t.count_v1_sync != count_v1_sync_clnative;
    /* The server tables are not part of a client-only build; the set's
     * lines go to the log only (the kernel's flags). */
    bad += set.svr_fn_table != nullptr || set.max_sizes != nullptr || set.svr_deregistration_locked != nullptr;
    bad += set.code != 53 || set.log_flags != 2 || set.dereg_log_flags != 2;
    if (bad != 0)
        fprintf(stderr, "kernel call table: %d mismatches\n", bad);
    return bad != 0;
}
