/* A started kernel-log layer, stream files in a fresh directory, and the
 * few calls the tests repeat. */
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "kern_log/orv_kern_log.h"
#include "kern_log/orv_kern_log_mockup.h"
#include "sim/kern_log/orv_sim_kern_log.h"
#include "tests/support/orv_test_tmpdir.h"

inline orv_kern_log_stream_id_t orv_klt_id(orv_uint64_t group, orv_uint8_t tag = 1, orv_uint64_t mgr = 7)
{
    orv_kern_log_stream_id_t id;
    memset(&id, 0, sizeof(id));
    id.mgr_id = mgr;
    id.log_group = group;
    id.stream_tag = tag;
    return id;
}

/* The bytes of a file. */
std::string orv_klt_file_bytes(const std::string &path);
void orv_klt_file_write(const std::string &path, const std::string &bytes);
/* A slot image: id, seqno, data padded to the slot size. */
std::string orv_klt_slot(orv_uint64_t id, orv_uint64_t seqno, const std::string &data, size_t slot_size);
std::string orv_klt_header(orv_uint32_t word, orv_uint32_t record_size, orv_uint64_t seqno);

class KernLogTest : public ::testing::Test {
protected:
    /* The mock-up's mirroring client needs a bind cache. */
    void SetUp() override
    {
        ASSERT_EQ(ORV_OK, orv_sim_kern_log_bindcache_start());
        ASSERT_EQ(ORV_OK, orv_kern_log_init());
    }
    void TearDown() override;

    /* Opens (creating) the file of name and the stream id over it. */
    orv_status_t open(const orv_kern_log_stream_id_t &id, const std::string &name, orv_uint32_t record_size = 20,
                      orv_uint32_t max = 16, orv_uint32_t flags = 0, const orv_net_addr_t *peer = nullptr);
    orv_status_t close(const orv_kern_log_stream_id_t &id);
    orv_status_t append(const orv_kern_log_stream_id_t &id, const std::string &data, orv_uint64_t *rid = nullptr,
                        orv_uint32_t mode = ORV_KERN_LOG_UPDATE_LOCAL);
    /* The ids and data of the stream, read with read_next_record. */
    std::vector<std::pair<orv_uint64_t, std::string>> records(const orv_kern_log_stream_id_t &id, size_t size);

    orv_test_tmpdir dir_;
    struct opened {
        orv_kern_log_stream_id_t id;
        orv_fileio_handle_t *file;
    };
    std::vector<opened> opened_;
};
