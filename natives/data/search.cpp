// Searching, comparison and sorting: the comparison natives (equal?, lesser? and their
// siblings, same?, maximum, minimum), find and select, sort, unique, the set natives on blocks
// and bitsets (union, intersect, difference, exclude), maximum-of and minimum-of.
#include "natives/data/bitset.hpp"
#include "natives/data/search.hpp"

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/search_index.hpp"
#include "core/series.hpp"
#include "eval/call.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "natives/data/compare.hpp"
#include "natives/data/series_util.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vemla {

// ---- patterns -------------------------------------------------------------------------------

SearchPattern text_pattern(const Value* value, bool binary_target) {
    // Builds the byte pattern for a search in text or binary. Any value type not handled below
    // leaves the kind at PATTERN_NONE, so the pattern is invalid and find_in_bytes answers -1.
    SearchPattern p;
    if (is_byte_series(value->type)) {
        // A tag inside text is looked for with its brackets, as it is written there.
        ByteRun r = value->type == T_TAG && !binary_target ? form_bytes(value) : series_bytes(value);
        p.kind = PATTERN_BYTES;
        p.bytes = r.bytes;
        p.length = int64_t(r.length);
    } else if (value->type == T_CHAR) {
        p.kind = PATTERN_BYTES;
        // A char becomes a one-byte pattern compared like any other byte run.
        p.bytes = one_byte(value->p.chr).bytes;
        p.length = 1;
    } else if (value->type == T_BITSET) {
        p.kind = PATTERN_BITSET;
        // A bitset pattern tests one haystack byte per position, so every match spans exactly one
        // byte.
        p.bits = value->p.series->bytes();
        p.length = 1;
    } else if (binary_target && value->type == T_INTEGER && value->p.integer >= 0 &&
               value->p.integer <= 255) {
        // Only in a binary, and only for 0 through 255, does an integer become a one-byte pattern.
        // Out of range, or in text, it gives no pattern.
        p.kind = PATTERN_BYTES;
        p.bytes = one_byte(uint8_t(value->p.integer)).bytes;
        p.length = 1;
    }
    // Callers test `valid` first, so an unmatched type never reaches the scanners.
    p.valid = p.kind != PATTERN_NONE;
    return p;
}

// With /only, or when the value is not a block, the value itself is a one-cell pattern. A block
// matches its elements from its current position: for [a b c d] at index 2 the pattern is c d with
// length 2.
SearchPattern block_pattern(const Value* value, bool only) {
    SearchPattern p;
    p.kind = PATTERN_CELLS;
    p.valid = true;
    if (!only && value->type == T_BLOCK) {
        p.cells = value->p.series->cells() + clamped_index(value);
        p.length = remaining(value);
    } else {
        p.cells = value;
        p.length = 1;
    }
    return p;
}

// ---- byte search ----------------------------------------------------------------------------

namespace {

// A byte whose folded and upper forms differ counts as a letter. When the pattern has none,
// find_bytes takes the exact-match path even without /case.
bool has_letters(const uint8_t* p, int64_t n) {
    for (int64_t i = 0; i < n; i++)
        if (fold_byte(p[i]) != upper_byte(p[i])) return true;
    return false;
}

// Case-folded Knuth-Morris-Pratt: linear in the text whatever the pattern.
int64_t find_folded_kmp(const uint8_t* hay, int64_t hl, const uint8_t* pat, int64_t pl) {
    // The pattern is folded once up front, so each haystack byte needs only one fold below.
    std::vector<uint8_t> p(static_cast<size_t>(pl));
    for (int64_t i = 0; i < pl; i++) p[size_t(i)] = fold_byte(pat[i]);
    // fail[i] is the length of the longest proper prefix of p[0..i] that is also its suffix. For
    // the folded pattern "abab" it is 0, 0, 1, 2.
    std::vector<int64_t> fail(static_cast<size_t>(pl), 0);
    for (int64_t i = 1, k = 0; i < pl; i++) {
        while (k > 0 && p[size_t(i)] != p[size_t(k)]) k = fail[size_t(k - 1)];
        if (p[size_t(i)] == p[size_t(k)]) k++;
        fail[size_t(i)] = k;
    }
    // k counts the pattern bytes matched so far. On a mismatch k falls back through fail while i
    // stays put, so no haystack byte is read twice from scratch.
    for (int64_t i = 0, k = 0; i < hl; i++) {
        uint8_t c = fold_byte(hay[i]);
        while (k > 0 && c != p[size_t(k)]) k = fail[size_t(k - 1)];
        if (c == p[size_t(k)]) k++;
        // A full match ends at i, so it starts pl - 1 bytes earlier.
        if (k == pl) return i - pl + 1;
    }
    return -1;
}

}  // namespace

// Returns the offset of the first occurrence of pat in hay, or -1. An empty pattern matches at
// offset 0, even in an empty haystack.
int64_t find_bytes(const uint8_t* hay, int64_t hl, const uint8_t* pat, int64_t pl,
                   bool case_sensitive) {
    if (pl == 0) return 0;
    if (pl > hl) return -1;
    if (case_sensitive || !has_letters(pat, pl)) {
        // The exact path, used with /case or when the pattern has no letters.
        const void* m = memmem(hay, size_t(hl), pat, size_t(pl));
        return m ? static_cast<const uint8_t*>(m) - hay : -1;
    }
    // Case-folded patterns longer than eight bytes go to the KMP scan, which stays linear in the
    // text.
    if (pl > 8) return find_folded_kmp(hay, hl, pat, pl);
    // Short patterns: one pass over the text comparing the first byte folded.  The cost is
    // the distance to the match, so repeated finds along a text stay linear.
    uint8_t first = fold_byte(pat[0]);
    // Each start i needs i + pl <= hl, so the comparison of the remaining pl - 1 bytes never reads
    // past the haystack.
    for (int64_t i = 0; i + pl <= hl; i++)
        if (fold_byte(hay[i]) == first && bytes_equal(hay + i + 1, pat + 1, size_t(pl - 1), false))
            return i;
    return -1;
}

