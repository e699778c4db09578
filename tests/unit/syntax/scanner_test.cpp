// The scanner's byte rules: dispatch, escapes, strings, binaries, words, paths, limits, stray
// closers, new-line flags, script headers and deep nesting.  Numbers, dates and times are in
// scan_number_test.cpp; the hostile-input checks in scan_robust_test.cpp.
#include "scan_test_util.hpp"

#include "core/error.hpp"
#include "core/names.hpp"
#include "core/memory.hpp"
#include "core/series.hpp"
#include "syntax/scanner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace vemla;
using scan_test::describe_load;
using scan_test::load;

namespace {

struct Case {
    const char* source;
    const char* expected;  // the loaded block's elements, described
};

void check_table(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(describe_load(c.source), c.expected) << c.source;
}

std::string text_of(const Value& v) {
    return std::string(val_series(&v)->text() + v.index, size_t(val_series(&v)->length));
}

}  // namespace

TEST(Scanner, DispatchOnFirstCharacter) {
    check_table({
        {"", ""},
        {"  \t\r\n ", ""},
        {"[a 1]", "[w:a 1]"},
        {"(a 1)", "(w:a 1)"},
        {"\"ab\"", "s:ab"},
        {"{ab}", "s:ab"},
        {"#\"a\"", "c:97"},
        {"#{0102}", "b:0102"},
        {"#[none] #[true] #[false]", "none true false"},
        {"#abc", "i:abc"},
        {"64#{AQI=}", "b:0102"},
        {"%dir/a.txt", "f:dir/a.txt"},
        {"http://x.y/z", "u:http://x.y/z"},
        {"a@b.c", "e:a@b.c"},
        {"<a b>", "g:a b"},
        {"$1.5", "$:15000"},
        {"12 +12 -12", "12 12 -12"},
        {".5 +.5 -.5", "d:0.5 d:0.5 d:-0.5"},
        {"}", "none"},
        {"abc", "w:abc"},
        {"+ - . +a -. *", "w:+ w:- w:. w:+a w:-. w:*"},
        {"é", "w:é"},
    });
}

TEST(Scanner, WhiteSpaceAndComments) {
    check_table({
        {"a;comment\nb", "w:a w:b"},
        {"a ; to the end", "w:a"},
        {"a;x\r\nb", "w:a w:b"},
        // Form feed and vertical tab are not white space: they are word characters.
        {"a\fb c\vd", "w:a\fb w:c\vd"},
        // Only the delimiters end a token.
        {"a\"b\" c[d]e", "w:a s:b w:c [w:d] w:e"},
        {"a{b}c", "w:a s:b w:c"},
        {"a;b\nc", "w:a w:c"},
    });
}

TEST(Scanner, Escapes) {
    struct {
        const char* source;  // a quoted string
        std::string bytes;
    } cases[] = {
        {"\"^\"\"", "\""},
        {"\"^-^/^^^{^}\"", std::string("\t\n^{}")},
        {"\"^@\"", std::string(1, '\0')},
        {"\"^A^Z^[^\\^]^_\"", std::string("\x01\x1a\x1b\x1c\x1d\x1f")},
        {"\"^a^z\"", std::string("\x01\x1a")},
        {"\"^~\"", "\x7f"},
        {"\"^!^1^ \"", "!1 "},
        {"\"^(41)^(tab)^(TAB)^(09)^(Line)\"", "A\t\t\t\n"},
        {"\"^(null)^(back)^(page)^(esc)^(del)^(space)^(cr)\"",
         std::string("\0\b\f\x1b\x7f \r", 7)},
        {"\"^(1234)\"", "\x34"},  // the low byte of the value
        {"\"^(xyz)\"", "(xyz)"},  // no such name: `(` and reading goes on after it
        {"\"^()\"", "()"},
        {"\"^(414141414141414)\"", "(414141414141414)"},  // 15 bytes: too long
        {"\"^(41414141414141)\"", "\x41"},                // 14 bytes
        {"\"^(41\"", "(41"},                               // no `)` anywhere
        {"\"a^\"", "a\""},                                  // an escaped quote runs to the end
        {"\"line\nbreak\"", "line\nbreak"},
        {"\"open", "open"},
    };
    for (auto& c : cases) {
        Value b = load(c.source);
        ASSERT_EQ(val_series(&b)->length, 1) << c.source;
        Value* v = series_cell(val_series(&b), 0);
        ASSERT_EQ(v->type, T_STRING) << c.source;
        EXPECT_EQ(text_of(*v), c.bytes) << c.source;
    }
}

