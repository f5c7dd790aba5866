/*
 * Constant files: the rule compiler, the tokenizer over 512-byte blocks,
 * the matching of the rule against the tokens, and the definitions that
 * the matches make (the first definition of a name wins).
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_ctype.h"
#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"
#include "parsecfg/orv_parsecfg_int.h"

namespace {

// Turns the text of a constant file into entries of the handle's constant table. The file is read
// block by block: the tokenizer appends tokens to a chain, then the compiled rule is slid along
// that chain and each match defines one constant. The tokenizer's state, its half-read word and
// the unmatched tail of the chain live on between blocks, so a word, a comment or a definition may
// straddle a boundary. An empty block marks the end of the file and completes a word still
// pending. The rule must have been compiled into the handle beforehand, because the separators are
// taken from it.
constexpr orv_fileio_offset_t block_size = 512;

// Returns null both when memory runs out and when the text is too long, and callers report either
// as ORV_E_NOMEM. The stored length includes the NUL and has to fit 16 bits, so 65534 characters
// is the longest text taken.
orv_parsecfg_token_t *new_item(orv_uint16_t kind, const char *text, size_t len, char ch)
{
    auto *t = static_cast<orv_parsecfg_token_t *>(orv_parsecfg_zalloc(sizeof(orv_parsecfg_token_t)));
    if (t == nullptr)
        return nullptr;
    t->kind = kind;
    t->ch = ch;
    if (text != nullptr) {
        if (len + 1 > 0xFFFF || (t->text = orv_parsecfg_strndup(text, len)) == nullptr) {
            orv_parsecfg_free(t, sizeof(*t));
            return nullptr;
        }
        t->len = (orv_uint16_t)(len + 1);
    }
    return t;
}

// Uses the recorded length as the size, so text and len must change together.
void free_item(orv_parsecfg_token_t *t)
{
    if (t->text != nullptr)
        orv_parsecfg_free(t->text, t->len);
    orv_parsecfg_free(t, sizeof(*t));
}

void append(orv_parsecfg_token_t **chain, orv_parsecfg_token_t *t)
{
    while (*chain != nullptr)
        chain = &(*chain)->next;
    *chain = t;
}

bool is_blank(char c) { return orv_isspace((unsigned char)c); }

} // namespace

// Leaves *chain null, so a second call on the same chain does nothing.
void orv_parsecfg_token_chain_free(orv_parsecfg_token_t **chain)
{
    while (*chain != nullptr) {
        orv_parsecfg_token_t *t = *chain;
        *chain = t->next;
        free_item(t);
    }
}

// Splits the format at blanks, then splits keywords off the front of each piece. "CONSTANT %key =
// %value;" gives five elements: the word CONSTANT, the key, the separator '=', the value and the
// separator ';'. *rule is set only on success.
orv_status_t orv_parsecfg_tokenizer_compile_rule(const char *format, orv_parsecfg_token_t **rule)
{
    *rule = nullptr;
    orv_parsecfg_token_t *chain = nullptr;
    bool key = false, value = false;
    const char *p = format;
    for (;;) {
        while (is_blank(*p))
            p++;
        if (*p == 0)
            break;
        const char *end = p;
        while (*end != 0 && !is_blank(*end))
            end++;
        /* One piece, from p to end; a keyword leaves its rest a piece. */
        while (p < end) {
            orv_parsecfg_token_t *t = nullptr;
            size_t n = (size_t)(end - p);
            size_t used = n;
            orv_uint16_t kind = 0;
            // The length test keeps the comparison inside the current piece. A keyword counts only
            // at the start of what is left of a piece: "%key=" gives a key and '=', while "x%key"
            // is one plain word.
            if (n >= 4 && strncmp(p, "%key", 4) == 0) {
                kind = ORV_PARSECFG_RULE_KEY;
                used = 4;
                if (key) {
                    orv_printf("parsecfg: the rule format string has multiple keys\n");
                    orv_parsecfg_token_chain_free(&chain);
                    return ORV_E_PARSE;
                }
                key = true;
            } else if (n >= 6 && strncmp(p, "%value", 6) == 0) {
                kind = ORV_PARSECFG_RULE_VALUE;
                used = 6;
                if (value) {
                    orv_printf("parsecfg: the rule format string has multiple values\n");
                    orv_parsecfg_token_chain_free(&chain);
                    return ORV_E_PARSE;
                }
                value = true;
            } else if (n >= 7 && strncmp(p, "%ignore", 7) == 0) {
                kind = ORV_PARSECFG_RULE_IGNORE;
                used = 7;
            }
            // The length decides the kind: one character left over becomes a separator, whatever
            // the character is, and a longer piece becomes a word that the file must repeat
            // exactly.
            if (kind != 0)
                t = new_item(kind, nullptr, 0, 0);
            else if (n == 1)
                t = new_item(ORV_PARSECFG_TOK_SEP, nullptr, 0, *p);
            else
                t = new_item(ORV_PARSECFG_TOK_WORD, p, n, 0);
            if (t == nullptr) {
                orv_parsecfg_token_chain_free(&chain);
                return ORV_E_NOMEM;
            }
            append(&chain, t);
            p += used;
        }
    }
    // Without both captures a match could not supply a name and a value, so such a rule is refused
    // as a whole.
    if (!key || !value) {
        orv_printf("parsecfg: rule format strings need one %%key and one %%value\n");
        orv_parsecfg_token_chain_free(&chain);
        return ORV_E_PARSE;
    }
    *rule = chain;
    return ORV_OK;
}

