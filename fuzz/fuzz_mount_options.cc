/*
 * mount.orvfs's option parser on arbitrary option strings and lane files:
 * every string is parsed into a fresh record under the defaults, then the
 * record's kept option text must stay terminated within its room, the
 * lane count within the table and the rmlist count within its five.
 *
 * Input: a first byte that chooses how many option strings follow (1 to
 * 4), the strings separated by NUL bytes, and after a second NUL run the
 * bytes of a lane file, which a "dvs-lane-info-file=" option names.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs/client/linux/mount/orv_linux_fs_client_mount.h"
#include "fuzz/orv_fuzz_codec.h"

namespace {

char lane_file[] = "/tmp/fuzz_mount_lanes_XXXXXX";

std::string lane_path()
{
    static const bool made = [] {
        const int fd = mkstemp(lane_file);
        if (fd >= 0)
            close(fd);
        atexit([] { unlink(lane_file); });
        return fd >= 0;
    }();
    (void)made;
    return lane_file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned strings = 1 + data[0] % 4;
    std::vector<std::string> parts;
    size_t at = 1;
    while (parts.size() < strings + 1 && at <= size) {
        const uint8_t *end = static_cast<const uint8_t *>(memchr(data + at, 0, size - at));
        const size_t n = end != nullptr ? (size_t)(end - (data + at)) : size - at;
        parts.emplace_back(reinterpret_cast<const char *>(data + at), n);
        at += n + 1;
    }
    /* The lane file: whatever follows the option strings. */
    const std::string lanes = at < size ? std::string(reinterpret_cast<const char *>(data + at), size - at) : "";
    if (FILE *f = fopen(lane_path().c_str(), "w")) {
        fwrite(lanes.data(), 1, lanes.size(), f);
        fclose(f);
    }
    static orv_mount_data_block_t rec;
    orv_uint32_t flags = 0;
    memset(static_cast<void *>(&rec), 0, sizeof(rec));
    orv_linux_fs_client_mount_set_defaults(&rec, &flags);
    for (size_t i = 0; i < parts.size() && i < strings; i++) {
        std::string s = parts[i];
        if (i == 1)
            s += ",dvs-lane-info-file=" + lane_path();
        orv_linux_fs_client_mount_parse_options(nullptr, s.data());
    }
    orv_fuzz_check(rec.mount_options_len < sizeof(rec.mount_options));
    orv_fuzz_check(strnlen(rec.mount_options, sizeof(rec.mount_options)) == rec.mount_options_len);
    orv_mount_lane_table_t t;
    memcpy(&t, rec.lane_info, sizeof(t));
    orv_fuzz_check(t.count <= ORV_MOUNT_LANES_MAX);
    orv_fuzz_check(orv_mount_state.rmlist_count <= ORV_MOUNT_RM_ENTRIES);
    orv_linux_fs_client_mount_free_callback_state(&rec);
    orv_linux_fs_client_mount_set_defaults(nullptr, nullptr);
    return 0;
}
