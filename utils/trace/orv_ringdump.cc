/* ringdump, the kernel trace collector: utils/trace/orv_ringdump.h.
 *
 * Every failure to deliver the trace ends in exit status 1: a failed
 * collect, a failed write of a delivery (the loop goes on, the bytes are
 * lost), a failed cancel, a failed close. A collect that fails with bytes
 * delivered still writes them: the kernel no longer holds them. */
#include "utils/trace/orv_ringdump.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include "common/linux/orv_alt_pdev.h"
#include "common/orv_common.h"
#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_getopt.h"
#include "common/orv_kernel_trace.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"

namespace {

/* Collect flags: wait for three quarters full, dump header first, dump
 * headers after an overflow. */
constexpr orv_uint32_t COLLECT_WAIT = 1, COLLECT_FIRST = 2, COLLECT_OVERFLOW_HEADERS = 8;
constexpr orv_uint64_t MLOCK_WARN = 10485760;
constexpr orv_status_t TRACE_OVERFLOW = 9300, TRACE_CANCELLED = 9304;

struct ringdump {
    const char *prog;
    orv_uint64_t buflen = 1048576;
    char *trace_file = nullptr;
    int show_seq = 0, cancel = 0, one_shot = 0;
    orv_uint64_t max_size = 0;
    orv_uint32_t trace_id = 0;
    FILE *err = stderr;
};

/* One delivery to the file or standard output: false when it was not
 * written whole. */
bool write_delivery(const ringdump &r, orv_fileio_handle_t *file, const void *buf, orv_uint32_t bytes)
{
    if (file == nullptr) {
        const size_t n = fwrite(buf, bytes, 1, stdout);
        if (n != 1) {
            orv_fprintf(r.err, "ringdump: write returned %d, expected 1\n", (int)n);
            return false;
        }
        return true;
    }
    orv_fileio_offset_t written = 0;
    const orv_status_t rc = orv_fileio_write(file, buf, bytes, &written);
    if (rc != ORV_OK) {
        orv_fprintf(r.err, "ringdump: unable to write file: ~E\n", rc);
        return false;
    }
    if (written != bytes) {
        orv_fprintf(r.err, "ringdump: short write: ~d bytes s.b. ~d\n", (int)written, (int)bytes);
        return false;
    }
    return true;
}

/* The collect loop: whether it ended without an error. */
bool collect(const ringdump &r, int pdev, char *buf, orv_fileio_handle_t *file)
{
    orv_kernel_trace_collect_t args = {};
    args.trace_id = r.trace_id;
    args.flags = (r.one_shot ? 0 : COLLECT_WAIT) | COLLECT_FIRST | COLLECT_OVERFLOW_HEADERS;
    args.buf = (orv_uint64_t)(uintptr_t)buf;
    orv_uint64_t total = 0;
    bool ok = true;
    for (;;) {
        args.length = (orv_uint32_t)r.buflen;
        if (r.max_size != 0 && r.max_size - total < r.buflen)
            args.length = (orv_uint32_t)(r.max_size - total);
        const orv_status_t rc = orv_ringdump_ioctl(pdev, ORV_KERNEL_TRACE_IOC_COLLECT, &args);
        args.flags &= ~COLLECT_FIRST;
        if (rc == ORV_E_INTERRUPTED)
            return ok;
        if (rc != ORV_OK) {
            orv_fprintf(r.err, "%s: trace-collect ioctl returned: ~E\n", r.prog, rc);
            return false;
        }
        /* The device's count is believed only within the buffer it was
         * given: past it the bytes are not the trace's. */
        if (args.bytes_returned > args.length) {
            orv_fprintf(r.err, "%s: trace-collect delivered ~u bytes into a buffer of ~u\n", r.prog,
                        args.bytes_returned, args.length);
            return false;
        }
        const orv_status_t st = (orv_status_t)args.status;
        if (st == TRACE_OVERFLOW)
            orv_fprintf(r.err, "%s: warning, kernel trace buffer overflowed, captured contents of buffer\n", r.prog);
        else if (st != ORV_OK && st != TRACE_CANCELLED) {
            orv_fprintf(r.err, "%s: trace-collect status: ~E\n", r.prog, st);
            /* A header that did not fit fails the call, but the records
             * copied after it have left the kernel's buffer: kept. */
            if (args.bytes_returned != 0)
                (void)write_delivery(r, file, buf, args.bytes_returned);
            return false;
        }
        if (r.show_seq)
            orv_fprintf(r.err, "seq ~d: ~d bytes\n", (int)args.seqno, (int)args.bytes_returned);
        if (args.bytes_returned == 0)
            return ok;
        /* A delivery that could not be written is lost: counted, the
         * collect goes on. */
        ok = write_delivery(r, file, buf, args.bytes_returned) && ok;
        total += args.bytes_returned;
        if ((r.max_size != 0 && total >= r.max_size) || st == TRACE_CANCELLED)
            return ok;
    }
}

/* Cancels the collect waiting on the trace; closes the device: the exit
 * status. */
int cancel_collect(const ringdump &r, int pdev)
{
    orv_kernel_trace_cancel_t args = {r.trace_id};
    const orv_status_t rc = orv_ringdump_ioctl(pdev, ORV_KERNEL_TRACE_IOC_CANCEL, &args);
    if (rc != ORV_OK)
        orv_fprintf(r.err, "%s: unable to cancel collect on ~d: ~E\n", r.prog, (int)r.trace_id, rc);
    const orv_status_t crc = orv_alt_pdev_close(&pdev);
    if (crc != ORV_OK)
        orv_fprintf(r.err, "%s: warning: unable to close pdev: ~E\n", r.prog, crc);
    orv_common_shutdown();
    return rc != ORV_OK || crc != ORV_OK ? 1 : 0;
}

/* The run after its options were parsed: the exit status. */
int run(ringdump &r)
{
    if (r.buflen > (orv_uint64_t)INT_MAX) {
        orv_fprintf(r.err, "%s: invalid value ~lu for buffer length\n", r.prog, (unsigned long)r.buflen);
        return 1;
    }
    if (r.buflen == 0) {
        orv_fprintf(r.err, "%s: invalid value %d for buffer length\n", r.prog, (int)r.buflen);
        return 1;
    }
    orv_status_t rc = orv_common_init();
    if (rc != ORV_OK) {
        orv_fprintf(r.err, "%s: cannot initialize common library: ~E\n", r.prog, rc);
        return 1;
    }
    int pdev = -1;
    if ((rc = orv_alt_pdev_open(&pdev)) != ORV_OK) {
        orv_fprintf(r.err, "%s: failed opening pseudodevice: ~E\n", r.prog, rc);
        orv_common_shutdown();
        return 1;
    }
    if (r.cancel)
        return cancel_collect(r, pdev);

    char *buf = static_cast<char *>(orv_malloc((size_t)r.buflen, ORV_MEM_POOL_ID__ORV_MAIN));
    if (buf == nullptr) {
        orv_fprintf(r.err, "%s: could not allocate %d bytes for buffer\n", r.prog, (int)r.buflen);
        orv_alt_pdev_close(&pdev);
        orv_common_shutdown();
        return 1;
    }
    if (r.buflen > MLOCK_WARN)
        orv_fprintf(r.err, "%s: warning: mlock size > ~u\nThis can use up too much kernel paging space.\n", r.prog,
                    (unsigned)MLOCK_WARN);
    const bool locked = mlock(buf, (size_t)r.buflen) == 0;
    if (!locked)
        orv_fprintf(r.err, "%s: could not mlock buffer 0x~lx: %s\nProceeding without mlock\n", r.prog,
                    (unsigned long)(uintptr_t)buf, strerror(errno));

    bool ok = true;
    orv_fileio_handle_t *file = nullptr;
    const bool to_stdout = strcmp(r.trace_file, "-") == 0;
    /* Created with 0644; an existing file keeps its permissions. */
    const auto mode = (orv_fileio_mode_t)(ORV_FILEIO_WRITE_ONLY | ORV_FILEIO_CREATE | ORV_FILEIO_TRUNCATE);
    if ((rc = orv_fileio_init()) != ORV_OK) {
        orv_fprintf(r.err, "%s: fileio init failure: ~E\n", r.prog, rc);
        ok = false;
    } else if (!to_stdout && (rc = orv_fileio_open(r.trace_file, mode, &file)) != ORV_OK) {
        orv_fprintf(r.err, "fileio open failure: ~E\n", rc);
        orv_fileio_shutdown();
        ok = false;
    } else {
        ok = collect(r, pdev, buf, file);
        if (to_stdout && fflush(stdout) != 0) {
            orv_fprintf(r.err, "ringdump: write returned %d, expected 1\n", 0);
            ok = false;
        }
        if (file != nullptr && (rc = orv_fileio_close(&file)) != ORV_OK) {
            orv_fprintf(r.err, "ringdump: failed closing file: ~E\n", rc);
            ok = false;
        }
        orv_fileio_shutdown();
    }
    if (locked && munlock(buf, (size_t)r.buflen) != 0)
        orv_fprintf(r.err, "%s: could not munlock buffer 0x~lx: %s\n", r.prog, (unsigned long)(uintptr_t)buf,
                    strerror(errno));
    orv_free(buf, (size_t)r.buflen, ORV_MEM_POOL_ID__ORV_MAIN);
    if ((rc = orv_alt_pdev_close(&pdev)) != ORV_OK) {
        orv_fprintf(r.err, "%s: warning: unable to close pdev: ~E\n", r.prog, rc);
        ok = false;
    }
    orv_common_shutdown();
    return ok ? 0 : 1;
}

} // namespace

