/*
 * The trace-file reader on arbitrary bytes: the walk must account for
 * every byte exactly once, in order, as framed records or as stretches it
 * could not frame; every framed record has the size its type gives and
 * lies inside the data; every framed dump header reads, with its version
 * text terminated inside the header.
 */
#include <stdlib.h>
#include <string.h>

#include "common/orv_trace_read.h"
#include "fuzz/orv_fuzz_codec.h"

namespace {

struct walk {
    const orv_uint8_t *data;
    size_t n;
    size_t next;
};

orv_status_t check(void *arg, orv_uint32_t type, size_t offset, size_t size)
{
    auto *w = (walk *)arg;
    orv_fuzz_check(offset == w->next && size > 0 && size <= w->n - offset);
    w->next = offset + size;
    if (type == 0)
        return ORV_OK;
    size_t want = 0;
    orv_fuzz_check(orv_trace_record_size(w->data + offset, size, &want) == ORV_OK && want == size);
    if (type == ORV_TRACE_CODE_TRACE) {
        orv_trace_dump_info_t info;
        orv_fuzz_check(orv_trace_dump_header_read(w->data + offset, size, &info) == ORV_OK && info.size == size);
        orv_fuzz_check(strlen(info.version) < size - sizeof(orv_trace_dump_header_t));
    }
    return ORV_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* An exact-size copy so that any read past the end is caught. */
    auto *copy = (orv_uint8_t *)malloc(size ? size : 1);
    memcpy(copy, data, size);
    walk w = {copy, size, 0};
    orv_fuzz_check(orv_trace_walk(copy, size, check, &w) == ORV_OK);
    orv_fuzz_check(w.next == size);
    free(copy);
    return 0;
}
