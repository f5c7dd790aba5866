/*
 * The configuration-file language against a test schema: messages,
 * sections, block boundaries, constants and expressions.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "common/orv_error.h"
#include "parsecfg/orv_parsecfg.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_runtime.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

// Writes small configuration texts to a temporary directory, parses them against a schema declared
// over these plain structs, and checks the filled structs, the status and the log text. The parser
// places values by offsetof and sizeof, so the structs are the schema's memory layout. Most tests
// call schema() once and parse() many times on the same handle, which keeps constants from one
// parse to the next while each parse replaces the previous result. The last tests declare handles
// of their own to reach size and rule checks.
struct sub_t {
    orv_uint32_t n;
};

// Target of the sections s and arr and of the 79-character one. It has one member per field type,
// so a value stored with the wrong width or at the wrong offset shows up in a neighbour.
struct s_t {
    orv_int8_t i8;
    orv_uint8_t u8;
    orv_uint16_t u16;
    orv_int32_t i32;
    orv_uint64_t u64;
    char *str;
    orv_uint32_t b;
    char c;
    orv_uint32_t pair[2];
    // Eight bytes including the terminator, so seven characters are the most that fit: 1234567 is
    // accepted and 12345678 is refused.
    char inplace[8];
    // A 0x05 byte precedes the text and a terminator follows it, which leaves six of the eight
    // bytes for characters: 123456 fits and 1234567 does not.
    orv_uint8_t uinplace[8];
    char *ustr;
    sub_t *sub;
    // Chains the instances of a repeating section in file order; its offset is handed to
    // orv_parsecfg_add_section, and the last instance holds null.
    s_t *next;
};

// The parse result: one pointer per top-level section, null when the section does not occur in the
// text. Its size is what schema() gives to orv_parsecfg_create.
struct top_t {
    s_t *s;
    s_t *arr;
    s_t *longtag;
};

// The longest section tag the parser accepts in a text; SectionsAndTags adds one more t and is
// refused. Declaring a section is bounded separately, at 80 characters, as DeclarationsAndRules
// shows.
const std::string tag79(79, 't');

class ParsecfgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        orv_test_runtime_start();
        ASSERT_EQ(ORV_OK, orv_parsecfg_init());
    }
    void TearDown() override
    {
        // The handle goes before the parser's own shutdown, and the runtime stops last, the
        // reverse of SetUp.
        orv_parsecfg_destroy(&h);
        orv_parsecfg_shutdown();
        orv_test_runtime_stop();
    }

    /* Sections "s" (single) and "arr" (repeating), both of s_t with a
     * subsection "sub", and one named with 79 characters. */
    void schema(bool include = false, orv_uint32_t flags = 0)
    {
        ASSERT_EQ(ORV_OK, orv_parsecfg_create(sizeof(top_t), flags, &h));
        const struct {
            const char *name;
            orv_uint32_t flags;
            size_t off;
        } secs[] = {{"s", 0, offsetof(top_t, s)},
                    {"arr", ORV_PARSECFG_ALLOW_ARRAY_OF_SECTIONS, offsetof(top_t, arr)},
                    {tag79.c_str(), 0, offsetof(top_t, longtag)}};
        // Each of the three sections gets an identical set of fields and its own subsection, so a
        // text can move from one to another without changing the values it uses.
        for (const auto &d : secs) {
            orv_parsecfg_section_t *s = nullptr, *sub = nullptr;
            // The offset of next is passed for all three sections, but only arr carries the flag
            // that lets a second instance be chained through it.
            ASSERT_EQ(ORV_OK, orv_parsecfg_add_section(h, nullptr, d.name, d.flags, d.off, sizeof(s_t),
                                                       offsetof(s_t, next), &s));
            // The parent is s, so sub is known only inside its section; at document level the same
            // tag is refused as unrecognized. It does not repeat, and its offset for a next
            // pointer is 0.
            ASSERT_EQ(ORV_OK, orv_parsecfg_add_section(h, s, "sub", 0, offsetof(s_t, sub), sizeof(sub_t), 0, &sub));
            ASSERT_EQ(ORV_OK, orv_parsecfg_add_field(h, sub, "n", ORV_PARSECFG_TYPE_UINT32, 0));
            const struct {
                const char *name;
                orv_parsecfg_type_t type;
                size_t off;
            } fields[] = {
                {"i8", ORV_PARSECFG_TYPE_INT8, offsetof(s_t, i8)},
                {"u8", ORV_PARSECFG_TYPE_UINT8, offsetof(s_t, u8)},
                {"u16", ORV_PARSECFG_TYPE_UINT16, offsetof(s_t, u16)},
                {"i32", ORV_PARSECFG_TYPE_INT32, offsetof(s_t, i32)},
                {"u64", ORV_PARSECFG_TYPE_UINT64, offsetof(s_t, u64)},
                {"str", ORV_PARSECFG_TYPE_STRING, offsetof(s_t, str)},
                {"ustr", ORV_PARSECFG_TYPE_USTRING, offsetof(s_t, ustr)},
                {"b", ORV_PARSECFG_TYPE_BOOL, offsetof(s_t, b)},
                {"c", ORV_PARSECFG_TYPE_CHAR, offsetof(s_t, c)},
                {"pair", ORV_PARSECFG_TYPE_UINT32_PAIR, offsetof(s_t, pair)},
            };
            for (const auto &f : fields)
                ASSERT_EQ(ORV_OK, orv_parsecfg_add_field(h, s, f.name, f.type, f.off));
            // In-place strings need the size of their array as well as its offset, since the
            // parser has to refuse a text that does not fit.
            ASSERT_EQ(ORV_OK, orv_parsecfg_add_string_field(h, s, "inplace", ORV_PARSECFG_TYPE_STRING_INPLACE,
                                                            offsetof(s_t, inplace), sizeof(s_t::inplace)));
            ASSERT_EQ(ORV_OK, orv_parsecfg_add_string_field(h, s, "uinplace", ORV_PARSECFG_TYPE_USTRING_INPLACE,
                                                            offsetof(s_t, uinplace), sizeof(s_t::uinplace)));
        }
        if (include) {
            // Null arguments select the built-in include language: a section include with a field
            // file, definitions of the form CONSTANT name = value; and C-style comments.
            ASSERT_EQ(ORV_OK, orv_parsecfg_set_include(h, nullptr, nullptr, nullptr, nullptr, nullptr));
        }
    }

    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = dir.file(name);
        FILE *f = fopen(path.c_str(), "w");
        // Writes text.size() bytes rather than stopping at a terminator, so a text with an
        // embedded zero byte reaches the file whole.
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        return path;
    }

    /* Parses text as the configuration file; the status. */
    orv_status_t parse(const std::string &text)
    {
        // Releases the previous result first, so pointers a test took from res are dead after the
        // next parse().
        free_result();
        path = write("cfg", text);
        void *r = nullptr;
        orv_status_t rc = orv_parsecfg_parse(h, path.c_str(), &r);
        res = static_cast<top_t *>(r);
        // A failed parse must hand back no result. Whatever it had allocated is then the parser's
        // to free, because the fixture has no pointer to it.
        if (rc != ORV_OK) {
            EXPECT_EQ(nullptr, res);
        }
        return rc;
    }

    // Frees a chain of instances with the sizes they were allocated with: strlen plus 1 for the
    // strings, sizeof for the structs. For ustr, strlen also counts the leading 0x05 byte.
    static void free_s(s_t *s)
    {
        while (s != nullptr) {
            // Read before s is freed, as the link lies inside the block.
            s_t *next = s->next;
            if (s->str != nullptr)
                orv_free(s->str, strlen(s->str) + 1, ORV_MEM_POOL_ID__ORV_MAIN);
            if (s->ustr != nullptr)
                orv_free(s->ustr, strlen(s->ustr) + 1, ORV_MEM_POOL_ID__ORV_MAIN);
            if (s->sub != nullptr)
                orv_free(s->sub, sizeof(sub_t), ORV_MEM_POOL_ID__ORV_MAIN);
            orv_free(s, sizeof(s_t), ORV_MEM_POOL_ID__ORV_MAIN);
            s = next;
        }
    }

    void free_result()
    {
        // Null after a failed parse or an earlier release, so the destructor and parse() can both
        // call this without freeing twice.
        if (res == nullptr)
            return;
        free_s(res->s);
        free_s(res->arr);
        free_s(res->longtag);
        orv_free(res, sizeof(top_t), ORV_MEM_POOL_ID__ORV_MAIN);
        res = nullptr;
    }

    // Releases the result of the test's last parse, which no later parse() replaces. It runs after
    // TearDown, when the handle is already gone.
    ~ParsecfgTest() override { free_result(); }

    orv_test_tmpdir dir;
    orv_test_log_capture log;
    orv_parsecfg_handle_t *h = nullptr;
    top_t *res = nullptr;
    std::string path;
};

