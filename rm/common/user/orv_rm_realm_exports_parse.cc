/*
 * The exports scanner and parser. The grammar:
 *
 *   text: empty | line text
 *   line: '\n' | rule | error '\n'
 *   rule: VOLUME NAME SUBNET permission '\n'
 *       | VOLUME NAME SUBNET permission (MAPROOT | MAPALL) '=' NUMBER ':' NUMBER '\n'
 *   permission: DENY | READONLY | READWRITE
 *
 * The lines form a right-recursive list whose elements wait on the parser
 * stack: its depth is counted as a table-driven parser would grow it. A
 * syntax error is reported once a line, the line is skipped up to its
 * newline and the parse goes on with the next one.
 *
 * The scanner sees the text without its zero bytes and with one newline
 * added at the end, so the last line always ends. Its three conditions:
 * the start of a line, after "volume" (the name, and after the subnet the
 * permission and mapping) and after the name (the subnet).
 */
#include "common/orv_convert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_net_text.h"
#include "common/orv_shutdown.h"
#include "rm/common/user/orv_rm_realm_exports_int.h"
#include "rm/common/user/orv_rm_realm_parse_int.h"

namespace {
namespace orv_rm_exports_parser {

enum : int {
    TOK_END = -1,
    TOK_VOLUME = 256,
    TOK_NAME,
    TOK_SUBNET,
    TOK_NUMBER,
    TOK_DENY,
    TOK_READONLY,
    TOK_READWRITE,
    TOK_MAPROOT,
    TOK_MAPALL,
};

enum scan_condition_t { SCAN_INITIAL, SCAN_AFTER_VOLUME, SCAN_AFTER_NAME };

constexpr orv_uint32_t nobody = 65534;

/* The module state of the parse in progress (under the parser mutex). */
struct parse_t {
    char *in; /* the text as the scanner sees it */
    size_t len, pos;
    char **warn_buf, **err_buf;
    size_t *warn_len, *err_len;
    orv_status_t status;
    orv_rm_realm_exports_t *rex;
    orv_uint32_t line;      /* the scanner's, from 1 */
    orv_uint32_t rule_line; /* of the rule being read; 0: none */
    orv_shutdown_list_t *sl;
    scan_condition_t condition;
    /* The lookahead token and its value. */
    int tok;
    bool have_tok;
    const char *tok_name; /* null: "*" */
    orv_net_subnet_t tok_subnet;
    orv_uint64_t tok_number;
    orv_uint32_t depth;
    bool in_error; /* a syntax error reported on this line */
};

parse_t P;

void record(orv_status_t st) { orv_rm_realm_parse_record(&P.status, st); }

void appended(orv_status_t st, orv_status_t failure) { record(st == ORV_E_NOMEM ? ORV_E_NOMEM : failure); }

/* The parser's message procedure: the line of the rule being read, else
 * the scanner's. */
void orv_rm_realm_exports_parse_yyerror(const char *msg)
{
    size_t n = strlen(msg);
    if (n == 0)
        return;
    if (msg[n - 1] == '\n')
        n--;
    const orv_uint32_t line = P.rule_line != 0 ? P.rule_line : P.line;
    appended(orv_sprintf_varbuf_append(P.err_buf, P.err_len, "line %u: %.*s\n", (unsigned)line, (int)n, msg),
             ORV_E_PARSE);
}

size_t digits_at(size_t p) { return orv_rm_realm_parse_digits(P.in, P.len, p); }

/* Four dotted groups of digits, optionally "/" and digits: its length. */
size_t subnet_at(size_t pos)
{
    size_t prefix = 0;
    const size_t n = orv_rm_realm_parse_dotted_quad(P.in, P.len, pos, &prefix);
    return n == 0 ? 0 : n + prefix;
}

bool keyword_at(size_t pos, const char *word) { return orv_rm_realm_parse_word_at(P.in, P.len, pos, word); }

/* The token's text, terminated in place for a moment. */
struct token_text_t {
    char *end;
    char saved;
    token_text_t(size_t start, size_t n) : end(P.in + start + n), saved(*end) { *end = '\0'; }
    ~token_text_t() { *end = saved; }
};

void convert_number(size_t start, size_t n)
{
    token_text_t t(start, n);
    const char *text = P.in + start;
    P.tok_number = 0;
    orv_status_t st = n > 1 && text[0] == '0' ? ORV_E_PARSE : orv_strtouint64(text, nullptr, 10, -1, &P.tok_number);
    if (st != ORV_OK) {
        record(st);
        appended(orv_sprintf_varbuf_append(P.err_buf, P.err_len, "Line %u: Cannot parse \"%s\" as a number: ~E\n",
                                           (unsigned)P.line, text, st),
                 ORV_OK);
    }
}

void convert_subnet(size_t start, size_t n)
{
    token_text_t t(start, n);
    const char *text = P.in + start;
    memset(&P.tok_subnet, 0, sizeof(P.tok_subnet));
    orv_status_t st = orv_net_text_to_subnet(text, &P.tok_subnet);
    if (st != ORV_OK) {
        appended(orv_sprintf_varbuf_append(P.err_buf, P.err_len, "Line %u: Cannot parse \"%s\" as a subnet: ~E\n",
                                           (unsigned)P.line, text, st),
                 ORV_OK);
        record(st);
    }
}

/* A quoted name at pos: its length with the quotes, 0 for none. */
size_t quoted_at(size_t pos)
{
    if (P.in[pos] != '"')
        return 0;
    for (size_t p = pos + 1; p < P.len; p++) {
        const char c = P.in[p];
        if (c == '"')
            return p + 1 - pos;
        if (c == '\n' || c == '\r')
            return 0;
    }
    return 0;
}

int name_token(size_t start, size_t n)
{
    const size_t len = n - 2;
    char *copy = (char *)orv_malloc_on_shutdown_list(len + 1, P.sl);
    if (copy == nullptr) {
        record(ORV_E_NOMEM);
        P.tok_name = "";
    } else {
        memcpy(copy, P.in + start + 1, len);
        copy[len] = '\0';
        P.tok_name = copy;
    }
    P.pos += n;
    return TOK_NAME;
}

int orv_rm_realm_exports_parse_yylex(void)
{
    for (;;) {
        if (P.pos >= P.len)
            return TOK_END;
        const size_t pos = P.pos;
        const char c = P.in[pos];
        if (c == ' ' || c == '\t') {
            P.pos++;
            continue;
        }
        if (c == '\n' || (c == '\r' && pos + 1 < P.len && P.in[pos + 1] == '\n')) {
            P.pos += c == '\n' ? 1 : 2;
            P.line++;
            P.condition = SCAN_INITIAL;
            return '\n';
        }
        if (c == '#') {
            while (P.pos < P.len && P.in[P.pos] != '\n')
                P.pos++;
            continue;
        }
        if (P.condition == SCAN_AFTER_NAME) {
            size_t n = c == '*' ? 1 : subnet_at(pos);
            if (n != 0) {
                P.pos += n;
                if (c == '*')
                    memset(&P.tok_subnet, 0, sizeof(P.tok_subnet));
                else
                    convert_subnet(pos, n);
                P.condition = SCAN_AFTER_VOLUME;
                return TOK_SUBNET;
            }
        }
        if (size_t n = digits_at(pos); n != 0) {
            P.pos += n;
            convert_number(pos, n);
            return TOK_NUMBER;
        }
        switch (P.condition) {
        case SCAN_INITIAL:
            if (keyword_at(pos, "volume")) {
                P.pos += 6;
                P.rule_line = P.line;
                P.condition = SCAN_AFTER_VOLUME;
                return TOK_VOLUME;
            }
            break;
        case SCAN_AFTER_VOLUME: {
            static constexpr struct {
                const char *word;
                int tok;
            } keywords[] = {{"deny", TOK_DENY},       {"readonly", TOK_READONLY}, {"readwrite", TOK_READWRITE},
                            {"maproot", TOK_MAPROOT}, {"mapall", TOK_MAPALL}};
            for (const auto &k : keywords) {
                if (keyword_at(pos, k.word)) {
                    P.pos += strlen(k.word);
                    return k.tok;
                }
            }
            if (c == '*') {
                P.pos++;
                P.tok_name = nullptr;
                P.condition = SCAN_AFTER_NAME;
                return TOK_NAME;
            }
            if (size_t n = quoted_at(pos); n != 0) {
                P.condition = SCAN_AFTER_NAME;
                return name_token(pos, n);
            }
            break;
        }
        case SCAN_AFTER_NAME:
            break;
        }
        if (P.condition != SCAN_AFTER_VOLUME) {
            if (size_t n = quoted_at(pos); n != 0)
                return name_token(pos, n);
        }
        P.pos++;
        return (unsigned char)c;
    }
}

int peek()
{
    if (!P.have_tok) {
        P.tok = orv_rm_realm_exports_parse_yylex();
        P.have_tok = true;
    }
    return P.tok;
}

bool push()
{
    if (P.depth >= ORV_RM_REALM_PARSE_STACK_MAX) {
        orv_rm_realm_exports_parse_yyerror("yacc stack overflow");
        return false;
    }
    P.depth++;
    return true;
}

/* Shifts the lookahead, which the caller has checked. */
bool shift()
{
    if (!push())
        return false;
    P.have_tok = false;
    return true;
}

enum line_outcome_t { LINE_DONE, LINE_MISMATCH, LINE_FATAL };

/* The rule after the caller saw VOLUME. */
line_outcome_t rule()
{
    if (!shift())
        return LINE_FATAL;
    if (peek() != TOK_NAME)
        return LINE_MISMATCH;
    const char *name = P.tok_name;
    if (!shift())
        return LINE_FATAL;
    if (peek() != TOK_SUBNET)
        return LINE_MISMATCH;
    const orv_net_subnet_t subnet = P.tok_subnet;
    if (!shift())
        return LINE_FATAL;
    orv_volume_df_export_perm_t perm;
    switch (peek()) {
    case TOK_DENY: perm = ORV_VOLUME_DF_EXPORT_PERM_DENY; break;
    case TOK_READONLY: perm = ORV_VOLUME_DF_EXPORT_PERM_READONLY; break;
    case TOK_READWRITE: perm = ORV_VOLUME_DF_EXPORT_PERM_READWRITE; break;
    default: return LINE_MISMATCH;
    }
    if (!shift())
        return LINE_FATAL;
    orv_volume_df_export_idmap_type_t idmap = ORV_VOLUME_DF_EXPORT_IDMAP_MAPROOT_UIDGID;
    orv_uint64_t uid = nobody, gid = nobody;
    if (peek() == TOK_MAPROOT || peek() == TOK_MAPALL) {
        if (peek() == TOK_MAPALL)
            idmap = ORV_VOLUME_DF_EXPORT_IDMAP_MAPALL_UIDGID;
        if (!shift())
            return LINE_FATAL;
        static constexpr int clause[] = {'=', TOK_NUMBER, ':', TOK_NUMBER};
        for (int i = 0; i < 4; i++) {
            if (peek() != clause[i])
                return LINE_MISMATCH;
            if (i == 1)
                uid = P.tok_number;
            if (i == 3)
                gid = P.tok_number;
            if (!shift())
                return LINE_FATAL;
        }
    }
    if (peek() != '\n')
        return LINE_MISMATCH;
    if (!shift())
        return LINE_FATAL;
    if (uid > 0xffffffffull)
        orv_rm_realm_exports_parse_yyerror("uid exceeds maximum allowed value");
    else if (gid > 0xffffffffull)
        orv_rm_realm_exports_parse_yyerror("gid exceeds maximum allowed value");
    else
        orv_rm_realm_exports_add(P.rex, P.rule_line, P.err_buf, P.err_len, &P.status, name, &subnet, perm, idmap,
                                 (orv_uint32_t)uid, (orv_uint32_t)gid);
    return LINE_DONE;
}

/* One line; false when the parse cannot go on. */
bool line()
{
    const orv_uint32_t base = P.depth;
    line_outcome_t outcome;
    if (peek() == '\n')
        outcome = shift() ? LINE_DONE : LINE_FATAL;
    else if (peek() == TOK_VOLUME)
        outcome = rule();
    else
        outcome = LINE_MISMATCH;
    if (outcome == LINE_FATAL)
        return false;
    if (outcome == LINE_MISMATCH) {
        if (!P.in_error)
            orv_rm_realm_exports_parse_yyerror("syntax error");
        P.in_error = true;
        /* Back to the start of the line: the error, then every token up to
         * the newline. */
        P.depth = base;
        if (!push())
            return false;
        while (peek() != '\n') {
            if (peek() == TOK_END)
                return false;
            P.have_tok = false;
        }
        if (!shift())
            return false;
        P.in_error = false;
    }
    P.depth = base + 1;
    P.rule_line = 0;
    return true;
}

bool orv_rm_realm_exports_parse_yyparse(void)
{
    P.depth = 1;
    while (peek() != TOK_END)
        if (!line())
            return false;
    return push();
}

} // namespace orv_rm_exports_parser
} // namespace