namespace {

// A file begins in TK_START, then alternates between TK_SKIP and TK_TOKEN. TK_COMMENT lasts until
// the closing delimiter, and TK_PENDING means that the block ended within a word.
enum : orv_uint32_t { TK_START = 0, TK_SKIP = 1, TK_TOKEN = 2, TK_COMMENT = 3, TK_PENDING = 4 };

// Everything that has to survive from one block to the next. Zero initialisation gives a valid
// start: TK_START, no pending word and an empty chain.
struct tokenizer {
    orv_parsecfg_handle_t *h;
    orv_uint32_t state;
    char *separators; /* the rule's separator characters, NUL-terminated */
    orv_parsecfg_token_t *chain;
    /* A word cut by the end of a block, and whether it is parenthesised. */
    char *pending;
    // Does not count the NUL; the buffer is pending_len + 1 bytes, which is the size used to free
    // it.
    size_t pending_len;
    bool pending_paren;
    size_t comment_matched; /* characters of the comment-end delimiter seen */
    orv_uint32_t line;
};

// strchr also finds the terminating NUL, so without the test for 0 the end of a block would pass
// for a separator.
bool is_sep(const tokenizer &tk, char c) { return is_blank(c) || (c != 0 && strchr(tk.separators, c) != nullptr); }

// Builds a new zeroed buffer, which leaves the joined text NUL-terminated. If the allocation
// fails, the old pending text stays in place for pending_clear to release.
orv_status_t pending_add(tokenizer &tk, const char *from, size_t n)
{
    char *grown = static_cast<char *>(orv_parsecfg_zalloc(tk.pending_len + n + 1));
    if (grown == nullptr)
        return ORV_E_NOMEM;
    if (tk.pending != nullptr) {
        memcpy(grown, tk.pending, tk.pending_len);
        orv_parsecfg_free(tk.pending, tk.pending_len + 1);
    }
    memcpy(grown + tk.pending_len, from, n);
    tk.pending = grown;
    tk.pending_len += n;
    return ORV_OK;
}

// A null pending pointer means that no word is in progress; tokenize relies on this to tell a
// fresh token from a continued one.
void pending_clear(tokenizer &tk)
{
    if (tk.pending != nullptr)
        orv_parsecfg_free(tk.pending, tk.pending_len + 1);
    tk.pending = nullptr;
    tk.pending_len = 0;
    tk.pending_paren = false;
}

/* The word collected in pending is complete: a comment opener, or a
 * token for the chain. */
orv_status_t word_done(tokenizer &tk)
{
    const char *cb = tk.h->comment_begin;
    // The test looks at the collected word rather than the block, so an opener is recognised even
    // if its characters came from two blocks.
    if (strncmp(tk.pending, cb, strlen(cb)) == 0) {
        pending_clear(tk);
        tk.comment_matched = 0;
        tk.state = TK_COMMENT;
        return ORV_OK;
    }
    // On failure the pending text is kept, and orv_parsecfg_read_include_file frees it during its
    // cleanup.
    orv_parsecfg_token_t *t = new_item(ORV_PARSECFG_TOK_WORD, tk.pending, tk.pending_len, 0);
    if (t == nullptr)
        return ORV_E_NOMEM;
    if (tk.h->flags & ORV_PARSECFG_VERBOSE_TOKENS)
        orv_printf("parsecfg: read token: \"%s\"\n", t->text);
    append(&tk.chain, t);
    pending_clear(tk);
    tk.state = TK_SKIP;
    return ORV_OK;
}

// Consumes one NUL-terminated block and returns when it is used up, leaving in the state where the
// next block resumes. An empty string stands for the end of the file.
orv_status_t tokenize(tokenizer &tk, const char *p)
{
    for (;;) {
        switch (tk.state) {
        // Runs once per file and collects the rule's separator characters; the extra zeroed byte
        // terminates the string.
        case TK_START: {
            size_t n = 0;
            for (const orv_parsecfg_token_t *e = tk.h->rule; e != nullptr; e = e->next)
                n += e->kind == ORV_PARSECFG_TOK_SEP;
            tk.separators = static_cast<char *>(orv_parsecfg_zalloc(n + 1));
            if (tk.separators == nullptr)
                return ORV_E_NOMEM;
            n = 0;
            for (const orv_parsecfg_token_t *e = tk.h->rule; e != nullptr; e = e->next)
                if (e->kind == ORV_PARSECFG_TOK_SEP)
                    tk.separators[n++] = e->ch;
            tk.state = TK_SKIP;
            break;
        }
        case TK_SKIP:
            // A backslash between tokens counts as blank, so a definition continued over a line
            // end with one reads as a single sequence of tokens. Within a word it is kept.
            while (*p != 0 && (is_blank(*p) || *p == '\\')) {
                if (*p == '\n')
                    tk.line++;
                p++;
            }
            if (*p == 0)
                return ORV_OK;
            tk.state = TK_TOKEN;
            break;
        case TK_TOKEN: {
            // Only a fresh token can be a separator. In a continued parenthesised word the same
            // character belongs to the text.
            if (tk.pending == nullptr && *p != 0 && !is_blank(*p) && strchr(tk.separators, *p) != nullptr) {
                orv_parsecfg_token_t *t = new_item(ORV_PARSECFG_TOK_SEP, nullptr, 0, *p);
                if (t == nullptr)
                    return ORV_E_NOMEM;
                if (tk.h->flags & ORV_PARSECFG_VERBOSE_TOKENS)
                    orv_printf("parsecfg: read token: [%c]\n", *p);
                append(&tk.chain, t);
                p++;
                tk.state = TK_SKIP;
                break;
            }
            // Decided at the first character only and kept for later blocks, so "(A = 1)" stays
            // one token even if it is cut in the middle.
            if (tk.pending == nullptr)
                tk.pending_paren = *p == '(';
            const char *end = p;
            bool complete = false;
            if (tk.pending_paren) {
                /* Runs to the first ')' inclusive, blanks and separators
                 * included; whatever follows starts a new token. */
                while (*end != 0 && *end != ')')
                    end++;
                if (*end == ')') {
                    end++;
                    complete = true;
                }
            } else {
                while (*end != 0 && !is_sep(tk, *end))
                    end++;
                // Reaching the end of the block does not prove that the word has ended: "CONS" may
                // be followed by "TANT" in the next block.
                complete = *end != 0;
            }
            // Whole words take this path too, so word_done finds its text in pending in either
            // case.
            orv_status_t rc = pending_add(tk, p, (size_t)(end - p));
            if (rc != ORV_OK)
                return rc;
            p = end;
            if (!complete) {
                tk.state = TK_PENDING;
                return ORV_OK;
            }
            if ((rc = word_done(tk)) != ORV_OK)
                return rc;
            break;
        }
        case TK_COMMENT: {
            const char *ce = tk.h->comment_end;
            size_t cl = strlen(ce);
            /* Character by character, so that a delimiter cut by a block
             * boundary still closes the comment. */
            while (*p != 0 && tk.comment_matched < cl) {
                if (*p == ce[tk.comment_matched])
                    tk.comment_matched++;
                else
                    tk.comment_matched = *p == ce[0] ? 1 : 0;
                p++;
            }
            // The count is kept, so the next block carries on within a partly seen delimiter.
            if (tk.comment_matched < cl)
                return ORV_OK;
            tk.comment_matched = 0;
            tk.state = TK_SKIP;
            break;
        }
        case TK_PENDING:
            // The word ends at the end of the file, or at a blank or separator that opens the new
            // block. A parenthesised word ignores the latter and goes on to its ')'. The delimiter
            // is not consumed here but handled by the next state.
            if (*p == 0 || (!tk.pending_paren && is_sep(tk, *p))) {
                orv_status_t rc = word_done(tk);
                if (rc != ORV_OK)
                    return rc;
                if (*p == 0)
                    return ORV_OK;
                break;
            }
            tk.state = TK_TOKEN;
            break;
        default: orv_panic("orv_parsecfg_tokenize entered an illegal parse state");
        }
    }
}

/* Matches the rule from the head of the chain: true with the key and
 * value tokens captured, false when the chain ran out first. */
bool scan_tokens(tokenizer &tk, orv_parsecfg_token_t **key, orv_parsecfg_token_t **value)
{
    // Each round tries the rule at the current head and drops one token on a mismatch. With "X
    // CONSTANT A = 5 ;" the first round drops X and the second matches.
    for (;;) {
        *key = *value = nullptr;
        orv_parsecfg_token_t *t = tk.chain;
        const orv_parsecfg_token_t *e = tk.h->rule;
        bool mismatch = false;
        for (; e != nullptr; e = e->next, t = t->next) {
            // Nothing is dropped here: the tokens so far fit the rule, and the next block may
            // bring the remainder.
            if (t == nullptr)
                return false;
            bool ok;
            switch (e->kind) {
            case ORV_PARSECFG_TOK_WORD: ok = t->kind == ORV_PARSECFG_TOK_WORD && strcmp(t->text, e->text) == 0; break;
            case ORV_PARSECFG_TOK_SEP: ok = t->kind == ORV_PARSECFG_TOK_SEP && t->ch == e->ch; break;
            case ORV_PARSECFG_RULE_IGNORE: ok = true; break;
            case ORV_PARSECFG_RULE_KEY:
                // A consumed token has its own kind and fails this test, as it does for a value.
                ok = t->kind == ORV_PARSECFG_TOK_WORD;
                *key = t;
                break;
            case ORV_PARSECFG_RULE_VALUE:
                ok = t->kind == ORV_PARSECFG_TOK_WORD;
                *value = t;
                break;
            default: orv_panic("orv_parsecfg_tokenizer_scan_tokens: illegal token_type");
            }
            if (!ok) {
                mismatch = true;
                break;
            }
        }
        if (!mismatch)
            return true;
        // Only the head goes, since a match may begin at the very next token.
        orv_parsecfg_token_t *head = tk.chain;
        tk.chain = head->next;
        free_item(head);
    }
}

// The token stays linked but no longer fits a key or value, so drain_matches cannot find the same
// match again and comes to an end.
void consume(orv_parsecfg_token_t *t)
{
    if (t->text != nullptr)
        orv_parsecfg_free(t->text, t->len);
    t->text = nullptr;
    t->len = 0;
    t->kind = ORV_PARSECFG_TOK_CONSUMED;
}

/* A constant from one match; 5 when memory runs out. */
orv_status_t define(orv_parsecfg_handle_t *h, orv_parsecfg_token_t *key, orv_parsecfg_token_t *value)
{
    if (h->flags & ORV_PARSECFG_VERBOSE_CONSTANTS)
        orv_printf("Got key/value: \"%s\" = \"%s\"\n", key->text, value->text);
    // Allocated before the key's text is taken over, so a failure here leaves the token owning its
    // text.
    auto *c = static_cast<orv_parsecfg_constant_t *>(orv_parsecfg_zalloc(sizeof(orv_parsecfg_constant_t)));
    if (c == nullptr)
        return ORV_E_NOMEM;
    /* The constant takes the key's text over. */
    c->name = key->text;
    c->name_len = key->len;
    // Cleared so that consume does not free the text now owned by the constant.
    key->text = nullptr;
    consume(key);
    const char *v = value->text;
    size_t n = strlen(v);
    orv_status_t rc = ORV_E_PARSE;
    // A minus sign counts as a number only before a digit; "-A" goes to the expression evaluator.
    const bool negative = v[0] == '-' && orv_isdigit((unsigned char)v[1]);
    const bool number = orv_isdigit((unsigned char)v[0]);
    if (negative) {
        orv_int64_t s = 0;
        rc = orv_sscanf(v, (orv_uint32_t)n, "~ld", &s);
        // Negative values are stored as their unsigned 64-bit pattern, so -1 becomes
        // 0xFFFFFFFFFFFFFFFF.
        c->value = (orv_uint64_t)s;
    } else if (number) {
        rc = orv_sscanf(v, (orv_uint32_t)n, "~lu", &c->value);
    }
    // Expressions arrive here, as do texts that start like a number but make the scan report
    // ORV_E_PARSE.
    if (!(negative || number) || rc == ORV_E_PARSE) {
        char *expr = nullptr;
        // Strips the outer parentheses: "(A+1)" has length 5, and 3 characters from the second on
        // are copied, giving "A+1". "()" gives an empty expression.
        if (v[0] == '(')
            expr = orv_parsecfg_strndup(n > 2 ? v + 1 : "", n > 2 ? n - 2 : 0);
        else
            expr = orv_parsecfg_strndup(v, n);
        if (expr == nullptr) {
            orv_parsecfg_constant_free(c, nullptr);
            return ORV_E_NOMEM;
        }
        rc = orv_parsecfg_eval_expression(h, expr, ORV_PARSECFG_TYPE_UINT64, nullptr, &c->value);
        orv_parsecfg_strfree(expr);
    }
    // A value that cannot be worked out is reported and defined as 0; reading of the file goes on.
    if (rc != ORV_OK) {
        orv_printf("parsecfg: can not parse key: [%s] value: [%s]\n", c->name, v);
        c->value = 0;
    }
    // Has to follow the message above, because v points into the token's text.
    consume(value);
    orv_uint32_t hv = orv_parsecfg_constant_hash(c->name);
    orv_parsecfg_constant_t *old = orv_parsecfg_constant_lookup(h, c->name);
    // The earlier value stays in force. The new constant is freed together with its name, and the
    // duplicate counts as a warning, not as an error.
    if (old != nullptr) {
        orv_printf("parsecfg: Warning found (%s = ~ld) and (%s = ~ld)\n", old->name, (long)old->value, c->name,
                   (long)c->value);
        orv_parsecfg_constant_free(c, nullptr);
        return ORV_OK;
    }
    // From here the table holds the constant, linked through its own next member.
    orv_hash_insert_nolock(h->constant_table, hv, c, 0);
    return ORV_OK;
}

// Called after each block, so the chain keeps only a tail that could still become a match.
orv_status_t drain_matches(tokenizer &tk)
{
    orv_parsecfg_token_t *key = nullptr, *value = nullptr;
    while (scan_tokens(tk, &key, &value)) {
        orv_status_t rc = define(tk.h, key, value);
        if (rc != ORV_OK)
            return rc;
    }
    return ORV_OK;
}

} // namespace

