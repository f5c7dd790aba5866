/* Debug output of operation graphs (see orv_sam_raid_dag_log.h). */
#include "storage/sam/raid/orv_sam_raid_dag_log.h"

#include <string.h>

#include "common/orv_fileio.h"
#include "common/orv_log.h"
#include "storage/sam/orv_sam_log.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

// Writes operation graphs to the log and prints a stripe's units with a node's two buffers. The
// graph logger walks the levels and leaves each line to the node logger. The stripe dump goes over
// data and parity units and, in debug builds with a dump directory set, also saves each unit's
// second buffer to a file, once the request's own directory has passed the path check. The pointer
// below is used as it is, so its string must outlive the dumps.
const char *orv_sam_raid_stripe_dump_dir = nullptr;

namespace {

// Truncation makes a later dump of the same object and unit in the same directory replace the
// earlier file.
const orv_uint32_t FILE_MODE = ORV_FILEIO_WRITE_ONLY | ORV_FILEIO_CREATE | ORV_FILEIO_TRUNCATE;

void print_buffer(const char *name, const orv_sg_entry_t *e)
{
    orv_printf("%s : ~p ", name, e != nullptr ? e->buffer : nullptr);
    // The number is the chunk size in hex, so 4096 shows as 1000; without an entry it is 0.
    orv_printf("node : %x \n", e != nullptr ? (unsigned)e->chunk_size : 0u);
}

#ifndef NDEBUG
/* Writes a unit's second buffer to <configured>/<dir>/<object>.osd<n>. */
void write_unit(const char *dir, const char *oid, orv_uint32_t n, const orv_sam_raid_stripe_unit_t *u)
{
    char name[512], unit[16];
    (void)orv_sprintf(unit, sizeof unit, "osd%d", (int)n);
    char where[384];
    if (dir != nullptr && dir[0] != '\0')
        (void)orv_sprintf(where, sizeof where, "%s/%s", orv_sam_raid_stripe_dump_dir, dir);
    else
        (void)orv_sprintf(where, sizeof where, "%s", orv_sam_raid_stripe_dump_dir);
    if (orv_sprintf(name, sizeof name, "%s/%s.%s", where, oid, unit) != ORV_OK)
        return;
    orv_fileio_handle_t *h = nullptr;
    orv_status_t st = orv_fileio_open_perm(name, FILE_MODE, 0600, &h);
    // A failed open or write ends the loop through st. Entries without a buffer are skipped and
    // leave no gap in the file.
    for (const orv_sg_entry_t *e = u->sg_entry_two; st == ORV_OK && e != nullptr; e = e->next) {
        orv_fileio_offset_t done = 0;
        if (e->buffer != nullptr)
            st = orv_fileio_write(h, e->buffer, e->chunk_size, &done);
    }
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "SAM: Unable to write to file %s: ~E.  Will exit prematurely.\n", name, st);
    if (h != nullptr)
        (void)orv_fileio_close(&h);
}
#endif

} // namespace

