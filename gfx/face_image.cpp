// Face to image: size, transparent start, colour, gradient, image through the effect pipeline,
// draw commands, edge, centred bitmap text, then the nested panes.  The shared drawing state is
// reset before the face's own fills, so that a clip left on by an earlier `draw` cannot limit
// them, and again after its draw commands.
#include "gfx/face_image.hpp"

#include "core/context.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/eval.hpp"
#include "gfx/draw.hpp"
#include "gfx/effects.hpp"
#include "gfx/image.hpp"
#include "gfx/raster.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace vemla {

namespace {

const Value NONE_VALUE{};

// Pixels all faces of one conversion may allocate: a deep tree of large faces renders its
// later faces as none once they are spent, rather than holding gigabytes at once.
constexpr int64_t PIXEL_BUDGET = IMAGE_PIXELS_MAX;
int64_t pixels_left = 0;

const Value* field(const Context* c, const char* name) {
    const Value* v = context_find(c, intern(name));
    return v ? v : &NONE_VALUE;
}

const Value* looked_up(const Value* v) {
    if (v->type == T_WORD || v->type == T_GET_WORD || v->type == T_LIT_WORD)
        if (const Value* found = resolve_word(v)) return found;
    return v;
}

Rgb rgb_of(const Value* v) { return Rgb{v->p.tuple[0], v->p.tuple[1], v->p.tuple[2]}; }

void fill_all(ImageRecord* img, Rgb c) {
    const Clip none;
    for (int64_t y = 0; y < img->height; y++)
        for (int64_t x = 0; x < img->width; x++) plot(img, x, y, c, none);
}

// Every `gradient` of the block updates the direction and colours; one fill with the last.
void face_gradient(ImageRecord* img, const Value* effect) {
    const Series* s = val_series(effect);
    bool found = false;
    int64_t a = 0, b = 1;
    Rgb c1{0, 0, 0}, c2{0, 0, 0};
    for (int64_t i = effect->index; i < s->length; i++) {
        if (!gfx_word_is(s->cells() + i, "gradient")) continue;
        found = true;
        int64_t k = i + 1;
        if (k < s->length && looked_up(s->cells() + k)->type == T_PAIR) {
            const Value* d = looked_up(s->cells() + k++);
            a = d->p.pair.x, b = d->p.pair.y;
        }
        if (k < s->length && looked_up(s->cells() + k)->type == T_TUPLE) {
            c1 = rgb_of(looked_up(s->cells() + k++));
            if (k < s->length && looked_up(s->cells() + k)->type == T_TUPLE)
                c2 = rgb_of(looked_up(s->cells() + k++));
        }
    }
    if (found) gradient_fill(img, a, b, c1, c2);
}

// The draw commands of the effect: the block after the first `draw` that has one, else the
// effect block itself; an object's `draw` field.  Null when there are none.
const Value* draw_commands(const Value* effect) {
    if (effect->type == T_OBJECT) {
        const Value* d = field(effect->p.context, "draw");
        return d->type == T_BLOCK ? d : nullptr;
    }
    if (effect->type != T_BLOCK) return nullptr;
    const Series* s = val_series(effect);
    for (int64_t i = effect->index; i + 1 < s->length; i++) {
        if (!gfx_word_is(s->cells() + i, "draw")) continue;
        const Value* next = looked_up(s->cells() + i + 1);
        if (next->type == T_BLOCK) return next;
    }
    return effect;
}

// Centred 5x7 text: a string, or a block whose strings are lines.  A secret text (a password
// field's) shows one asterisk for each character instead.
void face_text(ImageRecord* img, const Value* text, const Value* font, bool secret) {
    int64_t scale = 1;
    Rgb colour{0, 0, 0};
    if (font->type == T_OBJECT) {
        const Value* size = field(font->p.context, "size");
        if (gfx_is_number(size)) {
            const int64_t n = std::clamp<int64_t>(gfx_int(size, 12), -10000, 10000);
            scale = n <= 4 ? 1 : std::min<int64_t>(8, (n + 4) / 9);
        }
        const Value* c = field(font->p.context, "color");
        if (c->type == T_TUPLE) colour = rgb_of(c);
    }
    const int64_t w = img->width, h = img->height;
    const int64_t top = h - 8 * scale < -1 ? 0 : (h - 8 * scale) / 2;
    const Clip none;
    auto line = [&](const Value* str, int64_t y) {
        const Series* s = val_series(str);
        const int64_t n = std::max<int64_t>(0, s->length - str->index);
        const int64_t x = w - 6 * scale * n < -1 ? 0 : (w - 6 * scale * n) / 2;
        if (secret) {
            const std::string stars(size_t(n), '*');
            bitmap_text(img, x, y, stars.data(), stars.size(), scale, colour, none);
        } else {
            bitmap_text(img, x, y, s->text() + str->index, size_t(n), scale, colour, none);
        }
    };
    if (text->type == T_STRING) {
        line(text, top);
        return;
    }
    const Series* s = val_series(text);
    int64_t y = top;
    for (int64_t i = text->index; i < s->length; i++, y += 9 * scale)
        if (s->cells()[i].type == T_STRING) line(s->cells() + i, y);
}

void render_child(ImageRecord* target, const Value* child, int depth) {
    if (child->type != T_OBJECT) return;
    Value img;
    face_to_image(&img, child, depth + 1);
    if (img.type != T_IMAGE || !image_has_pixels(img.p.image)) return;
    const Value* offset = field(child->p.context, "offset");
    const int64_t x = offset->type == T_PAIR ? offset->p.pair.x : 0;
    const int64_t y = offset->type == T_PAIR ? offset->p.pair.y : 0;
    blend_copy(target, img.p.image, x, y, img.p.image->width, img.p.image->height);
}

}  // namespace

