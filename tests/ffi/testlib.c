/* A small shared library the foreign-call script tests call.  Its structs are packed, as the
   language lays structs out: no padding between fields. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

struct __attribute__((packed)) mixed { /* 13 bytes: c at 0, i at 1, d at 5 */
    char c;
    int i;
    double d;
};

struct __attribute__((packed)) named { /* 12 bytes */
    int id;
    const char* name;
};

struct __attribute__((packed)) outer { /* 17 bytes: an inline area holding an address */
    int a;
    struct __attribute__((packed)) {
        char c;
        const char* text;
    } in;
    int b;
};

struct __attribute__((packed)) linked { /* 12 bytes */
    int value;
    struct linked* next;
};

/* ---- scalars ---- */

/* Wraps around on overflow like the machine's addition, without undefined behaviour. */
int add_ints(int a, int b) { return (int)((unsigned)a + (unsigned)b); }
int negate_int(int a) { return -a; }
int is_minus_one_long(long x) { return x == -1L; }
int64_t widen(int64_t x) { return x * 4; }
char next_char(char c) { return (char)(c + 1); }
int logic_not(int b) { return !b; }
double half(int x) { return x / 2.0; }
double scale(double x, int k) { return x * k; }
static int calls;
void count_call(void) { calls++; }
int call_count(void) { return calls; }
int sum16(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10,
          int a11, int a12, int a13, int a14, int a15, int a16) {
    return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + a16;
}
int sum17(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10,
          int a11, int a12, int a13, int a14, int a15, int a16, int a17) {
    return sum16(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16) + a17;
}

/* ---- text ---- */

const char* greet(const char* who) {
    static char buffer[64];
    snprintf(buffer, sizeof buffer, "hello, %s", who);
    return buffer;
}
const char* null_text(void) { return NULL; }
int text_length(const char* s) { return s ? (int)strlen(s) : -1; }
/* Writes "filled" into a caller's buffer of n bytes (zero-terminated when it fits). */
void fill_buffer(char* buffer, int n) {
    const char* text = "filled";
    int i = 0;
    for (; i < n - 1 && text[i]; i++) buffer[i] = text[i];
    if (n > 0) buffer[i] = 0;
}

/* ---- structs ---- */

int mixed_size(void) { return (int)sizeof(struct mixed); }
/* Reads a mixed struct, doubles its integer, adds one to its decimal, sets its char to Z. */
int mixed_update(struct mixed* m) {
    if (!m) return -1;
    int before = m->i;
    m->i *= 2;
    m->d += 1.0;
    m->c = 'Z';
    return before;
}
/* A struct in static storage, overwritten by every call. */
struct mixed* mixed_static(int i) {
    static struct mixed m;
    m.c = 'k';
    m.i = i;
    m.d = i / 4.0;
    return &m;
}
struct mixed* mixed_null(void) { return NULL; }

/* 1 when the name field is null or holds the expected text, 0 otherwise (a forged address). */
int named_check(const struct named* n, const char* expected) {
    if (!n) return -1;
    if (!n->name) return 1;
    return strcmp(n->name, expected) == 0 ? 1 : 0;
}
/* 1 when the address inside the inline area is null. */
int outer_inline_clear(const struct outer* o) { return o && o->in.text == NULL ? 1 : 0; }
int outer_b(const struct outer* o) { return o ? o->b : -1; }
/* Sums the values of a chain of linked structs (at most 100 links). */
int linked_sum(const struct linked* l) {
    int sum = 0;
    for (int n = 0; l && n < 100; n++, l = l->next) sum += l->value;
    return sum;
}

/* ---- handles ---- */

static int token;
void* make_handle(void) { return &token; }
int check_handle(void* p) { return p == &token ? 1 : 0; }