TEST_F(ParsecfgTest, ValuesAndTheBlankBeforeTheSemicolon)
{
    schema();
    // Numbers tolerate what follows their digits: the blank after 12 and the letters of 12abc are
    // dropped. Prefixes choose the base, so 0x1F is 31, 0b101 is 5 and 010 is octal 8.
    ASSERT_EQ(ORV_OK, parse("<s>\n i8 = -5; u8 = 0x1F; u16 = 12 ; i32 = 12abc; u64 = 0b101;\n"
                            " str = \"a b\"; ustr = \"u\"; b = TRUE; c = x; pair = 3:4; inplace = \"1234567\";\n"
                            " uinplace = \"123456\"; <sub> n = 010; </sub>\n</s>\n"));
    const s_t *s = res->s;
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(-5, s->i8);
    EXPECT_EQ(0x1F, s->u8);
    EXPECT_EQ(12, s->u16);
    EXPECT_EQ(12, s->i32);
    EXPECT_EQ(5u, s->u64);
    EXPECT_STREQ("a b", s->str);
    EXPECT_STREQ("\x05u", s->ustr);
    EXPECT_EQ(1u, s->b);
    EXPECT_EQ('x', s->c);
    EXPECT_EQ(3u, s->pair[0]);
    EXPECT_EQ(4u, s->pair[1]);
    EXPECT_STREQ("1234567", s->inplace);
    // Compares all eight bytes: 0x05, the six digits, and the zero that ends the literal.
    EXPECT_EQ(0, memcmp("\x05" "123456", s->uinplace, 8));
    ASSERT_NE(nullptr, s->sub);
    EXPECT_EQ(8u, s->sub->n);

    // The blank before the semicolon, harmless after a number, belongs to the value for a string
    // or a bool: the string no longer ends with its quote, and the bool is read as true plus a
    // blank.
    struct {
        const char *text;
        const char *message;
    } refused[] = {
        {"<s> str = \"x\" ; </s>", "parsecfg: strings need to begin and end with a '\"'.\n"},
        {"<s> b = true ; </s>", "parsecfg: parse error handling field: [b] value [true ]\n"},
        {"<s> pair = 3-4; </s>", "parsecfg: parse error handling field: [pair] value [3-4]\n"},
        {"<s> nope = 1; </s>", "parsecfg error: no field named \"nope\" in section \"s\"\n\t At location ("},
        {"x = 1;", "parsecfg error: found field named \"x\", but not in any section."},
        {"<s> inplace = \"12345678\"; </s>", "is longer than its 8 bytes"},
        {"<s> uinplace = \"1234567\"; </s>", "is longer than its 8 bytes"},
    };
    for (const auto &c : refused) {
        // Without this a message logged by an earlier case could satisfy the search for this one.
        log.clear();
        EXPECT_EQ(ORV_E_PARSE, parse(c.text)) << c.text;
        EXPECT_NE(std::string::npos, log.out().find(c.message)) << c.text << "\n" << log.out();
    }
    /* Empty and one-character strings need no quotes. */
    ASSERT_EQ(ORV_OK, parse("<s> str = x; ustr =; uinplace = y; </s>"));
    // The single character is not kept: x yields an empty string just as a missing value does. In
    // uinplace even the leading 0x05 byte is absent, as the check of its first byte shows.
    EXPECT_STREQ("", res->s->str);
    EXPECT_STREQ("", res->s->ustr);
    EXPECT_EQ(0, res->s->uinplace[0]);
}

