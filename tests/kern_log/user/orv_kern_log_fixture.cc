/*
 * Builds and reads stream files byte by byte, apart from the layer under test, and wraps the
 * layer's calls for the tests. The image helpers give expected or damaged bytes; open() hands a
 * file handle to the layer and remembers it with its stream id in opened_. TearDown works through
 * that list, so a test may leave its streams open.
 */
#include "tests/kern_log/user/orv_kern_log_fixture.h"

#include <fstream>
#include <sstream>

// A file that can't be opened reads as an empty string, just like an empty one.
std::string orv_klt_file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void orv_klt_file_write(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

// The caller keeps data within slot_size - 16 bytes, 24 for a slot of 40.
std::string orv_klt_slot(orv_uint64_t id, orv_uint64_t seqno, const std::string &data, size_t slot_size)
{
    std::string s(slot_size, '\0');
    memcpy(&s[0], &id, 8);
    memcpy(&s[8], &seqno, 8);
    memcpy(&s[16], data.data(), data.size());
    return s;
}

std::string orv_klt_header(orv_uint32_t word, orv_uint32_t record_size, orv_uint64_t seqno)
{
    std::string s(16, '\0');
    memcpy(&s[0], &word, 4);
    memcpy(&s[4], &record_size, 4);
    memcpy(&s[8], &seqno, 8);
    return s;
}

void KernLogTest::TearDown()
{
    for (auto &o : opened_) {
        orv_uint32_t state = 0, mode = 0;
        orv_kern_log_state_get(&o.id, &state, &mode);
        // A stream opened twice is listed twice: the first entry closes it, and the second finds
        // it closed and gives back just its handle.
        if (state == 1) {
            EXPECT_EQ(ORV_OK, orv_kern_log_close(&o.id, nullptr, nullptr, nullptr));
        }
        orv_fileio_close(&o.file);
    }
    orv_kern_log_shutdown();
    orv_sim_kern_log_bindcache_stop();
}

orv_status_t KernLogTest::open(const orv_kern_log_stream_id_t &id, const std::string &name, orv_uint32_t record_size,
                               orv_uint32_t max, orv_uint32_t flags, const orv_net_addr_t *peer)
{
    orv_fileio_handle_t *h = nullptr;
    orv_status_t rc = orv_fileio_open(dir_.file(name).c_str(), ORV_FILEIO_READ_WRITE | ORV_FILEIO_CREATE, &h);
    if (rc != ORV_OK)
        return rc;
    // Listed before the layer is asked, so TearDown also closes the handle of a refused open.
    opened_.push_back({id, h});
    orv_kern_log_open_params_t p;
    memset(&p, 0, sizeof(p));
    p.flags = flags;
    if (peer != nullptr)
        p.peer_addr = *peer;
    orv_kern_log_stream_id_t sid = id;
    return orv_kern_log_open(h, record_size, max, &p, &sid, nullptr, nullptr, nullptr);
}

orv_status_t KernLogTest::close(const orv_kern_log_stream_id_t &id)
{
    return orv_kern_log_close(&id, nullptr, nullptr, nullptr);
}

orv_status_t KernLogTest::append(const orv_kern_log_stream_id_t &id, const std::string &data, orv_uint64_t *rid,
                                 orv_uint32_t mode)
{
    orv_kern_log_iov_t iov = {data.data(), (orv_uint32_t)data.size()};
    orv_uint64_t r = 0;
    return orv_kern_log_append_record(&id, 1, &iov, mode, nullptr, nullptr, nullptr, rid != nullptr ? rid : &r);
}

std::vector<std::pair<orv_uint64_t, std::string>> KernLogTest::records(const orv_kern_log_stream_id_t &id, size_t size)
{
    std::vector<std::pair<orv_uint64_t, std::string>> out;
    orv_uint64_t at = 0, next = 0;
    std::string buf(size, '\0');
    // Any status but ORV_OK ends the list, so a refused read looks like the end. With ids 1 and 3
    // live, at goes 0, 1, 3.
    while (orv_kern_log_read_next_record(&id, at, &next, &buf[0]) == ORV_OK) {
        out.emplace_back(next, buf);
        at = next;
    }
    return out;
}
