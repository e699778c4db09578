// The parse dialect: a recursive backtracking matcher that reads its rule blocks directly
// (no compilation step), over string!, binary! and block! input, and the split form of
// `parse/all` with a delimiter.
//
// The matcher's state is two positions: an absolute position in the input series and a
// position in the rule block being read.  Parens in rules run arbitrary code, which may
// change the input or the rules themselves, so every read checks the series' current length
// and re-reads its data pointer; nothing is cached across a paren.
//
// Recursion happens only where rules nest (blocks, rule words, counted and prefixed rules,
// `into`); every level passes through `element`, which counts the depth and checks the C++
// stack, so runaway recursion ends in a stack-overflow error.  Repetitions loop, and stop once
// an attempt succeeds without consuming input.
#include "core/error.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/control.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "natives/data/bitset.hpp"
#include "natives/data/compare.hpp"
#include "natives/data/search.hpp"
#include "natives/data/series_util.hpp"

#include <algorithm>
#include <cstring>

namespace vemla {

namespace {

// A paren set the stop state (break, return, exit): the parse ends at once and the evaluator
// carries on unwinding.
struct ParseStop {};

// Where the evaluator has measured the C++ stack (stack_limit set at start-up), its stack
// check ends deep recursion; without that measure (code run outside the program, such as unit
// tests on a default-sized stack) nesting stops at this many rule levels.
constexpr int UNMEASURED_STACK_DEPTH = 10000;

enum Keyword : int {
    KW_NONE_WORD = 0,  // not a keyword
    KW_BAR, KW_END, KW_NONE, KW_SKIP, KW_SOME, KW_ANY, KW_OPT, KW_TO, KW_THRU,
    KW_COPY, KW_SET, KW_NOT, KW_AND, KW_INTO,
    KW_COUNT
};

// ORDER Keyword
const char* const KEYWORD_NAMES[KW_COUNT] = {
    nullptr, "|", "end", "none", "skip", "some", "any", "opt", "to", "thru",
    "copy", "set", "not", "and", "into",
};

// Keywords are compared exactly (lower case), so by interned spelling.
Keyword keyword_of(const Value* e) {
    static Symbol* syms[KW_COUNT] = {};
    if (!syms[1])
        for (int k = 1; k < KW_COUNT; k++) syms[k] = intern(KEYWORD_NAMES[k]);
    if (e->type != T_WORD) return KW_NONE_WORD;
    const Symbol* s = e->p.name;
    for (int k = 1; k < KW_COUNT; k++)
        if (syms[k] == s) return Keyword(k);
    return KW_NONE_WORD;
}

inline bool is_bar(const Value* e) { return keyword_of(e) == KW_BAR; }

inline bool is_white(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_letter(uint8_t c) { return fold_byte(c) != upper_byte(c); }

// The rule position after the rule at r, found without matching: counts and prefix keywords
// are taken together with the rule they apply to, `copy` and `set` with their word as well.
// A `|` ends the rule early, so that it is still seen by the block loop.
int32_t rule_end(const Series* rules, int32_t r) {
    while (r < rules->length) {
        const Value* e = rules->cells() + r;
        if (e->type == T_INTEGER) {
            r++;
            continue;
        }
        switch (keyword_of(e)) {
            case KW_BAR: return r;
            case KW_COPY:
            case KW_SET: r += 2; continue;
            case KW_TO:
            case KW_THRU:
            case KW_INTO:
            case KW_SOME:
            case KW_ANY:
            case KW_OPT:
            case KW_NOT:
            case KW_AND: r++; continue;
            default: return r + 1;
        }
    }
    return rules->length;
}

// First occurrence of either byte in [p, end).  Scanned in chunks so that a byte that is rare
// or absent never makes repeated searches quadratic.
const uint8_t* find_either(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b) {
    constexpr size_t CHUNK = 512;
    while (p < end) {
        size_t n = std::min(size_t(end - p), CHUNK);
        auto x = static_cast<const uint8_t*>(std::memchr(p, a, n));
        auto y = static_cast<const uint8_t*>(std::memchr(p, b, x ? size_t(x - p) : n));
        if (y) return y;
        if (x) return x;
        p += n;
    }
    return nullptr;
}

// First position of the pattern in the haystack, or -1.  Case is folded for A-Z unless
// `exact`.
int64_t scan_bytes(const uint8_t* hay, int64_t hl, const uint8_t* pat, int64_t pl, bool exact) {
    if (pl == 0) return 0;
    if (pl > hl) return -1;
    bool letters = false;
    for (int64_t i = 0; i < pl && !letters; i++) letters = is_letter(pat[i]);
    if (exact || !letters) {
        const void* m = pl == 1 ? std::memchr(hay, pat[0], size_t(hl))
                                : memmem(hay, size_t(hl), pat, size_t(pl));
        return m ? static_cast<const uint8_t*>(m) - hay : -1;
    }
    if (pl > 8) return find_bytes(hay, hl, pat, pl, false);  // linear folded search
    uint8_t lo = fold_byte(pat[0]), up = upper_byte(pat[0]);
    const uint8_t* end = hay + (hl - pl) + 1;  // candidates start before this
    for (const uint8_t* p = hay; p < end;) {
        const uint8_t* c = find_either(p, end, lo, up);
        if (!c) return -1;
        if (bytes_equal(c + 1, pat + 1, size_t(pl - 1), false)) return c - hay;
        p = c + 1;
    }
    return -1;
}

class Parser {
public:
    Parser(const Value* input, bool all, bool case_sensitive)
        : all_(all), case_(case_sensitive) {
        set_input(input);
    }

    // Step 1: a rule block with its alternatives, from rule position `start`.
    bool alternatives(Series* rules, int32_t start, int32_t& pos) {
        const int32_t begin = pos;
        int32_t r = start;
        for (;;) {
            if (r >= rules->length || is_bar(rules->cells() + r)) return true;
            skip_white(pos);
            if (element(rules, r, pos)) {
                r = rule_end(rules, r);
                continue;
            }
            // This alternative failed: the next one starts after the next `|`.
            pos = begin;
            r = rule_end(rules, r);
            while (r < rules->length && !is_bar(rules->cells() + r)) r++;
            if (r >= rules->length) return false;
            r++;
        }
    }

    int32_t input_length() const { return in_->length; }

private:
    struct Depth {
        int& d;
        explicit Depth(int& depth) : d(depth) {
            if (++d > UNMEASURED_STACK_DEPTH && !stack_limit) raise_error("stack-overflow");
            stack_check();
            interrupt_check();  // a rule can run for long without evaluating anything
        }
        ~Depth() { d--; }
    };

    void set_input(const Value* input) {
        in_ = input->p.series;
        in_type_ = input->type;
        cells_ = input->type == T_BLOCK || input->type == T_PAREN;
    }

    int32_t length() const { return in_->length; }
    const uint8_t* bytes() const { return in_->bytes(); }

    void skip_white(int32_t& pos) const {
        if (all_ || cells_) return;
        const uint8_t* b = bytes();
        int32_t n = length();
        while (pos < n && is_white(b[pos])) pos++;
    }

    // The rule at r, when there is one: missing rules (end of block, a `|`) make the element
    // that needed them fail.
    static const Value* rule_at(const Series* rules, int32_t r) {
        if (r >= rules->length) return nullptr;
        const Value* e = rules->cells() + r;
        return is_bar(e) ? nullptr : e;
    }

    // One rule element at r, with its counts and prefix keywords.  On failure the input
    // position is left where it was.
    bool element(Series* rules, int32_t r, int32_t& pos) {
        Depth depth(depth_);
        if (!rule_at(rules, r)) return false;
        const Value e = rules->cells()[r];  // a copy: parens may move the rule block's cells
        switch (e.type) {
            case T_INTEGER: return counted(rules, r, pos, e.p.integer);
            case T_BLOCK: return alternatives(e.p.series, clamped_index(&e), pos);
            case T_PAREN: run_paren(&e, pos); return true;
            case T_SET_WORD: {
                Value mark;
                value_series(&mark, in_type_, in_, pos);
                assign_word(&e, &mark);
                return true;
            }
            case T_DATATYPE: return datatype(e.p.code, pos);
            case T_WORD: break;
            default: return literal(&e, pos);  // get-word!, lit-word!, char!, string!, ...
        }
        switch (keyword_of(&e)) {
            case KW_END: return pos >= length();
            case KW_NONE: return true;
            case KW_SKIP:
                if (pos >= length()) return false;
                pos++;
                return true;
            case KW_SOME: return repeat(rules, r + 1, pos, true, false);
            case KW_ANY: return repeat(rules, r + 1, pos, false, false);
            case KW_OPT: return repeat(rules, r + 1, pos, false, true);
            case KW_TO: return to(rules, r + 1, pos, false);
            case KW_THRU: return to(rules, r + 1, pos, true);
            case KW_COPY: return copy(rules, r + 1, pos);
            case KW_SET: return set(rules, r + 1, pos);
            case KW_NOT:
            case KW_AND: {
                if (!rule_at(rules, r + 1)) return false;
                int32_t probe = pos;
                bool ok = element(rules, r + 1, probe);
                return keyword_of(&e) == KW_AND ? ok : !ok;
            }
            case KW_INTO: return into(rules, r + 1, pos);
            case KW_BAR: return false;
            default: return variable(&e, pos);
        }
    }

    // Step 4: a word that is no keyword stands for its value.
    bool variable(const Value* w, int32_t& pos) {
        const Value* v = resolve_word(w);
        if (v) {
            const Value val = *v;
            switch (val.type) {
                case T_BLOCK: return alternatives(val.p.series, clamped_index(&val), pos);
                case T_CHAR:
                case T_STRING:
                case T_BITSET:
                case T_WORD:
                case T_LIT_WORD: return literal(&val, pos);
                case T_DATATYPE: return datatype(val.p.code, pos);
                default: break;
            }
        }
        return literal(w, pos);  // the word itself: a word element of that name
    }

    void run_paren(const Value* paren, int32_t& pos) {
        Value ignored{};
        do_value(&ignored, paren);
        if (stop_state != STOP_NONE) throw ParseStop{};
        if (pos > length()) pos = length();  // the code may have shortened the input
    }

    bool datatype(uint32_t code, int32_t& pos) {
        if (pos >= length()) return false;
        if (cells_) {
            if (code != T_NONE && in_->cells()[pos].type != code) return false;
        } else if (code != T_CHAR && code != T_INTEGER) {
            return false;
        }
        pos++;
        return true;
    }

    // Step 5: a literal at the current position.
    bool literal(const Value* lit, int32_t& pos) {
        int32_t n = length();
        if (pos >= n) {
            // Only an empty text literal matches at the end of string input.
            return !cells_ && (lit->type == T_STRING || lit->type == T_BINARY) &&
                   clamped_index(lit) >= lit->p.series->length;
        }
        if (cells_) {
            if (!element_matches(in_->cells() + pos, lit)) return false;
            pos++;
            return true;
        }
        const uint8_t* b = bytes();
        switch (lit->type) {
            case T_CHAR:
                if (case_ ? b[pos] != lit->p.chr : fold_byte(b[pos]) != fold_byte(lit->p.chr))
                    return false;
                pos++;
                return true;
            case T_BITSET:
                if (!bits_has(bitset_bytes(lit), b[pos])) return false;
                pos++;
                return true;
            case T_STRING:
            case T_BINARY: {
                const Series* s = lit->p.series;
                int32_t from = clamped_index(lit);
                int64_t len = s->length - from;
                bool exact = case_ || lit->type == T_BINARY;  // a binary compares byte for byte
                if (len > int64_t(n) - pos || !bytes_equal(b + pos, s->bytes() + from, size_t(len), exact))
                    return false;
                pos += int32_t(len);
                return true;
            }
            default: return false;
        }
    }

    // An input element against a literal (block input).
    bool element_matches(const Value* el, const Value* lit) const {
        bool ew = is_any_word(el->type), lw = is_any_word(lit->type);
        if (ew && lw) return same_word(el->p.name, lit->p.name);
        if (!ew && !lw && !case_) {
            if (el->type == T_STRING && lit->type == T_STRING) {
                const Series* a = el->p.series;
                const Series* b = lit->p.series;
                int32_t ia = clamped_index(el), ib = clamped_index(lit);
                int32_t la = a->length - ia, lb = b->length - ib;
                return la == lb && bytes_equal(a->bytes() + ia, b->bytes() + ib, size_t(la), false);
            }
            if (el->type == T_CHAR && lit->type == T_CHAR)
                return fold_byte(el->p.chr) == fold_byte(lit->p.chr);
        }
        return value_equal(el, lit, false);
    }

    // integer! n: the rule after it n times in a row.
    bool counted(Series* rules, int32_t r, int32_t& pos, int64_t times) {
        if (!rule_at(rules, r + 1)) return false;
        if (times <= 0) return true;
        const int32_t start = pos;
        for (int64_t i = 0; i < times; i++) {
            int32_t before = pos;
            skip_white(pos);
            if (!element(rules, r + 1, pos)) {
                pos = start;
                return false;
            }
            if (pos == before) return true;  // nothing consumed: every further round is the same
        }
        return true;
    }

    // some, any, opt.  An attempt that succeeds without moving the input ends the repetition.
    bool repeat(Series* rules, int32_t r, int32_t& pos, bool at_least_one, bool once) {
        if (!rule_at(rules, r)) return false;
        int64_t matched = 0;
        const int64_t cap = loop_iteration_cap();  // a repetition is a loop like any other
        for (;;) {
            if (matched >= cap) break;
            int32_t start = pos;
            skip_white(pos);
            if (!element(rules, r, pos)) {
                pos = start;
                break;
            }
            matched++;
            if (once || pos == start) break;
        }
        return !at_least_one || matched > 0;
    }

    // The literal a `to`/`thru` target stands for in string or binary input, when it is one
    // that can be scanned for directly; null otherwise.
    const Value* scannable(const Value* target) const {
        if (cells_) return nullptr;
        if (target->type == T_WORD) {
            if (keyword_of(target) != KW_NONE_WORD) return nullptr;
            target = resolve_word(target);
            if (!target) return nullptr;
        }
        switch (target->type) {
            case T_CHAR:
            case T_STRING:
            case T_BITSET: return target;
            case T_BINARY: return target;
            default: return nullptr;
        }
    }

    bool to(Series* rules, int32_t r, int32_t& pos, bool thru) {
        const Value* target = rule_at(rules, r);
        if (!target) return false;
        if (keyword_of(target) == KW_END) {
            pos = length();
            return true;
        }
        if (const Value* lit = scannable(target)) {
            int32_t from = std::min(pos, length());
            int64_t at, size;
            if (!scan(lit, from, &at, &size)) return false;
            pos = int32_t(thru ? at + size : at);
            return true;
        }
        // Any other rule is tried at each position up to and including the end.
        const int64_t cap = loop_iteration_cap();
        for (int32_t p = pos; p <= length() && p - int64_t(pos) < cap; p++) {
            int32_t q = p;
            if (element(rules, r, q)) {
                pos = thru ? q : p;
                return true;
            }
        }
        return false;
    }

    // Finds a scannable literal from `from`: its absolute position and matched size.
    bool scan(const Value* lit, int32_t from, int64_t* at, int64_t* size) const {
        const uint8_t* b = bytes() + from;
        int64_t n = length() - from;
        int64_t off = -1;
        *size = 1;
        switch (lit->type) {
            case T_CHAR: {
                uint8_t c = lit->p.chr;
                const uint8_t* hit;
                if (case_ || !is_letter(c)) hit = static_cast<const uint8_t*>(std::memchr(b, c, size_t(n)));
                else hit = find_either(b, b + n, fold_byte(c), upper_byte(c));
                if (hit) off = hit - b;
                break;
            }
            case T_BITSET: {
                const uint8_t* bits = bitset_bytes(lit);
                for (int64_t i = 0; i < n; i++)
                    if (bits_has(bits, b[i])) {
                        off = i;
                        break;
                    }
                break;
            }
            default: {  // string!, binary!
                const Series* s = lit->p.series;
                int32_t i = clamped_index(lit);
                *size = s->length - i;
                off = scan_bytes(b, n, s->bytes() + i, *size, case_ || lit->type == T_BINARY);
                break;
            }
        }
        if (off < 0) return false;
        *at = from + off;
        return true;
    }

    bool copy(Series* rules, int32_t r, int32_t& pos) {
        const Value* w = rule_at(rules, r);
        if (!w || !is_any_word(w->type) || !rule_at(rules, r + 1)) return false;
        const Value word = *w;
        const int32_t start = pos;
        if (!element(rules, r + 1, pos)) {
            pos = start;
            return false;
        }
        Value part{};
        int32_t end = std::min(pos, length());
        if (end > start) {
            if (cells_) {
                value_series(&part, T_BLOCK, series_copy(in_, start, end - start));
                part.p.series->tail_newline = 0;
            } else if (in_type_ == T_BINARY) {
                value_binary(&part, bytes() + start, size_t(end - start));
            } else {
                value_text(&part, T_STRING, reinterpret_cast<const char*>(bytes()) + start,
                           size_t(end - start));
            }
        }
        assign_word(&word, &part);
        return true;
    }

    bool set(Series* rules, int32_t r, int32_t& pos) {
        if (!cells_) raise_error("invalid-arg", "set");
        const Value* w = rule_at(rules, r);
        if (!w || !is_any_word(w->type) || !rule_at(rules, r + 1)) return false;
        const Value word = *w;
        const int32_t start = pos;
        if (!element(rules, r + 1, pos)) {
            pos = start;
            return false;
        }
        Value first{};
        if (start < length()) first = in_->cells()[start];
        assign_word(&word, &first);
        return true;
    }

    // into block: the element at the current position, matched completely by the block.
    bool into(Series* rules, int32_t r, int32_t& pos) {
        const Value* target = rule_at(rules, r);
        if (!target || !cells_ || pos >= length()) return false;
        Value block = *target;
        if (block.type == T_WORD && keyword_of(&block) == KW_NONE_WORD) {
            const Value* v = resolve_word(&block);
            if (v) block = *v;
        }
        if (block.type != T_BLOCK) return false;
        const Value el = in_->cells()[pos];
        if (el.type != T_STRING && el.type != T_BINARY && el.type != T_BLOCK && el.type != T_PAREN)
            return false;
        Series* saved_in = in_;
        uint32_t saved_type = in_type_;
        bool saved_cells = cells_;
        set_input(&el);
        int32_t inner = clamped_index(&el);
        bool ok = alternatives(block.p.series, clamped_index(&block), inner) && inner >= length();
        in_ = saved_in;
        in_type_ = saved_type;
        cells_ = saved_cells;
        if (!ok) return false;
        if (pos < length()) pos++;
        return true;
    }

    Series* in_ = nullptr;
    uint32_t in_type_ = T_STRING;
    bool cells_ = false;
    bool all_;
    bool case_;
    int depth_ = 0;
};

// parse/all with a char!, string! or binary! delimiter: the pieces of the input between its
// occurrences, compared exactly.
void split_input(Value* result, const Value* input, const Value* rules) {
    const Series* in = input->p.series;
    int32_t from = clamped_index(input);
    const uint8_t* delim;
    int64_t dl;
    if (rules->type == T_CHAR) {
        delim = &rules->p.chr;
        dl = 1;
    } else {
        int32_t i = clamped_index(rules);
        delim = rules->p.series->bytes() + i;
        dl = rules->p.series->length - i;
    }
    if (dl == 0) {
        value_block(result);
        series_append_cell(result->p.series, input, false);
        return;
    }
    const uint8_t* b = in->bytes();
    int64_t n = in->length;
    // The pieces are counted first, so the block is made at its final size: a table of many
    // short lines split into fields holds no empty cells.
    int64_t pieces = 1;
    for (int64_t at = from;;) {
        int64_t off = scan_bytes(b + at, n - at, delim, dl, true);
        if (off < 0) break;
        pieces++;
        at += off + dl;
    }
    value_block_n(result, T_BLOCK, int32_t(std::min<int64_t>(pieces, SERIES_MAX)));
    Series* out = result->p.series;
    int64_t cut = from;
    Value piece;
    for (;;) {
        int64_t off = scan_bytes(b + cut, n - cut, delim, dl, true);
        int64_t end = off < 0 ? n : cut + off;
        value_text(&piece, T_STRING, reinterpret_cast<const char*>(b) + cut, size_t(end - cut));
        series_append_cell(out, &piece, false);
        if (off < 0) return;
        cut = end + dl;
    }
}

}  // namespace

VEMLA_NATIVE(parse, "input rules /all /case") {
    const Value input = args[arg_parse::input];
    const Value rules = args[arg_parse::rules];
    bool all = value_is_true(&args[arg_parse::all]);
    bool case_sensitive = value_is_true(&args[arg_parse::case_]);
    bool text = input.type == T_STRING || input.type == T_BINARY;
    if (!text && input.type != T_BLOCK) {
        value_logic(result, false);
        return;
    }
    if (rules.type != T_BLOCK) {
        bool delimiter = rules.type == T_CHAR || rules.type == T_STRING || rules.type == T_BINARY;
        if (all && text && delimiter) split_input(result, &input, &rules);
        else value_logic(result, false);
        return;
    }
    Parser parser(&input, all, case_sensitive);
    int32_t pos = clamped_index(&input);
    try {
        bool ok = parser.alternatives(rules.p.series, clamped_index(&rules), pos);
        value_logic(result, ok && pos >= parser.input_length());
    } catch (const ParseStop&) {
        value_none(result);
    }
}

}  // namespace vemla
