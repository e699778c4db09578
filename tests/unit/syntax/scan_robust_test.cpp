// Hostile input: the scanner reads by length and never past the end of its text (each text here
// ends right before an unreadable page, so a read past it faults), treats zero bytes as
// ordinary characters, and turns any byte sequence into values.
#include "scan_test_util.hpp"

#include "core/series.hpp"
#include "syntax/scanner.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

using namespace vemla;
using scan_test::describe_items;
using scan_test::describe_load;

namespace {

// A text placed so that its last byte is the last readable byte before a page that cannot be
// read.
class GuardedText {
public:
    GuardedText() {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        size_ = 16 * page_;
        void* m = mmap(nullptr, size_ + page_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<char*>(m);
        if (base_) mprotect(base_ + size_, page_, PROT_NONE);
    }
    ~GuardedText() {
        if (base_) munmap(base_, size_ + page_);
    }
    bool ok() const { return base_ != nullptr; }
    size_t capacity() const { return size_; }
    // Copies the bytes to the end of the readable area and returns where they start.
    const char* place(const std::string& bytes) {
        char* at = base_ + size_ - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    size_t page_ = 0, size_ = 0;
    char* base_ = nullptr;
};

// Text series made by the scanner stay zero-terminated at their length, blocks hold only
// complete values; walks the whole result without recursion.
void check_well_formed(const Value& root) {
    std::vector<const Value*> todo{&root};
    while (!todo.empty()) {
        const Value* v = todo.back();
        todo.pop_back();
        ASSERT_LT(v->type, uint32_t(T_PORT));
        if (is_any_string(v->type)) {
            const Series* s = v->p.series;
            ASSERT_EQ(s->kind, uint32_t(KIND_TEXT));
            ASSERT_EQ(s->text()[s->length], 0);
        } else if (is_any_block(v->type)) {
            const Series* s = v->p.series;
            ASSERT_NE(s, nullptr);
            ASSERT_LE(s->length, s->capacity);
            for (int32_t i = 0; i < s->length; i++) todo.push_back(s->cells() + i);
        } else if (is_any_word(v->type)) {
            ASSERT_NE(v->p.name, nullptr);
        }
    }
}

// Texts that stop in the middle of every construct: all their prefixes are loaded too.
const char* const TRUNCATED[] = {
    "\"ab^", "{a{b^", "#\"^", "#\"^(", "\"^(ta", "#{4", "#{41 4", "64#{QUJ", "64#\"QU", "#[tru",
    "#ab", "%ab", "<ab", "$1.", "$-", "$1e+", "1.2.", "1:30:4", "1:30.", "1:30P",
    "1-ja", "1-jan-", "1-jan-2000/1", "1-jan-2000/1:00+", "1-jan-2000/1:00+5:", "2020-1-",
    "2020-1-1T", "1x", "1x-", "1x-.", "1e", "1e-", "'a/b:", ":a/", "a/b/", "/", "http:/",
    "a@", "[a (b", "^", "#", "64#", "+", "-.", ".", ";", "a;c",
};

}  // namespace

TEST(ScanRobust, TruncatedConstructsStayInBounds) {
    GuardedText guard;
    ASSERT_TRUE(guard.ok());
    for (const char* t : TRUNCATED) {
        std::string full(t);
        for (size_t n = 0; n <= full.size(); n++) {
            std::string prefix = full.substr(0, n);
            const char* text = guard.place(prefix);
            Value b;
            load_text(&b, text, prefix.size());
            check_well_formed(b);
            Value v;
            for (size_t pos = 0; pos <= prefix.size(); pos++)
                scan_value(text, prefix.size(), pos, &v);
            uint8_t byte;
            for (size_t pos = 0; pos < prefix.size(); pos++)
                decode_escape(text, prefix.size(), pos, &byte);
            double d;
            read_decimal(text, prefix.size(), &d);
        }
    }
}

TEST(ScanRobust, RandomBytesNeverCrash) {
    GuardedText guard;
    ASSERT_TRUE(guard.ok());
    std::mt19937 rng(20261213);
    // Mostly the bytes that steer the scanner, some of anything.
    const std::string steering = "[](){}\"#%$<>^:;'/.,@-+xXeETZz0123456789aAjnm \n\t\r";
    for (int round = 0; round < 4000; round++) {
        size_t length = rng() % (round < 3500 ? 64 : 2048);
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = rng() % 4 ? steering[rng() % steering.size()] : char(rng() & 0xff);
        const char* text = guard.place(bytes);
        Value b;
        load_text(&b, text, bytes.size());
        check_well_formed(b);
        // Scanning value by value walks to the end of the text without getting stuck.
        size_t pos = 0;
        for (size_t steps = 0; pos < bytes.size(); steps++) {
            ASSERT_LE(steps, bytes.size());
            Value v;
            size_t next = scan_value(text, bytes.size(), pos, &v);
            ASSERT_LE(next, bytes.size());
            if (v.type == T_UNSET && next == pos) break;  // only white space was left
            ASSERT_GT(next, pos);
            pos = next;
        }
    }
}

TEST(ScanRobust, ZeroBytesAreCharacters) {
    using namespace std::string_literals;
    struct {
        std::string text;
        const char* expected;
    } cases[] = {
        {"a\0b c"s, "w:a<0>b w:c"},
        {"\"x\0y\""s, "s:x<0>y"},
        {"{\0}"s, "s:<0>"},
        {"#\"\0\""s, "c:0"},
        {"%a\0b"s, "f:a<0>b"},
        {"1\0"s, "1 w:<0>"},
        {"[\0]"s, "[w:<0>]"},
        {"\0"s, "w:<0>"},
    };
    for (auto& c : cases) EXPECT_EQ(describe_load(c.text), c.expected);
    // Loading a zero-terminated text stops at its terminator.
    Value b;
    load_text(&b, "a b");
    EXPECT_EQ(describe_items(val_series(&b)), "w:a w:b");
}

TEST(ScanRobust, CaretAsLastByte) {
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"\"a^", "s:a^"}, {"{a^", "s:a^"}, {"#\"^", "c:94"}, {"^", "w:^"}, {"a^", "w:a^"},
    };
    GuardedText guard;
    ASSERT_TRUE(guard.ok());
    for (auto& c : cases) {
        std::string bytes(c.text);
        Value b;
        load_text(&b, guard.place(bytes), bytes.size());
        EXPECT_EQ(describe_items(val_series(&b)), c.expected) << c.text;
    }
}

TEST(ScanRobust, ScanValueAgreesWithLoad) {
    const std::string text =
        "vemla [title: \"x\"] a: 1 b/c: [1 2.5 \"s\" {t}] #{00ff} 1-jan-2000/10:00 $5 <b> "
        "%f.txt me@x.y http://z 1.2.3 10x20 #\"c\" 'w :g /r (p q) #[true] 3:00";
    Value loaded, header;
    load_text(&loaded, text.data(), text.size(), &header);
    std::string scanned;
    size_t pos = 0;
    int count = 0;
    for (;;) {
        Value v;
        pos = scan_value(text.data(), text.size(), pos, &v);
        if (v.type == T_UNSET) break;
        if (count++ < 2) continue;  // the header, which the loader removes
        if (!scanned.empty()) scanned += ' ';
        scanned += scan_test::describe(v);
    }
    EXPECT_EQ(scanned, describe_items(val_series(&loaded)));
    EXPECT_EQ(val_series(&loaded)->length, count - 2);
}