TEST(Scanner, EscapeDecoderReportsPosition) {
    struct {
        std::string text;
        size_t pos;
        uint8_t byte;
        size_t after;
    } cases[] = {
        {"x", 0, 'x', 1},           {"^-", 0, 9, 2},         {"a^(tab)b", 1, 9, 7},
        {"^(nope)", 0, '(', 2},     {"^", 0, '^', 1},         {"ab^", 2, '^', 3},
        {std::string("\0", 1), 0, 0, 1},
    };
    for (auto& c : cases) {
        uint8_t byte = 0xEE;
        EXPECT_EQ(decode_escape(c.text.data(), c.text.size(), c.pos, &byte), c.after) << c.text;
        EXPECT_EQ(byte, c.byte) << c.text;
    }
}

TEST(Scanner, StringsAndChars) {
    check_table({
        {"{a{b}c}", "s:a{b}c"},
        {"{a^{b}", "s:a{b"},
        {"{a^}b}", "s:a}b"},
        {"{x\n\"y\"}", "s:x\n\"y\""},
        {"{open {inner}", "s:open {inner}"},
        {"{a^(41)}", "s:aA"},
        {"#\"^(tab)\" #\"^(TAB)\" #\"^(09)\" #\"^-\"", "c:9 c:9 c:9 c:9"},
        {"#\"\"", "c:0"},
        {"#\"ab\"", "c:97 w:b s:"},  // `b` and an empty string left to read
        {"#\"a", "c:97"},
        {"#\"", "c:0"},
        {"#\"^\"", "c:34"},
        {"#\"^(xyz)\"", "c:40 w:xyz"},  // `)` then ends loading
    });
}

TEST(Scanner, Binaries) {
    check_table({
        {"#{4 1 4}", "b:040104"},
        {"#{F}", "b:0f"},
        {"#{DEADbeef}", "b:deadbeef"},
        {"#{12\n34 zz 5}", "b:123405"},
        {"#{}", "b:"},
        {"#{12", "b:12"},
        {"64#{SGVsbG8=}", "b:48656c6c6f"},
        {"64#\"SGVs\nbG8=\" x", "b:48656c6c6f w:x"},
        {"64#SGVsbG8", "b:48656c6c6f"},
        {"64#{}", "b:"},
        {"64#{QQ}", "b:41"},  // leftover bits are dropped
        {"16#{41}", "16 b:41"},
        {"2#{0101}", "2 b:0101"},
    });
}

TEST(Scanner, IssuesConstantsAndFiles) {
    check_table({
        {"#", "i:"},
        {"# a", "i: w:a"},
        {"#abc-def", "i:abc-def"},
        {"#abcdef #FF8000", "t:171.205.239 t:255.128.0"},
        {"#abcde #abcdefg", "i:abcde i:abcdefg"},
        {"#[foo bar]", "i:foo bar"},
        {"#[True]", "i:True"},
        {"#[none", "none"},
        {"%", "f:"},
        {"%\"a b\"", "f: s:a b"},
        {"%a%20b", "f:a%20b"},
        {"%a;b", "f:a"},
    });
    Value b = load("#FF8000");
    Value* t = series_cell(val_series(&b), 0);
    EXPECT_EQ(t->extra, 3u);
    EXPECT_EQ(t->p.tuple[3], 255);
}

TEST(Scanner, UrlsEmailsAndTags) {
    check_table({
        {"ftp://h/p?q=1", "u:ftp://h/p?q=1"},
        {"a/b://c", "u:a/b://c"},
        {"me@here.org", "e:me@here.org"},
        {"me@here.org:x", "e:me@here.org:x"},
        {"@x", "w:@x"},
        {"1@x", "1 w:@x"},
        {"<tag attr=\"v\">", "g:tag attr=\"v\""},
        {"</a>", "g:/a"},
        {"<a\nb>", "g:a\nb"},
        {"<a [b]", "w:<a [w:b]"},  // no `>` anywhere later
        {"< a >", "w:< w:a w:>"},
        {"<= <> <", "w:<= w:<> w:<"},
        {"a < b > c", "w:a w:< w:b w:> w:c"},
        {"<a <b> <c", "g:a <b w:<c"},
    });
}

