/*
 * File-manager messages as a client or a loopback manager receives them:
 * one record, or an operation's record with the piggy-backed records that
 * follow it back to back, each decoded within the end of the received
 * bytes and checked by the round trip of fuzz/orv_fuzz_codec.h.
 */
#pragma once

#include "fuzz/orv_fuzz_codec.h"

/* The parts of one message, in payload order (unused slots null). */
struct orv_fuzz_fm_msg {
    const orv_codec_desc_t *parts[3];
};

/* The first byte picks a message; each part starts where the previous one
 * ended, and a part that is refused ends the message. */
template <size_t N>
int orv_fuzz_fm_messages(const orv_fuzz_fm_msg (&msgs)[N], const uint8_t *data, size_t size)
{
    static bool quiet = (orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr), true);
    (void)quiet;
    orv_fuzz_runtime();
    if (size == 0)
        return 0;
    const orv_fuzz_fm_msg &m = msgs[data[0] % N];
    size_t at = 1;
    for (const orv_codec_desc_t *part : m.parts) {
        if (part == nullptr)
            break;
        size_t read = orv_fuzz_codec_check(part, data + at, size - at);
        if (read == SIZE_MAX)
            break;
        at += read;
    }
    return 0;
}