TEST_F(ParsecfgTest, SectionsAndTags)
{
    schema();
    // Tag names are matched exactly, blanks included. The comment case fails because a comment
    // ends at the first closing angle bracket: after the one behind a, the rest is read as a field
    // called b with no equals sign.
    struct {
        const char *text;
        const char *message;
    } refused[] = {
        {"</s>", "has a NULL parse_stack\n"},
        {"<s></s><s></s>", "parsecfg: array of \"s\" sections is not permitted\n"},
        {"< s>", "parsecfg error: unrecognized subsection named \" s\" in document\n"},
        {"<s ></s>", "parsecfg error: unrecognized subsection named \"s \" in document\n"},
        {"<sub>", "parsecfg error: unrecognized subsection named \"sub\" in document\n"},
        {"<s><s>", "parsecfg error: unrecognized subsection named \"s\" in section \"s\"\n"},
        {"<!-- a > b -->", "parsecfg error: Missing '=' in field \"b\"\n"},
    };
    for (const auto &c : refused) {
        log.clear();
        EXPECT_EQ(ORV_E_PARSE, parse(c.text)) << c.text;
        EXPECT_NE(std::string::npos, log.out().find(c.message)) << c.text << "\n" << log.out();
    }
    /* A closing tag closes whatever is open; instances of an array stand
     * in file order; a file may end inside a section, and a last field
     * without its ';' is dropped. */
    ASSERT_EQ(ORV_OK, parse("<!-- x --><s>i32 = 1;</whatever><arr>i32=1;</arr><arr>i32=2;</arr>\n<arr>i32 = 3;\n"
                            " <sub> n = 4; </sub> u16 = 9"));
    EXPECT_EQ(1, res->s->i32);
    // Joins the i32 values along the chain, so 123 proves both the number of instances and their
    // order.
    std::string order;
    for (s_t *a = res->arr; a != nullptr; a = a->next)
        order += std::to_string(a->i32);
    EXPECT_EQ("123", order);
    // u16 = 9 has no semicolon before the end of the file, so the member keeps its initial 0. The
    // subsection before it was complete, and its n survives.
    EXPECT_EQ(0, res->arr->next->next->u16);
    EXPECT_EQ(4u, res->arr->next->next->sub->n);

    ASSERT_EQ(ORV_OK, parse("<" + tag79 + "> i32 = 7; </x>"));
    EXPECT_EQ(7, res->longtag->i32);
    log.clear();
    // An 80-character tag is refused, and the message quotes its first 79. Two newlines precede
    // the tag, the one behind the backslash included, and the location reads 2: it counts the
    // newlines passed, starting from 0.
    EXPECT_EQ(ORV_E_PARSE, parse("\n\\\n<" + tag79 + "t>"));
    EXPECT_NE(std::string::npos, log.out().find("parsecfg error: Section tag is too long: \"" + tag79 +
                                                "\"\n\t At location (" + path + ":2)\n"))
        << log.out();
    log.clear();
    EXPECT_EQ(ORV_E_PARSE, parse("<s> " + std::string(80, 'f') + " = 1;"));
    EXPECT_NE(std::string::npos, log.out().find("parsecfg error: Field name is too long: \"")) << log.out();
}