namespace {

// The search window of a series value: [lo, hi) of absolute positions.
void search_window(const Value* series, int64_t length, const FindOptions& opt, int64_t* lo,
                   int64_t* hi) {
    // The window starts at the series index, clamped into 0..length. A reverse search looks before
    // it; /part caps the width. With index 5, length 10 and part 3, the window is [5, 8) forward
    // and [2, 5) reverse.
    int64_t idx = std::clamp<int64_t>(series->index, 0, length);
    if (opt.reverse) {
        *hi = idx;
        *lo = opt.part >= 0 ? std::max<int64_t>(0, idx - opt.part) : 0;
    } else {
        *lo = idx;
        *hi = opt.part >= 0 ? std::min<int64_t>(length, idx + opt.part) : length;
    }
}

// Tries candidate start positions in the window, in the order the options ask for, and
// returns the first that `match_at` accepts.  `min_length` is the shortest match.
template <typename MatchAt>
int64_t scan(int64_t lo, int64_t hi, int64_t min_length, const FindOptions& opt, int64_t* end,
             MatchAt match_at) {
    // Each candidate start must leave min_length positions before hi. With lo 2, hi 10 and
    // min_length 3, starts run from 2 to 7.
    int64_t top = hi - min_length;  // the last start at which a match can fit
    if (top < lo) return -1;
    int64_t step = opt.skip > 0 ? opt.skip : 1;
    // /match tries only the window's start, in either direction.
    if (opt.match) return match_at(lo, end) ? lo : -1;
    if (opt.reverse) {
        // Reverse tries every step-th position downward from top.
        for (int64_t p = top; p >= lo; p -= step)
            if (match_at(p, end)) return p;
        return -1;
    }
    if (opt.last) {
        // /last starts at the last position on the grid that a forward scan would use from lo,
        // then walks back down it. With lo 0, top 7 and step 3 it tries 6, 3, 0, where reverse
        // would try 7, 4, 1.
        for (int64_t p = lo + (top - lo) / step * step; p >= lo; p -= step)
            if (match_at(p, end)) return p;
        return -1;
    }
    // The default is forward from lo, so the first match found is the lowest position on the grid.
    for (int64_t p = lo; p <= top; p += step)
        if (match_at(p, end)) return p;
    return -1;
}

// Matches a wildcard pattern at `start`: a star first consumes nothing and, on a later
// mismatch, one more byte at a time; a trailing star takes the rest of the window.
bool wild_match(const uint8_t* hay, int64_t start, int64_t hi, const uint8_t* pat, int64_t m,
                const FindOptions& opt, bool cs, int64_t* end) {
    // i walks the haystack and k the pattern. star_k and star_i remember the latest star and where
    // its consumption ends, so only that star is ever widened.
    int64_t i = start, k = 0;
    int64_t star_k = -1, star_i = 0;
    while (k < m) {
        uint8_t c = pat[k];
        // The star first takes nothing, and the pattern continues right after it.
        if (c == opt.star) {
            star_k = k++;
            star_i = i;
            continue;
        }
        // The any byte matches one haystack byte but never past hi. Without case sensitivity both
        // bytes are folded before comparing.
        if (i < hi && (c == opt.any || c == hay[i] || (!cs && fold_byte(c) == fold_byte(hay[i])))) {
            i++;
            k++;
            continue;
        }
        // Without a star to widen, or once a star has taken everything up to hi, the match fails
        // at this start.
        if (star_k < 0 || star_i >= hi) return false;
        // The star takes one more byte and the pattern resumes after it. For "a*c" on "abbc", the
        // star grows from nothing to "bb" before c matches, and end becomes 4.
        i = ++star_i;
        k = star_k + 1;
    }
    *end = (m > 0 && pat[m - 1] == opt.star) ? hi : i;
    return true;
}

}  // namespace

// Returns the absolute start of the first match the options select, and sets *end just past it;
// returns -1 when nothing matches.
int64_t find_in_bytes(const Value* series, const SearchPattern& pattern, const FindOptions& opt,
                      int64_t* end) {
    if (!pattern.valid) return -1;
    const Series* s = series->p.series;
    const uint8_t* hay = s->bytes();
    int64_t lo, hi;
    search_window(series, s->length, opt, &lo, &hi);
    // A binary is always searched case-sensitively, whatever /case says.
    bool cs = opt.case_sensitive || series->type == T_BINARY;

    if (pattern.kind == PATTERN_BITSET) {
        const uint8_t* bits = pattern.bits;
        // A byte c matches when bit c & 7 of bitset byte c >> 3 is set. For c = 65 that is bit 1
        // of byte 8.
        return scan(lo, hi, 1, opt, end, [&](int64_t p, int64_t* e) {
            uint8_t c = hay[p];
            *e = p + 1;
            return (bits[c >> 3] >> (c & 7)) & 1;
        });
    }
    if (pattern.kind != PATTERN_BYTES) return -1;
    const uint8_t* pat = pattern.bytes;
    int64_t m = pattern.length;

    if (opt.wild) {
        // The bytes that are not star each consume one haystack byte, any included. Their count is
        // the shortest match, which keeps scan from trying starts too close to hi.
        int64_t fixed = 0;
        for (int64_t k = 0; k < m; k++) fixed += pat[k] != opt.star;
        return scan(lo, hi, fixed, opt, end, [&](int64_t p, int64_t* e) {
            return wild_match(hay, p, hi, pat, m, opt, cs, e);
        });
    }
    // An empty pattern matches with zero length at the window's start, or at its end for /last or
    // reverse without /match.
    if (m == 0) {
        int64_t p = (opt.reverse || opt.last) && !opt.match ? hi : lo;
        *end = p;
        return p;
    }
    // A plain forward search over the window goes through find_bytes. Its offset is relative to
    // lo, so both results are shifted back to absolute positions.
    if (!opt.match && !opt.reverse && !opt.last && opt.skip <= 1) {
        if (hi - lo < m) return -1;
        int64_t p = find_bytes(hay + lo, hi - lo, pat, m, cs);
        if (p < 0) return -1;
        *end = lo + p + m;
        return lo + p;
    }
    // Every remaining combination compares the whole pattern at each candidate start scan
    // proposes.
    return scan(lo, hi, m, opt, end, [&](int64_t p, int64_t* e) {
        *e = p + m;
        return bytes_equal(hay + p, pat, size_t(m), cs);
    });
}

