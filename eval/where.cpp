// The location line of error reports and the escaping of diagnostics.
#include "eval/where.hpp"

#include "core/series.hpp"
#include "eval/eval.hpp"
#include "syntax/mold.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace vemla {

namespace {

// The cells shown on each side of the failing step, as the V2_TRACE trace shows them, and how
// much text each side may take on the one line.
constexpr int32_t CELLS_BEFORE = 6;
constexpr int32_t CELLS_AFTER = 5;
constexpr size_t TEXT_BEFORE = 40;
constexpr size_t TEXT_FROM = 60;

// A molded cell on one line: every run of white space becomes one space.
std::string one_line(const Value* v) {
    std::string molded = mold_to_text(v, MOLD);
    std::string out;
    bool space = false;
    for (char c : molded) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out.empty() ? "?" : out;
}

}  // namespace

std::string printable_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 32) {
            out += '^';
            out += char(c + 64);
        } else if (c == 127) {
            out += "^~";
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string diagnostic_text(const std::string& text) {
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    return terminal ? printable_text(text) : text;
}

void report_error_location() {
    const Series* s = trace_series;
    if (!s || s->kind != KIND_CELLS || s->length == 0) return;
    int32_t pos = std::clamp<int32_t>(trace_position, 0, s->length - 1);
    // Whole cells only: the nearest ones that fit on each side, the failing one always.
    std::string before, from;
    bool cut_before = false, cut_after = false;
    for (int32_t i = pos - 1; i >= std::max(0, pos - CELLS_BEFORE); i--) {
        std::string cell = one_line(s->cells() + i);
        if (before.size() + cell.size() + 1 > TEXT_BEFORE) {
            cut_before = true;
            break;
        }
        before = cell + " " + before;
    }
    if (cut_before || pos > CELLS_BEFORE) before = "... " + before;
    for (int32_t i = pos; i <= pos + CELLS_AFTER && i < s->length; i++) {
        std::string cell = one_line(s->cells() + i);
        if (i == pos && cell.size() > TEXT_FROM) {
            from = cell.substr(0, TEXT_FROM);
            cut_after = true;
            break;
        }
        if (i > pos && from.size() + cell.size() + 1 > TEXT_FROM) {
            cut_after = true;
            break;
        }
        if (i > pos) from += ' ';
        from += cell;
    }
    if (cut_after || pos + CELLS_AFTER + 1 < s->length) from += " ...";
    std::string code = printable_text(before + from);
    std::fflush(stdout);
    const SourceLines* source = series_source(s);
    if (source && pos < source->count)
        std::fprintf(stderr, "** Near line %d of %s: %s\n", source->lines[pos],
                     printable_text(source->file).c_str(), code.c_str());
    else
        std::fprintf(stderr, "** Near: %s\n", code.c_str());
    std::fflush(stderr);
}

}  // namespace vemla