orv_bool_t orv_sam_raid_dump_dir_is_safe(const char *dir)
{
    // Without a directory of its own, a request's files go straight into the configured one.
    if (dir == nullptr || dir[0] == '\0')
        return ORV_TRUE;
    if (dir[0] == '/')
        return ORV_FALSE;
    // Checks one path component at a time. For "a/../b" the second has length 2 and is refused,
    // while "..a" has length 3 and passes; a trailing slash just ends the loop.
    for (const char *p = dir; *p != '\0';) {
        const char *end = strchr(p, '/');
        const size_t n = end != nullptr ? (size_t)(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.')
            return ORV_FALSE;
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return ORV_TRUE;
}

void orv_sam_raid_dag_log_node(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_node_t *node, orv_uint32_t flags)
{
    // A missing node is reported whatever the flags say.
    if (node == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "orv_sam: raid_op: ~p: node_p NULL\n", raid_op);
        return;
    }
    if ((flags & 0x1) == 0)
        return;
    orv_uint32_t extra = 0, extra_done = 0, retries = 0;
    orv_uint64_t dev_id = 0;
    orv_timespec_t fired{};
    // Only command nodes have the extension, so for other types these fields are not read and stay
    // zero in the line.
    if (orv_sam_raid_node_is_ext(node->node_type)) {
        const orv_sam_raid_dag_node_ext_t *x = orv_sam_raid_node_ext(node);
        extra = x->rwh_num_extra_nodes;
        extra_done = x->rwh_num_extra_done;
        retries = x->obsd_retries;
        dev_id = x->wire_data.obj_id.dev_id;
        fired = x->obsd_firing_time;
    }
    orv_log(ORV_LOG_ERR, 0,
            "orv_sam: raid_op: ~p dag: ~p node_type: %s status: ~d rwh_num_extra_nodes: ~u rwh_num_extra_done: ~u "
            "obsd_retries: ~u, dev_id: 0x~lx obsd_firing_time: ~T\n",
            raid_op, node->dag, orv_sam_raid_dag_node_type_to_string(node->node_type), node->node_status, extra,
            extra_done, retries, dev_id, &fired);
}

void orv_sam_raid_dag_log_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_t *dag, orv_uint32_t flags)
{
    orv_log(ORV_LOG_ERR, 0, "orv_sam: raid_op: ~p dag: ~p dag_state: %s dag_type: %s\n", raid_op, dag,
            orv_sam_raid_dag_state_to_string(dag->state), orv_sam_raid_dag_type_to_string(dag->dag_type));
    orv_sam_raid_dag_log_node(raid_op, dag->head_node, flags);
    // Each step logs a whole level, then goes down through its first node, whose successors form
    // the next level. A node without successors ends the walk.
    for (orv_sam_raid_dag_node_t *n = dag->head_node; n != nullptr && n->num_succ != 0; n = n->succ[0])
        for (orv_uint16_t i = 0; i < n->num_succ; i++)
            orv_sam_raid_dag_log_node(raid_op, n->succ[i], flags);
}

void orv_sam_raid_trace_all_nodes(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node)
{
    char oid[96];
    (void)orv_sprintf(oid, sizeof oid, "~I", &packed->obj_id);
    const char *dir = nullptr;
    bool files = false;
#ifndef NDEBUG
    if (packed->stor_op == ORV_SAM_OP_VERIFY_PARITY && packed->args != nullptr)
        dir = static_cast<const orv_sam_verify_parity_args_t *>(packed->args)->dump_dir;
    files = orv_sam_raid_stripe_dump_dir != nullptr;
    // A refused directory costs only the files; the units and buffers are still printed.
    if (files && !orv_sam_raid_dump_dir_is_safe(dir)) {
        orv_log(ORV_LOG_ERR, 0, "orv_sam: stripe dump refused: directory %s is not below the dump directory\n", dir);
        files = false;
    }
#endif
    // Runs on across both lists: with four data and two parity units, the data files end in osd0
    // to osd3 and the parity files in osd4 and osd5.
    orv_uint32_t n = 0;
    const orv_sam_raid_stripe_t *s = node->dag->stripe;
    for (const orv_sam_raid_stripe_unit_t *list : {s->stripe_units, s->parity_units})
        for (const orv_sam_raid_stripe_unit_t *u = list; u != nullptr; u = u->next, n++) {
#ifndef NDEBUG
            if (files)
                write_unit(dir, oid, n, u);
#endif
            orv_printf("%s : ~p ", list == s->stripe_units ? "s" : "parity", u);
            orv_printf("\n");
        }
    (void)files;
    (void)dir;
    if (node->stripe_unit != nullptr) {
        print_buffer("node_one", node->stripe_unit->sg_entry);
        print_buffer("node_two", node->stripe_unit->sg_entry_two);
    }
}