namespace {

// Answers a block search through the block's search index when it has one, or when plain
// searches have compared enough cells for one to pay; returns false to leave the search to the
// plain scan.  The index proposes the positions whose key hash equals the first pattern
// element's; each is matched as the scan would match it, on the positions the scan would try
// (every `skip`-th from where it starts), and the one the scan would reach first wins.
template <typename MatchAt>
bool indexed_scan(Series* s, int64_t lo, int64_t hi, int64_t m, const Value* first,
                  const FindOptions& opt, int64_t* found, int64_t* end, MatchAt match_at) {
    // The candidates come from the index, but they are filtered and ranked as scan would rank
    // them, so both paths answer the same position.
    const Value* cells = s->cells();
    // /match tries a single position, so an index has nothing to add there. The SEARCH_INDEX_NEVER
    // policy disables the index entirely.
    if (opt.match || search_index_policy == SEARCH_INDEX_NEVER) return false;
    uint32_t hash, group;
    // A datatype! matches every value of its datatype: no key to look up.
    if (first->type == T_DATATYPE || !search_key(first, &hash, &group)) return false;
    // If the pattern cannot fit in the window, the plain scan answers -1 without building
    // anything.
    const int64_t top = hi - m;
    if (top < lo) return false;
    const SeriesAnnex* annex = series_annex_of(s);
    // Without an existing index, and unless the policy is SEARCH_INDEX_ALWAYS, one is built only
    // for long blocks whose plain searches have already compared enough cells.
    if (!(annex && annex->search_index) && search_index_policy != SEARCH_INDEX_ALWAYS) {
        if (s->length < SEARCH_INDEX_MIN_LENGTH) return false;
        const int64_t scanned = annex ? annex->scanned : 0;
        // cost is the number of starts a plain scan would try: with lo 0, top 99 and skip 1 it is
        // 100.
        const int64_t cost = (top - lo) / (opt.skip > 0 ? opt.skip : 1) + 1;
        if (scanned < 4 * int64_t(s->length)) {
            // Plain searches pay until they have compared a few times the block's length.
            if (cost >= 8) series_annex(s)->scanned = scanned + cost;
            return false;
        }
    }
    SearchIndex* ix = search_index_ready(s, group);
    const int64_t step = opt.skip > 0 ? opt.skip : 1;
    const bool backwards = opt.reverse || opt.last;
    // mode packs the flags that decide which position wins or what matches, so the memo answers
    // only a search with identical settings.
    const int32_t mode = (opt.reverse ? 1 : 0) | (opt.last ? 2 : 0) | (opt.case_sensitive ? 4 : 0);
    // The same one-element search as the last one, with nothing changed since: its answer.
    const bool memo = m == 1;
    if (memo && ix->memo_valid && ix->memo_lo == lo && ix->memo_top == top &&
        ix->memo_step == step && ix->memo_mode == mode && ix->memo_key.type == first->type &&
        value_equal(first, &ix->memo_key, true)) {
        *found = ix->memo_found;
        if (*found >= 0) *end = ix->memo_end;
        return true;
    }
    int64_t best = -1, best_end = 0;
    search_index_each(ix, hash, [&](int64_t p) {
        // Candidates outside the window or past its last fitting start are dropped.
        if (p < lo || p > top) return;
        // Only positions on scan's grid count: every step-th from lo, or from top when reversed.
        // With step 3 and lo 0, a candidate at 4 is skipped.
        if ((opt.reverse ? top - p : p - lo) % step) return;
        // A candidate that cannot beat the best so far is skipped before any matching: lower wins
        // forward, higher wins for /last and reverse.
        if (best >= 0 && (backwards ? p <= best : p >= best)) return;
        int64_t e;
        // The same spelling of the same word is a match without reading the names.
        if (m == 1 && cells[p].type == first->type && is_any_word(first->type) &&
            cells[p].p.name == first->p.name) {
            best = p;
            best_end = p + 1;
        } else if (match_at(p, &e)) {
            best = p;
            best_end = e;
        }
    });
    *found = best;
    if (best >= 0) *end = best_end;
    // The answer is stored even when it is -1, so a repeated failing search is also answered from
    // the memo.
    if (memo) {
        ix->memo_valid = true;
        ix->memo_key = *first;
        ix->memo_lo = lo;
        ix->memo_top = top;
        ix->memo_step = step;
        ix->memo_mode = mode;
        ix->memo_found = best;
        ix->memo_end = best_end;
    }
    return true;
}

}  // namespace

// Searches a block the same way find_in_bytes searches text, comparing cells with
// value_search_equal instead of bytes.
int64_t find_in_block(const Value* series, const SearchPattern& pattern, const FindOptions& opt,
                      int64_t* end) {
    if (!pattern.valid || pattern.kind != PATTERN_CELLS) return -1;
    Series* s = series->p.series;
    const Value* cells = s->cells();
    int64_t lo, hi;
    search_window(series, s->length, opt, &lo, &hi);
    int64_t m = pattern.length;
    // As in text, an empty pattern matches with zero length at the window's start, or at its end
    // for backward searches.
    if (m == 0) {
        int64_t p = (opt.reverse || opt.last) && !opt.match ? hi : lo;
        *end = p;
        return p;
    }
    const Value* pat = pattern.cells;
    bool cs = opt.case_sensitive;
    // Each pattern cell must equal the block cell at the same offset under search equality, with
    // /case deciding case sensitivity.
    auto match_at = [&](int64_t p, int64_t* e) {
        *e = p + m;
        for (int64_t k = 0; k < m; k++)
            if (!value_search_equal(pat + k, cells + p + k, cs)) return false;
        return true;
    };
    int64_t found;
    // The index answers when it can, and the plain scan covers every case it declines.
    if (indexed_scan(s, lo, hi, m, pat, opt, &found, end, match_at)) return found;
    return scan(lo, hi, m, opt, end, match_at);
}