TEST_F(ParsecfgTest, ItemsCutByTheBlockBoundaryParseWhole)
{
    schema();
    /* Comments fill the first block up to just before the cut. */
    for (size_t before : {1020u, 1022u, 1026u, 1030u, 1035u}) {
        std::string text = "<s><!--";
        // Makes the text exactly before bytes long, so that i32 starts at that offset. For 1020
        // these are 7 opening characters, 1012 dashes and the closing bracket.
        text += std::string(before - text.size() - 1, '-') + ">";
        text += "i32 = 123456; str = \"" + std::string(40, 'v') + "\";\n</s>";
        ASSERT_EQ(ORV_OK, parse(text)) << before << log.out();
        EXPECT_EQ(123456, res->s->i32) << before;
        EXPECT_EQ(std::string(40, 'v'), res->s->str) << before;
    }
    /* A tag cut by the boundary, and a value spanning three blocks. */
    std::string text = std::string(1022, ' ') + "<sub_no>";
    // The parse is meant to fail: the message has to name sub_no in full, so a tag cut in two and
    // matched by its first half would be noticed.
    EXPECT_EQ(ORV_E_PARSE, parse(text));
    EXPECT_NE(std::string::npos, log.out().find("named \"sub_no\" in document"));
    ASSERT_EQ(ORV_OK, parse("<s> str = \"" + std::string(2500, 'w') + "\"; </s>"));
    EXPECT_EQ(2500u, strlen(res->s->str));
}

