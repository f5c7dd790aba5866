/*
 * The network-configuration scanner and parser. The grammar:
 *
 *   configuration: empty | block configuration
 *   block:   SUBNET '{' options '}'
 *   options: empty | option options
 *   option:  NETMASK address | ROUTERS addresses | ROUTERS '{' addresses '}'
 *          | IPRANGES range | IPRANGES '{' ranges '}' | IPRANGES '{' '}'
 *   range:   address '-' address
 *
 * with right-recursive lists, whose elements wait on the parser stack
 * until the list ends: the stack depth is counted as a table-driven parser
 * would grow it, so a text overflows its limit exactly when such a parser's
 * stack would. There is no error recovery: the first syntax error ends the
 * parse. Every value of a parse lives on the parse's shutdown list.
 */
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_net_text.h"
#include "common/orv_shutdown.h"
#include "net/orv_net_mem.h"
#include "rm/common/user/orv_rm_realm_netconfig_int.h"
#include "rm/common/user/orv_rm_realm_parse_int.h"

namespace {
namespace orv_rm_netconfig_parser {

/* Tokens: a single character is its own byte value (0 to 255). */
enum : int {
    TOK_END = -1,
    // Named tokens start above 255 and the end is -1, so neither can be mistaken for a byte of the
    // text.
    TOK_NETMASK = 256,
    TOK_ROUTERS,
    TOK_IPRANGES,
    TOK_SUBNET,
    TOK_ADDRESS,
};

// One finished subnet block. The node and the lists it points to live on the parse's shutdown
// list, so build() has to copy them out before that list runs.
typedef struct orv_realm_netconfig_one_list_s {
    orv_net_subnet_t subnet;
    orv_net_addr_t netmask;
    orv_net_addr_list_t *routers;
    orv_net_addr_range_list_t *ranges;
    struct orv_realm_netconfig_one_list_s *next;
} orv_realm_netconfig_one_list_t;

enum scan_condition_t { SCAN_INITIAL, SCAN_IPALIASES };

/* The module state of the parse in progress (under the parser mutex). */
struct parse_t {
    const char *text;
    size_t len, pos;
    char **warn_buf, **err_buf;
    size_t *warn_len, *err_len;
    orv_status_t status;
    orv_shutdown_list_t *sl;
    scan_condition_t condition;
    // Open braces inside a skipped "ipaliases" block; the scanner alone uses it.
    long brace_depth;
    /* The lookahead token and its value. */
    int tok;
    bool have_tok;
    orv_net_subnet_t tok_subnet;
    orv_net_addr_t tok_addr;
    // Only a count: the values themselves sit in local variables and in the pending fields.
    orv_uint32_t depth; /* parser stack entries */
    /* The block being read. */
    bool pending_netmask_set;
    orv_net_addr_t pending_netmask;
    orv_net_addr_list_t *pending_routers;
    orv_net_addr_range_list_t *pending_ranges;
    // subnets_tail is the link that the next block is stored in: first &subnets, then the last
    // node's next. This keeps the blocks in text order.
    orv_realm_netconfig_one_list_t *subnets, **subnets_tail;
};

parse_t P;

void record(orv_status_t st) { orv_rm_realm_parse_record(&P.status, st); }

// Passes on only a lack of memory from writing a message; the caller records the error that the
// message is about.
void append(orv_status_t st) { record(st == ORV_E_NOMEM ? ORV_E_NOMEM : ORV_OK); }

/* The parser's message procedure. */
void orv_rm_realm_netconfig_parse_yyerror(const char *msg)
{
    size_t n = strlen(msg);
    // An empty message is neither written nor recorded, and msg[n - 1] below needs at least one
    // character.
    if (n == 0)
        return;
    orv_status_t st = orv_sprintf_varbuf_append(P.err_buf, P.err_len, msg[n - 1] == '\n' ? "%s" : "%s\n", msg);
    // Reporting a message is also what marks the parse as failed, even when the append itself
    // succeeds.
    record(st == ORV_E_NOMEM ? ORV_E_NOMEM : ORV_E_PARSE);
}

bool keyword_at(size_t pos, const char *word) { return orv_rm_realm_parse_word_at(P.text, P.len, pos, word); }

/* The token's text terminated, in small or a block of the main pool. */
struct token_text_t {
    char small[64];
    char *text;
    size_t size;
    token_text_t(const char *s, size_t n) : text(small), size(0)
    {
        // One byte is kept for the terminator: 63 characters still fit in small, 64 take a block
        // of 65 bytes.
        if (n >= sizeof(small)) {
            text = (char *)orv_malloc(n + 1, ORV_MEM_POOL_ID__ORV_MAIN);
            size = n + 1;
        }
        if (text != nullptr) {
            memcpy(text, s, n);
            text[n] = '\0';
        }
    }
    ~token_text_t()
    {
        // size is nonzero only when the pool was asked; text is null when that allocation failed.
        if (size != 0 && text != nullptr)
            orv_free(text, size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
};

// Converts the token into P.tok_subnet. A refused text is reported and recorded, but the scanner
// still returns the token, so the parse goes on and can report later errors too.
void convert_subnet(size_t start, size_t n)
{
    // Cleared first, so a failed allocation does not leave the previous subnet's value behind.
    memset(&P.tok_subnet, 0, sizeof(P.tok_subnet));
    token_text_t t(P.text + start, n);
    if (t.text == nullptr) {
        record(ORV_E_NOMEM);
        return;
    }
    orv_status_t st = orv_net_text_to_subnet(t.text, &P.tok_subnet);
    if (st != ORV_OK) {
        append(orv_sprintf_varbuf_append(P.err_buf, P.err_len, "Cannot parse \"%s\" as a subnet: ~E\n", t.text, st));
        record(st);
    }
}

// The same for a plain address: a failure shows in the recorded status, not in the token.
void convert_addr(size_t start, size_t n)
{
    memset(&P.tok_addr, 0, sizeof(P.tok_addr));
    token_text_t t(P.text + start, n);
    if (t.text == nullptr) {
        record(ORV_E_NOMEM);
        return;
    }
    orv_status_t st = orv_net_text_to_addr(t.text, nullptr, nullptr, &P.tok_addr);
    if (st != ORV_OK) {
        append(orv_sprintf_varbuf_append(P.err_buf, P.err_len, "Cannot parse \"%s\" as a network address: ~E\n",
                                         t.text, st));
        record(st);
    }
}

/* The scanner: the next token, TOK_END at the end of the text. */
int orv_rm_realm_netconfig_parse_yylex(void)
{
    for (;;) {
        if (P.pos >= P.len)
            return TOK_END;
        const char c = P.text[P.pos];
        switch (P.condition) {
        // Skipped text never reaches the parser. For "{ a { b } }" the depth goes 1, 2, 1, 0, and
        // at 0 normal scanning resumes after the last brace.
        case SCAN_IPALIASES:
            P.pos++;
            if (c == '{') {
                P.brace_depth++;
            } else if (c == '}') {
                if (P.brace_depth == 0)
                    orv_rm_realm_netconfig_parse_yyerror("Unexpected close brace following \"ipaliases\"\n");
                if (--P.brace_depth == 0)
                    P.condition = SCAN_INITIAL;
            }
            continue;
        case SCAN_INITIAL:
            if (c == ' ' || c == '\t' || c == '\n') {
                P.pos++;
                continue;
            }
            // Tested between any two tokens, so such a block may also stand inside a subnet block.
            if (keyword_at(P.pos, "ipaliases")) {
                P.pos += 9;
                P.condition = SCAN_IPALIASES;
                P.brace_depth = 0;
                continue;
            }
            static constexpr struct {
                const char *word;
                int tok;
            } keywords[] = {{"netmask", TOK_NETMASK}, {"routers", TOK_ROUTERS}, {"ipranges", TOK_IPRANGES}};
            for (const auto &k : keywords) {
                if (keyword_at(P.pos, k.word)) {
                    P.pos += strlen(k.word);
                    return k.tok;
                }
            }
            size_t prefix = 0;
            if (size_t n = orv_rm_realm_parse_dotted_quad(P.text, P.len, P.pos, &prefix); n != 0) {
                const size_t start = P.pos;
                if (prefix != 0) {
                    n += prefix;
                    P.pos += n;
                    convert_subnet(start, n);
                    return TOK_SUBNET;
                }
                P.pos += n;
                convert_addr(start, n);
                return TOK_ADDRESS;
            }
            P.pos++;
            // The cast keeps bytes from 128 up positive. With a signed char, byte 255 would
            // otherwise be -1, which is TOK_END, and the text would seem to end there.
            return (unsigned char)c;
        }
    }
}

// Scans only when no token is held, so repeated peeks are cheap and a conversion error is reported
// once per token.
int peek()
{
    if (!P.have_tok) {
        P.tok = orv_rm_realm_netconfig_parse_yylex();
        P.have_tok = true;
    }
    return P.tok;
}

// The scanner has already moved past the token; dropping the flag makes the next peek read on. The
// token's value stays until another of its kind is converted.
void consume() { P.have_tok = false; }

enum parse_outcome_t { PARSE_OK, PARSE_FAILED };

/* One more stack entry (a shifted token or an empty rule's symbol). */
bool push()
{
    // The limit is tested before counting, so depth never goes above it. Overflow ends the parse
    // like a syntax error.
    if (P.depth >= ORV_RM_REALM_PARSE_STACK_MAX) {
        orv_rm_realm_netconfig_parse_yyerror("yacc stack overflow");
        return false;
    }
    P.depth++;
    return true;
}

bool syntax_error()
{
    orv_rm_realm_netconfig_parse_yyerror("syntax error");
    return false;
}

/* Shifts the lookahead when it is tok. */
bool expect(int tok)
{
    if (peek() != tok)
        return syntax_error();
    if (!push())
        return false;
    consume();
    return true;
}

template <typename T> T *new_node()
{
    // Zeroed memory gives each new node a null next, which ends its list. On failure the status is
    // recorded and callers go on without the element.
    T *n = (T *)orv_malloc_zero_on_shutdown_list(sizeof(T), P.sl);
    if (n == nullptr)
        record(ORV_E_NOMEM);
    return n;
}

/* address: ADDRESS, its value in *addr. */
bool address(orv_net_addr_t *addr)
{
    // The value is copied before the shift, because the next peek may scan another address over
    // P.tok_addr.
    if (peek() != TOK_ADDRESS)
        return syntax_error();
    *addr = P.tok_addr;
    return expect(TOK_ADDRESS);
}

/* Zero or more addresses, ended by anything else. */
bool addresses(orv_net_addr_list_t **list)
{
    // Each address stays on the stack until the list ends. From depth 5, two addresses reach 7,
    // the empty end makes 8, and the finished list counts as one entry, 6.
    const orv_uint32_t base = P.depth;
    orv_net_addr_list_t **tail = list;
    *list = nullptr;
    while (peek() == TOK_ADDRESS) {
        orv_net_addr_t a;
        if (!address(&a))
            return false;
        // Without a node the tail stays where it was, so the list remains well linked.
        if (orv_net_addr_list_t *n = new_node<orv_net_addr_list_t>(); n != nullptr) {
            n->addr = a;
            *tail = n;
            tail = &n->next;
        }
    }
    if (!push()) /* the empty end of the list */
        return false;
    P.depth = base + 1;
    return true;
}

// Reads one "first - last" pair and appends it through the caller's tail, which moves on so that
// the next call continues the same list. The order of the two addresses is not compared here.
bool range(orv_net_addr_range_list_t ***tail)
{
    const orv_uint32_t base = P.depth;
    orv_net_addr_t first, last;
    if (!address(&first) || !expect('-') || !address(&last))
        return false;
    // Three shifted tokens become one range entry.
    P.depth = base + 1;
    if (orv_net_addr_range_list_t *n = new_node<orv_net_addr_range_list_t>(); n != nullptr) {
        n->range.addr1 = first;
        n->range.addr2 = last;
        **tail = n;
        *tail = &n->next;
    }
    return true;
}

bool option()
{
    const orv_uint32_t base = P.depth;
    const int keyword = peek();
    // block() has checked that the lookahead is one of the three keywords, so this can fail only
    // on a full stack.
    if (!expect(keyword))
        return false;
    switch (keyword) {
    case TOK_NETMASK: {
        orv_net_addr_t a;
        if (!address(&a))
            return false;
        // A repeated option replaces the earlier value in the same block; this holds for routers
        // and ranges too.
        P.pending_netmask = a;
        P.pending_netmask_set = true;
        break;
    }
    case TOK_ROUTERS: {
        orv_net_addr_list_t *list;
        // Without braces the list runs to the first token that is not an address, such as the next
        // keyword or the closing brace. Either form may be empty and then gives a null list.
        const bool braced = peek() == '{';
        if ((braced && !expect('{')) || !addresses(&list) || (braced && !expect('}')))
            return false;
        P.pending_routers = list;
        break;
    }
    case TOK_IPRANGES: {
        orv_net_addr_range_list_t *list = nullptr, **tail = &list;
        // The form without braces takes exactly one range; a second one would meet block() as an
        // address and be a syntax error.
        if (peek() != '{') {
            if (!range(&tail))
                return false;
        } else {
            if (!expect('{'))
                return false;
            // "{ }" leaves the list null. Otherwise at least one range is read, and another as
            // long as an address follows.
            if (peek() != '}') {
                const orv_uint32_t items = P.depth;
                do {
                    if (!range(&tail))
                        return false;
                } while (peek() == TOK_ADDRESS);
                P.depth = items + 1;
            }
            if (!expect('}'))
                return false;
        }
        P.pending_ranges = list;
        break;
    }
    }
    P.depth = base + 1;
    return true;
}

bool block()
{
    const orv_uint32_t base = P.depth;
    // The caller has peeked at the subnet token, so its value is current; it is copied before
    // anything else is scanned.
    const orv_net_subnet_t subnet = P.tok_subnet;
    if (!expect(TOK_SUBNET) || !expect('{'))
        return false;
    for (;;) {
        const int t = peek();
        if (t == '}')
            break;
        if (t != TOK_NETMASK && t != TOK_ROUTERS && t != TOK_IPRANGES)
            return syntax_error();
        if (!option())
            return false;
    }
    // The push stands for the empty end of the options. A block begun at depth 1 with three
    // options goes to 3 after its brace, 6 after the options, 7 here and 8 with the closing brace,
    // then back to 2.
    if (!push() || !expect('}'))
        return false;
    P.depth = base + 1;

    if (orv_realm_netconfig_one_list_t *n = new_node<orv_realm_netconfig_one_list_t>(); n != nullptr) {
        n->subnet = subnet;
        n->netmask = P.pending_netmask;
        n->routers = P.pending_routers;
        n->ranges = P.pending_ranges;
        *P.subnets_tail = n;
        P.subnets_tail = &n->next;
    }
    // A missing netmask is an error but does not stop the parse, so the following blocks are still
    // checked.
    if (!P.pending_netmask_set) {
        record(ORV_E_PARSE);
        append(orv_sprintf_varbuf_append(P.err_buf, P.err_len, "Subnet ~n is missing a netmask\n", &subnet));
    }
    // The pending values are reset so that the next block cannot inherit them. The lists now
    // belong to the node just added.
    P.pending_netmask_set = false;
    memset(&P.pending_netmask, 0, sizeof(P.pending_netmask));
    P.pending_routers = nullptr;
    P.pending_ranges = nullptr;
    return true;
}

/* The whole text; PARSE_OK when it was accepted. */
parse_outcome_t orv_rm_realm_netconfig_parse_yyparse(void)
{
    P.depth = 1;
    while (peek() == TOK_SUBNET)
        if (!block())
            return PARSE_FAILED;
    // Anything but a subnet between blocks ends the parse, for instance an address without its "/"
    // part.
    if (peek() != TOK_END) {
        syntax_error();
        return PARSE_FAILED;
    }
    // The empty end of the configuration takes an entry as well, so even the last step can
    // overflow.
    return push() ? PARSE_OK : PARSE_FAILED;
}

/* The parsed blocks as the configuration's entries (elements of the main
 * pool, arrays of the network layer). */
orv_status_t build(orv_realm_netconfig_t *config)
{
    orv_uint32_t count = 0;
    for (const auto *n = P.subnets; n != nullptr; n = n->next)
        count++;
    config->nc_sets.size = 0;
    config->nc_sets.data = nullptr;
    if (count == 0)
        return ORV_OK;
    // Zeroed, so that release() can walk entries that were not filled yet.
    auto *sets = (orv_realm_netconfig_one_t *)orv_malloc_zero(count * sizeof(orv_realm_netconfig_one_t),
                                                               ORV_MEM_POOL_ID__ORV_MAIN);
    if (sets == nullptr)
        return ORV_E_NOMEM;
    // Attached before the filling starts: on an early return below, the caller's release() finds
    // the array and frees what was built.
    config->nc_sets.data = sets;
    config->nc_sets.size = count;
    orv_uint32_t i = 0;
    for (const auto *n = P.subnets; n != nullptr; n = n->next, i++) {
        sets[i].nco_subnet = n->subnet;
        sets[i].nco_netmask = n->netmask;
        orv_status_t st = orv_net_addr_list_to_array_noalloc(n->routers, &sets[i].nco_routers);
        if (st == ORV_OK)
            st = orv_net_addr_range_list_to_array_noalloc(n->ranges, &sets[i].nco_ranges);
        if (st != ORV_OK)
            return st;
    }
    return ORV_OK;
}

// Frees what build() made, complete or partial, and does nothing for a configuration with no
// entries. The fields are not reset, so config must not be used afterwards.
void release(orv_realm_netconfig_t *config)
{
    for (orv_uint32_t i = 0; i < config->nc_sets.size; i++) {
        orv_net_addr_a_free(&config->nc_sets.data[i].nco_routers);
        orv_net_addr_range_a_free(&config->nc_sets.data[i].nco_ranges);
    }
    if (config->nc_sets.data != nullptr)
        orv_free(config->nc_sets.data, config->nc_sets.size * sizeof(orv_realm_netconfig_one_t),
                 ORV_MEM_POOL_ID__ORV_MAIN);
}

} // namespace orv_rm_netconfig_parser
} // namespace

orv_status_t orv_rm_realm_netconfig_parse(const char *text, size_t text_len, char **warn_buf, size_t *warn_len,
                                          char **err_buf, size_t *err_len, orv_realm_netconfig_t *result)
{
    using namespace orv_rm_netconfig_parser;
    if (result != nullptr)
        memset(result, 0, sizeof(*result));
    // An empty text is an empty configuration and succeeds even when the module has not been
    // started.
    if (text_len == 0)
        return ORV_OK;
    if (!orv_rm_realm_netconfig_check_initted())
        return ORV_E_NOT_INITTED;

    orv_mutex_lock(&orv_rm_realm_netconfig_parse_parser_mutex);
    orv_shutdown_list_t *sl = nullptr;
    orv_status_t st = orv_shutdown_list_create(0, &sl);
    if (st != ORV_OK) {
        orv_mutex_unlock(&orv_rm_realm_netconfig_parse_parser_mutex);
        return st;
    }
    P = parse_t{};
    P.text = text;
    P.len = text_len;
    P.warn_buf = warn_buf;
    P.warn_len = warn_len;
    P.err_buf = err_buf;
    P.err_len = err_len;
    P.sl = sl;
    P.condition = SCAN_INITIAL;
    // Points into P itself, so it has to be set after P is assigned.
    P.subnets_tail = &P.subnets;

    orv_realm_netconfig_t config = {};
    // A rejected text gives only a memory or a parse error. An accepted one can still carry a
    // recorded status, such as a refused address or a missing netmask.
    if (orv_rm_realm_netconfig_parse_yyparse() != PARSE_OK)
        st = P.status == ORV_E_NOMEM ? ORV_E_NOMEM : ORV_E_PARSE;
    else
        st = P.status;
    // Built even when no result is wanted, so a caller that only checks a text sees the same
    // failures from this step.
    if (st == ORV_OK)
        st = build(&config);
    if (st == ORV_OK && result != nullptr) {
        // config is released below in every case, so result is filled by duplication instead of
        // taking over its pointers.
        st = orv_realm_rec_dup_simple(&config, result);
        if (st != ORV_OK)
            memset(result, 0, sizeof(*result));
    }

    // Runs only after build() has read the nodes, and before the mutex is released. Clearing P
    // then drops its pointers to the nodes and to the caller's buffers.
    orv_shutdown_list_run(sl, 0);
    P = parse_t{};
    orv_mutex_unlock(&orv_rm_realm_netconfig_parse_parser_mutex);
    release(&config);
    return st;
}
