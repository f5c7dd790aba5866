/*
 * Helpers of the file-manager decoder's tests: records written field by
 * field at the offsets of the file manager's layouts (independently of
 * the decoder's structs), from a short spec of fields whose values follow
 * from the layout and the field's place, and the printers' output caught
 * in the test's process.
 */
#pragma once

#include <string>

#include "tests/utils/trace/orv_logsift_test_util.h"

namespace orv_test_logsift_fmm {

using orv_test_logsift::bytes;

/* A record of layout (type code 3 or 55), size bytes, with the header's
 * event code, uniq and line. */
struct rec {
    bytes b;
    rec(orv_uint32_t layout, size_t size, orv_uint32_t event = 1, orv_uint64_t uniq = 0, orv_uint32_t line = 0,
        orv_uint32_t type = 3, orv_uint32_t secs = 100);
    template <typename T> rec &put(size_t off, T v)
    {
        memcpy(b.data() + off, &v, sizeof(v));
        return *this;
    }
    rec &triple(size_t off, orv_uint64_t dev, orv_uint32_t grp, orv_uint64_t obj);
    rec &obj(size_t off, orv_uint64_t dev, orv_uint32_t grp, orv_uint64_t obj);
    rec &time(size_t off, orv_uint32_t secs, orv_uint32_t nsecs);
    rec &uid(size_t off, orv_uint32_t uid);
    rec &ipv4(size_t off, orv_uint32_t addr, orv_uint16_t port); /* the 8-byte form */
    rec &addr4(size_t off, orv_uint32_t addr, orv_uint16_t port); /* the 32-byte form of type 1 */
    rec &name(size_t off, const char *ascii);                     /* a tagged ASCII string */
    /* Fields from a spec "K@off K=V@off ...": 1 2 4 8 (integers), b (a
     * true bool), S (a status), M (a manager id), T (a time), t (a
     * dev/grp/obj triple), I (an object id), N (an IPv4 address in the
     * whole form), 4a and 6a (the short IPv4 and IPv6 forms), U (a uid
     * identity), G (a manager identity), n (a name), c (a 64-byte text),
     * each valued from the layout and the field's place. */
    rec &fields(const char *spec);
    orv_uint32_t layout;
};

/* The payload a layout's printer prints for the record (and what the
 * warnings and errors around it print, on the same stream). */
std::string printed(const bytes &r);

} // namespace orv_test_logsift_fmm
