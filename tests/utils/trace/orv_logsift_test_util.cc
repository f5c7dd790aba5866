/*
 * Builds trace records as byte vectors, has the runtime's trace writer put them into a spill file,
 * and runs logsift on that file as a child process whose exit status and output come back in a
 * run_result. begin_trace and end_trace work on one fixed trace id, so they must be paired and
 * cannot be nested. The in-process pair instead sets up and drops logsift's own state around a
 * decoder called directly. File names are resolved in the directory object that SetUp creates and
 * TearDown deletes.
 */
#include "tests/utils/trace/orv_logsift_test_util.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/orv_error.h"
#include "common/orv_trace.h"
#include "common/orv_version.h"
#include "utils/trace/orv_logsift.h"

namespace orv_test_logsift {

// Matches do not overlap: "aa" is found twice in "aaaa". The needle must not be empty, since pos
// would then never advance.
size_t count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size()))
        n++;
    return n;
}

// Lines come back in order, duplicates included and without their newline; a last line that has no
// newline counts too.
std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos)
            out.push_back(line);
    return out;
}

orv_trace_rec_header_t header(orv_uint32_t type, orv_uint32_t module, orv_uint32_t event, orv_uint32_t secs,
                              orv_uint32_t nsecs, orv_uint64_t ctxid)
{
    orv_trace_rec_header_t h;
    memset(&h, 0, sizeof(h));
    h.event_code = orv_trace_event_code(type, module, event);
    h.time.ts_sec = secs;
    h.time.ts_nsec = nsecs;
    h.ctxid = ctxid;
    return h;
}

// The layout goes into the header's event number, while the comint event itself is a field of the
// record, r.h.event_code.
bytes comint_status(orv_uint32_t event, orv_status_t status, orv_uint32_t secs, orv_uint32_t nsecs,
                    orv_uint32_t layout)
{
    orv_comint_trace_status_t r;
    memset(&r, 0, sizeof(r));
    r.h.hdr = header(ORV_TRACE_CODE_COMINT, 0, layout, secs, nsecs);
    r.h.event_code = event;
    r.h.line = 12;
    r.h.thread_id = 0xABC;
    r.status = status;
    return record_of(r);
}

// As in comint_status, the header's event number holds the record kind and r.h.event_code the
// event.
bytes sched_alt(orv_uint32_t flags, orv_uint32_t secs, orv_uint32_t nsecs)
{
    orv_sched_trace_alt_dispatch_t r;
    memset(&r, 0, sizeof(r));
    r.h.hdr = header(ORV_TRACE_CODE_SCHED, 0, ORV_SCHED_TRACE_ALT_DISPATCH, secs, nsecs);
    r.h.event_code = 4;
    r.h.line = 7;
    r.h.thread_id = 0x10;
    r.proc = 0x1000;
    r.arg1 = 1;
    r.arg2 = 2;
    r.flags = flags;
    return record_of(r);
}

std::vector<bytes> comint_run(int n)
{
    std::vector<bytes> recs;
    for (int i = 0; i < n; i++)
        recs.push_back(comint_status(8, ORV_OK, 100 + i));
    return recs;
}

bytes concat(const std::vector<bytes> &recs)
{
    bytes out;
    for (const bytes &r : recs)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

void Logsift::SetUp()
{
    orv_test_trace::Fixture::SetUp();
    _orv_trace_set_version_string(orv_version_bytes);
    dir_ = new orv_test_tmpdir();
}

void Logsift::TearDown()
{
    delete dir_;
    orv_test_trace::Fixture::TearDown();
}

size_t Logsift::header_size() const { return orv_trace_dump_header_size(); }

void Logsift::begin_in_process()
{
    ASSERT_EQ(orv_logsift_printf_init(path("in_process.out").c_str(), path("in_process.err").c_str(), ORV_FALSE),
              ORV_OK);
    ASSERT_EQ(orv_logsift_create_dump_header(2400000000u), ORV_OK);
}

// The streams are shut down before their files are read, so no text is left in a buffer. The
// status keeps its initial -1, as no process ran.
run_result Logsift::end_in_process()
{
    orv_logsift_free_dump_header();
    orv_logsift_header_reset();
    orv_logsift_printf_shutdown();
    run_result r;
    r.out = read_text("in_process.out");
    r.err = read_text("in_process.err");
    return r;
}

// One trace at a time: a second call would change spill_file_ while the first buffer still uses
// it.
void Logsift::begin_trace(const std::string &name)
{
    spill_file_ = path(name);
    orv_trace_params_t p = orv_test_trace::spill(kTraceId, 1u << 20, spill_file_);
    EXPECT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
}

// The file is read only after flush and destroy, when the writer is done with it. The name must be
// the one given to begin_trace.
bytes Logsift::end_trace(const std::string &name)
{
    EXPECT_EQ(orv_trace_flush(kTraceId), ORV_OK);
    EXPECT_EQ(orv_trace_destroy(kTraceId), ORV_OK);
    return orv_test_trace::read_file(path(name));
}

bytes Logsift::write_trace(const std::string &name, const std::vector<bytes> &recs)
{
    begin_trace(name);
    for (const bytes &r : recs) {
        // This insert call expects the trace lock to be held. The result is checked after the
        // unlock, so reporting a failure does not hold the lock.
        orv_trace_lock();
        orv_status_t st = orv_trace_insert_with_lock_no_hdr(kTraceId, r.data(), (orv_uint32_t)r.size());
        orv_trace_unlock();
        EXPECT_EQ(st, ORV_OK);
    }
    return end_trace(name);
}

void Logsift::write_file(const std::string &name, const bytes &data)
{
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
}

void Logsift::write_text(const std::string &name, const std::string &text)
{
    std::ofstream f(path(name), std::ios::binary);
    f << text;
}

// A file that cannot be opened gives "", just like an empty one; exists() tells them apart.
std::string Logsift::read_text(const std::string &name)
{
    std::ifstream f(path(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Logsift::exists(const std::string &name)
{
    struct stat sb;
    return stat(path(name).c_str(), &sb) == 0;
}

run_result Logsift::run(const std::vector<std::string> &args, const char *program)
{
    const char *prog = program != nullptr ? program : ORV_LOGSIFT_PROGRAM;
    std::string out_file = path(".stdout"), err_file = path(".stderr");
    // Empties the stdio buffers so that the child does not start with a copy of pending text.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Lets arguments such as "t.bin" name files of the test. A relative program path would be
        // resolved from here as well.
        if (chdir(dir_->path().c_str()) != 0)
            _exit(126);
        int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("logsift"));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog, argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    run_result r;
    int ws = 0;
    waitpid(pid, &ws, 0);
    // Death by a signal becomes 128 plus its number, so an abort (6) gives 134 and fails a check
    // for status 0.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = read_text(".stdout");
    r.err = read_text(".stderr");
    unlink(out_file.c_str());
    unlink(err_file.c_str());
    return r;
}

} // namespace orv_test_logsift