TEST(Scanner, Words) {
    check_table({
        {"' : / + * =", "w:' w:: w:/ w:+ w:* w:="},
        {"'a 'x: '': ':", "lw:a sw:x sw:' lw::"},
        {"::a ::a: ::", "w:::a sw:::a sw::"},
        {":a :a: :'", "gw:a sw:a gw:'"},
        {"a: a:b: /a:", "sw:a sw:a:b sw:/a"},
        {"/a /_x /a/b // /5 /é", "r:a r:_x r:a/b w:// w:/5 w:/é"},
        {"Foo foo", "w:Foo w:foo"},
        {"$ $x -$x -$5", "w:$ w:$x w:-$x $:-50000"},
    });
}

TEST(Scanner, Paths) {
    check_table({
        {"a/b", "path(w:a w:b)"},
        {"'a/b", "lit-path(w:a w:b)"},
        {":a/b", "get-path(w:a w:b)"},
        {"a/b:", "set-path(w:a w:b)"},
        {"'a/b:", "lit-path(w:a w:b)"},
        {":a/b:", "get-path(w:a w:b)"},
        {"a/-1 a/+2 a/1.5 a/x1", "path(w:a -1) path(w:a 2) path(w:a w:1.5) path(w:a w:x1)"},
        {"a//b a/", "path(w:a w:b) path(w:a)"},
        {"a/:b/'c/'/:/d", "path(w:a gw:b lw:c w:' w:: w:d)"},
        {"a/(b)", "path(w:a) (w:b)"},
        {"a/b/c/d", "path(w:a w:b w:c w:d)"},
        {"a/99999999999999999999", "path(w:a 9223372036854775807)"},
        {"$a/b <a/b", "path(w:$a w:b) path(w:<a w:b)"},
    });
}

TEST(Scanner, Limits) {
    // A word-like token: 510 bytes are used, the rest is consumed and dropped.
    std::string long_word(600, 'w');
    Value b = load(long_word + " x");
    ASSERT_EQ(val_series(&b)->length, 2);
    Value* w = series_cell(val_series(&b), 0);
    ASSERT_EQ(w->type, T_WORD);
    EXPECT_EQ(val_sym(w)->length, 510u);
    EXPECT_EQ(describe_load(long_word.substr(0, 509) + ":"),
              "sw:" + long_word.substr(0, 509));

    // Urls and emails: only tokens shorter than 500 bytes.
    std::string host(490, 'h');
    EXPECT_EQ(describe_load("a://" + host + "12345"), "u:a://" + host + "12345");
    EXPECT_EQ(describe_load("a://" + host + "123456").substr(0, 5), "path(");
    EXPECT_EQ(describe_load("a@" + host + "1234567").substr(0, 2), "e:");
    EXPECT_EQ(describe_load("a@" + host + "12345678").substr(0, 2), "w:");

    // Files: 510 bytes, then the next byte starts a new token.
    std::string name(510, 'f');
    EXPECT_EQ(describe_load("%" + name + "xyz"), "f:" + name + " w:xyz");

    // Issues: 60 bytes.
    std::string issue(60, 'i');
    EXPECT_EQ(describe_load("#" + issue + "12"), "i:" + issue + " 12");

    // Constant names: 30 bytes; the next byte starts a new token.
    std::string constant(30, 'c');
    EXPECT_EQ(describe_load("#[" + constant + "]"), "i:" + constant);
    EXPECT_EQ(describe_load("#[" + constant + "d] x"), "i:" + constant + " w:d");

    // Tuples keep ten components; the rest is read and dropped.
    EXPECT_EQ(describe_load("1.2.3.4.5.6.7.8.9.10.11 x"), "t:1.2.3.4.5.6.7.8.9.10 w:x");
}

TEST(Scanner, StrayClosersAndUnset) {
    check_table({
        {"[1 2 ) 3]", "[1 2] 3"},
        {"1 2 ] 3", "1 2"},
        {"1 ) 2", "1"},
        {"[a #[unset] b]", "[w:a] w:b"},
        {"[a #[unset]] b", "[w:a] w:b"},
        {"a #[unset] b", "w:a"},
        {"[(a]) b", "[(w:a) w:b]"},   // `]` ends the paren and takes the `)` after it
        {"[(a] ) b]", "[(w:a)] w:b"},  // a `)` after a space ends the block instead
        {"(a] b", "(w:a) w:b"},
        {"[a (b", "[w:a (w:b)]"},
        {"[[[", "[[[]]]"},
        {"[a}b]", "[w:a none w:b]"},
    });
}

