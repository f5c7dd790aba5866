#include "tests/utils/trace/orv_logsift_fmm_test_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_error.h"
#include "utils/trace/orv_logsift_fmm.h"

using namespace orv_test_logsift;

namespace orv_test_logsift_fmm {

rec::rec(orv_uint32_t layout_, size_t size, orv_uint32_t event, orv_uint64_t uniq, orv_uint32_t line,
         orv_uint32_t type, orv_uint32_t secs)
    : b(size, 0), layout(layout_)
{
    orv_trace_rec_header_t h = header(type, 0, layout_, secs, 5000);
    memcpy(b.data(), &h, sizeof(h));
    put<orv_uint32_t>(24, event);
    put<orv_uint64_t>(32, uniq);
    put<orv_uint32_t>(40, line);
}

rec &rec::triple(size_t off, orv_uint64_t dev, orv_uint32_t grp, orv_uint64_t o)
{
    return put(off, dev).put(off + 8, grp).put(off + 16, o);
}

rec &rec::obj(size_t off, orv_uint64_t dev, orv_uint32_t grp, orv_uint64_t o)
{
    return put(off, dev).put(off + 8, o).put(off + 16, grp);
}

rec &rec::time(size_t off, orv_uint32_t secs, orv_uint32_t nsecs) { return put(off, secs).put(off + 4, nsecs); }

rec &rec::uid(size_t off, orv_uint32_t uid) { return put<orv_uint32_t>(off, 1).put(off + 8, uid); }

rec &rec::ipv4(size_t off, orv_uint32_t addr, orv_uint16_t port)
{
    /* network order, as the address's bytes and port are kept */
    return put(off, __builtin_bswap32(addr)).put(off + 4, __builtin_bswap16(port));
}

rec &rec::addr4(size_t off, orv_uint32_t addr, orv_uint16_t port)
{
    return put<orv_uint32_t>(off, 1).ipv4(off + 8, addr, port);
}

rec &rec::name(size_t off, const char *ascii)
{
    b[off] = 5;
    memcpy(b.data() + off + 1, ascii, strlen(ascii));
    return *this;
}

rec &rec::fields(const char *spec)
{
    static const orv_status_t statuses[] = {ORV_E_INVAL, 5, 22, 2};
    orv_uint32_t k = 0, s = 0, l = layout;
    for (const char *p = spec; *p != '\0';) {
        while (*p == ' ')
            p++;
        if (*p == '\0')
            break;
        char kind[3] = {*p++, 0, 0};
        if (*p == 'a')
            kind[1] = *p++;
        long long v = 0;
        bool given = *p == '=';
        if (given)
            v = strtoll(p + 1, const_cast<char **>(&p), 0);
        EXPECT_EQ(*p, '@') << spec;
        size_t off = strtoul(p + 1, const_cast<char **>(&p), 10);
        k++;
        orv_uint64_t u64 = (orv_uint64_t)k << 32 | l;
        orv_uint32_t u32 = l * 100 + k;
        switch (kind[0]) {
        case '1':
            put<orv_uint8_t>(off, given ? (orv_uint8_t)v : (orv_uint8_t)k);
            break;
        case '2':
            put<orv_uint16_t>(off, given ? (orv_uint16_t)v : (orv_uint16_t)u32);
            break;
        case '4':
            if (kind[1] == 'a')
                ipv4(off, 0x0A000000u + l * 256 + k, (orv_uint16_t)(2000 + k));
            else
                put<orv_uint32_t>(off, given ? (orv_uint32_t)v : u32);
            break;
        case '6':
            for (int i = 0; i < 16; i++)
                b[off + i] = (orv_uint8_t)(i == 0 ? 0xFE : i == 1 ? 0x80 : i == 15 ? k : 0);
            put<orv_uint32_t>(off + 16, __builtin_bswap32(k))
                .put<orv_uint16_t>(off + 20, __builtin_bswap16((orv_uint16_t)(3000 + k)));
            break;
        case '8':
            put<orv_uint64_t>(off, given ? (orv_uint64_t)v : u64);
            break;
        case 'b':
            put<orv_uint32_t>(off, 1);
            break;
        case 'S':
            put<orv_status_t>(off, given ? (orv_status_t)v : statuses[s++ % 4]);
            break;
        case 'M':
            put<orv_uint64_t>(off, 0x0400000000000000ull | l << 8 | k);
            break;
        case 'T':
            time(off, 1000000 + l * 10 + k, k * 1000);
            break;
        case 't':
            triple(off, 0xD000 + l * 16 + k, 0x6000 + k, 0xB000 + l * 16 + k);
            break;
        case 'I':
            obj(off, 0xD000 + l * 16 + k, 0x6000 + k, 0xB000 + l * 16 + k);
            break;
        case 'N':
            addr4(off, 0x0A000000u + l * 256 + k, (orv_uint16_t)(2000 + k));
            break;
        case 'U':
            uid(off, 500 + l * 10 + k);
            break;
        case 'G':
            put<orv_uint32_t>(off, 7).put<orv_uint64_t>(off + 8, 0x0400000000000000ull | l << 8 | k);
            break;
        case 'n': {
            std::string text = "name_" + std::to_string(l) + "_" + std::to_string(k);
            name(off, text.c_str());
            break;
        }
        case 'c': {
            std::string text = "op_" + std::to_string(l);
            memcpy(b.data() + off, text.c_str(), text.size());
            break;
        }
        default:
            ADD_FAILURE() << "bad field " << kind << " in " << spec;
            return *this;
        }
    }
    return *this;
}

std::string printed(const bytes &r)
{
    orv_uint32_t layout = orv_logsift_get<orv_uint16_t>(r.data(), 0);
    const orv_logsift_lib_fmm_handler_t *h = orv_logsift_lib_fmm_handler_get(layout);
    if (h == nullptr) {
        ADD_FAILURE() << "no layout";
        return "";
    }
    fflush(stdout);
    testing::internal::CaptureStdout();
    h->output(r.data(), (orv_uint32_t)r.size());
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace orv_test_logsift_fmm