void face_to_image(Value* result, const Value* face, int depth) {
    value_none(result);
    if (face->type != T_OBJECT || depth > FACE_DEPTH_MAX) return;
    const Context* c = face->p.context;
    const Value* size = field(c, "size");
    const Value* image = field(c, "image");
    const Value* effect = field(c, "effect");
    const bool has_image = image->type == T_IMAGE && image_has_pixels(image->p.image);

    // 1. the size
    int64_t w = 1, h = 1;
    if (size->type == T_PAIR) {
        w = size->p.pair.x, h = size->p.pair.y;
        if (has_image && (w < 1 || h < 1)) w = image->p.image->width, h = image->p.image->height;
        w = std::clamp<int64_t>(w, 1, INT32_MAX), h = std::clamp<int64_t>(h, 1, INT32_MAX);
    }
    if (depth == 0) pixels_left = PIXEL_BUDGET;
    if (w * h > pixels_left) return;
    pixels_left -= w * h;
    // 2. fully transparent
    Value out;
    new_image(&out, w, h);
    ImageRecord* img = out.p.image;
    if (!image_has_pixels(img)) {
        *result = out;
        return;
    }
    for (int64_t i = 0; i < int64_t(img->width) * img->height; i++) img->pixels[i * 4 + 3] = 255;
    draw_state_reset();

    // 3. colour
    const Value* colour = field(c, "color");
    if (colour->type == T_TUPLE) fill_all(img, rgb_of(colour));
    // 4. gradient
    if (effect->type == T_BLOCK) face_gradient(img, effect);
    // 5. image: through the pipeline, at minus the crop offset at its own size, else stretched
    if (has_image) {
        Value processed = *image;
        run_pipeline(&processed, image, effect);
        Value work;
        new_image(&work, w, h);
        ImageRecord* wi = work.p.image;
        if (image_has_pixels(wi) && image_has_pixels(processed.p.image)) {
            for (int64_t i = 0; i < int64_t(wi->width) * wi->height; i++)
                wi->pixels[i * 4 + 3] = 255;
            const ImageRecord* src = processed.p.image;
            if (auto crop = find_crop(effect))
                blend_copy(wi, src, -crop->first, -crop->second, src->width, src->height);
            else
                blend_copy(wi, src, 0, 0, w, h);
            blend_copy(img, wi, 0, 0, w, h);
        }
    }
    // 6. draw commands
    if (effect->type != T_NONE && effect->type != T_UNSET) {
        if (const Value* commands = draw_commands(effect)) {
            Value ignored;
            draw_state_reset();
            draw_block(&ignored, &out, commands);
            draw_state_reset();
        }
    }
    // 7. edge: a one-pixel frame in the edge colour when the edge has a colour and a size
    const Value* edge = field(c, "edge");
    if (edge->type == T_OBJECT) {
        const Value* ec = field(edge->p.context, "color");
        const Value* es = field(edge->p.context, "size");
        if (ec->type == T_TUPLE && es->type == T_PAIR && (es->p.pair.x > 0 || es->p.pair.y > 0)) {
            const Clip none;
            for (int64_t x = 0; x < w; x++)
                plot(img, x, 0, rgb_of(ec), none), plot(img, x, h - 1, rgb_of(ec), none);
            for (int64_t y = 0; y < h; y++)
                plot(img, 0, y, rgb_of(ec), none), plot(img, w - 1, y, rgb_of(ec), none);
        }
    }
    // 8. text
    const Value* text = field(c, "text");
    const Value* secret = field(c, "password?");
    if (text->type == T_STRING || text->type == T_BLOCK)
        face_text(img, text, field(c, "font"), secret->type == T_LOGIC && secret->p.flag);
    // 9. nested faces
    const Value* pane = field(c, "pane");
    if (pane->type == T_BLOCK) {
        const Series* s = val_series(pane);
        for (int64_t i = pane->index; i < s->length; i++) render_child(img, s->cells() + i, depth);
    } else if (pane->type == T_OBJECT) {
        render_child(img, pane, depth);
    }
    *result = out;
}

}  // namespace vemla
