/* One component command refused (see the header). */
#include "tests/storage/sam/raid/orv_sam_raid_refusal.h"

#include "storage/sam/raid/orv_sam_raid_resource.h"

namespace orv_test_raid {

refusal refusal_plan;

namespace {

orv_status_t (*saved_command)(orv_obsd_command_t *) = nullptr;

void failed_answer(orv_obsd_command_t *wd, void *a1, void *a2, orv_status_t)
{
    refusal_plan.callback(wd, a1, a2, kRefused);
}

/* One byte fewer in a write-like answer's count of bytes stored. */
void shorten(orv_obsd_command_t *wd)
{
    auto *r = static_cast<orv_obsd_cmd_res_t *>(wd->res);
    orv_uint64_t &n = wd->cdb.action_code == ORV_OBSD_WRX ? r->wrx.length : r->write.word;
    if (r->generic.status == 0 && n != 0)
        n--;
}

void short_answer(orv_obsd_command_t *wd, void *a1, void *a2, orv_status_t local)
{
    if (local == ORV_OK)
        shorten(wd);
    refusal_plan.callback(wd, a1, a2, local);
}

orv_status_t refusing_command(orv_obsd_command_t *wd)
{
    if ((int)wd->cdb.action_code == refusal_plan.action.load() && wd->obj_id.dev_id == refusal_plan.dev.load()) {
        refusal_plan.refused++;
        if (refusal_plan.short_answer) {
            refusal_plan.callback = wd->callback;
            wd->callback = short_answer;
            const orv_status_t st = saved_command(wd);
            if (st == ORV_OK)
                shorten(wd);
            return st;
        }
        if (!refusal_plan.lands)
            return kRefused;
        refusal_plan.callback = wd->callback;
        wd->callback = failed_answer;
        const orv_status_t st = saved_command(wd);
        return st == ORV_E_IN_PROGRESS ? st : kRefused;
    }
    return saved_command(wd);
}

} // namespace

void refusal_install()
{
    refusal_plan.action = 0;
    refusal_plan.dev = 0;
    refusal_plan.refused = 0;
    refusal_plan.lands = false;
    refusal_plan.short_answer = false;
    if (saved_command == nullptr) {
        saved_command = orv_sam_obsd_command;
        orv_sam_obsd_command = refusing_command;
    }
}

void refusal_remove()
{
    /* A set-up that stopped before installing it leaves the call as it is. */
    if (saved_command == nullptr)
        return;
    orv_sam_obsd_command = saved_command;
    saved_command = nullptr;
}

void expect_tokens_back(const char *what)
{
    orv_sam_raid_rsrc_ctrl_t *c = orv_sam_raid_rsrc_ctrl;
    ASSERT_NE(nullptr, c);
    orv_mutex_lock(&c->resource_mutex);
    const orv_uint32_t available = c->available, level = c->max_level;
    orv_mutex_unlock(&c->resource_mutex);
    EXPECT_EQ(level, available) << what;
}

unsigned char raid5_left_byte(const std::vector<unsigned char> &file, size_t comps, orv_uint64_t unit, size_t c,
                              orv_uint64_t o)
{
    auto at = [&](orv_uint64_t x) { return x < file.size() ? file[x] : (unsigned char)0; };
    const orv_uint64_t width = unit * (comps - 1);
    const orv_uint64_t s = o / unit, p = comps - 1 - s % comps;
    if (c == p) {
        unsigned char x = 0;
        for (orv_uint64_t i = 0; i + 1 < comps; i++)
            x ^= at(s * width + i * unit + o % unit);
        return x;
    }
    return at(s * width + ((c + comps - p - 1) % comps) * unit + o % unit);
}

void request_done::cb(void *a, orv_uint64_t, void *, orv_status_t st)
{
    auto *d = static_cast<request_done *>(a);
    std::lock_guard g(d->m);
    d->calls++;
    d->st = st;
    d->cv.notify_all();
}

bool request_done::wait(std::chrono::seconds limit)
{
    std::unique_lock g(m);
    return cv.wait_for(g, limit, [&] { return calls != 0; });
}

} // namespace orv_test_raid