orv_status_t orv_rm_realm_exports_parse(const char *text, size_t text_len, char **warn_buf, size_t *warn_len,
                                        char **err_buf, size_t *err_len, orv_rm_realm_exports_t *result)
{
    using namespace orv_rm_exports_parser;
    orv_rm_realm_exports_t local;
    orv_rm_realm_exports_t *rex = result != nullptr ? result : &local;
    memset(rex, 0, sizeof(*rex));
    orv_aatree_init_real(&rex->rex_volumes, offsetof(orv_rm_realm_exports_volume_t, rexv_node),
                         offsetof(orv_rm_realm_exports_volume_t, rexv_name), orv_rm_realm_exports_name_cmp);
    if (!orv_rm_realm_exports_check_initted())
        return ORV_E_NOT_INITTED;

    orv_mutex_lock(&orv_rm_realm_exports_parse_parser_mutex);
    orv_shutdown_list_t *sl = nullptr;
    orv_status_t st = orv_shutdown_list_create(0, &sl);
    if (st != ORV_OK) {
        orv_mutex_unlock(&orv_rm_realm_exports_parse_parser_mutex);
        return st;
    }
    P = parse_t{};
    P.warn_buf = warn_buf;
    P.warn_len = warn_len;
    P.err_buf = err_buf;
    P.err_len = err_len;
    P.rex = rex;
    P.line = 1;
    P.sl = sl;
    P.condition = SCAN_INITIAL;
    P.in = (char *)orv_malloc_on_shutdown_list(text_len + 1, sl);
    if (P.in == nullptr) {
        st = ORV_E_NOMEM;
    } else {
        for (size_t i = 0; i < text_len; i++)
            if (text[i] != '\0')
                P.in[P.len++] = text[i];
        P.in[P.len++] = '\n';
        if (!orv_rm_realm_exports_parse_yyparse())
            st = P.status == ORV_E_NOMEM ? ORV_E_NOMEM : ORV_E_PARSE;
        else
            st = P.status;
    }
    if (st == ORV_OK && orv_aatree_is_empty(&rex->rex_volumes) && rex->rex_default.vdes_exports.size == 0)
        st = orv_sprintf_varbuf_append(
            warn_buf, warn_len,
            "Realm exports does not include any per-volume rules or realmwide default volume rules\n");

    orv_shutdown_list_run(sl, 0);
    P = parse_t{};
    orv_mutex_unlock(&orv_rm_realm_exports_parse_parser_mutex);

    orv_status_t trim = orv_rm_realm_exports_trim(rex);
    if (st != ORV_OK || trim != ORV_OK || result == nullptr)
        orv_rm_realm_exports_free(rex);
    return st != ORV_OK ? st : trim;
}