namespace {

// ---- find and select ------------------------------------------------------------------------

static_assert(arg_select::SPEC == arg_find::SPEC, "select reads its vector as find does");

// Runs the search of find/select; returns the match position and its end, or -1.
int64_t run_find(const Value* args, int64_t* end) {
    // Returns -1 for any series that is neither bytes nor cells. Bitsets are handled by the find
    // native before reaching this.
    const Value* series = &args[arg_find::series];
    const Value* value = &args[arg_find::value];
    uint32_t t = series->type;
    bool bytes = is_byte_series(t);
    if (!bytes && !is_cell_series(t)) return -1;
    FindOptions opt;
    opt.case_sensitive = value_is_true(&args[arg_find::case_]);
    opt.match = value_is_true(&args[arg_find::match]);
    opt.last = value_is_true(&args[arg_find::last]);
    opt.reverse = value_is_true(&args[arg_find::reverse]);
    if (value_is_true(&args[arg_find::part])) {
        // INT64_MAX means part_count found no limit, so the window stays open. A negative count
        // becomes 0, which leaves room only for an empty pattern.
        int64_t n = part_count(series, &args[arg_find::range], INT64_MAX);
        if (n != INT64_MAX) opt.part = n < 0 ? 0 : n;
    }
    if (value_is_true(&args[arg_find::skip])) {
        // A skip size of zero or less is treated as 1.
        int32_t k = arg_int32(&args[arg_find::size]);
        opt.skip = k > 0 ? k : 1;
    }
    if (bytes) {
        // /any turns on wildcards with the default star and any bytes. /with replaces the star
        // with wild's first byte and the any byte with its second.
        opt.wild = value_is_true(&args[arg_find::any]) || value_is_true(&args[arg_find::with]);
        if (value_is_true(&args[arg_find::with])) {
            const Value* w = &args[arg_find::wild];
            if (is_byte_series(w->type)) {
                ByteRun r = series_bytes(w);
                if (r.length > 0) opt.star = r.bytes[0];
                if (r.length > 1) opt.any = r.bytes[1];
            }
        }
        // A tag is searched with its brackets only in text, not in a binary, as text_pattern's
        // flag decides.
        SearchPattern p = text_pattern(value, t == T_BINARY);
        return find_in_bytes(series, p, opt, end);
    }
    SearchPattern p = block_pattern(value, value_is_true(&args[arg_find::only]));
    return find_in_block(series, p, opt, end);
}

// On no match the result is left as the caller set it. On a match it is the series positioned at
// the match.
void find_native(Value* result, const Value* args) {
    int64_t end;
    int64_t at = run_find(args, &end);
    if (at < 0) return;
    *result = args[arg_find::series];
    // /tail and /match both return the position just past the match.
    bool after = value_is_true(&args[arg_find::tail]) || value_is_true(&args[arg_find::match]);
    result->index = int32_t(after ? end : at);
}

// For an object, select returns the value of the word in its context, and leaves the result unset
// when the word is missing or the value is not a word.
void select_native(Value* result, const Value* args) {
    const Value* series = &args[arg_find::series];
    if (series->type == T_OBJECT) {
        const Value* w = &args[arg_find::value];
        if (!is_any_word(w->type)) return;
        const Value* f = context_find(series->p.context, w->p.name);
        if (f) *result = *f;
        return;
    }
    int64_t end;
    if (run_find(args, &end) < 0) return;
    const Series* s = series->p.series;
    // select returns the element right after the match. A match that ends at the series end gives
    // nothing.
    if (end >= s->length) return;
    // Blocks give the cell itself, a binary gives an integer byte, and text gives a char.
    if (is_cell_series(series->type)) *result = s->cells()[end];
    else if (series->type == T_BINARY) value_integer(result, s->bytes()[end]);
    else value_char(result, s->bytes()[end]);
}

// ---- comparison natives ---------------------------------------------------------------------

void pick_extreme(Value* result, const Value* a, const Value* b, bool want_max) {
    // Pairs take the extreme of each component separately: the maximum of 1x5 and 3x2 is 3x5.
    if (a->type == T_PAIR && b->type == T_PAIR) {
        auto pick = [want_max](int64_t x, int64_t y) { return want_max ? std::max(x, y) : std::min(x, y); };
        value_pair(result, pick(a->p.pair.x, b->p.pair.x), pick(a->p.pair.y, b->p.pair.y));
        return;
    }
    if (a->type == T_TUPLE && b->type == T_TUPLE) {
        // The result has as many components as the longer tuple, capped at MAX_TUPLE.
        uint32_t n = std::min<uint32_t>(std::max(a->extra, b->extra), MAX_TUPLE);
        uint8_t c[MAX_TUPLE];
        for (uint32_t i = 0; i < n; i++) {
            // Bytes past a tuple's components read as ordering reads them.
            uint8_t x = i < a->extra ? a->p.tuple[i] : ((i == 3 && a->extra <= 3) ? 255 : 0);
            uint8_t y = i < b->extra ? b->p.tuple[i] : ((i == 3 && b->extra <= 3) ? 255 : 0);
            c[i] = want_max ? std::max(x, y) : std::min(x, y);
        }
        value_tuple_n(result, c, int(n));
        return;
    }
    // b replaces a only when strictly more extreme, so on a tie the first argument is returned.
    int c = value_compare(b, a);
    *result = (want_max ? c > 0 : c < 0) ? *b : *a;
}

// maximum-of / minimum-of: the extreme element of a block (or a string's char, a binary's
// byte) from the head, with its 1-based position; the first of equal candidates wins.
void extreme_of(Value* result, const Value* v, bool want_max) {
    // A non-series argument leaves the result untouched, and an empty series gives an empty block.
    // Otherwise the block holds the value, then its position: [3 7 7 1] gives [7 2] for
    // maximum-of.
    bool cells = is_cell_series(v->type);
    if (!cells && !is_byte_series(v->type)) return;
    value_block(result);
    const Series* s = v->p.series;
    if (s->length == 0) return;
    Value best, item;
    int32_t best_at = 0;
    auto element = [&](int32_t i, Value* out) {
        if (cells) *out = s->cells()[i];
        else if (v->type == T_BINARY) value_integer(out, s->bytes()[i]);
        else value_char(out, s->bytes()[i]);
    };
    element(0, &best);
    for (int32_t i = 1; i < s->length; i++) {
        element(i, &item);
        int c = value_compare(&item, &best);
        // A strict comparison keeps the earliest of equal elements.
        if (want_max ? c > 0 : c < 0) {
            best = item;
            best_at = i;
        }
    }
    Value pos;
    value_integer(&pos, best_at + 1);
    series_append_cell(result->p.series, &best, false);
    series_append_cell(result->p.series, &pos, false);
}

// ---- sort -----------------------------------------------------------------------------------

// A stable merge sort of record numbers.  Every loop is bounded by the array, never by what
// the comparison answers, so an inconsistent comparison gives some order, never a fault.
template <typename Less>
void merge_sort(std::vector<int32_t>& a, Less less) {
    // Runs of 16 are insertion-sorted in place, then merged bottom-up, alternating between a and
    // tmp.
    size_t n = a.size();
    const size_t RUN = 16;
    for (size_t lo = 0; lo < n; lo += RUN) {
        size_t hi = std::min(lo + RUN, n);
        for (size_t i = lo + 1; i < hi; i++) {
            int32_t x = a[i];
            size_t j = i;
            // The strict less leaves equal records in their input order, which keeps the sort
            // stable.
            while (j > lo && less(x, a[j - 1])) {
                a[j] = a[j - 1];
                j--;
            }
            a[j] = x;
        }
    }
    std::vector<int32_t> tmp(n);
    std::vector<int32_t>* from = &a;
    std::vector<int32_t>* to = &tmp;
    // Each pass doubles the sorted width. For 40 records there are two passes, with widths 16 and
    // 32.
    for (size_t width = RUN; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            const std::vector<int32_t>& f = *from;
            std::vector<int32_t>& t = *to;
            while (i < mid && j < hi) t[k++] = less(f[j], f[i]) ? f[j++] : f[i++];
            while (i < mid) t[k++] = f[i++];
            while (j < hi) t[k++] = f[j++];
        }
        // After each pass the buffer just written becomes the input of the next.
        std::swap(from, to);
    }
    // When an odd number of passes leaves the result in tmp, it is copied back into a.
    if (from != &a) a = *from;
}

