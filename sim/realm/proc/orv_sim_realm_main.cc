/*
 * The whole loopback realm as a process of its own, for tests whose client
 * runs in another build (the module's, over the kernel stand-in):
 *
 *   orv_sim_realm DIR [DEVICES]
 *
 * starts the realm (DEVICES storage devices, default 3), writes the mount
 * helper's records for the realm, its directory "/vol1" and the global
 * space into DIR ("realm.rec", "dir.rec", "global.rec": the 28088-byte wire
 * forms, each naming user address 0 as its own; the reader places it), then
 * prints "ready" and serves until its standard input ends. Its servers
 * serve every security protocol, as managers do. Exit status 0,
 * or 1 when the realm did not start or a record could not be written.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "rpc/sec/orv_sec_init.h"
#include "sim/realm/fixture/orv_sim_realm_fixture.h"
#include "tests/support/orv_test_runtime.h"

namespace {

bool write_file(const std::string &path, const void *bytes, size_t n)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = fwrite(bytes, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s DIR [DEVICES]\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
    /* The realm's servers are managers: they serve every protocol a client
     * may call with (a UNIX client's, the module's, is NFS_AUTH_SYS). */
    if (orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER) != ORV_OK) {
        fprintf(stderr, "orv_sim_realm: no binary type\n");
        return 1;
    }
    orv_test_runtime_start();
    orv_sim_realm_fixture realm;
    orv_sim_realm_fixture_options o;
    o.osd_program = ORV_SIM_OSD_PROGRAM;
    o.devices = argc > 2 ? (size_t)atoi(argv[2]) : 3;
    orv_status_t rc = realm.start(o);
    if (rc != ORV_OK) {
        fprintf(stderr, "orv_sim_realm: the realm did not start: %u\n", rc);
        return 1;
    }
    struct {
        const char *file;
        orv_sim_realm_mount_spec::kind_t kind;
        const char *subdir, *mount_point;
    } records[] = {
        {"realm.rec", orv_sim_realm_mount_spec::REALM, "", "/mnt_realm"},
        {"dir.rec", orv_sim_realm_mount_spec::DIRECTORY, "/vol1", "/mnt_dir"},
        {"global.rec", orv_sim_realm_mount_spec::GLOBAL, "", "/mnt_global"},
    };
    for (const auto &r : records) {
        orv_sim_realm_mount_spec spec;
        spec.kind = r.kind;
        spec.dir = r.subdir;
        spec.mount_point = r.mount_point;
        orv_mount_data_block_t rec;
        orv_mount_data_block_t_otw_t wire;
        if ((rc = realm.write_record(spec, 0, &rec, &wire)) != ORV_OK ||
            !write_file(dir + "/" + r.file, wire, sizeof(wire))) {
            fprintf(stderr, "orv_sim_realm: no record %s: %u\n", r.file, rc);
            return 1;
        }
    }
    printf("ready\n");
    fflush(stdout);
    char buf[256];
    while (read(0, buf, sizeof(buf)) > 0) {
    }
    realm.stop();
    orv_test_runtime_stop();
    return 0;
}