TEST(Scanner, ScanOneValue) {
    struct {
        std::string text;
        size_t pos;
        const char* value;
        size_t after;
    } cases[] = {
        {"  abc def", 0, "w:abc", 5},
        {"abc def", 3, "w:def", 7},
        {"[a [b]] c", 0, "[w:a [w:b]]", 7},
        {"(a b", 0, "(w:a w:b)", 4},
        {" ] x", 0, "unset", 2},
        {") x", 0, "unset", 1},
        {"  ; only a comment", 0, "unset", 18},
        {"ab", 2, "unset", 2},
        {"#[unset] x", 0, "unset", 8},
        {"12:30 x", 0, "time:45000,0", 5},
    };
    for (auto& c : cases) {
        Value v;
        size_t after = scan_value(c.text.data(), c.text.size(), c.pos, &v);
        EXPECT_EQ(scan_test::describe(v), c.value) << c.text;
        EXPECT_EQ(after, c.after) << c.text;
    }
}

TEST(Scanner, NewLineFlags) {
    // [a / 1 b / c /] with real line breaks.
    Value b = load("[a\n 1 b\n c\n]");
    Series* block = val_series(series_cell(val_series(&b), 0));
    ASSERT_EQ(block->length, 4);
    EXPECT_FALSE(series_get_newline(block, 0));  // a: right after the bracket
    EXPECT_FALSE(series_get_newline(block, 1));  // 1: integer 0 and 1 never carry it
    EXPECT_FALSE(series_get_newline(block, 2));  // b: same line as 1
    EXPECT_TRUE(series_get_newline(block, 3));   // c
    EXPECT_EQ(block->tail_newline, 1u);

    struct {
        const char* source;  // one block
        const char* flags;   // per element, then `|` and the closing flag
    } cases[] = {
        {"[\na b]", "10|0"},
        {"[a ;c\nb]", "01|0"},
        {"[a ;c\n]", "0|1"},
        {"[a ;c]", "0|1"},  // a comment up to the end of the text still counts
        {"[a\r\nb\rc]", "010|0"},
        {"[\n0 \n1 \n2 \n-1 \n1.0]", "00111|0"},
        {"[\n[x] \n(y) \n\"s\"\n]", "111|1"},
        {"[a [b\n] c\n", "000|1"},
        {"[a\n", "0|1"},
    };
    for (auto& c : cases) {
        Value loaded = load(c.source);
        Series* s = val_series(series_cell(val_series(&loaded), 0));
        std::string flags;
        for (int32_t i = 0; i < s->length; i++) flags += series_get_newline(s, i) ? '1' : '0';
        flags += '|';
        flags += s->tail_newline ? '1' : '0';
        EXPECT_EQ(flags, c.flags) << c.source;
    }

    // The loader's own elements never carry flags; its block always ends with a line break.
    Value top = load("a\nb\n[c]\n");
    Series* s = val_series(&top);
    for (int32_t i = 0; i < s->length; i++) EXPECT_FALSE(series_get_newline(s, i));
    EXPECT_EQ(s->tail_newline, 1u);
    Value stopped = load("a ] b");
    EXPECT_EQ(val_series(&stopped)->tail_newline, 1u);
}

TEST(Scanner, ScriptHeader) {
    struct {
        const char* source;
        const char* body;
        const char* header;  // described, or none
    } cases[] = {
        {"vemla [title: \"t\"] print 1", "w:print 1", "[sw:title s:t]"},
        {"  ; intro\nVEMLA [] 1", "1", "[]"},
        {"Vemla [a]", "", "[w:a]"},
        {"x vemla [a]", "w:x w:vemla [w:a]", "none"},
        {"vemla (a)", "w:vemla (w:a)", "none"},
        {"vemla", "w:vemla", "none"},
        {"vemla: [a]", "sw:vemla [w:a]", "none"},
        {"vemlax [a]", "w:vemlax [w:a]", "none"},
    };
    for (auto& c : cases) {
        Value block, header;
        bool found = load_text(&block, c.source, std::strlen(c.source), &header);
        EXPECT_EQ(scan_test::describe_items(val_series(&block)), c.body) << c.source;
        EXPECT_EQ(scan_test::describe(header), c.header) << c.source;
        EXPECT_EQ(found, header.type == T_BLOCK) << c.source;
    }
    // The header is removed even when nobody asks for it.
    EXPECT_EQ(describe_load("vemla [x] 1 2"), "1 2");

    Value plain = load("[a] 1");
    Series* s = val_series(&plain);
    EXPECT_FALSE(remove_script_header(s));
    EXPECT_EQ(s->length, 2);
}