// Two text or binary values of one datatype, from their positions, over the shorter length.
int compare_texts(const Value* a, const Value* b, bool case_sensitive) {
    // Both runs start at the values' current positions.
    ByteRun x = series_bytes(a), y = series_bytes(b);
    return bytes_compare(x.bytes, x.length, y.bytes, y.length, case_sensitive);
}

// Orders two sort keys. With /all, differing datatypes order by type code alone; otherwise
// value_compare decides.
int sort_compare(const Value* a, const Value* b, bool case_sensitive, bool all) {
    if (a->type != b->type) {
        if (all) return a->type < b->type ? -1 : 1;
        return value_compare(a, b);
    }
    // Strings and binaries of one datatype compare by bytes, and /case applies here.
    if (is_byte_series(a->type)) return compare_texts(a, b, case_sensitive);
    return value_compare(a, b);
}

// The answer of a user comparison: a number by its sign, true greater, false smaller.
int comparator_answer(const Value* r) {
    // Any other result counts as equal, so the merge sort keeps those two records in their input
    // order.
    switch (r->type) {
        case T_INTEGER: return r->p.integer < 0 ? -1 : (r->p.integer > 0 ? 1 : 0);
        case T_DECIMAL: return r->p.decimal < 0 ? -1 : (r->p.decimal > 0 ? 1 : 0);
        case T_LOGIC: return r->p.flag ? 1 : -1;
        default: return 0;
    }
}

// True when the sort key of every record is an integer!.
bool integer_keys(const gc_vector<Value>& copy, int32_t records, int32_t size, int32_t field) {
    // Checks only the key field of each record, at offset record * size + field in the copy.
    for (int32_t i = 0; i < records; i++)
        if (copy[size_t(i) * size + field].type != T_INTEGER) return false;
    return true;
}