TEST_F(ParsecfgTest, ConstantsAndExpressions)
{
    schema(true);
    // The text mixes definitions that work with ones that do not. The comment opened before E does
    // not end with its own star, so it swallows E and closes just before F. C has an operator but
    // no parentheses, and H names nothing known.
    std::string consts = write("consts", "/* the first definition wins */\n"
                                         "CONSTANT A = 4;\nCONSTANT B = (A | 3);\nCONSTANT A = 5;\n"
                                         "CONSTANT C = 1 | 2;\nCONSTANT D = (1 | 2);\nCONSTANT N = -3;\n"
                                         "/**/ CONSTANT E = 1; */ CONSTANT F = 2;\n"
                                         "/* */ CONSTANT G = 3;\nCONSTANT H = nothing;\n");
    ASSERT_EQ(ORV_OK, parse("<include> file = \"" + consts + "\"; </include>\n<s> u64 = (B << 1); i32 = D; </s>"))
        << log.out();
    // B is (4 | 3), that is 7, and 7 shifted left by one is 14. It also shows that A was already 4
    // when B was evaluated.
    EXPECT_EQ(14u, res->s->u64);
    EXPECT_EQ(3, res->s->i32);
    const std::string out = log.out();
    // A second definition of A and the unusable H are only logged; the parse above still
    // succeeded.
    EXPECT_NE(std::string::npos, out.find("parsecfg: Warning found (A = 4) and (A = 5)\n")) << out;
    EXPECT_NE(std::string::npos, out.find("parsecfg: can not parse key: [H] value: [nothing]\n")) << out;

    /* Constants stay in the handle for later parses. */
    struct {
        const char *value;
        orv_status_t rc;
        orv_uint64_t stored;
    } cases[] = {
        {"(3|4)", ORV_OK, 7},        {"(A|3)", ORV_E_PARSE, 0},     {"(1 + 2 * 3)", ORV_E_PARSE, 0},
        {"(0x10)", ORV_E_PARSE, 0},  {"(1 << 2 << 3)", ORV_OK, 32}, {"(A - 5)", ORV_OK, ~0ull},
        {"C", ORV_E_PARSE, 0},       {"F", ORV_OK, 2},              {"E", ORV_E_PARSE, 0},
        {"G", ORV_OK, 3},            {"N", ORV_OK, (orv_uint64_t)-3}, {"(B +)", ORV_E_PARSE, 0},
        {"()", ORV_E_PARSE, 0},      {"A ", ORV_E_PARSE, 0},
    };
    for (const auto &c : cases) {
        log.clear();
        orv_status_t rc = parse(std::string("<s> u64 = ") + c.value + "; </s>");
        EXPECT_EQ(c.rc, rc) << c.value << log.out();
        // res is null after a refusal, so the stored value is looked at only on success.
        if (rc == ORV_OK) {
            EXPECT_EQ(c.stored, res->s->u64) << c.value;
        }
    }
    log.clear();
    EXPECT_EQ(ORV_E_PARSE, parse("<s> u64 = (A|3); </s>"));
    EXPECT_NE(std::string::npos, log.out().find("parsecfg: error at \"A|3\" in string \"A|3\".\n")) << log.out();
    log.clear();
    EXPECT_EQ(ORV_E_PARSE, parse("<s> u64 = (B +); </s>"));
    EXPECT_NE(std::string::npos, log.out().find("ends with an operation not a symbol")) << log.out();
    /* A missing constant file ends the parse with the open status. */
    log.clear();
    EXPECT_NE(ORV_OK, parse("<include> file = \"" + dir.file("none") + "\"; </include>"));
    EXPECT_NE(std::string::npos, log.out().find("parsecfg: error opening include file")) << log.out();
}

TEST_F(ParsecfgTest, VerboseMessages)
{
    // Five flags, one for each kind of message searched for below: includes, tokens, constants,
    // fields and sections.
    schema(true, ORV_PARSECFG_VERBOSE_INCLUDE | ORV_PARSECFG_VERBOSE_TOKENS | ORV_PARSECFG_VERBOSE_CONSTANTS |
                     ORV_PARSECFG_VERBOSE_FIELDS | ORV_PARSECFG_VERBOSE_SECTIONS);
    std::string consts = write("consts", "CONSTANT K = 65;");
    ASSERT_EQ(ORV_OK, parse("<include> file = \"" + consts + "\"; </include>\n"
                            "<s> i8 = -5; u16 = 0x10; u64 = (3|4); b = K; </s>"));
    const std::string out = log.out();
    // Every element has to be a std::string for the braced list to have one type. The i8 text
    // stops at 0x, so the hexadecimal form of the negative value is left open. K is 65, and a bool
    // stores it as TRUE.
    for (const std::string &line : {
             "parsecfg: including file \"" + consts + "\"\n",
             std::string("parsecfg: read token: \"CONSTANT\"\n"),
             std::string("parsecfg: read token: [=]\n"),
             std::string("Got key/value: \"K\" = \"65\"\n"),
             std::string("parsecfg: entering section [s]\n"),
             std::string("parsecfg: leaving section [s]\n"),
             std::string("parsecfg: field: [i8], value [-5] = -5 (0x"),
             std::string("parsecfg: field: [u16], value [0x10] = 16 (0x10)\n"),
             std::string("parsecfg: field: [u64], value [(3|4)] = 7 (0x7)\n"),
             std::string("parsecfg: field: [b], value [K] = TRUE\n"),
         })
        EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
}