// Opens, reads and closes one file. Constants defined before an error remain in the table; the
// tokenizer's memory is released on success and failure alike.
orv_status_t orv_parsecfg_read_include_file(orv_parsecfg_handle_t *h, const char *path)
{
    if (h->flags & ORV_PARSECFG_VERBOSE_INCLUDE)
        orv_printf("parsecfg: including file \"%s\"\n", path);
    orv_fileio_handle_t *file = nullptr;
    orv_status_t rc = orv_fileio_open(path, ORV_FILEIO_READ_ONLY, &file);
    if (rc != ORV_OK) {
        orv_printf("parsecfg: error opening include file \"%s\"\n", path);
        return rc;
    }
    // The extra byte keeps a full block of 512 characters NUL-terminated.
    char *text = static_cast<char *>(orv_parsecfg_zalloc(block_size + 1));
    if (text == nullptr) {
        orv_fileio_close(&file);
        return ORV_E_NOMEM;
    }
    tokenizer tk{};
    tk.h = h;
    for (;;) {
        orv_fileio_offset_t got = 0;
        // Clearing the whole buffer also terminates a short block and leaves an empty string once
        // nothing more is read.
        memset(text, 0, block_size + 1);
        if ((rc = orv_fileio_read(file, text, block_size, &got)) != ORV_OK)
            break;
        /* The last call sees the empty end of the file, which completes
         * a word cut by the last block. */
        if ((rc = tokenize(tk, text)) != ORV_OK || (rc = drain_matches(tk)) != ORV_OK)
            break;
        /* The tokenizer stops at the first zero byte; one inside the
         * block would leave the rest of it unread. */
        if (strnlen(text, (size_t)got) != (size_t)got) {
            orv_printf("parsecfg: zero byte in include file \"%s\"\n", path);
            rc = ORV_E_PARSE;
            break;
        }
        // Tested after tokenizing, so that the empty block still reaches the tokenizer.
        if (got == 0)
            break;
    }
    pending_clear(tk);
    // Separators are nonzero characters, so strlen plus 1 equals the allocated size.
    if (tk.separators != nullptr)
        orv_parsecfg_free(tk.separators, strlen(tk.separators) + 1);
    orv_parsecfg_token_chain_free(&tk.chain);
    orv_parsecfg_free(text, block_size + 1);
    // The first error is the one returned; the result of closing the file is not looked at in this
    // case.
    if (rc != ORV_OK) {
        orv_fileio_close(&file);
        return rc;
    }
    if ((rc = orv_fileio_close(&file)) != ORV_OK) {
        orv_printf("parsecfg: error closing include file \"%s\"\n", path);
        return rc;
    }
    return ORV_OK;
}
