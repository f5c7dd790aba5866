/*
 * The pseudo-device's ioctl rule on arbitrary command words and argument
 * records, in the module build over the kernel stand-in. Input: a 32-bit
 * command word, one byte choosing where the argument points (a mapping of
 * the record's full size, a mapping that ends half-way, beyond the address
 * limit, or a wrapping address), then the record's bytes. Sub-device 'x'
 * (collect and cancel on a trace that holds data) and a probe that
 * rewrites its record are registered.
 *
 * Checks: the answer is 0 or one of the rule's errno values; a command
 * with no direction bit never changes the caller's memory; a record copied
 * in full reaches the handler byte for byte; nothing leaks (ASan).
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_kernel_kmod.h"
#include "common/orv_kernel_trace.h"
#include "common/orv_trace.h"
#include "debug/orv_debug_data.h"
#include "debug/orv_kernel_debug.h"
#include "fuzz/orv_fuzz_codec.h"

namespace {

constexpr orv_uint32_t kTraceId = 7;
constexpr orv_uint8_t kProbeIdent = 'P';

struct probe_state {
    const orv_uint8_t *expect; /* the record as the caller sent it, or null */
    orv_uint32_t size;
};
probe_state probe;

orv_status_t probe_handler(void *, orv_uint32_t command, void *record, orv_uint32_t *word)
{
    orv_fuzz_check(*word == 0);
    if (record != nullptr) {
        orv_uint32_t size = orv_kernel_pdev_cmd_size(command);
        orv_fuzz_check(size == probe.size);
        if (probe.expect != nullptr)
            orv_fuzz_check(memcmp(record, probe.expect, size) == 0);
        for (orv_uint32_t i = 0; i < size; i++)
            ((orv_uint8_t *)record)[i] ^= 0xA5;
    }
    return (orv_status_t)(command & 0x1F); /* statuses 0 to 31 */
}

orv_uint8_t dataset[16];
void dataset_copy(void *in, void *out) { memcpy(out, in, sizeof(dataset)); }

orv_kernel_pdev_subdev_t probe_subdev = {kProbeIdent, "fuzz probe", nullptr, probe_handler, 0, ORV_FALSE};

void start(void)
{
    orv_fuzz_runtime();
    orv_fuzz_check(orv_trace_init() == ORV_OK);
    orv_fuzz_check(orv_kernel_pdev_init() == ORV_OK);
    orv_fuzz_check(orv_kernel_trace_ioctl_init() == ORV_OK);
    orv_fuzz_check(orv_kernel_pdev_register(&probe_subdev) == ORV_OK);
    orv_fuzz_check(orv_debug_data_part1_init() == ORV_OK);
    orv_fuzz_check(orv_kernel_debug_init() == ORV_OK);
    orv_fuzz_check(_orv_debug_data_fixed_register("d", dataset, sizeof(dataset), sizeof(dataset), nullptr,
                                                  ORV_DEBUG_DATA_LOCK_NONE, ORV_FALSE, {dataset_copy},
                                                  {dataset_copy}, nullptr, nullptr) == ORV_OK);
    orv_trace_params_t p;
    memset(&p, 0, sizeof(p));
    p.trace_id = kTraceId;
    p.size_in_bytes = 4096;
    p.wrap_when_full = ORV_TRUE;
    orv_fuzz_check(orv_trace_create(&p, nullptr) == ORV_OK);
}

bool allowed(long rc)
{
    switch (-rc) {
    case 0:
    case EIO:
    case EINVAL:
    case ENOMEM:
    case EBUSY:
    case ENOPKG:
    case EFAULT:
    case EINTR:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len)
{
    static bool started = (start(), true);
    (void)started;
    if (len < 5)
        return 0;
    orv_uint32_t command;
    memcpy(&command, data, 4);
    const orv_uint8_t where = data[4] & 3;
    data += 5;
    len -= 5;
    const orv_uint32_t size = orv_kernel_pdev_cmd_size(command);

    /* The record as sent: the input's bytes, zero-padded to the size. */
    orv_uint8_t *sent = (orv_uint8_t *)calloc(1, size ? size : 1);
    memcpy(sent, data, len < size ? len : size);
    /* A waiting collect would wait for ever in this one thread. */
    if (command == ORV_KERNEL_TRACE_IOC_COLLECT)
        sent[4] &= (orv_uint8_t)~ORV_TRACE_COLLECT_WAIT;

    /* Something to collect. */
    orv_uint8_t rec[32] = {};
    (void)orv_trace_insert(kTraceId, rec, sizeof(rec));

    orv_uint32_t mapped = where == 1 ? size / 2 : size;
    orv_uint8_t *user = (orv_uint8_t *)orv_sim_user_map(mapped);
    memcpy(user, sent, mapped);
    const void *arg = user;
    if (where == 2)
        arg = (const void *)(TASK_SIZE_MAX - size / 2);
    else if (where == 3)
        arg = (const void *)(~0ul - size / 2);

    bool copies_in_full = (command & 0xC0000000u) != 0 && size != 0 && where == 0;
    probe.expect = copies_in_full ? sent : nullptr;
    probe.size = size;
    long rc = orv_linux_kernel_pd_ioctl(nullptr, command, (unsigned long)arg);
    orv_fuzz_check(allowed(rc));
    if ((command & 0xC0000000u) == 0)
        orv_fuzz_check(memcmp(user, sent, mapped) == 0);
    if (copies_in_full && orv_kernel_pdev_cmd_ident(command) == kProbeIdent)
        for (orv_uint32_t i = 0; i < size; i++)
            orv_fuzz_check(user[i] == (orv_uint8_t)(sent[i] ^ 0xA5));

    orv_sim_user_unmap(user);
    free(sent);
    return 0;
}