TEST_F(ParsecfgTest, ConstantsCutByTheBlockBoundary)
{
    schema(true);
    std::string text;
    // Sixty definitions make 2200 bytes, long enough for a block boundary to fall inside them. As
    // i stays below 256, i | 256 equals 256 + i: K5 is 261, so each constant has its own value.
    for (int i = 0; i < 60; i++)
        text += "CONSTANT K" + std::to_string(i) + " = (" + std::to_string(i) + " | 256); /* pad */\n";
    std::string consts = write("consts", text);
    ASSERT_EQ(ORV_OK, parse("<include> file = \"" + consts + "\"; </include>"));
    for (int i = 0; i < 60; i++) {
        ASSERT_EQ(ORV_OK, parse("<s> u64 = K" + std::to_string(i) + "; </s>")) << i << log.out();
        EXPECT_EQ((orv_uint64_t)(i | 256), res->s->u64) << i;
    }
}

TEST_F(ParsecfgTest, AZeroByteIsRefusedNotTheEndOfItsBlock)
{
    using namespace std::string_literals;
    schema(true);
    /* Whatever stands after the zero byte (here the rest of the block)
     * was once passed over and the parse reported a success. */
    EXPECT_EQ(ORV_E_PARSE, parse("<s>\n i32 = 5;\n\0 u16 = 7; </s>"s));
    // Two newlines come before the zero byte, which gives location 2.
    EXPECT_NE(std::string::npos, log.out().find("parsecfg error: zero byte in the file\n\t At location (" + path +
                                                ":2)\n"))
        << log.out();
    log.clear();
    EXPECT_EQ(ORV_E_PARSE, parse("<s> str = \"a\0b\"; </s>"s));
    EXPECT_NE(std::string::npos, log.out().find("parsecfg error: zero byte in the file")) << log.out();
    /* In a constant file: the definitions before it are made, the file
     * fails and with it the field. */
    log.clear();
    std::string consts = write("consts", "CONSTANT A = 1;\n\0CONSTANT B = 2;\n"s);
    EXPECT_EQ(ORV_E_PARSE, parse("<include> file = \"" + consts + "\"; </include>"));
    EXPECT_NE(std::string::npos, log.out().find("parsecfg: zero byte in include file \"" + consts + "\"\n"))
        << log.out();
    // A, defined ahead of the zero byte, is still in the handle although the parse that read it
    // failed.
    ASSERT_EQ(ORV_OK, parse("<s> u64 = A; </s>"));
    EXPECT_EQ(1u, res->s->u64);
}

