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
 * prints "ready" and serves until its standard input ends. Exit status 0,
 * or 1 when the realm did not start or a record could not be written.
 *
 * Meanwhile each input line is a change another client would make, done
 * in the file managers' state, answered "ok" or "fail N":
 *   link DIR NAME PATH   DIR (a directory of the tree) names PATH's object
 *   unlink DIR NAME      DIR no longer has NAME
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "fs/client/orv_fs_client_llapi_dir_format.h"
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

/* One command line: 0, or the state's answer (ORV_E_NOT_FOUND for a
 * path not in the tree, ORV_E_INVAL for a line it does not know). */
int command(orv_sim_realm_fixture &realm, const std::string &line)
{
    std::istringstream in(line);
    std::string verb, dir, name, path;
    in >> verb >> dir >> name >> path;
    const orv_sim_realm_entry *d = realm.find(dir);
    if (d == nullptr || name.empty())
        return ORV_E_NOT_FOUND;
    orv_sim_fm_state_t *states[] = {realm.st1.get(), realm.st2.get()};
    int rc = ORV_E_NOT_FOUND;
    for (orv_sim_fm_state_t *st : states) {
        if (st == nullptr)
            continue;
        if (verb == "link") {
            const orv_sim_realm_entry *e = realm.find(path);
            if (e == nullptr)
                return ORV_E_NOT_FOUND;
            rc = st->dir_add(d->id.obj_id, name, e->id, e->dir ? ORV_FS_DIR_ENT_DIR : ORV_FS_DIR_ENT_FILE);
        } else if (verb == "unlink") {
            rc = st->dir_remove(d->id.obj_id, name);
        } else {
            return ORV_E_INVAL;
        }
        if (rc != 14072) /* the other manager's directory */
            return rc;
    }
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s DIR [DEVICES]\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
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
    std::string pending;
    ssize_t n;
    while ((n = read(0, buf, sizeof(buf))) > 0) {
        pending.append(buf, (size_t)n);
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            const int rc = command(realm, pending.substr(0, eol));
            if (rc == 0)
                printf("ok\n");
            else
                printf("fail %d\n", rc);
            fflush(stdout);
        }
    }
    realm.stop();
    orv_test_runtime_stop();
    return 0;
}
