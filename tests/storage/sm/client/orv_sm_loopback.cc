/* The loopback storage manager fixture's bodies (orv_sm_loopback.h). */
#include "tests/storage/sm/client/orv_sm_loopback.h"

namespace orv_sm_loopback {

fixture::fixture() = default;
fixture::~fixture() = default;

void fixture::shape()
{
    // A failed start returns from here, so the realm gets no address and shape_more() does not
    // run.
    ASSERT_EQ(ORV_OK, sm.start());
    realm.set_addrs(SM, {sm.addr()});
    shape_more();
}

void fixture::SetUp()
{
    orv_rm_loopback::fixture::SetUp();
    ASSERT_EQ(ORV_OK, orv_sm_client_init());
}

void fixture::TearDown()
{
    // Undoes SetUp in reverse: the client stops before the base fixture it was started over.
    orv_sm_client_shutdown();
    orv_rm_loopback::fixture::TearDown();
    sm.stop();
}

std::vector<orv_uint16_t> fixture::fns()
{
    std::vector<orv_uint16_t> out;
    // Repeated procedures stay repeated, in the order requests() gives them.
    for (auto &q : sm.requests())
        out.push_back(q.fn);
    return out;
}

} // namespace orv_sm_loopback