TEST_F(ParsecfgTest, DeclarationsAndRules)
{
    // The array flag is accepted for a section but refused for the handle itself, and h stays
    // null.
    EXPECT_EQ(ORV_E_INVAL, orv_parsecfg_create(8, ORV_PARSECFG_ALLOW_ARRAY_OF_SECTIONS, &h));
    EXPECT_EQ(nullptr, h);
    ASSERT_EQ(ORV_OK, orv_parsecfg_create(16, 0, &h));
    orv_parsecfg_section_t *s = nullptr;
    EXPECT_EQ(ORV_E_INVAL, orv_parsecfg_add_section(h, nullptr, std::string(81, 'n').c_str(), 0, 0, 8, 0, &s));
    // Offset 12 plus an 8-byte pointer ends at 20, beyond the 16-byte result declared above.
    EXPECT_EQ(ORV_E_INVAL, orv_parsecfg_add_section(h, nullptr, "x", 0, 12, 8, 0, &s));
    ASSERT_EQ(ORV_OK, orv_parsecfg_add_section(h, nullptr, std::string(80, 'n').c_str(), 0, 0, 8, 0, &s));
    // Fields must end within the section's 8 bytes. A 64-bit value at 4 would end at 12 and a
    // 5-byte string at 9; the 32-bit value at 4 ends at exactly 8 and is accepted.
    EXPECT_EQ(ORV_E_INVAL, orv_parsecfg_add_field(h, s, "f", ORV_PARSECFG_TYPE_UINT64, 4));
    EXPECT_EQ(ORV_E_INVAL, orv_parsecfg_add_string_field(h, s, "f", ORV_PARSECFG_TYPE_STRING_INPLACE, 4, 5));
    EXPECT_EQ(ORV_OK, orv_parsecfg_add_field(h, s, "f", ORV_PARSECFG_TYPE_UINT32, 4));
    // A rule has to contain the key and the value marker once each: this one repeats the key, and
    // the next lacks the value.
    EXPECT_EQ(ORV_E_PARSE, orv_parsecfg_set_include(h, nullptr, nullptr, "CONSTANT %key = %key;", nullptr, nullptr));
    EXPECT_NE(std::string::npos, log.out().find("parsecfg: the rule format string has multiple keys\n"));
    EXPECT_EQ(ORV_E_PARSE, orv_parsecfg_set_include(h, nullptr, nullptr, "%key is", nullptr, nullptr));
    EXPECT_NE(std::string::npos, log.out().find("parsecfg: rule format strings need one %key and one %value\n"));
    /* Another rule and other delimiters. */
    ASSERT_EQ(ORV_OK, orv_parsecfg_set_include(h, "inc", "path", "#define %key %value", "//", "\n"));
    orv_parsecfg_section_t *v = nullptr;
    ASSERT_EQ(ORV_OK, orv_parsecfg_add_section(h, nullptr, "v", 0, 8, 8, 0, &v));
    ASSERT_EQ(ORV_OK, orv_parsecfg_add_field(h, v, "x", ORV_PARSECFG_TYPE_UINT64, 0));
    // The first define stands in a comment that runs to the newline, so X is 9. The unfinished
    // define of Y at the end of the file does not make the parse fail.
    std::string consts = write("defs", "// comment #define X 1\n#define X 9\n#define Y");
    std::string cfg = write("cfg", "<inc> path = \"" + consts + "\"; </inc> <v> x = X; </v>");
    // Calls the parser directly because this result is two pointers, not a top_t, which parse()
    // would assume and later free. The section v sits at offset 8, hence top[1].
    void *r = nullptr;
    ASSERT_EQ(ORV_OK, orv_parsecfg_parse(h, cfg.c_str(), &r)) << log.out();
    auto *top = static_cast<void **>(r);
    EXPECT_EQ(9u, *static_cast<orv_uint64_t *>(top[1]));
    orv_free(top[1], 8, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_free(r, 16, ORV_MEM_POOL_ID__ORV_MAIN);
}

TEST_F(ParsecfgTest, AFailedParseLeavesNothingAllocated)
{
    schema();
    /* The leak checker of the sanitizer build sees what is left. */
    EXPECT_EQ(ORV_E_PARSE, parse("<arr> str = \"a\"; <sub> n = 1; </sub> </arr> <arr> ustr = \"b\"; str = \"c\";"
                                 " str = \"d\"; </arr> <s> i32 = x; </s>"));
    EXPECT_EQ(ORV_E_FILEIO_NO_FILE, [&] {
        void *r = nullptr;
        return orv_parsecfg_parse(h, dir.file("missing").c_str(), &r);
    }());
}

TEST_F(ParsecfgTest, AFailedParseFreesNoStructureForTheIncludeSection)
{
    /* The include section has no structure and no pointer in the result:
     * a result smaller than a pointer is not read for one. */
    ASSERT_EQ(ORV_OK, orv_parsecfg_create(4, 0, &h));
    ASSERT_EQ(ORV_OK, orv_parsecfg_set_include(h, nullptr, nullptr, nullptr, nullptr, nullptr));
    std::string consts = write("consts", "CONSTANT A = 4;\n");
    EXPECT_EQ(ORV_E_PARSE, parse("<include> file = \"" + consts + "\"; </include> <other>"));
    EXPECT_NE(std::string::npos, log.out().find("unrecognized subsection named \"other\" in document")) << log.out();
}

} // namespace
