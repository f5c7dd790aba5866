/*
 * Parity-evidence names and parity logs from arbitrary text. A name that
 * reads is built again from its values and must read back to them; a log
 * is read from a file holding the input, and whatever the reader stops
 * at, the record's reporter stays terminated inside its field and no more
 * components are stored than the caller made room for.
 *
 * Input: byte 0 even: a file name; odd: a parity log, byte 0 / 2 % 8 the
 * room for components.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz/orv_fuzz_codec.h"
#include "storage/sm/common/orv_sm_parity_filename.h"
#include "storage/sm/common/orv_sm_parity_log_file.h"

namespace {

/* The values a name holds. */
struct name_values {
    orv_sm_parity_filename_type_t type = (orv_sm_parity_filename_type_t)0;
    orv_stor_obj_id_t id{};
    orv_int64_t n1 = 0;
    orv_uint64_t n2 = 0;
    orv_timespec_t t{};
    orv_uint32_t comp = 0;
    orv_stor_dev_id_t dev = 0;

    orv_status_t parse(const char *name)
    {
        return orv_sm_parity_filename_parse(name, &type, &id, &n1, &n2, &t, &comp, &dev);
    }
};

void fuzz_name(const uint8_t *data, size_t size)
{
    std::string name((const char *)data, size);
    name = name.c_str(); /* up to the first NUL */
    name_values v;
    if (v.parse(name.c_str()) != ORV_OK)
        return;
    orv_fuzz_check(v.type >= ORV_SM_PARITY_FILENAME_TYPE_LOG && v.type <= ORV_SM_PARITY_FILENAME_TYPE_ATTRS);
    char again[1024];
    if (orv_sm_parity_filename_create(again, sizeof again, v.type, nullptr, &v.id, v.n1, v.n2, &v.t, v.comp,
                                      &v.dev) != ORV_OK)
        return;
    name_values w;
    orv_fuzz_check(w.parse(again) == ORV_OK);
    orv_fuzz_check(w.type == v.type && w.n1 == v.n1 && w.n2 == v.n2 && w.comp == v.comp && w.dev == v.dev &&
                   w.id.dev_id == v.id.dev_id && w.id.grp_id == v.id.grp_id && w.id.obj_id == v.id.obj_id);
}

void fuzz_log(const uint8_t *data, size_t size, orv_uint32_t room)
{
    static const std::string path = "/tmp/fuzz_sm_parity." + std::to_string(getpid());
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    fwrite(data, 1, size, f);
    fclose(f);
    std::vector<orv_sm_parity_log_comp_t> comps(room + 1);
    orv_sm_parity_log_t log;
    memset(&log, 0, sizeof log);
    log.comps = comps.data();
    log.comps_alloced = room;
    (void)orv_sm_parity_log_file_parse(path.c_str(), &log);
    orv_fuzz_check(memchr(log.reporter, 0, sizeof log.reporter) != nullptr);
    orv_fuzz_check(log.num_comps <= room);
    unlink(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = (orv_fuzz_runtime(), orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr), true);
    (void)started;
    if (size == 0)
        return 0;
    if ((data[0] & 1) == 0)
        fuzz_name(data + 1, size - 1);
    else
        fuzz_log(data + 1, size - 1, (data[0] >> 1) % 8);
    return 0;
}