void sort_native(Value* result, const Value* args) {
    // The result is the series argument itself, and a non-cell series comes back unchanged.
    const Value* v = &args[arg_sort::series];
    *result = *v;
    if (!is_cell_series(v->type)) return;
    Series* s = v->p.series;
    int32_t from = clamped_index(v);
    // The sort covers the /part length, or everything from the index to the end.
    int32_t n = value_is_true(&args[arg_sort::part]) ? part_clamped(v, &args[arg_sort::length])
                                                     : s->length - from;
    int32_t size = 1;
    if (value_is_true(&args[arg_sort::skip])) {
        int32_t k = arg_int32(&args[arg_sort::size]);
        size = k > 0 ? k : 1;
    }
    // Only whole records are sorted. With 7 cells and size 2 there are 3 records, and the seventh
    // cell stays where it is.
    int32_t records = n / size;
    if (records < 2) return;

    // The records are sorted in a private copy and written back at the end, so a comparison
    // function that changes the block cannot make the sort read or write out of bounds.
    gc_vector<Value> copy(s->cells() + from, s->cells() + from + int64_t(records) * size);
    // The sort reorders record numbers; the cells are moved only in the write-back.
    std::vector<int32_t> order(static_cast<size_t>(records));
    for (int32_t i = 0; i < records; i++) order[size_t(i)] = i;

    bool case_sensitive = value_is_true(&args[arg_sort::case_]);
    bool all = value_is_true(&args[arg_sort::all]);
    int direction = value_is_true(&args[arg_sort::reverse]) ? -1 : 1;
    const Value* comparator =
        value_is_true(&args[arg_sort::compare]) ? &args[arg_sort::comparator] : nullptr;
    FunctionRecord* fn = nullptr;
    int32_t field = 0;
    // A function or native comparator replaces the built-in ordering. An integer from 1 to size
    // picks the key field instead; any other value leaves field 0.
    if (comparator && (comparator->type == T_FUNCTION || comparator->type == T_NATIVE))
        fn = comparator->p.function;
    else if (comparator && comparator->type == T_INTEGER && comparator->p.integer >= 1 &&
             comparator->p.integer <= size)
        field = int32_t(comparator->p.integer - 1);

    bool stopped = false;  // a break, return or exit inside the comparison ends the sort
    // Compares the key cells of records x and y in the copy. direction flips the sign for
    // /reverse.
    auto less = [&](int32_t x, int32_t y) {
        const Value* ex = &copy[size_t(x) * size + field];
        const Value* ey = &copy[size_t(y) * size + field];
        int c;
        if (fn) {
            // Once stopped, every comparison answers false without calling the function again. The
            // merge loops are bounded by the array, so they still finish.
            if (stopped) return false;
            Value pair[2] = {*ex, *ey};
            Value r;
            call_with_values(&r, fn, pair, 2);
            if (stop_state != STOP_NONE) {
                stopped = true;
                return false;
            }
            c = comparator_answer(&r);
        } else {
            c = sort_compare(ex, ey, case_sensitive, all);
        }
        return c * direction < 0;
    };
    // Without a comparator function, integer keys skip the generic comparison.
    if (!fn && integer_keys(copy, records, size, field)) {
        // Every key is an integer!: the same stable order, computed from the keys alone.
        std::vector<std::pair<int64_t, int32_t>> keyed(static_cast<size_t>(records));
        for (int32_t i = 0; i < records; i++)
            keyed[size_t(i)] = {copy[size_t(i) * size + field].p.integer, i};
        if (direction > 0) {
            // The pairs sort by key, then by record number, so equal keys keep their input order
            // just as the merge sort would.
            std::sort(keyed.begin(), keyed.end());
        } else {
            std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
                // Descending keys still order ties by ascending record number, which keeps the
                // result stable.
                return a.first > b.first || (a.first == b.first && a.second < b.second);
            });
        }
        for (int32_t i = 0; i < records; i++) order[size_t(i)] = keyed[size_t(i)].second;
    } else {
        merge_sort(order, less);
    }
    // A stopped sort writes nothing back, so the block keeps its old order.
    if (stopped) return;

    // Write back, within whatever length the series has now.  New-line flags stay with their
    // positions.
    series_touch(s, from, std::min<int64_t>(int64_t(records) * size, s->length - from));
    Value* cells = s->cells();
    for (int32_t k = 0; k < records; k++) {
        for (int32_t f = 0; f < size; f++) {
            int64_t at = int64_t(from) + int64_t(k) * size + f;
            // If the block has shrunk, the write-back stops at its end.
            if (at >= s->length) return;
            cells[at] = copy[size_t(order[size_t(k)]) * size + f];
        }
    }
}

// ---- sets -----------------------------------------------------------------------------------

inline uint64_t mix(uint64_t h, uint64_t x) {
    // Folds x into the running hash h with shifts and an added constant, so the order of the
    // mixed-in values matters.
    h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

uint64_t hash_bytes(const uint8_t* p, size_t n, bool fold) {
    // Hashes a byte at a time with xor, then multiply. With fold set, the folded bytes are hashed,
    // so two strings that differ only in case get the same hash.
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++) h = (h ^ (fold ? fold_byte(p[i]) : p[i])) * 1099511628211ull;
    return h;
}

// Integers and decimals both hash as doubles, so 1 and 1.0 get the same hash.
uint64_t hash_number(double d) {
    if (d == 0) d = 0;  // -0.0 equals 0.0
    uint64_t bits;
    // The double's bit pattern is hashed, after -0.0 has been turned into 0.0 above.
    std::memcpy(&bits, &d, sizeof bits);
    return mix(T_INTEGER, bits);
}

// A hash consistent with equality (and, with `fold`, with search equality: string! and char!
// ignore case).  Blocks hash by datatype, length and their first elements.
uint64_t hash_value(const Value* v, bool fold, int depth = 0) {
    // Each case mixes the type code with the fields that compare, so values of different types
    // rarely share a hash.
    switch (v->type) {
        case T_INTEGER: return hash_number(double(v->p.integer));
        case T_DECIMAL: return hash_number(v->p.decimal);
        case T_CHAR: return mix(T_CHAR, fold ? fold_byte(v->p.chr) : v->p.chr);
        case T_LOGIC: return mix(T_LOGIC, v->p.flag);
        case T_DATATYPE: return mix(T_DATATYPE, v->p.code);
        case T_MONEY: return mix(T_MONEY, uint64_t(v->p.money));
        case T_PAIR: return mix(mix(T_PAIR, uint64_t(v->p.pair.x)), uint64_t(v->p.pair.y));
        case T_TIME: return mix(mix(T_TIME, uint64_t(v->p.time.seconds)), uint32_t(v->p.time.nanoseconds));
        case T_DATE: {
            // A date becomes seconds with its zone offset removed. Day 1, second 0, zone 60 gives
            // 86400 - 3600, so the same instant in different zones hashes the same.
            uint64_t t = uint64_t(v->p.date.day) * 86400u + uint64_t(v->p.date.seconds) -
                         60u * uint64_t(int64_t(v->p.date.zone));
            return mix(T_DATE, t);
        }
        // The tuple's length is mixed in along with its bytes.
        case T_TUPLE: return mix(T_TUPLE, hash_bytes(v->p.tuple, std::min<uint32_t>(v->extra, MAX_TUPLE), false) ^ v->extra);
        case T_BITSET: return mix(T_BITSET, hash_bytes(v->p.series->bytes(), size_t(v->p.series->length), false));
        case T_IMAGE: return v->p.image ? mix(mix(T_IMAGE, uint32_t(v->p.image->width)), uint32_t(v->p.image->height)) : uint64_t(T_IMAGE);
        case T_ERROR: return mix(T_ERROR, reinterpret_cast<uintptr_t>(v->p.error.record));
        default: break;
    }
    // Words hash by their canon, so every spelling that shares a canon hashes the same.
    if (is_any_word(v->type)) return mix(v->type, reinterpret_cast<uintptr_t>(v->p.name->canon));
    if (is_byte_series(v->type)) {
        ByteRun r = series_bytes(v);
        // Folding applies only to strings; other text types hash their exact bytes.
        return mix(v->type, hash_bytes(r.bytes, r.length, fold && v->type == T_STRING));
    }
    if (is_any_block(v->type)) {
        int32_t n = remaining(v);
        uint64_t h = mix(v->type, uint64_t(n));
        // Only the top-level block mixes in its first four elements. A nested block contributes
        // just its type and length, which bounds the work for deep blocks.
        if (depth == 0) {
            // Elements inside a block compare by plain equality: no folding.
            const Value* cells = v->p.series->cells() + clamped_index(v);
            for (int32_t i = 0; i < n && i < 4; i++) h = mix(h, hash_value(cells + i, false, 1));
        }
        return h;
    }
    // none and unset have no payload, so the type alone is the hash.
    if (v->type == T_NONE || v->type == T_UNSET) return v->type;
    return mix(v->type, reinterpret_cast<uintptr_t>(v->p.record));
}

