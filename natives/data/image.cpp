// image!: molding, pixel access by position and by path, equality and copying.  Pixels are four
// bytes each (red, green, blue, transparency with 0 opaque); an image too large to allocate has
// a size but no pixels, and then has no pixel to read or write.
#include "natives/data/image.hpp"

#include "core/error.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"

#include <charconv>
#include <cstring>
#include <string>

namespace vemla {

namespace {

// Pixels the image really holds.
int64_t pixel_count(const ImageRecord* img) {
    if (!img || !img->pixels || img->width <= 0 || img->height <= 0) return 0;
    return int64_t(img->width) * img->height;
}

void put_hex(std::string& w, uint8_t b) {
    static const char HEX[] = "0123456789ABCDEF";
    w += HEX[b >> 4];
    w += HEX[b & 15];
}

void put_int(std::string& w, int64_t n) {
    char digits[24];
    w.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

// make image! [WxH #{RGB...}] with ten pixels a line, then the transparency bytes the same way
// when any pixel is not opaque.  Mold and form write the same text.
void image_mold(Series* out, const Value* v, int) {
    const ImageRecord* img = v->p.image;
    if (!img || !img->pixels) {
        series_append_text(out, "make image! []");
        return;
    }
    int64_t count = img->width > 0 && img->height > 0 ? int64_t(img->width) * img->height : 0;
    const uint8_t* px = img->pixels;
    std::string w;
    w.reserve(size_t(count) * 8 + size_t(count) / 5 + 64);
    w += "make image! [";
    put_int(w, img->width);
    w += 'x';
    put_int(w, img->height);
    w += " #{";
    bool alpha = false;
    for (int64_t i = 0; i < count; i++) {
        if (i % 10 == 0) w += '\n';
        const uint8_t* q = px + 4 * i;
        put_hex(w, q[0]);
        put_hex(w, q[1]);
        put_hex(w, q[2]);
        if (q[3]) alpha = true;
    }
    w += "\n}";
    if (alpha) {
        w += " #{";
        for (int64_t i = 0; i < count; i++) {
            if (i % 10 == 0) w += '\n';
            put_hex(w, px[4 * i + 3]);
        }
        w += "\n}";
    }
    w += ']';
    series_append_bytes(out, w.data(), w.size());
}

// The pixel at 1-based position n as a four-component tuple; none out of range.
void image_pick(Value* result, const Value* v, int64_t n) {
    const ImageRecord* img = v->p.image;
    if (n < 1 || n > pixel_count(img)) return;
    value_tuple_n(result, img->pixels + size_t(n - 1) * 4, 4);
}

// Stores one pixel from a tuple (three colour bytes and the transparency, 0 when the tuple is
// shorter than four) or an integer (grey, opaque).  False for other data or out of range.
bool image_poke(const Value* v, int64_t n, const Value* data) {
    ImageRecord* img = v->p.image;
    if (n < 1 || n > pixel_count(img)) return false;
    uint8_t* px = img->pixels + size_t(n - 1) * 4;
    image_changed(img);
    if (data->type == T_TUPLE) {
        px[0] = data->p.tuple[0];
        px[1] = data->p.tuple[1];
        px[2] = data->p.tuple[2];
        px[3] = data->extra >= 4 ? data->p.tuple[3] : 0;
        return true;
    }
    if (data->type == T_INTEGER) {
        px[0] = px[1] = px[2] = uint8_t(data->p.integer);
        px[3] = 0;
        return true;
    }
    return false;
}

// A component name, letter case ignored as for every word.
bool is_named(const Value* w, const char* name) {
    const char* t = w->p.name->text;
    for (;; t++, name++) {
        char c = *t >= 'A' && *t <= 'Z' ? char(*t + 32) : *t;
        if (c != *name) return false;
        if (!c) return true;
    }
}

// img/n is a pixel; img/size, img/width and img/height its dimensions.
void image_path_get(Value* result, const Value* v, const Value* e) {
    const ImageRecord* img = v->p.image;
    if (e->type == T_INTEGER) {
        if (e->p.integer < 1 || e->p.integer > pixel_count(img)) raise_error("out-of-range");
        const uint8_t* px = img->pixels + (e->p.integer - 1) * 4;
        value_tuple(result, px[0], px[1], px[2], px[3]);
    } else if (e->type == T_WORD) {
        if (is_named(e, "size")) value_pair(result, img->width, img->height);
        else if (is_named(e, "width")) value_integer(result, img->width);
        else if (is_named(e, "height")) value_integer(result, img->height);
        else raise_error("no-field", e->p.name->text);
    } else {
        raise_error("invalid-path", "path");
    }
}

// img/n: tuple stores a pixel; anything else is ignored.
void image_path_set(const Value* v, const Value* e, const Value* value) {
    if (e->type != T_INTEGER || value->type != T_TUPLE) return;
    ImageRecord* img = v->p.image;
    if (e->p.integer < 1 || e->p.integer > pixel_count(img)) return;
    uint8_t* px = img->pixels + (e->p.integer - 1) * 4;
    image_changed(img);
    std::memcpy(px, value->p.tuple, 3);
    px[3] = value->extra >= 4 ? value->p.tuple[3] : 0;
}

// Same size and the same pixels.
bool image_equal(const Value* va, const Value* vb) {
    const ImageRecord* a = va->p.image;
    const ImageRecord* b = vb->p.image;
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->width != b->width || a->height != b->height) return false;
    if (!a->pixels || !b->pixels) return a->pixels == b->pixels;
    return std::memcmp(a->pixels, b->pixels, size_t(a->width) * size_t(a->height) * 4) == 0;
}

// A new image of the same size and pixels; /part is not applied to images.
void image_copy(Value* result, const Value* v, const Value*) {
    const ImageRecord* src = v->p.image;
    if (!src) {
        *result = *v;
        return;
    }
    value_image(result, src->width, src->height);
    if (src->pixels && result->p.image->pixels)
        std::memcpy(result->p.image->pixels, src->pixels,
                    size_t(src->width) * size_t(src->height) * 4);
    image_changed(result->p.image);
}

}  // namespace

void data_types_init() {
    TypeOps& image = type_ops(T_IMAGE);
    image.mold = image_mold;
    image.pick = image_pick;
    image.poke = image_poke;
    image.path_get = image_path_get;
    image.path_set = image_path_set;
    image.equal = image_equal;
    image.copy = image_copy;
}

}  // namespace vemla
