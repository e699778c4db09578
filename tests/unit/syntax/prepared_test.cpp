// The prepared form of loaded code: every kind of value the scanner makes reads back the same,
// values the scanner never makes are refused, and damaged images are refused without reading
// past their end.
#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "syntax/mold.hpp"
#include "syntax/prepared.hpp"
#include "syntax/scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vemla;

namespace {

// Scans the text into one block value whose series holds the top-level values, the form every test
// here writes, reads and compares.
Value loaded(const std::string& text) {
    Value b;
    load_text(&b, text.data(), text.size());
    return b;
}

// A failed write is recorded as a test failure carrying the reason, and the image is still
// returned, so later steps run on whatever bytes were produced.
std::string image_of(const Value& block) {
    std::string image, why;
    EXPECT_TRUE(prepared_write(&block, &image, &why)) << why;
    return image;
}

// `prepared_read` gets an explicit byte count, so a substring of an image is a shorter buffer
// whose end the reader must respect.
bool read_image(const std::string& image, Value* out) {
    return prepared_read(out, reinterpret_cast<const uint8_t*>(image.data()), image.size());
}

// MOLD text is the visible content of a value; comparing it is a second check beside
// `prepared_same`.
std::string molded(const Value& v) { return mold_to_text(&v, MOLD); }

// Each entry covers one family of scanner output; the one with `unclosed [x (y` covers what the
// scanner builds from unclosed input, and the eighth (index 7) gives the damage test nested blocks
// and parens with line breaks.
const char* const TEXTS[] = {
    "",
    "a b: :c 'd /e f/g h/i: :j/k 'l/m",
    "1 -2 3.5 1.5e10 $1.20 -$0.05 #\"x\" #\"^/\" 1.2.3 3x4 -5x6",
    "\"str^/with^(tab)\" {braced {inner} text} #{DEADBEEF} 64#{AQID} #{}",
    "%file %\"with space\" http://example.com/a?b=1 user@example.com #issue <tag attr=1>",
    "10:20 -0:0:1.5 1-Jan-2020 1-Jan-2020/10:00+2:00",
    "#[none] #[true] #[false] #[unset!] #[integer!]",
    "[nested [block] (paren [deep (deeper)])]\n[\n    lines\n    kept\n]",
    "vemla [title: \"header\"] after the header",
    "f: func [x /local y] [\n    y: x * 2\n    either y > 10 [print \"big\"] [y]\n]",
    "[a] [b] [c] (d) [e [f [g [h [i]]]]] unclosed [x (y",
    "Mixed Case WORDS words; a comment\nnext",
};

}  // namespace

TEST(Prepared, EveryKindOfLoadedValueReadsBackTheSame) {
    for (const char* text : TEXTS) {
        Value original = loaded(text);
        std::string image = image_of(original);
        Value back;
        ASSERT_TRUE(read_image(image, &back)) << text;
        std::string why;
        EXPECT_TRUE(prepared_same(&original, &back, &why)) << text << ": " << why;
        EXPECT_EQ(molded(back), molded(original)) << text;
        // The copy is a copy: changing it leaves the original alone.
        if (back.p.series->length > 0) {
            // Overwriting the first cell of the copy must change only the copy's mold; if the read
            // shared series with the original, both molds would change. The empty text is skipped
            // because its block has no cell.
            value_integer(back.p.series->cells(), 424242);
            EXPECT_NE(molded(back), molded(original)) << text;
        }
    }
}

TEST(Prepared, SameNoticesEachDifference) {
    struct Case {
        const char* a;
        const char* b;
        const char* why;
    };
    // Each pair differs in one respect, and `why` must name exactly that one; for example "[a\nb]"
    // and "[a b]" both hold one block of words a and b, differing only in the new-line flag on b.
    const Case cases[] = {
        {"a b", "a c", "spelling"},
        {"[a\nb]", "[a b]", "new-line flag"},
        {"[a b\n]", "[a b]", "closing line break"},
        {"\"abc\"", "\"abd\"", "series bytes"},
        {"[a b]", "[a b c]", "series kind or length"},
        {"1", "2", "payload"},
        {"a", "a:", "head fields"},
    };
    for (const Case& c : cases) {
        Value a = loaded(c.a), b = loaded(c.b);
        std::string why;
        EXPECT_FALSE(prepared_same(&a, &b, &why)) << c.a;
        EXPECT_EQ(why, c.why) << c.a;
        // A value compared with itself must always be the same, whatever `why` holds from the
        // failed call.
        EXPECT_TRUE(prepared_same(&a, &a, &why)) << c.a;
    }
}

TEST(Prepared, ValuesTheScannerNeverMakesAreRefused) {
    std::string image, why;
    // A bound word.
    Value bound = loaded("x");
    // Appending `x` to the new context makes the binding set below point at a context that really
    // holds that word.
    Context* ctx = context_new(nullptr);
    Value none{};
    context_append(ctx, intern("x"), &none);
    bound.p.series->cells()[0].binding = ctx;
    EXPECT_FALSE(prepared_write(&bound, &image, &why));
    EXPECT_EQ(why, "a bound word");
    // One series under two values.
    Value shared = loaded("[a] b");
    // Appending a copy of the first cell, the block [a], leaves two cells over one series.
    series_append_cell(shared.p.series, &shared.p.series->cells()[0], false);
    EXPECT_FALSE(prepared_write(&shared, &image, &why));
    EXPECT_EQ(why, "a series shared by two values");
    // An object.
    Value holder = loaded("a");
    // The word `a` becomes an object, a kind the scanner never produces.
    value_object(&holder.p.series->cells()[0], ctx);
    EXPECT_FALSE(prepared_write(&holder, &image, &why));
    EXPECT_EQ(why, "a value the scanner does not make");
    // A block at a later position.
    Value later = loaded("a b");
    // No reason is checked here, only that a refused write leaves the image empty.
    later.index = 1;
    EXPECT_FALSE(prepared_write(&later, &image, &why));
    EXPECT_TRUE(image.empty());
}

TEST(Prepared, DamagedImagesAreRefused) {
    // The nested blocks and parens give an image with several series and line flags to damage.
    Value original = loaded(TEXTS[7]);
    std::string image = image_of(original);
    Value out;
    // Every shortened image is refused.
    for (size_t n = 0; n < image.size(); n++)
        EXPECT_FALSE(read_image(image.substr(0, n), &out)) << n;
    // Bytes after the value, a wrong mark, and a spelling count past the end.
    EXPECT_FALSE(read_image(image + "x", &out));
    std::string wrong = image;
    // The first byte is the image's mark.
    wrong[0] = 'X';
    EXPECT_FALSE(read_image(wrong, &out));
    std::string counted = image;
    // Per the comment above, the byte at offset 4 set to 0x7f is a spelling count larger than the
    // bytes that follow.
    counted[4] = char(0x7f);
    EXPECT_FALSE(read_image(counted, &out));
    // Any byte changed: refused, or a block that molds.
    for (size_t i = 0; i < image.size(); i++) {
        std::string changed = image;
        // XOR with 0x5a changes every byte in turn; a read may still succeed, but then it must
        // give a block that molds without failing.
        changed[i] = char(changed[i] ^ 0x5a);
        Value v;
        if (read_image(changed, &v)) {
            EXPECT_EQ(v.type, T_BLOCK);
            EXPECT_FALSE(molded(v).empty());
        }
    }
}
