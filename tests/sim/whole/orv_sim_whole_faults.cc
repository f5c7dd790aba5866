/* The in-memory network's faults for the whole-system run
 * (orv_sim_whole_faults.h). */
#include "tests/sim/whole/orv_sim_whole_faults.h"

#include "sim/core/orv_sim.h"

namespace {

// Adapts the in-memory network's and the simulated clock's calls to the callback signatures of the
// fault table. Each adapter ignores the context argument and answers 0 whatever its call did; the
// two fillers set just their own callbacks.
int net_faults(void *, const orv_sim_net_faults_t *f)
{
    orv_sim_net_faults_set(f);
    return 0;
}

int reset_connections(void *, uint16_t port)
{
    orv_sim_net_reset_port(port);
    return 0;
}

int jump_clock(void *, uint64_t ns)
{
    orv_sim_jump_wall((int64_t)ns);
    return 0;
}

} // namespace

void orv_sim_whole_net_faults(orv_sim_whole_faults_t *f)
{
    f->net_faults = net_faults;
    f->reset_connections = reset_connections;
}

void orv_sim_whole_clock_faults(orv_sim_whole_faults_t *f) { f->jump_clock = jump_clock; }
