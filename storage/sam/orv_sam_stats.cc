/* The log printers of the storage access manager's statistics records
 * (their codecs are generated from orv_sam_stats.wire). */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "storage/sam/orv_sam_stats_wire.h"

// Prints two statistics records to the log as aligned text. The first printer hands each of its
// five opstats to orv_opstat_t_log under a label it builds on the heap; the second formats its
// eight counters directly. Neither returns a status or takes a lock, so a failure costs or
// relabels a row at most, and the values are read as they stand at that moment.
void orv_sam_api_stats_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_sam_api_stats_t *data)
{
    /* Names padded so that the five opstats line up. */
    const struct {
        const char *format;
        int pad;
        const orv_opstat_t *op;
    } rows[] = {
        {"%sread%*s", 10, &data->read},       {"%swrite%*s", 9, &data->write},
        {"%sgetattr%*s", 7, &data->getattr}, {"%ssetattr%*s", 7, &data->setattr},
        {"%sverify_parity%*s", 1, &data->verify_parity},
    };
    // Fifteen is the 14 columns that each name and its padding fill, plus the terminator: read is
    // 4 + 10, verify_parity 13 + 1. A longer name needs this number and the pads raised together.
    const size_t len = strlen(prefix) + 15;
    for (const auto &row : rows) {
        char *prefix2 = static_cast<char *>(orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN));
        if (prefix2 == nullptr) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam_api_stats_t_log: cannot allocate %d bytes (%s:%d)\n",
                    (int)len, __FILE__, __LINE__);
            // Only this row is lost; the loop goes on to the next opstat.
            continue;
        }
        orv_status_t st = orv_sprintf(prefix2, len, row.format, prefix, row.pad, " ");
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam_api_stats_t_log: cannot gen prefix2 len2=%d (%s:%d): ~E\n",
                    (int)len, __FILE__, __LINE__, st);
            // The counters still come out when the label cannot be built, under a fixed text.
            orv_opstat_t_log(priority, flags, "[sprintf failure]", row.op);
        } else {
            orv_opstat_t_log(priority, flags, prefix2, row.op);
        }
        orv_free(prefix2, len, ORV_MEM_POOL_ID__ORV_MAIN);
    }
}

// Each name and its padding fill 35 columns, so the values line up:
// current_number_of_tokens_available is 34 + 1, max_parity_mem 14 + 21.
void orv_sam_raid_resource_stats_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                       const orv_sam_raid_resource_stats_t *data)
{
    orv_log(priority, flags, "%scurrent_queue_length%*s ~hu\n", prefix, 15, " ", data->current_queue_length);
    orv_log(priority, flags, "%slargest_queue_length%*s ~hu\n", prefix, 15, " ", data->largest_queue_length);
    orv_log(priority, flags, "%scurrent_number_of_tokens_available%*s ~u\n", prefix, 1, " ",
            data->current_number_of_tokens_available);
    orv_log(priority, flags, "%smax_number_of_tokens%*s ~u\n", prefix, 15, " ", data->max_number_of_tokens);
    orv_log(priority, flags, "%sattempted_resource_acquires%*s ~lu\n", prefix, 8, " ",
            data->attempted_resource_acquires);
    orv_log(priority, flags, "%snum_queue_insertions%*s ~lu\n", prefix, 15, " ", data->num_queue_insertions);
    orv_log(priority, flags, "%smax_parity_mem%*s ~lu\n", prefix, 21, " ", data->max_parity_mem);
    orv_log(priority, flags, "%scurrent_parity_mem%*s ~lu\n", prefix, 17, " ", data->current_parity_mem);
}
