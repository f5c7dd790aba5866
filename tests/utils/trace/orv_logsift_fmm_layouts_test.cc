/* The file-manager decoder's layouts: every layout once against a golden
 * file, each compact layout against its full one, and the edge cases of
 * their printers. Records are written field by field at the layouts'
 * offsets with the project's trace writer. */
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "common/orv_error.h"
#include "tests/utils/trace/orv_logsift_fmm_test_util.h"
#include "utils/trace/orv_logsift_fmm.h"
#include "utils/trace/orv_logsift_fmm_names.h"

namespace orv_logsift_fmm_layouts_test {

using namespace orv_test_logsift;
using namespace orv_test_logsift_fmm;

/* Every layout, its fields by offset (values from the layout and place). */
const struct {
    // Rows run from 1 to 139 in ascending order, and the code below relies on it: every_layout
    // writes the records in this order, and the golden test takes line i for layout i + 1. A new
    // layout needs its row at its place.
    orv_uint32_t layout;
    // An item is a kind, an optional value and an offset. A digit is an integer of that many
    // bytes; the sizes of the others show in the spacing: S and b take 4 bytes, M, T and 4a 8, I,
    // t and 6a 24, N 32, U and G 48, c 64, n 512. In row 2, M@48 U@56 U@104 4=0x7@152 places 8, 48
    // and 48 bytes and then a 4-byte 7 at 152.
    const char *spec;
} kLayouts[] = {
    {1, "U@48 4=0x1f@96 2=0x0001@100 U@104 4=0x3@152 2=0x0302@156 4@160 S@164"},
    {2, "M@48 U@56 U@104 4=0x7@152 2=0x0001@156 S@160"},
    {3, "M@48 b@56 b@60 b@64 4@68 b@72 T@76 T@84 T@92"},
    {4, "M@48 t@56 8@80 8@88 8@96 8@104 S@112"},
    {5, "M@48 t@56 8@80"},
    {6, "M@48 4=2@56 8@64 t@72 T@96 4=3@104 4=1@108 S@112"},
    {7, "8@48 N@56 4@88 4@92 t@96 M@120 4=1@128 4=2@132 4=5@136 S@140"},
    {8, "8@48 4a@56 4@64 4@68 t@72 M@96 4=1@104 4=2@108 4=5@112 S@116"},
    {9, "8@48 6a@56 4@80 4@84 t@88 M@112 4=1@120 4=2@124 4=5@128 S@132"},
    {10, "8@48 4@56 t@64 M@88 4=1@96 4=2@100 4=5@104 S@108"},
    {11, "M@48 2=4@56 N@64 S@96"},
    {12, "M@48 2=4@56 4a@60 S@68"},
    {13, "M@48 2=5@56 6a@60 S@84"},
    {14, "M@48 2=6@56 S@60"},
    {15, "M@48 4=3@56 b@60 b@64 b@68 S@72"},
    {16, "M@48 t@56 4=2@80 4=3@84 S@88"},
    {17, "4=3@48 8@56 4@64 M@72 4@80 T@84 S@92"},
    {18, "8@48 8@56 4@64 4@68 S@72"},
    {19, "M@48 2=4@56 T@60 4@68 4@72 N@80 S@112"},
    {20, "M@48 2=4@56 T@60 4@68 4@72 4a@76 S@84"},
    {21, "M@48 2=4@56 T@60 4@68 4@72 6a@76 S@100"},
    {22, "8@48 8@56 4@64 4@68 4=-5@72 4@76"},
    {23, "8@48 8@56"},
    {24, "M@48 c@56"},
    {25, "M@48 t@56 T@80 8@88 S@96"},
    {26, "t@48 8@72 8@80 8@88 8@96 8@104 8@112 8@120 8@128"},
    {27, "t@48 8@72 8@80 8@88 8@96 8@104 8@112 8@120"},
    {28, "M@48 t@56 t@80 T@104 8@112 8@120"},
    {29, "M@48 t@56 4@80 8@88 8@96 8@104 4@112"},
    {30, "S@48 S@52"},
    {31, "M@48 S@56 S@60"},
    {32, "M@48 t@56 4@80 4=2@84 4@88 8@96 8@104"},
    {33, "M@48 8@56 4=3@64 8@72 T@80 S@88"},
    {34, "M@48 8@56 4=3@64 8@72 T@80"},
    {35, "8@48 U@56 S@104"},
    {36, "M@48 U@56 G@104 S@152"},
    {37, "M@48 U@56 U@104 S@152 S@156"},
    {38, "M@48 U@56 U@104 4=-1@152 S@156"},
    {39, "M@48 U@56 S@104 S@108"},
    {40, "M@48 4@56 4@60"},
    {41, "M@48 U@56 U@104 S@152"},
    {42, "U@48 2@96 2@98 S@100"},
    {43, "M@48 N@56 4@88 4@92"},
    {44, "M@48 4@56 8@64 2=6@72 t@80 t@104"},
    {45, "M@48 S@56"},
    {46, "M@48"},
    {47, "M@48 8@56 S@64"},
    {48, "M@48 t@56 T@80 S@88"},
    {49, "M@48 t@56 T@80"},
    {50, "M@48 t@56 S@80"},
    {51, "M@48 t@56"},
    {52, "M@48 t@56 8@80 S@88"},
    {53, "M@48 t@56 8@80"},
    {54, "M@48 8@56 S@64"},
    {55, "M@48 8@56 8@64 S@72"},
    {56, "M@48 8@56 N@64 U@96"},
    {57, "M@48 8@56 N@64 M@96"},
    {58, "M@48 8@56 N@64 4@96"},
    {59, "M@48 8@56 4a@64 U@72"},
    {60, "M@48 8@56 4a@64 M@72"},
    {61, "M@48 8@56 4a@64 4@72"},
    {62, "M@48 8@56 6a@64 U@88"},
    {63, "M@48 8@56 6a@64 M@88"},
    {64, "M@48 8@56 6a@64 4@88"},
    {65, "M@48 U@56 4=0x3@104 2=0x0002@108 S@112"},
    {66, "M@48 4@56 4=3@60 4=5@64 8@72"},
    {67, "M@48 4@56 S@60"},
    {68, "t@48 S@72"},
    {69, "t@48"},
    {70, "t@48 t@72 S@96"},
    {71, "8@48 t@56 t@80 S@104"},
    {72, "t@48 t@72 M@96 8@104 8@112 S@120"},
    {73, "8@48 t@56 t@80 t@104 S@128"},
    {74, "M@48 t@56 8@80 4=1@88 S@92"},
    {75, "M@48 t@56 8@80 4=2@88 n@92 S@604"},
    {76, "M@48 t@56 8@80 4=3@88 t@96 8@120 4=4@128 S@132"},
    {77, "M@48 t@56 8@80 4=3@88 t@96 8@120 4=4@128 n@132 S@644"},
    {78, "M@48 t@56 2@80 4=3@84 8@88 8@96 T@104 T@112 T@120 S@128"},
    {79, "M@48 t@56 8@80 8@88 8@96 8@104"},
    {80, "t@48 n@72 S@584"},
    {81, "M@48 t@56 4@80"},
    {82, "8@48 t@56 S@80"},
    {83, "M@48 t@56 T@80 T@88 8@96 S@104"},
    {84, "M@48 t@56 2@80 I@88 T@112 T@120 8@128 8@136"},
    {85, "M@48 2@56 1@58 1@59 4=2@60 S@64"},
    {86, "M@48 t@56 8@80 S@88"},
    {87, "M@48 I@56 8@80 8@88 S@96"},
    {88, "M@48 I@56 8@80 8@88"},
    {89, "M@48 I@56 8@80 S@88 S@92"},
    {90, "M@48 I@56 8@80 8@88 8@96 S@104"},
    {91, "M@48 I@56 8@80 8@88 8@96"},
    {92, "M@48 I@56 4@80 S@84"},
    {93, "M@48 I@56 T@80 4@88 S@92"},
    {94, "M@48 8@56 4@64 4@68 T@72"},
    {95, "M@48 8@56 4@64 4@68 T@72 S@80"},
    {96, "M@48 8@56 4@64 8@72 S@80"},
    {97, "2@48 2@50 4@52 8@56 S@64"},
    {98, "2@48 2@50 4@52 8@56 I@64 S@88"},
    {99, "8@48 4@56 2@60 4@64 I@72 I@96"},
    {100, "8@48 4@56 2@60 4@64 I@72 8@96"},
    {101, "8@48 4@56 2@60 4@64 I@72 I@96 I@120 I@144"},
    {102, "8@48 4@56 2@60 4@64 I@72 8@96 8@104 8@112"},
    {103, "2@48 8@56 8@64 4@72 t@80 S@104"},
    {104, "8@48 4@56 2@60 4@64 I@72"},
    {105, "M@48 1=3@56 8@64 t@72 t@96 t@120 t@144 8@168 8@176 S@184"},
    {106, "t@48 2@72 t@80 T@104 T@112"},
    {107, "U@48 4@96 4@100 4@104 4@108 4@112 S@116"},
    {108, "M@48 M@56"},
    {109, "M@48 t@56 t@80 t@104 T@128 8@136 8@144 8@152 8@160"},
    {110, "M@48 t@56 t@80 t@104 T@128 8@136 8@144 8@152 8@160 n@168 n@680"},
    {111, "M@48 t@56 8@80 4=3@88"},
    {112, "M@48 4=1@56 T@60 4@68 S@72"},
    {113, "M@48 8@56 8@64"},
    {114, "8@48 U@56 2@104 4@108 t@112 S@136"},
    {115, "8@48 4@56 2@60 4@64 t@72 S@96"},
    {116, "8@48 4@56 2@60 4@64 t@72 S@96"},
    {117, "8@48 4@56 2@60 4@64 t@72 S@96"},
    {118, "8@48 4@56 2@60 4@64 t@72 S@96"},
    {119, "4@48 4@52"},
    {120, "M@48 8@56 4@64 4=-2@68 8@72 S@80"},
    {121, "M@48 t@56 8@80"},
    {122, "M@48 4@56 8@64 4=5@72 S@76"},
    {123, "S@48"},
    {124, ""},
    {125, "M@48 t@56 8@80 8@88 4@96 T@100 8@112"},
    {126, "M@48 4@56 t@64 8@88 T@96 8@104 8@112 8@120 8@128 4=1@136 4@140 S@144"},
    {127, "M@48"},
    {128, "T@48 S@56"},
    {129, "T@48"},
    {130, "8@48 S@56"},
    {131, "4@48 4@52 S@56"},
    {132, "M@48 4@56 S@60"},
    {133, "M@48 4@56"},
    {134, "4@48 t@56 t@80 S@104"},
    {135, "4@48 4=3@52 4=5@56 S@60"},
    {136, "M@48 4@56 4=3@60 4=2@64 4=5@68 4=4@72 4@76"},
    {137, "M@48 t@56 8@80 8@88 8@96"},
    {138, "M@48 t@56 8@80 8@88 8@96 8@104"},
    {139, "M@48 8@56 8@64 t@72 T@96 T@104 T@112"},
};

std::string source_dir() { return ORV_LOGSIFT_SOURCE_DIR "/tests/utils/trace/"; }

/* One record of each layout, in type order, with the header's event
 * code, line and handle set (a text record's handle is its length). */
std::vector<bytes> every_layout()
{
    std::vector<bytes> recs;
    for (const auto &l : kLayouts) {
        const orv_logsift_lib_fmm_handler_t *h = orv_logsift_lib_fmm_handler_get(l.layout);
        // The modulus keeps the index inside the list, and the step of 17 moves neighbouring
        // layouts apart in it. Only listed codes are used, so the decoder has a name for each and
        // the golden test can demand an empty error file.
        orv_uint32_t event = orv_logsift_fmm_events_listed[(l.layout * 17) % ORV_LOGSIFT_FMM_CODES].code;
        if (l.layout == ORV_LOGSIFT_FMM_STR) {
            // 13 characters and the terminator are 14 bytes, so the record is 56 + 14 = 70 bytes
            // long and its handle is 70 as well; the text follows the 56 fixed bytes.
            const char text[] = "a text record";
            rec r(l.layout, 56 + sizeof(text), event, 56 + sizeof(text), l.layout, 3, 100 + l.layout);
            r.fields(l.spec);
            memcpy(r.b.data() + 56, text, sizeof(text));
            recs.push_back(r.b);
            continue;
        }
        // The size of these layouts is fixed and comes from the handler. The line number is the
        // layout's own and the handle is 0x1000 plus it, so records differ even where their fields
        // agree.
        rec r(l.layout, h->size, event, 0x1000 + l.layout, l.layout, 3, 100 + l.layout);
        recs.push_back(r.fields(l.spec).b);
    }
    return recs;
}

// Only the golden test needs files and a logsift process, hence the fixture; the other tests use
// printed() on a record in memory.
class LogsiftFmmLayouts : public Logsift {};

TEST_F(LogsiftFmmLayouts, EveryLayoutMatchesTheGoldenFile)
{
    std::vector<bytes> recs = every_layout();
    // A layout added to the decoder without a row in kLayouts fails here, before any output is
    // compared.
    ASSERT_EQ(recs.size(), (size_t)ORV_LOGSIFT_FMM_LAYOUTS);
    bytes file = write_trace("t.bin", recs);
    run_result r = run({"-q", "-e", "err.txt", "t.bin"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> got = lines_with(r.out, "] FMM: ");
    std::string golden_path = source_dir() + "orv_logsift_fmm_golden.txt";
    // With the variable set, the current output becomes the golden file and is read back below, so
    // the line comparison of such a run only confirms what it just wrote. The end of this block
    // also closes g, which flushes it before the same path is opened for reading.
    if (getenv("ORV_LOGSIFT_FMM_GOLDEN_WRITE") != nullptr) {
        /* regenerates the golden file and the fuzz target's seed */
        std::ofstream g(golden_path);
        for (const std::string &line : got)
            g << line << "\n";
        // Three levels up from tests/utils/trace/ is the source root. The seed is made of the
        // binary trace, not of its printed lines.
        std::ofstream seed(source_dir() + "../../../fuzz/corpus/fuzz_logsift/fmm_layouts", std::ios::binary);
        // The length is given because the literal consists of NUL bytes, at which a plain string
        // write would stop. The trace itself follows these two bytes.
        seed.write("\0\0", 2);
        seed.write(reinterpret_cast<const char *>(file.data()), (std::streamsize)file.size());
    }
    std::ifstream g(golden_path);
    std::vector<std::string> want;
    for (std::string line; std::getline(g, line);)
        want.push_back(line);
    // One line for each layout is expected. Both sizes are asserted before the loop, which indexes
    // the two vectors by the same i.
    ASSERT_EQ(want.size(), (size_t)ORV_LOGSIFT_FMM_LAYOUTS) << golden_path;
    ASSERT_EQ(got.size(), want.size()) << r.out;
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(got[i], want[i]) << "layout " << i + 1;
    /* every record of the run is listed and named: no error */
    EXPECT_EQ(read_text("err.txt"), "") << read_text("err.txt");
}

TEST(LogsiftFmmLayoutsBounds, EveryPrinterStaysInsideItsRecord)
{
    /* each record alone in a buffer of its size, so a read past it faults
     * under the address sanitizer; any bytes print a whole line */
    for (orv_uint32_t layout = 1; layout <= ORV_LOGSIFT_FMM_LAYOUTS; layout++) {
        const orv_logsift_lib_fmm_handler_t *h = orv_logsift_lib_fmm_handler_get(layout);
        // A text record varies in size; 64 bytes leave 8 for the text behind the 56 fixed ones.
        orv_uint32_t size = layout == ORV_LOGSIFT_FMM_STR ? 64 : h->size;
        // Zero exercises the parts that printers leave out, 0xFF turns signed fields into -1, and
        // the three nonzero fills give a text field no terminator to stop at.
        for (orv_uint8_t fill : {0x00, 0x05, 0xA5, 0xFF}) {
            bytes r(size, fill);
            // The layout number sits in the first two bytes, low byte first, and has to replace
            // the fill there to select the printer under test.
            r[0] = (orv_uint8_t)layout;
            r[1] = 0;
            std::string out = printed(r);
            ASSERT_FALSE(out.empty()) << layout;
            EXPECT_EQ(out.back(), '\n') << layout << " " << (int)fill;
        }
    }
}

/* A compact layout and how its full layout's record is made of it. */
struct copy_t {
    // from is an offset in the compact record, to is where the same bytes belong in the full one,
    // and len is their number.
    size_t from, to, len;
};
const struct {
    orv_uint32_t compact;
    const char *spec;
    orv_uint32_t full;
    // Applied in order, and a later copy may overwrite an earlier one. Row 100 first copies the
    // whole 24-byte id from 72 to 96, then puts the object number from 96 over bytes 104 to 111,
    // so device and group still come from the first id. Swapped, the number would be lost.
    std::vector<copy_t> copies;
    // A compact layout implies its address or id type, while the full one stores it. Row 8 copies
    // the 4a address to 64 and sets type 1 at 56; the 6a rows set type 2. In the rows that end up
    // as layout 56, an M id gets type 7 and a 4-byte id type 1.
    size_t addr_at, addr_type, id_at, id_type; /* 0: nothing to set */
} kCompact[] = {
    {8, "8@48 4a@56 4@64 4@68 t@72 M@96 4=1@104 4=2@108 4=5@112 S@116", 7,
     {{48, 48, 8}, {56, 64, 8}, {64, 88, 8}, {72, 96, 48}}, 56, 1, 0, 0},
    {9, "8@48 6a@56 4@80 4@84 t@88 M@112 4=1@120 4=2@124 4=5@128 S@132", 7,
     {{48, 48, 8}, {56, 64, 24}, {80, 88, 8}, {88, 96, 48}}, 56, 2, 0, 0},
    {10, "8@48 4@56 t@64 M@88 4=1@96 4=2@100 4=5@104 S@108", 7, {{48, 48, 8}, {56, 92, 4}, {64, 96, 48}}, 0, 0, 0, 0},
    {12, "M@48 2=4@56 4a@60 S@68", 11, {{48, 48, 10}, {60, 72, 8}, {68, 96, 4}}, 64, 1, 0, 0},
    {13, "M@48 2=5@56 6a@60 S@84", 11, {{48, 48, 10}, {60, 72, 24}, {84, 96, 4}}, 64, 2, 0, 0},
    {14, "M@48 2=6@56 S@60", 11, {{48, 48, 10}, {60, 96, 4}}, 0, 0, 0, 0},
    {20, "M@48 2=4@56 T@60 4@68 4@72 4a@76 S@84", 19, {{48, 48, 28}, {76, 88, 8}, {84, 112, 4}}, 80, 1, 0, 0},
    {21, "M@48 2=4@56 T@60 4@68 4@72 6a@76 S@100", 19, {{48, 48, 28}, {76, 88, 24}, {100, 112, 4}}, 80, 2, 0, 0},
    {57, "M@48 8@56 N@64 M@96", 56, {{48, 48, 48}, {96, 104, 8}}, 0, 0, 96, 7},
    {58, "M@48 8@56 N@64 4@96", 56, {{48, 48, 48}, {96, 104, 4}}, 0, 0, 96, 1},
    {59, "M@48 8@56 4a@64 U@72", 56, {{48, 48, 16}, {64, 72, 8}, {72, 96, 48}}, 64, 1, 0, 0},
    {60, "M@48 8@56 4a@64 M@72", 56, {{48, 48, 16}, {64, 72, 8}, {72, 104, 8}}, 64, 1, 96, 7},
    {61, "M@48 8@56 4a@64 4@72", 56, {{48, 48, 16}, {64, 72, 8}, {72, 104, 4}}, 64, 1, 96, 1},
    {62, "M@48 8@56 6a@64 U@88", 56, {{48, 48, 16}, {64, 72, 24}, {88, 96, 48}}, 64, 2, 0, 0},
    {63, "M@48 8@56 6a@64 M@88", 56, {{48, 48, 16}, {64, 72, 24}, {88, 104, 8}}, 64, 2, 96, 7},
    {64, "M@48 8@56 6a@64 4@88", 56, {{48, 48, 16}, {64, 72, 24}, {88, 104, 4}}, 64, 2, 96, 1},
    /* the further ids: obj_id_1 with the object number of a uniq field */
    {100, "8@48 4@56 2@60 4@64 I@72 8@96", 99, {{48, 48, 48}, {72, 96, 24}, {96, 104, 8}}, 0, 0, 0, 0},
    {102, "8@48 4@56 2@60 4@64 I@72 8@96 8@104 8@112", 101,
     {{48, 48, 48}, {72, 96, 24}, {96, 104, 8}, {72, 120, 24}, {104, 128, 8}, {72, 144, 24}, {112, 152, 8}}, 0, 0, 0,
     0},
};

TEST(LogsiftFmmCompact, EachPrintsAsItsFullLayout)
{
    for (const auto &c : kCompact) {
        const orv_logsift_lib_fmm_handler_t *ch = orv_logsift_lib_fmm_handler_get(c.compact);
        const orv_logsift_lib_fmm_handler_t *fh = orv_logsift_lib_fmm_handler_get(c.full);
        bytes compact = rec(c.compact, ch->size).fields(c.spec).b;
        // Starts zeroed. What no copy reaches, such as the rest of the longer address field in row
        // 8, stays zero and must not change the text.
        rec full(c.full, fh->size);
        for (const copy_t &k : c.copies)
            memcpy(full.b.data() + k.to, compact.data() + k.from, k.len);
        if (c.addr_at != 0)
            full.put<orv_uint32_t>(c.addr_at, (orv_uint32_t)c.addr_type);
        if (c.id_at != 0)
            full.put<orv_uint32_t>(c.id_at, (orv_uint32_t)c.id_type);
        std::string got = printed(compact), want = printed(full.b);
        EXPECT_EQ(got, want) << c.compact << " as " << c.full;
        // Two equal but empty or broken-off texts would pass the comparison above, so a minimum
        // length is asked for too.
        EXPECT_GT(got.size(), 20u) << got;
    }
}

TEST(LogsiftFmmPrinters, ValuesAndTheirTexts)
{
    // What a status prints when its spec gives no value: S alone stores 7 in these rows.
    const std::string einval = " (status 0x7 (Invalid argument))\n";
    struct {
        // Fields that a spec does not name stay zero, and some printers then drop their part:
        // layout 67 without S ends after res_flags, and the shorter row of layout 3 prints QUEUE
        // but no flush time. Layout 89 does print a zero status1, as Success, when status2 is set.
        bytes r;
        // Ids around this part may vary without failing the row. In the first row, req_outstanding
        // 3 less req_outstanding_int 5 is -2 and prints as the unsigned 4294967294. The row of
        // layout 99 shows that print order is not storage order: rec_type is stored at 60, ahead
        // of flags at 64, but printed last.
        std::string want; /* a part of the payload */
    } cases[] = {
        {rec(119, 56).put<orv_uint32_t>(48, 3).put<orv_uint32_t>(52, 5).b,
         " req_outstanding=3 req_outstanding_int=5 external=4294967294\n"},
        {rec(3, 104).fields("M@48 b@56 b@60 b@64 4=2@68 b@72 T@76").b,
         "(syncs 2) (tail_flushtime=1000037:000007000) (FORCE) (AUTO) (QUEUE) (STOP)\n"},
        {rec(3, 104).fields("M@48 b@64 4=2@68").b, "(syncs 2) (QUEUE)\n"},
        {rec(67, 64).fields("M@48 4=0x10@56 S@60").b, " (res_flags 0x10) (status: 0x7 (Invalid argument))\n"},
        {rec(67, 64).fields("M@48 4=0x10@56").b, " (res_flags 0x10)\n"},
        {rec(6, 120).fields("M@48 4=6@56 4=3@104 4=3@108").b, " state [unknown]/6 obj "},
        {rec(15, 80).fields("M@48 4=5@56").b, " cb_mgr state STOPPED/5\n"},
        {rec(11, 104).fields("M@48 2=6@56").b, " state DESTROYED/6\n"},
        {rec(11, 104).fields("M@48 2=7@56").b, " state [bad state]/7\n"},
        {rec(122, 80).fields("M@48 4@56 8=-1@64 4=5@72").b, " delta_cap_used=18446744073709551615 new_cb_type=NC\n"},
        {rec(126, 152).fields("M@48 4=0x11@56 4=5@136").b, " flags=0x11 write_id="},
        {rec(126, 152).fields("M@48 4=0x11@56 4=5@136").b, " new_cb_type=NC ident_perms=0x0\n"},
        {rec(126, 152).fields("M@48 4=0x11@56 4=9@136").b, " new_cb_type=[unknown] ident_perms=0x0\n"},
        {rec(16, 96).fields("M@48 t@56 4=2@80 4=2@84").b, "-xU000000000000b102)\n"},
        {rec(17, 96).fields("4=30@48 8=0@56 4=0@64").b, " event [none]  mgr="},
        {rec(89, 96).fields("M@48 S=0@88 S=5@92").b, " (status1 0x0 (Success)) (status2 0x5 (Out of memory))\n"},
        {rec(92, 88).fields("8=0@48 I@56 4=0@80 S@84").b,
         " (obj I-xD000000000000d5c2-xG00006002-xU000000000000b5c2)" + einval},
        {rec(110, 1192).name(168, "").name(680, "").b, " old_name=\"\" new_name=\"\"\n"},
        {rec(105, 192).fields("M@48 1=8@56 8=9@64").b, " (txn 9 0x8)\n"},
        {rec(105, 192).fields("M@48 1=7@56 8=9@64").b, " (txn 9 CREATE)\n"},
        {rec(99, 120).fields("8=1@48 4=2@56 2=3@60 4=4@64").b, " (txn_id 1) (seq_id 2) (flags 4) (rec_type 3)\n"},
        {rec(136, 80).fields("M@48 4@56 4=77@60 4=9@64 4=3@68 4=1@72").b,
         " old (invalid)(77)/[unknown](9) new ONLINE(3)/GONE(1) actions "},
    };
    for (const auto &c : cases) {
        std::string out = printed(c.r);
        EXPECT_NE(out.find(c.want), std::string::npos) << out << "\nwanted: " << c.want;
    }
    /* a 92 of volume 0 leaves its manager out too */
    EXPECT_EQ(printed(rec(92, 88).fields("M@48 I@56 4=0@80 S@84").b).find("(FM)"), std::string::npos);
}

TEST(LogsiftFmmPrinters, TextWithoutTerminatorAndUnknownCorruption)
{
    rec r(24, 120);
    r.put<orv_uint64_t>(48, 0x0400000000000001ull);
    // 64 bytes without a zero among them: 63 are printed, as the last place counts as the
    // terminator's.
    memset(r.b.data() + 56, 'A', 64);
    EXPECT_EQ(printed(r.b), " 0x0400000000000001(FM) op=\"" + std::string(63, 'A') + "\"\n");
    std::string out = printed(rec(44, 128).fields("M@48 4=3@56 8=4@64 2=12@72 t@80").b);
    EXPECT_NE(out.find(" type=12(unknown) I-xD"), std::string::npos) << out;
    EXPECT_EQ(count(out, "fmm: WARNING: unknown orv_mgmt_corruption_type_t 12 at "), 1u) << out;
    /* the parent triple is optional */
    EXPECT_EQ(out.find("(parent"), std::string::npos) << out;
    // The neighbour 11 has a name while 12 has none. An unnamed type does not stop the line: it
    // prints as unknown, the object follows, and a warning is added.
    out = printed(rec(44, 128).fields("M@48 4=3@56 8=4@64 2=11@72 t@80").b);
    EXPECT_NE(out.find(" type=11(dir_data) I-xD"), std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

TEST(LogsiftFmmPrinters, OptionalObjects)
{
    /* 68 prints its object even when all zero */
    EXPECT_EQ(printed(rec(68, 80).b), " (obj I-xD0000000000000000-xG00000000-xU0000000000000000)\n");
    /* these leave an all-zero object out (and the record holds no other) */
    for (orv_uint32_t layout : {70u, 71u, 72u, 73u, 80u, 82u, 86u, 89u, 92u, 93u, 134u}) {
        // The record's fields stay zero, so an object text here would come from a printer that
        // does not look at the id first. The line has to be ended whether or not anything was
        // printed.
        std::string out = printed(rec(layout, orv_logsift_lib_fmm_handler_get(layout)->size).b);
        EXPECT_EQ(out.find("I-xD"), std::string::npos) << layout << ": " << out;
        EXPECT_EQ(out.back(), '\n') << layout;
    }
    /* an object shows when any one of its parts is set */
    EXPECT_NE(printed(rec(70, 104).triple(72, 0, 1, 0).b).find(" (obj_2 I-xD0000000000000000-xG00000001-xU"),
              std::string::npos);
    /* 102: the four objects on obj_id_1's device and group, number 0 too */
    std::string out = printed(
        rec(102, 120).obj(72, 0xD1, 7, 0x11).put<orv_uint64_t>(96, 0x12).put<orv_uint64_t>(112, 0x14).b);
    // obj sets the id at 72. Offsets 96 and 112 give the two parents 0x12 and 0x14, while 104 is
    // left zero, so obj2 shows number 0; it is printed all the same, because the device and group
    // it shares are set.
    EXPECT_EQ(out, " (txn_id 0) (seq_id 0) (flags 0) (rec_type 0)"
                   " (obj1 I-xD00000000000000d1-xG00000007-xU0000000000000011)"
                   " (obj1 parent I-xD00000000000000d1-xG00000007-xU0000000000000012)"
                   " (obj2 I-xD00000000000000d1-xG00000007-xU0000000000000000)"
                   " (obj2 parent I-xD00000000000000d1-xG00000007-xU0000000000000014)\n");
    /* 99 with both ids zero: the first part and the newline */
    EXPECT_EQ(printed(rec(99, 120).b), " (txn_id 0) (seq_id 0) (flags 0) (rec_type 0)\n");
}

TEST(LogsiftFmmPrinters, AccessControlEntries)
{
    /* 115 to 118 without info and permissions print no entry part */
    std::string out = printed(rec(115, 104).put<orv_uint32_t>(56, 5).b);
    // The uid 5 stored at 56 does not bring up the entry by itself.
    EXPECT_EQ(out, " (uniqifier 0x0)\n");
    out = printed(rec(118, 104).put<orv_uint32_t>(56, 5).put<orv_uint32_t>(64, 1).b);
    // Permissions of 1 at 64 are enough: the uid from 56 now appears, with info still 0.
    EXPECT_EQ(out, " ACE orv uid: 5  ACE info: 0x0  ACE perms: 0x1 (uniqifier 0x0)\n");
    /* 114 prints it for a set identity type alone */
    out = printed(rec(114, 144).uid(56, 0).b);
    // uid 0 is a valid identity, so the printer has to go by the type and not by the number.
    EXPECT_EQ(out, " ACE id: uid:0  ACE info: 0x0  ACE perms: 0x0 (uniqifier 0x0)\n");
    /* 1 starts without a blank, rendered or not (type 9 is no identity) */
    out = printed(rec(1, 168).fields("U@48 4=0x1@96 2=1@100 U@104 4=0x1@152 2=1@156 4=7@160").b);
    EXPECT_EQ(out.rfind("-> ACE1: +uid:", 0), 0u) << out;
    // Only the second identity gets the type that cannot be rendered, yet the first one loses its
    // rendered form too: the whole record falls back to plain fields, with the error in rc and the
    // 7 from offset 160 as the line.
    out = printed(rec(1, 168).fields("U@48 4=0x1@96 2=1@100 4=9@104 4=0x1@152 2=1@156 4=7@160").b);
    EXPECT_EQ(out.rfind("ACE1: uid:", 0), 0u) << out;
    EXPECT_NE(out.find(", rc=0x"), std::string::npos) << out;
    EXPECT_NE(out.find(", line=7\n"), std::string::npos) << out;
    /* 2 and 65 fall back the same way */
    out = printed(rec(65, 120).fields("M@48 4=9@56 4=1@104 2=1@108").b);
    // The match stops before the error number, so only the fallback form is fixed here.
    EXPECT_NE(out.find(" perm=0x1 info=0x1 (logsift_xlate_err 0x"), std::string::npos) << out;
}

TEST(LogsiftFmmPrinters, UnnamedRecoveryTypeIsReportedOnce)
{
    // 0x33 and 21 are the record's event and line; both come back in the report, which is how the
    // writer of an unnamed type can be found.
    std::string out = printed(rec(105, 192, 0x33, 0, 21).fields("M@48 1=4@56 8=9@64").b);
    // 23 is the length of what goes before: a blank, an 18-character manager number and a
    // four-character tag, as in " 0x0400000000000001(FM)". The type then stands as a number where
    // a known one has its name.
    EXPECT_EQ(out.find(" (txn 9 0x4)\n"), 23u) << out;
    EXPECT_EQ(count(out, "FMM: unknown op_log record type 4 (ev 0x33 line 21)\n"), 1u) << out;
}

} // namespace orv_logsift_fmm_layouts_test