// A set of values for the block set natives and unique.  Members are pointers to cells of the
// argument blocks, which nothing changes while the native runs.  In search mode membership is
// search equality without the case flag (a datatype! asks whether any member has that
// datatype); otherwise plain equality.
class ValueSet {
    // Spreads every bit of a hash over the low bits used as the slot number.
    static size_t slot_of(const Value* x, bool search, size_t mask) {
        // Further shifts and multiplies spread the hash, so the low bits chosen by mask depend on
        // all of its bits.
        uint64_t h = hash_value(x, search);
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 33;
        return size_t(h) & mask;
    }

public:
    // The slot count is a power of two, at least 16 and at least twice the expected count.
    // Expecting 20 gives 64 slots.
    ValueSet(bool search, size_t expected) : search_(search) {
        size_t cap = 16;
        while (cap < expected * 2) cap *= 2;
        slots_.assign(cap, nullptr);
    }

    // In search mode, a datatype is a member when any added value has that type. Only type codes
    // below 64 are tracked this way.
    bool contains(const Value* x) const {
        if (search_ && x->type == T_DATATYPE && x->p.code < 64 && (type_mask_ >> x->p.code) & 1)
            return true;
        size_t mask = slots_.size() - 1;
        // Linear probing runs until a match or an empty slot. The table is kept at most half full,
        // so an empty slot is always found.
        for (size_t i = slot_of(x, search_, mask); slots_[i]; i = (i + 1) & mask)
            if (search_ ? value_search_equal(x, slots_[i], false) : value_equal(x, slots_[i], false))
                return true;
        return false;
    }

    void add(const Value* x) {
        // The table grows before a slot is filled once the load would pass half. With 16 slots,
        // the ninth add doubles it to 32.
        if (++used_ * 2 > slots_.size()) grow();
        place(x);
        // Records the member's datatype for the datatype membership test.
        if (x->type < 64) type_mask_ |= uint64_t(1) << x->type;
    }

private:
    // Assumes a free slot exists, which add guarantees by growing first.
    void place(const Value* x) {
        size_t mask = slots_.size() - 1;
        size_t i = slot_of(x, search_, mask);
        while (slots_[i]) i = (i + 1) & mask;
        slots_[i] = x;
    }
    // Every member is rehashed, because the mask, and so every slot number, changes with the size.
    void grow() {
        std::vector<const Value*> old;
        old.swap(slots_);
        slots_.assign(old.size() * 2, nullptr);
        for (const Value* x : old)
            if (x) place(x);
    }

    bool search_;
    std::vector<const Value*> slots_;
    size_t used_ = 0;
    uint64_t type_mask_ = 0;
};

enum SetOp { SET_UNION, SET_INTERSECT, SET_EXCLUDE, SET_DIFFERENCE };

void bitset_op(Value* result, const Value* a, const Value* b, SetOp op) {
    // The result covers 32 bytes, 256 bits. Bytes past a shorter bitset's length read as zero.
    value_bitset(result);
    uint8_t* out = result->p.series->bytes();
    const Series* sa = a->p.series;
    const Series* sb = b->p.series;
    for (int k = 0; k < 32; k++) {
        uint8_t x = k < sa->length ? sa->bytes()[k] : 0;
        uint8_t y = k < sb->length ? sb->bytes()[k] : 0;
        switch (op) {
            case SET_UNION: out[k] = x | y; break;
            case SET_INTERSECT: out[k] = x & y; break;
            case SET_EXCLUDE: out[k] = x & uint8_t(~y); break;
            // Difference is the exclusive or: bits set in exactly one of the two.
            case SET_DIFFERENCE: out[k] = x ^ y; break;
        }
    }
}

static_assert(arg_intersect::SPEC == arg_union::SPEC && arg_exclude::SPEC == arg_union::SPEC &&
                  arg_difference::SPEC == arg_union::SPEC,
              "set_native reads the vectors of union, intersect, exclude and difference");

// Implements union, intersect, exclude and difference, for two bitsets or two blocks.
void set_native(Value* result, const Value* args, SetOp op) {
    const Value* a = &args[arg_union::set1];
    const Value* b = &args[arg_union::set2];
    if (a->type == T_BITSET && b->type == T_BITSET) {
        bitset_op(result, a, b, op);
        return;
    }
    // Any other combination of types returns the first argument unchanged.
    if (a->type != T_BLOCK || b->type != T_BLOCK) {
        *result = *a;
        return;
    }
    // Both blocks are read from their heads.
    const Series* sa = a->p.series;
    const Series* sb = b->p.series;
    value_block(result);
    Series* out = result->p.series;
    // in_result keeps the output free of repeats wherever keep is used. It is sized for both
    // blocks.
    ValueSet in_result(true, size_t(sa->length) + sb->length);
    auto keep = [&](const Value* x) {
        series_append_cell(out, x, false);
        in_result.add(x);
    };
    // Union keeps the first occurrence of each value, taking a's elements first, then b's.
    if (op == SET_UNION) {
        for (int32_t i = 0; i < sa->length; i++)
            if (!in_result.contains(sa->cells() + i)) keep(sa->cells() + i);
        for (int32_t i = 0; i < sb->length; i++)
            if (!in_result.contains(sb->cells() + i)) keep(sb->cells() + i);
        return;
    }
    // b's members, used to test a's elements for intersect, exclude and difference.
    ValueSet in_b(true, size_t(sb->length));
    for (int32_t i = 0; i < sb->length; i++) in_b.add(sb->cells() + i);
    if (op != SET_DIFFERENCE) {
        for (int32_t i = 0; i < sa->length; i++) {
            const Value* x = sa->cells() + i;
            // Intersect keeps a's elements found in b, and exclude keeps those not found, in a's
            // order.
            if (in_b.contains(x) == (op == SET_INTERSECT)) series_append_cell(out, x, false);
        }
        return;
    }
    // Difference keeps, once each, the elements of either block that are absent from the other. [1
    // 2 2 3] and [3 4] give [1 2 4].
    ValueSet in_a(true, size_t(sa->length));
    for (int32_t i = 0; i < sa->length; i++) in_a.add(sa->cells() + i);
    for (int32_t i = 0; i < sa->length; i++) {
        const Value* x = sa->cells() + i;
        if (!in_b.contains(x) && !in_result.contains(x)) keep(x);
    }
    for (int32_t i = 0; i < sb->length; i++) {
        const Value* x = sb->cells() + i;
        if (!in_a.contains(x) && !in_result.contains(x)) keep(x);
    }
}

