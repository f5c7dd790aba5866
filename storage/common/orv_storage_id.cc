/*
 * Generators of new object-group ids and of new unique object ids with
 * their creation times. Both are full-period congruential steps, so every
 * value comes once per cycle; the caller keeps the last value per group.
 */
#include "common/orv_assert.h"
#include "common/orv_time.h"
#include "storage/common/orv_storage_common.h"

// Steps a caller's last id or creation time to the next one, with this replaceable clock pointer
// as the only shared variable. The unique-id generator settles the id first and reads the clock
// only if the id space still has room.
void (*orv_storage_common_gettime_proc)(orv_timespec_t *now) = orv_gettime_no_unique;

void orv_storage_common_get_next_grp_id(orv_stor_obj_grp_id_t last_id, orv_stor_obj_grp_id_t *next_id)
{
    // Unsigned arithmetic supplies the modulo: 1 gives 69070. Since 0 itself would step to 1,
    // replacing 0 by 1 merely skips it and the cycle goes on.
    orv_uint32_t next = last_id * 69069u + 1u;
    *next_id = next == 0 ? 1 : next;
}

// Strictly later: equal times give false, so a clock that has not moved makes the caller add a
// nanosecond.
static bool orv_storage_time_later(const orv_timespec_t *a, const orv_timespec_t *b)
{
    if (a->ts_sec != b->ts_sec)
        return a->ts_sec > b->ts_sec;
    return a->ts_nsec > b->ts_nsec;
}

orv_status_t orv_storage_common_get_next_uniq_id(orv_stor_obj_uniq_t last_id, const orv_timespec_t *last_cr_time,
                                                 orv_stor_obj_uniq_t *next_id, orv_timespec_t *next_cr_time)
{
    // A last id of 0 marks a group with no ids yet.
    if (last_id == 0) {
        *next_id = ORV_STOR_UNIQ_ID_START;
    } else {
        orv_uint64_t next = last_id * 6364136223846793005ull + 1ull;
        *next_id = next == 0 ? 1 : next;
        // Back at the start value, the cycle is complete. The id is already written, but the
        // creation time is not.
        if (*next_id == ORV_STOR_UNIQ_ID_START) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                    "orv_storage_common_get_next_uniq_id: last_id=0x~lx *next_obj_id=0x~lx id space exhausted\n",
                    (unsigned long)last_id, (unsigned long)*next_id);
            return ORV_E_STOR_OBJ_ID_EXHAUSTED;
        }
    }

    orv_timespec_t now;
    orv_storage_common_gettime_proc(&now);
    if (orv_storage_time_later(&now, last_cr_time)) {
        *next_cr_time = now;
    } else {
        *next_cr_time = *last_cr_time;
        // Carries into the seconds: 5 s 999999999 ns becomes 6 s 0 ns.
        if (next_cr_time->ts_nsec >= 999999999u) {
            next_cr_time->ts_nsec = 0;
            next_cr_time->ts_sec++;
        } else {
            next_cr_time->ts_nsec++;
        }
        // The seconds can come out smaller only if the carry wrapped them.
        if (next_cr_time->ts_sec < last_cr_time->ts_sec) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                    "orv_storage_common_get_next_uniq_id: last_cr_time=~T next_cr_time=~T cur_time=~T time values "
                    "exhausted\n",
                    last_cr_time, next_cr_time, &now);
            return ORV_E_STOR_CR_TIME_EXHAUSTED;
        }
    }
    ORV_ASSERT((next_cr_time)->ts_nsec < 1000000000);
    return ORV_OK;
}
