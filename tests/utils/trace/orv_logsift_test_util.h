/*
 * Helpers of the logsift tests: trace files written by the project's trace
 * writer (a spill buffer; records inserted as given, so their header times
 * are the test's), records built field by field, and logsift run as a
 * process in a directory of its own (command line, output, exit status).
 */
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_trace_format.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/support/orv_test_tmpdir.h"

namespace orv_test_logsift {

using bytes = std::vector<orv_uint8_t>;

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

/* Occurrences of needle in hay. */
size_t count(const std::string &hay, const std::string &needle);
/* Lines of text that contain needle. */
std::vector<std::string> lines_with(const std::string &text, const std::string &needle);

/* A record header of type, module and event at secs.nsecs with ctxid. */
orv_trace_rec_header_t header(orv_uint32_t type, orv_uint32_t module, orv_uint32_t event, orv_uint32_t secs = 100,
                              orv_uint32_t nsecs = 0, orv_uint64_t ctxid = 0x1234);
/* The bytes of a record struct. */
template <typename T> bytes record_of(const T &r)
{
    const auto *p = reinterpret_cast<const orv_uint8_t *>(&r);
    return bytes(p, p + sizeof(T));
}
/* A record's bytes, written field by field at their offsets. */
struct rec_bytes {
    bytes b;
    explicit rec_bytes(size_t n) : b(n, 0) {}
    rec_bytes &put(size_t at, const void *p, size_t n)
    {
        memcpy(&b[at], p, n);
        return *this;
    }
    rec_bytes &put8(size_t at, orv_uint8_t v) { return put(at, &v, 1); }
    rec_bytes &put16(size_t at, orv_uint16_t v) { return put(at, &v, 2); }
    rec_bytes &put32(size_t at, orv_uint32_t v) { return put(at, &v, 4); }
    rec_bytes &put64(size_t at, orv_uint64_t v) { return put(at, &v, 8); }
    /* The record header of type and event (module 0, 100 s, ctxid 0x1234). */
    rec_bytes &head(orv_uint32_t type, orv_uint32_t event)
    {
        orv_trace_rec_header_t h = header(type, 0, event);
        return put(0, &h, sizeof(h));
    }
};
/* A comint status record (layout 7) of event, status and line 12. */
bytes comint_status(orv_uint32_t event, orv_status_t status, orv_uint32_t secs = 100, orv_uint32_t nsecs = 0,
                    orv_uint32_t layout = ORV_COMINT_TRACE_STATUS);
/* A scheduler alternate-dispatch record (kind 1) with flags. */
bytes sched_alt(orv_uint32_t flags, orv_uint32_t secs = 100, orv_uint32_t nsecs = 0);
/* n comint status records, one per second from 100 s. */
std::vector<bytes> comint_run(int n);
bytes concat(const std::vector<bytes> &recs);

class Logsift : public orv_test_trace::Fixture {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string &name) const { return dir_->file(name); }
    /* Writes the records into name through a spill buffer: the dump header
     * the writer puts first, then the records' bytes as given. */
    bytes write_trace(const std::string &name, const std::vector<bytes> &recs);
    /* The same in two halves, for records of the runtime's own writers
     * between them: they write into trace kTraceId. */
    static constexpr orv_uint32_t kTraceId = 40;
    void begin_trace(const std::string &name);
    bytes end_trace(const std::string &name);
    void write_file(const std::string &name, const bytes &data);
    void write_text(const std::string &name, const std::string &text);
    std::string read_text(const std::string &name);
    bool exists(const std::string &name);
    /* Runs program (logsift by default) with args, in the test's directory. */
    run_result run(const std::vector<std::string> &args, const char *program = nullptr);
    /* The size of the writer's dump header. */
    size_t header_size() const;
    /* Runs decode in this process with logsift's output and error streams
     * in files of the test's directory and a dummy dump header; their
     * texts (status unused). */
    template <typename F> run_result in_process(F decode)
    {
        begin_in_process();
        decode();
        return end_in_process();
    }

    void begin_in_process();
    run_result end_in_process();

private:
    orv_test_tmpdir *dir_ = nullptr;
    std::string spill_file_; /* the spill buffer names it until destroyed */
};

} // namespace orv_test_logsift