orv_ringdump_ioctl_proc_t orv_ringdump_ioctl = orv_alt_pdev_ioctl;

int orv_ringdump_main(int argc, char **argv)
{
    /* The option set keeps their addresses; each run starts them anew. */
    static ringdump r;
    r = ringdump{};
    r.prog = argc > 0 ? argv[0] : "ringdump";
    static orv_optset_t optset;
    orv_optset_init(&optset, argc, argv);
    orv_add_optional_arg(&optset, "buflen", 'b', "set buffer length", ORV_ARG_BYTE_SIZE, 0, nullptr, nullptr,
                         &r.buflen, 1048576, 0);
    orv_add_optional_arg(&optset, "trace-file", 't', "trace file name", ORV_ARG_STRING, 0, nullptr, nullptr,
                         &r.trace_file, "trace.dat", 0);
    orv_set_option_names_file(&optset, "trace-file");
    orv_add_optional_arg(&optset, "show-seq", 's', "show sequence numbers", ORV_ARG_NONE, 0, nullptr, nullptr,
                         &r.show_seq, 0, 0);
    orv_add_optional_arg(&optset, "cancel-collect", 'c', "cancel pending collect operation", ORV_ARG_NONE, 0,
                         nullptr, nullptr, &r.cancel, 0, 0);
    orv_add_optional_arg(&optset, "one-shot", '1', "collect all pending & exit", ORV_ARG_NONE, 0, nullptr, nullptr,
                         &r.one_shot, 0, 0);
    orv_add_optional_arg(&optset, "max-size", 'm', "max size of trace file", ORV_ARG_BYTE_SIZE, 0, nullptr, nullptr,
                         &r.max_size, 0, 0);
    orv_add_mandatory_arg(&optset, "trace-id", "trace id to collect", ORV_ARG_UINT32, &r.trace_id);
    orv_parse_args(&optset, nullptr, nullptr, argc, argv);
    const int status = run(r);
    /* Its values are read to the end of the run. */
    orv_optset_destroy(&optset);
    return status;
}