void unique_native(Value* result, const Value* v) {
    // Anything but a block is returned as it is.
    if (v->type != T_BLOCK) {
        *result = *v;
        return;
    }
    const Series* s = v->p.series;
    int32_t from = clamped_index(v);
    value_block(result);
    // Unlike the set natives, unique uses plain equality, starting from the block's current index.
    // [a b a c] gives [a b c].
    ValueSet seen(false, size_t(s->length - from));
    for (int32_t i = from; i < s->length; i++) {
        const Value* x = s->cells() + i;
        if (seen.contains(x)) continue;
        seen.add(x);
        series_append_cell(result->p.series, x, false);
    }
}

}  // namespace

// ---- natives --------------------------------------------------------------------------------

VEMLA_NATIVE(equal_q, "value1 value2") {
    // Non-strict equality: value_equal is called with its strict flag off.
    value_logic(result, value_equal(&args[arg_equal_q::value1], &args[arg_equal_q::value2], false));
}

VEMLA_NATIVE(not_equal_q, "value1 value2") {
    const Value* a = &args[arg_not_equal_q::value1];
    const Value* b = &args[arg_not_equal_q::value2];
    value_logic(result, !value_equal(a, b, false));
}

VEMLA_NATIVE(strict_equal_q, "value1 value2") {
    const Value* a = &args[arg_strict_equal_q::value1];
    const Value* b = &args[arg_strict_equal_q::value2];
    // Strict equality requires the same datatype as well as strict value_equal.
    value_logic(result, a->type == b->type && value_equal(a, b, true));
}

VEMLA_NATIVE(strict_not_equal_q, "value1 value2") {
    const Value* a = &args[arg_strict_not_equal_q::value1];
    const Value* b = &args[arg_strict_not_equal_q::value2];
    // The exact negation of strict-equal?.
    value_logic(result, !(a->type == b->type && value_equal(a, b, true)));
}

VEMLA_NATIVE(same_q, "value1 value2") {
    value_logic(result, value_same(&args[arg_same_q::value1], &args[arg_same_q::value2]));
}

VEMLA_NATIVE(lesser_q, "value1 value2") {
    const Value* a = &args[arg_lesser_q::value1];
    // The ordering natives all read the sign of value_compare(value1, value2).
    value_logic(result, value_compare(a, &args[arg_lesser_q::value2]) < 0);
}

VEMLA_NATIVE(greater_q, "value1 value2") {
    const Value* a = &args[arg_greater_q::value1];
    value_logic(result, value_compare(a, &args[arg_greater_q::value2]) > 0);
}

VEMLA_NATIVE(lesser_or_equal_q, "value1 value2") {
    const Value* a = &args[arg_lesser_or_equal_q::value1];
    value_logic(result, value_compare(a, &args[arg_lesser_or_equal_q::value2]) <= 0);
}

VEMLA_NATIVE(greater_or_equal_q, "value1 value2") {
    const Value* a = &args[arg_greater_or_equal_q::value1];
    value_logic(result, value_compare(a, &args[arg_greater_or_equal_q::value2]) >= 0);
}

VEMLA_NATIVE(maximum, "value1 value2") {
    pick_extreme(result, &args[arg_maximum::value1], &args[arg_maximum::value2], true);
}

VEMLA_NATIVE(minimum, "value1 value2") {
    pick_extreme(result, &args[arg_minimum::value1], &args[arg_minimum::value2], false);
}

VEMLA_NATIVE(maximum_of, "series /skip size /case") {
    extreme_of(result, &args[arg_maximum_of::series], true);
}

VEMLA_NATIVE(minimum_of, "series /skip size /case") {
    extreme_of(result, &args[arg_minimum_of::series], false);
}

// clang-format off
VEMLA_NATIVE(find, "series value /part range /only /case /any /with wild /skip size /match /tail /last /reverse") {
    const Value* series = &args[arg_find::series];
    // For a bitset, find answers true when the value is a member and otherwise leaves the result
    // as the caller set it.
    if (series->type == T_BITSET) {  // membership: true or none
        if (bitset_find(series, &args[arg_find::value])) value_logic(result, true);
        return;
    }
    find_native(result, args);
}

VEMLA_NATIVE(select, "series value /part range /only /case /any /with wild /skip size /match /tail /last /reverse") {
    select_native(result, args);
}
// clang-format on

VEMLA_NATIVE(sort, "series /case /skip size /compare comparator /part length /all /reverse") {
    sort_native(result, args);
}

VEMLA_NATIVE(unique, "set /case /skip size") { unique_native(result, &args[arg_unique::set]); }

VEMLA_NATIVE(union, "set1 set2 /case /skip size") {
    set_native(result, args, SET_UNION);
}

VEMLA_NATIVE(intersect, "set1 set2 /case /skip size") {
    set_native(result, args, SET_INTERSECT);
}

VEMLA_NATIVE(exclude, "set1 set2 /case /skip size") {
    set_native(result, args, SET_EXCLUDE);
}

VEMLA_NATIVE(difference, "set1 set2 /case /skip size") {
    set_native(result, args, SET_DIFFERENCE);
}

}  // namespace vemla
