/*
 * The gateway's request decoder: a CALL body checked whole before anything
 * runs, so a malformed request is refused with its error and costs the
 * host nothing else.
 */
#include <errno.h>
#include <string.h>

#include "sim/kernel/host/orv_kernel_host.h"

long orv_kernel_host_decode(uint16_t call, const uint8_t *body, size_t len, orv_kernel_host_call *out)
{
    memset(out, 0, sizeof(*out));
    if (call >= ORV_GW_NCALLS)
        return -ENOSYS;
    orv_gw_call_head head;
    if (len < sizeof(head))
        return -EINVAL;
    memcpy(&head, body, sizeof(head));
    if (head.nsegs > ORV_GW_MAX_SEGS || head.pad != 0)
        return -EINVAL;
    out->no = call;
    memcpy(out->args, head.args, sizeof(out->args));
    out->nsegs = head.nsegs;
    size_t at = sizeof(head);
    uint64_t out_bytes = 0;
    for (uint32_t i = 0; i < head.nsegs; i++) {
        orv_gw_seg seg;
        if (len - at < sizeof(seg))
            return -EINVAL;
        memcpy(&seg, body + at, sizeof(seg));
        at += sizeof(seg);
        if (seg.flags == 0 || (seg.flags & ~(ORV_GW_SEG_IN | ORV_GW_SEG_OUT)) != 0 || seg.len > ORV_GW_MAX_IO ||
            seg.addr + seg.len < seg.addr)
            return -EINVAL;
        orv_kernel_host_seg &s = out->segs[i];
        s.addr = seg.addr;
        s.len = seg.len;
        s.flags = seg.flags;
        if (seg.flags & ORV_GW_SEG_IN) {
            if (len - at < seg.len)
                return -EINVAL;
            s.in = body + at;
            at += seg.len;
        }
        if (seg.flags & ORV_GW_SEG_OUT)
            out_bytes += seg.len + sizeof(uint32_t);
        /* One byte of the process's memory is in one segment at most. */
        for (uint32_t j = 0; j < i; j++) {
            const orv_kernel_host_seg &o = out->segs[j];
            if (s.addr < o.addr + o.len && o.addr < s.addr + s.len)
                return -EINVAL;
        }
    }
    if (at != len || out_bytes + sizeof(orv_gw_reply_head) > ORV_GW_MAX_BODY)
        return -EINVAL;
    return 0;
}