TEST(Scanner, DeepNestingLoadsWithoutRecursion) {
    const size_t depth = 200000;
    std::string text(depth, '[');
    text += "x";
    text += std::string(depth, ']');
    Value b = load(text);
    Value* v = series_cell(val_series(&b), 0);
    size_t levels = 0;
    while (v->type == T_BLOCK) {
        levels++;
        ASSERT_EQ(val_series(v)->length, 1);
        v = series_cell(val_series(v), 0);
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(v->type, T_WORD);

    // Unclosed, and through scan_value.
    std::string open(depth, '(');
    Value p;
    EXPECT_EQ(scan_value(open.data(), open.size(), 0, &p), depth);
    levels = 0;
    for (const Value* q = &p; q && q->type == T_PAREN; levels++)
        q = val_series(q)->length ? series_cell(val_series(q), 0) : nullptr;
    EXPECT_EQ(levels, depth);
}

TEST(Scanner, LoadsFiles) {
    char path[] = "/tmp/vemla-scan-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "vemla [title: \"f\"]\nprint \"a\0b\"";
    ASSERT_EQ(write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
    close(fd);
    Value block, header;
    EXPECT_TRUE(load_file_text(&block, path, &header));
    EXPECT_EQ(scan_test::describe_items(val_series(&block)), "w:print s:a<0>b");
    EXPECT_EQ(scan_test::describe(header), "[sw:title s:f]");
    std::remove(path);

    EXPECT_THROW(load_file_text(&block, "/nonexistent/vemla/file.vm"), LanguageError);
}

namespace {

// Loads `count` strings and links each string's series weakly from `links`; the loaded block
// itself is dropped when this frame ends.
__attribute__((noinline)) void load_strings_weakly(void** links, int count) {
    std::string text;
    for (int i = 0; i < count; i++) text += "\"s" + std::to_string(i) + "\" ";
    Value b = load(text);
    for (int i = 0; i < count; i++) {
        links[i] = val_series(series_cell(val_series(&b), i));
        GC_general_register_disappearing_link(&links[i], links[i]);
    }
}

// Overwrites the stack below the caller, where stale copies of pointers may lie.
__attribute__((noinline)) void scrub_stack() {
    volatile char area[64 * 1024];
    for (size_t i = 0; i < sizeof area; i++) area[i] = 0;
}

}  // namespace

TEST(Scanner, KeptWorkingStacksHoldNothingAfterALoad) {
    // The cells of a finished load are cleared from the stacks kept for the next one: the
    // strings become garbage once the block is dropped.
    const int count = 2000;
    void** links = static_cast<void**>(GC_MALLOC_ATOMIC(sizeof(void*) * count));
    load_strings_weakly(links, count);
    scrub_stack();
    GC_gcollect();
    int reclaimed = 0;
    for (int i = 0; i < count; i++) reclaimed += links[i] == nullptr;
    EXPECT_GT(reclaimed, count * 9 / 10);
}

TEST(Scanner, LoadsAfterLargeAndOpenLoadsAreWhole) {
    // A load larger than the kept stacks, one left open at the end, then small ones: each
    // gives exactly its own elements.
    std::string big;
    for (int i = 0; i < 40000; i++) big += "[" + std::to_string(i) + " x] ";
    Value b = load(big);
    ASSERT_EQ(val_series(&b)->length, 40000);
    EXPECT_EQ(scan_test::describe(*series_cell(val_series(&b), 39999)), "[39999 w:x]");
    check_table({
        {"[a [b (c", "[w:a [w:b (w:c)]]"},
        {"1 [2] 3", "1 [2] 3"},
        {"", ""},
        {"x", "w:x"},
    });
}
