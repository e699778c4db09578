// The Dare engine: window and child records, show, unview, parent links, hit testing, events,
// focus, timers, close and resize, and the pumps (see view.hpp).
//
// Every walk of the face tree (timers, keycode search, parent links, hit tests) visits each
// face context at most once: panes may share faces or hold themselves, and a walk that
// revisits would be exponential in the depth or endless.
#include "view/view.hpp"

#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/call.hpp"
#include "eval/error.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "eval/object.hpp"
#include "eval/protect.hpp"
#include "eval/where.hpp"
#include "io/loop.hpp"
#include "platform/gui.hpp"
#include "syntax/mold.hpp"
#include "view/face.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

namespace vemla {

namespace {

struct ChildControl {
    ControlKind kind;
    Value face;
    int id;
    // A text control's text as the engine last wrote it there or read it back: a face text
    // still equal to it was not changed by the script, so the control (which may hold newer
    // typing) is read back rather than overwritten.
    std::string known;
};

// Puts a face's text into its text control, or, when the script has not changed the text
// since the engine last saw the control, reads the control back into the face: what the user
// typed survives every rebuild and show.
void settle_text(ChildControl* c, const Value* face) {
    std::string text = face_text(face);
    if (text == c->known) {
        std::string shown = gui().control_text(c->id);
        if (shown != text) {
            Value v;
            value_text(&v, T_STRING, shown.data(), shown.size());
            Value f = *face;
            face_set_field(&f, "text", &v);
        }
        c->known = shown;
        return;
    }
    if (gui().control_text(c->id) != text) gui().set_control_text(c->id, text);
    c->known = text;
}

struct ViewWindow {
    Value face;
    int id = 0;  // 0: no window (never made, or destroyed)
    gc_vector<ChildControl> children;
    bool resizing = false;
    // The size the window has as far as the engine knows: the face's size it last asked the
    // window system for, or the size the user or window manager gave it.  `show` asks for the
    // face's size only when it differs, so a size the window got is never asked back.
    int64_t known_w = -1, known_h = -1;
};

// Newest first.
gc_vector<ViewWindow*> windows;

bool event_loop_active = false;
int modal_depth = 0;
int input_hold = 0;
// The windows of the modal pop-ups open now (requesters), innermost last: while one is open,
// the user's input reaches only it and the windows opened after it (its drop-down lists).
std::vector<int> modal_windows;
// The window whose event is being delivered (0: none): a requester opened from its handler
// belongs to it.
int delivering_window = 0;
int tracked_canvas = 0;
// The window the engine last brought to the front (0: none or closed since).  The window
// system is asked to activate windows but never asked which one is active, so the traces
// name this one.
int active_window = 0;

// A set of face contexts visited by one walk.
using Visited = std::unordered_set<const Context*>;

bool same_face(const Value* a, const Value* b) {
    return a->type == T_OBJECT && b->type == T_OBJECT && a->p.context == b->p.context;
}

ViewWindow* window_of_face(const Value* face) {
    for (ViewWindow* w : windows)
        if (same_face(&w->face, face)) return w;
    return nullptr;
}

ViewWindow* window_of_id(int id) {
    if (id == 0) return nullptr;
    for (ViewWindow* w : windows)
        if (w->id == id) return w;
    return nullptr;
}

ChildControl* child_of_id(ViewWindow* w, int id) {
    if (!w || id == 0) return nullptr;
    for (ChildControl& c : w->children)
        if (c.id == id) return &c;
    return nullptr;
}

const char* word_text(const Value* v) {
    return v && is_any_word(v->type) ? v->p.name->text : nullptr;
}

bool word_is(const Value* v, const char* name) {
    const char* t = word_text(v);
    return t && strcasecmp(t, name) == 0;
}

// The position of a face (by context) in a pane block from its index, or -1.
int32_t pane_find(const Value* pane_value, const Value* face) {
    const Series* s = pane_value->p.series;
    for (int32_t i = pane_value->index; i < s->length; i++)
        if (same_face(&s->cells()[i], face)) return i;
    return -1;
}

Value* screen_pane_value() {
    Value* screen = face_screen();
    if (!screen) return nullptr;
    Value* pane = face_field(screen, "pane");
    return pane && pane->type == T_BLOCK ? pane : nullptr;
}

bool in_screen_pane(const Value* face) {
    Value* pane = screen_pane_value();
    return pane && face->type == T_OBJECT && pane_find(pane, face) >= 0;
}

// ---- the error trap of callbacks --------------------------------------------------------------

// Runs a call of script code under the protected call; false when it did not return (the
// outcome is reported as a feel's or an action's error).  A break, return or exit left set by
// the call ends with it.
// The report names the error, then where: the code around the failing step (with its file and
// line when the code came from a script file) and the face whose feel or action it was.
struct TrapSite {
    bool action;
    const Value* face;  // null: none known
};

// The face as its report names it: style and text, molded on one line and cut.
std::string face_label(const Value* face) {
    constexpr size_t MOST = 60;
    if (!face || face->type != T_OBJECT) return "none";
    Value* style = face_field(face, "style");
    Value* text = face_field(face, "text");
    std::string label = style && is_any_word(style->type) ? style->p.name->text : "face";
    std::string shown = text ? mold_to_text(text, MOLD) : "none";
    for (char& c : shown)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (shown.size() > MOST) shown = shown.substr(0, MOST) + " ...";
    return printable_text(label + " " + shown);
}

void report_trapped(Outcome outcome, void* data) {
    const TrapSite* site = static_cast<const TrapSite*>(data);
    if (site->action) report_as_dare_action_error(outcome, nullptr);
    else report_as_dare_event_error(outcome, nullptr);
    report_error_location();
    if (site->face) {
        std::fflush(stdout);
        std::fprintf(stderr, "** In face: %s\n", face_label(site->face).c_str());
        std::fflush(stderr);
    }
}

template <class Body>
bool trapped(bool action, const Value* face, Body&& body) {
    TrapSite site{action, face};
    Reporter reporter{report_trapped, &site};
    return protect(CATCH_ALL, StopRule::CLEAR, body, reporter) == Outcome::DONE;
}

// The feel function `name` of a face, or null.
FunctionRecord* feel_function(const Value* face, const char* name) {
    Value* feel = face_field(face, "feel");
    if (!feel || feel->type != T_OBJECT) return nullptr;
    Value* f = face_field(feel, name);
    return f && (f->type == T_FUNCTION || f->type == T_NATIVE) ? f->p.function : nullptr;
}

// Calls a feel function with the given arguments; false when absent or failed.
bool call_feel(const Value* face, const char* name, Value* args, int count, Value* result) {
    FunctionRecord* f = feel_function(face, name);
    if (!f) return false;
    Value copy[3];
    for (int i = 0; i < count; i++) copy[i] = args[i];
    return trapped(false, face, [&] { call_function(result, f, copy, count); });
}

// ---- event objects ------------------------------------------------------------------------------

void event_object(Value* out, const char* type, int x, int y, const Value* key, const Value* face,
                  const Value* window, unsigned modifiers) {
    Context* c = context_new(Root);
    Value v;
    auto add = [&](const char* name) { context_append(c, intern(name), &v); };
    value_word(&v, T_WORD, type);
    add("type");
    value_none(&v);
    add("time");
    value_pair(&v, x, y);
    add("offset");
    v = *key;
    add("key");
    v = *face;
    add("face");
    v = *window;
    add("window");
    value_none(&v);
    add("value");
    value_logic(&v, modifiers & GUI_SHIFT);
    add("shift");
    value_logic(&v, modifiers & GUI_CONTROL);
    add("control");
    value_logic(&v, modifiers & GUI_ALT);
    add("alt");
    value_logic(&v, modifiers & GUI_DOUBLE);
    add("double-click");
    value_object(out, c);
}

// ---- windows and children -----------------------------------------------------------------------

ControlKind kind_of(const Value* face) {
    const char* style = word_text(face_field(face, "style"));
    if (!style) return ControlKind::CANVAS;
    static const struct {
        const char* name;
        ControlKind kind;
    } STYLES[] = {
        {"button", ControlKind::BUTTON}, {"btn", ControlKind::BUTTON},
        {"btn-enter", ControlKind::BUTTON}, {"btn-cancel", ControlKind::BUTTON},
        {"btn-help", ControlKind::BUTTON}, {"field", ControlKind::FIELD},
        {"area", ControlKind::AREA}, {"check", ControlKind::CHECK},
        {"check-line", ControlKind::CHECK}, {"check-mark", ControlKind::CHECK},
        // A toggle or rotary is a button that steps through its texts, keeping its own data
        // (a rotary's is an index): a native check or radio would overwrite that data and
        // join the window's radio group.
        {"toggle", ControlKind::BUTTON}, {"tog", ControlKind::BUTTON},
        {"radio", ControlKind::RADIO}, {"radio-line", ControlKind::RADIO},
        {"rotary", ControlKind::BUTTON}, {"slider", ControlKind::SLIDER},
        {"scroller", ControlKind::SLIDER}, {"progress", ControlKind::PROGRESS},
    };
    ControlKind kind = ControlKind::CANVAS;
    for (const auto& s : STYLES)
        if (strcasecmp(style, s.name) == 0) kind = s.kind;
    if (kind == ControlKind::FIELD || kind == ControlKind::AREA) {
        // A field or area keeps its native text control only with no effect and the
        // text-editing feel (or a feel that is no object, or no such feel defined).
        Value* effect = face_field(face, "effect");
        if (effect && effect->type != T_NONE && effect->type != T_UNSET) return ControlKind::CANVAS;
        Value* feel = face_field(face, "feel");
        if (feel && feel->type == T_OBJECT) {
            Value* ctx = context_find(Root, intern("ctx-text"));
            Value* edit = ctx && ctx->type == T_OBJECT ? face_field(ctx, "edit") : nullptr;
            if (edit && !same_face(edit, feel)) return ControlKind::CANVAS;
        }
    }
    return kind;
}

bool is_text_control(ControlKind k) { return k == ControlKind::FIELD || k == ControlKind::AREA; }
bool is_toggle(ControlKind k) { return k == ControlKind::CHECK || k == ControlKind::RADIO; }
bool is_canvas(ControlKind k) {
    return k == ControlKind::CANVAS || k == ControlKind::SLIDER || k == ControlKind::PROGRESS;
}

bool truth(const Value* v) { return v && value_is_true(v); }

std::string window_title(const Value* face) {
    std::string text = face_text(face);
    return text.empty() ? std::string("Vemla") : "Vemla - " + text;
}

// Stores `parent` in the face's parent-face, then in the faces of its block pane, to nesting
// depth 9 (the window's direct children are depth 0).
void set_parent_links(const Value* face, const Value* parent, int depth, Visited* seen) {
    if (face->type != T_OBJECT || depth > 9) return;
    face_set_field(face, "parent-face", parent);
    if (!seen->insert(face->p.context).second) return;
    Value* pane = face_field(face, "pane");
    if (!pane || pane->type != T_BLOCK) return;
    Value self = *face;
    Value p = *pane;
    for (int32_t i = p.index; i < p.p.series->length; i++) {
        Value child = p.p.series->cells()[i];
        set_parent_links(&child, &self, depth + 1, seen);
    }
}

// The interval of one face's rate in ms, 0 for no timer.  Computed in double and clamped, so
// a huge rate gives the shortest interval, never 0 or an overflow.
int rate_interval(const Value* face) {
    Value* rate = face_field(face, "rate");
    if (!rate) return 0;
    double ms;
    switch (rate->type) {
        case T_INTEGER: ms = rate->p.integer > 0 ? 1000.0 / double(rate->p.integer) : 50; break;
        case T_DECIMAL: ms = rate->p.decimal > 0 ? 1000.0 / rate->p.decimal : 50; break;
        case T_TIME:
            ms = double(rate->p.time.seconds) * 1000 + rate->p.time.nanoseconds / 1e6;
            if (ms <= 0) ms = 50;
            break;
        default: return 0;
    }
    if (!(ms >= 10)) ms = 10;  // also catches NaN
    if (ms > 60000) ms = 60000;
    return int(ms);
}

// Calls fn(face, depth) for the face and every face reachable through block or object panes,
// depth-first, to nesting depth 13, each face once.
template <class Fn>
bool walk_faces(const Value* face, int depth, Visited* seen, Fn&& fn) {
    if (face->type != T_OBJECT || depth > 13) return false;
    if (!seen->insert(face->p.context).second) return false;
    Value self = *face;
    if (fn(&self, depth)) return true;
    Value* pane = face_field(&self, "pane");
    if (!pane) return false;
    Value p = *pane;
    if (p.type == T_OBJECT) return walk_faces(&p, depth + 1, seen, fn);
    if (p.type != T_BLOCK) return false;
    for (int32_t i = p.index; i < p.p.series->length; i++) {
        Value child = p.p.series->cells()[i];
        if (walk_faces(&child, depth + 1, seen, fn)) return true;
    }
    return false;
}

int window_interval(const Value* face) {
    int best = 0;
    Visited seen;
    walk_faces(face, 0, &seen, [&](const Value* f, int) {
        int ms = rate_interval(f);
        if (ms > 0 && (best == 0 || ms < best)) best = ms;
        return false;
    });
    return best;
}

void destroy_children(ViewWindow* w) {
    for (ChildControl& c : w->children)
        if (c.id) gui().destroy_control(c.id);
    w->children.clear();
}

void destroy_window(ViewWindow* w) {
    if (!w->id) return;
    destroy_children(w);
    gui().kill_timer(w->id);
    gui().destroy_window(w->id);
    if (tracked_canvas && !window_of_id(w->id)) tracked_canvas = 0;
    if (active_window == w->id) active_window = 0;
    w->id = 0;
    if (!view_any_window_open()) event_loop_active = false;
}

void child_rect(const Value* face, int* x, int* y, int* w, int* h) {
    Value* off = face_field(face, "offset");
    *x = off && off->type == T_PAIR ? int(off->p.pair.x) : 0;
    *y = off && off->type == T_PAIR ? int(off->p.pair.y) : 0;
    Value* size = face_field(face, "size");
    if (size && size->type == T_PAIR) {
        *w = int(std::clamp<int64_t>(size->p.pair.x, 2, 1 << 20));
        *h = int(std::clamp<int64_t>(size->p.pair.y, 2, 1 << 20));
    } else {
        *w = 100;
        *h = 24;
    }
}

// The across alignment of a face's text from its font: 0 left, 1 center, 2 right.
int text_align(const Value* face) {
    Value* font = face_field(face, "font");
    Value* align = font && font->type == T_OBJECT ? face_field(font, "align") : nullptr;
    if (!align || align->type != T_WORD) return 0;
    return word_is(align, "center") ? 1 : word_is(align, "right") ? 2 : 0;
}

void apply_font(int id, const Value* face);

// Makes the child records of a window from its face's pane.  A child whose face (context)
// keeps its kind keeps its control, only moved and updated, so focus, caret, selection and
// scroll position survive a show; the others are made anew.
void rebuild_children(ViewWindow* w) {
    if (!w->id) return;
    gui().set_title(w->id, window_title(&w->face));
    Value face = w->face;
    Value* size = face_field(&face, "size");
    int fw = size && size->type == T_PAIR ? int(size->p.pair.x) : 400;
    int fh = size && size->type == T_PAIR ? int(size->p.pair.y) : 300;
    int aw, ah;
    gui().client_size(w->id, &aw, &ah);
    if (aw <= 10) aw = fw;
    if (ah <= 10) ah = fh;

    gc_vector<ChildControl> old;
    old.swap(w->children);
    Value* pane = face_field(&face, "pane");
    Value p = pane ? *pane : Value{};
    Visited seen;
    seen.insert(face.p.context);
    if (p.type == T_BLOCK) {
        for (int32_t i = p.index; i < p.p.series->length; i++) {
            Value child = p.p.series->cells()[i];
            if (child.type != T_OBJECT) continue;
            set_parent_links(&child, &face, 0, &seen);
            ControlKind kind = kind_of(&child);
            int x, y, cw, ch;
            child_rect(&child, &x, &y, &cw, &ch);
            cw = std::min(cw, aw);
            ch = std::min(ch, ah);
            std::string text = is_canvas(kind) ? std::string() : face_text(&child);
            int id = 0;
            std::string known;
            for (ChildControl& o : old)
                if (o.id && o.kind == kind && same_face(&o.face, &child)) {
                    id = o.id;
                    known = o.known;
                    o.id = 0;
                    break;
                }
            ChildControl made{kind, child, id, known};
            if (id) {
                gui().move_control(id, x, y, cw, ch);
                if (is_text_control(kind)) {
                    settle_text(&made, &child);
                } else if (!is_canvas(kind) && gui().control_text(id) != text) {
                    gui().set_control_text(id, text);
                }
            } else {
                made.id = id = gui().create_control(w->id, kind, text, x, y, cw, ch);
                made.known = text;
            }
            if (is_text_control(kind) || is_toggle(kind)) apply_font(id, &child);
            if (kind == ControlKind::FIELD) {
                gui().set_secret(id, truth(face_field(&child, "password?")));
                gui().set_text_align(id, text_align(&child));
            }
            if (kind == ControlKind::RADIO) {
                // Radios of a face group (`group`, say a word) tick apart from the others.
                Value* group = face_field(&child, "group");
                const bool plain = !group || group->type == T_NONE || group->type == T_UNSET;
                gui().set_radio_group(id, plain ? std::string() : mold_to_text(group, MOLD));
            }
            if (is_toggle(kind)) {
                Value* data = face_field(&child, "data");
                // `state` ticks it only as a logic! true: faces made from a prototype may
                // hold a block there.
                Value* state = face_field(&child, "state");
                const bool pressed = state && state->type == T_LOGIC && state->p.flag != 0;
                gui().set_checked(id, truth(data) || pressed);
            }
            w->children.push_back(made);
        }
    }
    for (ChildControl& o : old)
        if (o.id) gui().destroy_control(o.id);
    gui().invalidate(w->id);
}

bool resizable(const Value* face);

// Gives a text, check or radio control its face's font: name (Arial when not a string), size
// in pixels (12 when not an integer), style words and colour (black when not a tuple).
void apply_font(int id, const Value* face) {
    std::string name;
    int px = 12;
    unsigned style = 0;
    unsigned long rgb = 0;
    Value* font = face_field(face, "font");
    if (font && font->type == T_OBJECT) {
        Value* n = face_field(font, "name");
        if (n && n->type == T_STRING) name = mold_to_text(n, FORM);
        Value* size = face_field(font, "size");
        if (size && size->type == T_INTEGER) px = int(std::clamp<int64_t>(size->p.integer, 6, 4096));
        auto bit = [](const Value* w) -> unsigned {
            return word_is(w, "bold") ? 1 : word_is(w, "italic") ? 2 : word_is(w, "underline") ? 4 : 0;
        };
        Value* st = face_field(font, "style");
        if (st && is_any_word(st->type)) {
            style = bit(st);
        } else if (st && st->type == T_BLOCK) {
            for (int32_t i = st->index; i < st->p.series->length; i++)
                style |= bit(&st->p.series->cells()[i]);
        }
        Value* color = face_field(font, "color");
        if (color && color->type == T_TUPLE && color->extra >= 3)
            rgb = (unsigned long)color->p.tuple[0] << 16 | (unsigned long)color->p.tuple[1] << 8 |
                  color->p.tuple[2];
    }
    gui().set_font(id, name, px, style, rgb);
}

// A pop-up face (`popup?` true: a drop-down's list, a menu) gets an undecorated window over
// the window of its parent-face, its offset read in that window's client area (on the screen
// when the parent-face has no window).  While shown it holds the pointer and the keyboard, and
// a press outside it reaches its detect as a `close` event.
bool is_popup(const Value* face) { return truth(face_field(face, "popup?")); }

void show_window(const Value* face) {
    ViewWindow* w = window_of_face(face);
    if (!w) {
        w = gc_new<ViewWindow>();
        w->face = *face;
        windows.insert(windows.begin(), w);
    }
    Value* size = face_field(face, "size");
    int sw = 400, sh = 300;
    const int64_t fw = size && size->type == T_PAIR ? size->p.pair.x : sw;
    const int64_t fh = size && size->type == T_PAIR ? size->p.pair.y : sh;
    if (size && size->type == T_PAIR) {
        sw = int(std::clamp<int64_t>(size->p.pair.x, 20, 1 << 20));
        sh = int(std::clamp<int64_t>(size->p.pair.y, 20, 1 << 20));
    }
    if (view_debug()) {
        Value* text = face_field(face, "text");
        std::printf("[view] Show_One_Window text=%s size=%dx%d hwnd=%d\n",
                    text && text->type == T_STRING ? face_text(face).c_str() : "(none)", sw, sh,
                    w->id);
        std::fflush(stdout);
    }
    if (!w->id) {
        Value* off = face_field(face, "offset");
        int x = off && off->type == T_PAIR ? int(off->p.pair.x) : 60;
        int y = off && off->type == T_PAIR ? int(off->p.pair.y) : 60;
        view_open_toolkit();
        if (is_popup(face)) {
            Value* owner = face_field(face, "parent-face");
            ViewWindow* o = owner && owner->type == T_OBJECT ? window_of_face(owner) : nullptr;
            w->id = gui().create_popup(o ? o->id : 0, window_title(face), x, y, sw, sh);
        } else {
            w->id = gui().create_window(window_title(face), x, y, sw, sh);
        }
        if (!w->id) return;
        gui().set_resizable(w->id, resizable(face));
        event_loop_active = true;
        const int before = active_window;
        // A pop-up takes the keys by its grab: the window the user works in keeps the focus.
        if (!is_popup(face)) {
            gui().activate(w->id);
            active_window = w->id;
        }
        if (view_debug()) {
            std::printf("[activate] hwnd=%d fg=%d act=%d\n", w->id, before, active_window);
            std::fflush(stdout);
        }
        w->known_w = fw, w->known_h = fh;
    } else {
        // Only a size the script gave: the window's own size (the user's resizing) is known.
        if (fw != w->known_w || fh != w->known_h) {
            gui().set_client_size(w->id, sw, sh);
            w->known_w = fw, w->known_h = fh;
        }
        gui().set_resizable(w->id, resizable(face));
    }
    rebuild_children(w);
    int ms = window_interval(face);
    if (view_debug()) {
        std::printf("[rate] ms=%d\n", ms);
        std::fflush(stdout);
    }
    if (ms > 0) gui().set_timer(w->id, ms);
    else gui().kill_timer(w->id);
}

// Destroys every window whose face is no longer in the screen pane.
void destroy_stale_windows(bool trace) {
    Value* pane = screen_pane_value();
    for (ViewWindow* w : windows) {
        if (!w->id) continue;
        if (pane && w->face.type == T_OBJECT && pane_find(pane, &w->face) >= 0) continue;
        destroy_window(w);
        if (trace && view_debug()) {
            std::fprintf(stderr, "[view] destroy stale window\n");
            std::fflush(stderr);
        }
    }
}

void reposition_controls(ViewWindow* w) {
    if (!w || !w->id) return;
    for (ChildControl& c : w->children) {
        if (!c.id) continue;
        int x, y, cw, ch;
        child_rect(&c.face, &x, &y, &cw, &ch);
        if (view_debug()) {
            std::printf("[repos] %s %d,%d %dx%d\n", face_text_or(&c.face, "?").c_str(), x, y, cw, ch);
            std::fflush(stdout);
        }
        gui().move_control(c.id, x, y, cw, ch);
        gui().invalidate(c.id);
    }
    gui().invalidate(w->id);
}

// Copies what the user typed or ticked into the faces: the whole text, never cut.
void sync_controls(ViewWindow* w) {
    if (!w || !w->id) return;
    for (ChildControl& c : w->children) {
        if (!c.id) continue;
        Value v;
        if (is_text_control(c.kind)) {
            std::string text = gui().control_text(c.id);
            value_text(&v, T_STRING, text.data(), text.size());
            face_set_field(&c.face, "text", &v);
            c.known = text;
        } else if (is_toggle(c.kind)) {
            value_logic(&v, gui().checked(c.id));
            face_set_field(&c.face, "data", &v);
        }
    }
}

void show_value(const Value* v);

void show_child(const Value* face) {
    if (view_debug()) {
        std::printf("[show] child face\n");
        std::fflush(stdout);
    }
    ViewWindow* owner = nullptr;
    ChildControl* entry = nullptr;
    for (ViewWindow* w : windows) {
        for (ChildControl& c : w->children)
            if (same_face(&c.face, face)) {
                owner = w;
                entry = &c;
                break;
            }
        if (entry) break;
    }
    Value focal;
    view_focused_face(&focal);
    const bool focused = same_face(&focal, face);
    if (view_debug()) {
        const char* style = focal.type == T_OBJECT ? word_text(face_field(&focal, "style")) : nullptr;
        std::printf("[show] entry=%d owner=%d hwnd=%d kind=%d focal-style=%s match=%d\n",
                    entry ? entry->id : 0, owner ? owner->id : 0, entry ? entry->id : 0,
                    entry ? int(entry->kind) : -1, style ? style : "?", focused ? 1 : 0);
        std::fflush(stdout);
    }
    // The focused face takes the window system's keyboard focus: a native control for itself,
    // a canvas-drawn one (its keys come through the window's detect) from every control.
    if (entry && entry->id) {
        if (is_text_control(entry->kind)) settle_text(entry, face);
        else if (!is_canvas(entry->kind)) gui().set_control_text(entry->id, face_text(face));
        gui().invalidate(entry->id);
        if (focused && is_canvas(entry->kind)) gui().clear_focus(owner->id);
        if (focused && !is_canvas(entry->kind)) {
            gui().activate(owner->id);
            active_window = owner->id;
            gui().focus_control(entry->id);
            if (view_debug()) {
                std::printf("[focus] hwnd=%d top=%d focus=%d active=%d\n", entry->id, owner->id,
                            gui().focused_control(), active_window);
                std::fflush(stdout);
            }
        }
        return;
    }
    if (entry) {
        rebuild_children(owner);
        return;
    }
    // A face nested in a canvas: repaint the canvas found through its parent links.
    Value at = *face;
    for (int depth = 0; depth < 12 && at.type == T_OBJECT; depth++) {
        Value* parent = face_field(&at, "parent-face");
        if (!parent || parent->type != T_OBJECT) return;
        Value up = *parent;
        for (ViewWindow* w : windows)
            for (ChildControl& c : w->children)
                if (c.id && same_face(&c.face, &up)) {
                    if (focused) gui().clear_focus(w->id);
                    gui().invalidate(c.id);
                    return;
                }
        at = up;
    }
}

void show_value(const Value* v) {
    if (v->type == T_BLOCK) {
        Value block = *v;
        for (int32_t i = block.index; i < block.p.series->length; i++) {
            Value item = block.p.series->cells()[i];
            show_value(&item);
        }
        return;
    }
    if (v->type != T_OBJECT) return;
    Value* screen = face_screen();
    if (screen && same_face(screen, v)) {
        destroy_stale_windows(true);
        if (!view_any_window_open()) event_loop_active = false;
        Value* pane = screen_pane_value();
        if (!pane) return;
        Value p = *pane;
        for (int32_t i = p.index; i < p.p.series->length; i++) {
            Value face = p.p.series->cells()[i];
            if (face.type == T_OBJECT) show_window(&face);
        }
        return;
    }
    if (in_screen_pane(v)) {
        show_window(v);
        return;
    }
    show_child(v);
}

// ---- hit testing -----------------------------------------------------------------------------------

bool inside(const Value* face, int64_t x, int64_t y, int64_t* ox, int64_t* oy) {
    Value* size = face_field(face, "size");
    if (!size || size->type != T_PAIR) return false;
    Value* off = face_field(face, "offset");
    *ox = off && off->type == T_PAIR ? off->p.pair.x : 0;
    *oy = off && off->type == T_PAIR ? off->p.pair.y : 0;
    return x >= *ox && y >= *oy && x < *ox + size->p.pair.x && y < *oy + size->p.pair.y;
}

// The deepest face under (x, y) (in `face`'s coordinates) inside `face`, with the point made
// relative to it; false when none of its nested faces is hit.
bool hit_test(const Value* face, int64_t* x, int64_t* y, int depth, Visited* seen, Value* out) {
    if (depth >= 9 || face->type != T_OBJECT) return false;
    if (!seen->insert(face->p.context).second) return false;
    Value* pane = face_field(face, "pane");
    if (!pane) return false;
    Value p = *pane;
    auto descend = [&](const Value* hit, int64_t ox, int64_t oy) {
        *x -= ox;
        *y -= oy;
        Value deeper;
        int64_t dx = *x, dy = *y;
        if (hit_test(hit, &dx, &dy, depth + 1, seen, &deeper)) {
            *out = deeper;
            *x = dx;
            *y = dy;
        } else {
            *out = *hit;
        }
        return true;
    };
    if (p.type == T_BLOCK) {
        for (int32_t i = p.p.series->length - 1; i >= p.index; i--) {
            Value child = p.p.series->cells()[i];
            if (child.type != T_OBJECT) continue;
            int64_t ox, oy;
            if (inside(&child, *x, *y, &ox, &oy)) return descend(&child, ox, oy);
        }
        return false;
    }
    if (p.type == T_OBJECT) {
        Value* off = face_field(&p, "offset");
        int64_t ox, oy;
        if (!off || off->type != T_PAIR || !inside(&p, *x, *y, &ox, &oy)) return false;
        return descend(&p, ox, oy);
    }
    if (p.type == T_FUNCTION || p.type == T_NATIVE) {
        // An iterator pane: called with the point for a row number, then with that number for
        // the row's face.
        Value args[2] = {*face, Value{}};
        value_pair(&args[1], *x, *y);
        Value row;
        if (!trapped(false, face, [&] { call_function(&row, p.p.function, args, 2); })) {
            if (view_debug()) std::printf("[pane-hit] face=%s xy=%d,%d id=ERR\n",
                                          face_text_or(face, "?").c_str(), int(*x), int(*y));
            return false;
        }
        if (view_debug()) {
            std::printf("[pane-hit] face=%s xy=%d,%d id=%s\n", face_text_or(face, "?").c_str(),
                        int(*x), int(*y), mold_to_text(&row, MOLD));
            std::fflush(stdout);
        }
        if (row.type != T_INTEGER || row.p.integer <= 0) return false;
        Value args2[2] = {*face, row};
        Value hit;
        bool ok = trapped(false, face, [&] { call_function(&hit, p.p.function, args2, 2); });
        if (view_debug()) {
            std::printf("[pane-row] id=%lld ok=%d text=%s\n", static_cast<long long>(row.p.integer),
                        ok ? 1 : 0, ok && hit.type == T_OBJECT ? face_text_or(&hit, "?").c_str() : "?");
            std::fflush(stdout);
        }
        if (!ok || hit.type != T_OBJECT) return false;
        Value* off = face_field(&hit, "offset");
        int64_t ox = off && off->type == T_PAIR ? off->p.pair.x : 0;
        int64_t oy = off && off->type == T_PAIR ? off->p.pair.y : 0;
        return descend(&hit, ox, oy);
    }
    return false;
}

// ---- event delivery -------------------------------------------------------------------------------

void run_action_of(const Value* face) {
    Value* action = face_field(face, "action");
    if (!action) return;
    Value a = *action;
    Value f = *face;
    if (a.type == T_FUNCTION || a.type == T_NATIVE) {
        Value args[2] = {f, Value{}};
        Value result;
        trapped(true, &f, [&] { call_function(&result, a.p.function, args, 2); });
    } else if (a.type == T_BLOCK) {
        Value result;
        trapped(true, &f, [&] { do_value(&result, &a); });
    }
}

// The user edited a native field's or area's text: the face's text is what the control shows
// from now on, and the face's change action (`on-change`: a function of the face and its
// text, or a block) runs under the action trap.
void deliver_change(const GuiEvent& e) {
    ViewWindow* w = window_of_id(e.window);
    ChildControl* c = child_of_id(w, e.control);
    if (!c || !is_text_control(c->kind)) return;
    Value face = c->face;
    Value text;
    const std::string shown = gui().control_text(c->id);
    value_text(&text, T_STRING, shown.data(), shown.size());
    face_set_field(&face, "text", &text);
    c->known = shown;
    Value* action = face_field(&face, "on-change");
    if (!action) return;
    Value a = *action;
    Value result;
    if (a.type == T_FUNCTION || a.type == T_NATIVE) {
        Value args[2] = {face, text};
        trapped(true, &face, [&] { call_function(&result, a.p.function, args, 2); });
    } else if (a.type == T_BLOCK) {
        trapped(true, &face, [&] { do_value(&result, &a); });
    }
}

const char* mouse_type(GuiEventKind k) {
    switch (k) {
        case GuiEventKind::MOUSE_DOWN: return "down";
        case GuiEventKind::MOUSE_UP: return "up";
        case GuiEventKind::MOUSE_MOVE: return "over";
        case GuiEventKind::ALT_DOWN: return "alt-down";
        case GuiEventKind::ALT_UP: return "alt-up";
        case GuiEventKind::SCROLL: return "scroll-line";
        default: return "away";
    }
}

void deliver_mouse(const GuiEvent& e) {
    ViewWindow* w = window_of_id(e.window);
    ChildControl* c = child_of_id(w, e.control);
    if (!c || !is_canvas(c->kind)) return;
    if (e.kind == GuiEventKind::MOUSE_LEAVE) {
        if (tracked_canvas != e.control) return;
        tracked_canvas = 0;
    } else if (e.kind == GuiEventKind::MOUSE_MOVE) {
        tracked_canvas = e.control;
    }
    const int control = e.control;
    Value window_face = w->face;
    Value canvas = c->face;
    sync_controls(w);
    // The point in the canvas face: minus its offset and its parents' up to the window face.
    int64_t x = e.x, y = e.y;
    Value at = canvas;
    for (int depth = 0; depth < 12 && at.type == T_OBJECT && !same_face(&at, &window_face); depth++) {
        Value* off = face_field(&at, "offset");
        if (off && off->type == T_PAIR) x -= off->p.pair.x, y -= off->p.pair.y;
        Value* parent = face_field(&at, "parent-face");
        if (!parent) break;
        at = *parent;
    }
    Value target = canvas;
    Visited seen;
    Value hit;
    int64_t hx = x, hy = y;
    if (hit_test(&canvas, &hx, &hy, 0, &seen, &hit)) {
        target = hit;
        x = hx;
        y = hy;
    }
    const char* type = mouse_type(e.kind);
    if (view_debug()) {
        Value* pane = face_field(&target, "pane");
        Value* size = face_field(&target, "size");
        Value* off = face_field(&target, "offset");
        std::printf("[hit-target] text=%s pane=%d size=%s off=%s xy=%d,%d\n",
                    face_text_or(&target, "?").c_str(), pane ? int(pane->type) : 0,
                    size ? mold_to_text(size, FORM) : "?", off ? mold_to_text(off, FORM) : "?",
                    int(x), int(y));
        std::printf("[mouse] act=%s target=%s local=%d,%d\n", type,
                    face_text_or(&target, "?").c_str(), int(x), int(y));
        std::fflush(stdout);
    }
    Value none{}, ev, word, result;
    // A wheel event's offset is the number of lines turned, not a point.
    if (e.kind == GuiEventKind::SCROLL) x = 0, y = e.lines;
    event_object(&ev, type, int(x), int(y), &none, &target, &window_face, e.modifiers);
    value_word(&word, T_WORD, type);
    Value args[3] = {target, word, ev};
    bool engaged = call_feel(&target, "engage", args, 3, &result);
    if (!engaged && e.kind == GuiEventKind::MOUSE_UP) run_action_of(&target);
    w = window_of_id(e.window);  // the callbacks may have closed windows
    if (w && (e.kind == GuiEventKind::MOUSE_UP || e.kind == GuiEventKind::MOUSE_DOWN))
        reposition_controls(w);
    if (w) gui().invalidate(control);
}

// The key value of a key press: a char!, a word! or none.
void key_value(Value* out, unsigned vk, bool control) {
    static const char* const FKEYS[] = {"f1", "f2", "f3", "f4", "f5", "f6",
                                        "f7", "f8", "f9", "f10", "f11", "f12"};
    value_none(out);
    if (vk >= 112 && vk <= 123) {
        value_word(out, T_WORD, FKEYS[vk - 112]);
        return;
    }
    if (control && vk > 64) {
        if (vk <= 90) value_char(out, uint8_t(vk - 64));
        return;
    }
    switch (vk) {
        case 8: case 9: case 13: case 27: value_char(out, uint8_t(vk)); return;
        case 33: value_word(out, T_WORD, "page-up"); return;
        case 34: value_word(out, T_WORD, "page-down"); return;
        case 35: value_word(out, T_WORD, "end"); return;
        case 36: value_word(out, T_WORD, "home"); return;
        case 37: value_word(out, T_WORD, "left"); return;
        case 38: value_word(out, T_WORD, "up"); return;
        case 39: value_word(out, T_WORD, "right"); return;
        case 40: value_word(out, T_WORD, "down"); return;
        case 45: value_word(out, T_WORD, "insert"); return;
        case 46: value_word(out, T_WORD, "delete"); return;
        default: return;
    }
}

// Strict equality of a key with a keycode value: same datatype; chars by code, words by name
// without regard to case.
bool key_matches(const Value* key, const Value* code) {
    if (key->type == T_CHAR) return code->type == T_CHAR && code->p.chr == key->p.chr;
    if (key->type == T_WORD) return code->type == T_WORD && same_word(code->p.name, key->p.name);
    return false;
}

bool keycode_matches(const Value* face, const Value* key) {
    Value* code = face_field(face, "keycode");
    if (!code) return false;
    if (code->type == T_BLOCK) {
        for (int32_t i = code->index; i < code->p.series->length; i++)
            if (key_matches(key, &code->p.series->cells()[i])) return true;
        return false;
    }
    return key_matches(key, code);
}

// Runs a native control's action: sync, the action, then windows whose faces left the screen
// pane close at once, and the control's window is laid out again.
void control_action(ViewWindow* w, const Value* face) {
    const int id = w->id;
    sync_controls(w);
    Value f = *face;
    run_action_of(&f);
    if (face_screen()) destroy_stale_windows(false);
    ViewWindow* still = window_of_id(id);
    if (still) {
        if (view_debug()) {
            std::printf("[action] reposition\n");
            std::fflush(stdout);
        }
        reposition_controls(still);
    }
}

// A key press, or with `typed` a typed character: the window's detect first (a non-object
// result or an error stops it), then the first face whose keycode matches runs its action.
void deliver_key(const GuiEvent& e, const Value* typed = nullptr) {
    ViewWindow* w = window_of_id(e.window);
    if (!w) return;
    Value key;
    if (typed) key = *typed;
    else key_value(&key, e.vk, e.modifiers & GUI_CONTROL);
    if (view_debug()) {
        std::printf("[key] vk=%u ctrl=%d key=%s\n", e.vk, (e.modifiers & GUI_CONTROL) ? 1 : 0,
                    key.type == T_CHAR ? "char" : key.type == T_WORD ? word_text(&key) : "none");
        std::fflush(stdout);
    }
    if (key.type == T_NONE) {
        gui().pass_key(e);  // the key goes to the native controls
        return;
    }
    sync_controls(w);
    const int focus = gui().focused_control();
    ChildControl* focused = child_of_id(w, focus);
    if (key.type == T_CHAR && key.p.chr == 13 && focused && focused->kind == ControlKind::FIELD) {
        Value f = focused->face;
        control_action(w, &f);
        return;
    }
    if (view_debug()) {
        for (ChildControl& c : w->children) {
            if (!is_text_control(c.kind)) continue;
            Value* text = face_field(&c.face, "text");
            std::string shown = text && text->type == T_STRING ? face_text(&c.face) : "(non-string)";
            const bool hidden = truth(face_field(&c.face, "hide"));
            std::printf("[key] sync %s hwnd=%d focus=%d len=%d text=%s\n",
                        c.kind == ControlKind::FIELD ? "field" : "area", c.id, focus,
                        int(gui().control_text(c.id).size()), hidden ? "(hidden)" : shown.c_str());
        }
        std::fflush(stdout);
    }
    int px, py;
    gui().pointer(w->id, &px, &py);
    Value window_face = w->face;
    Value ev, result;
    event_object(&ev, "key", px, py, &key, &window_face, &window_face, e.modifiers);
    Value args[2] = {window_face, ev};
    if (feel_function(&window_face, "detect")) {
        bool ok = call_feel(&window_face, "detect", args, 2, &result);
        if (!ok || result.type != T_OBJECT) {
            if (view_debug()) {
                std::printf("[key] handled by window detect\n");
                std::fflush(stdout);
            }
            return;
        }
    }
    if (view_debug()) {
        std::printf("[key] not handled\n");
        std::fflush(stdout);
    }
    // Return in a multi-line text control is a line break the user types: it never runs a
    // face's keycode shortcut (a default button answers Return only in single-line fields and
    // faces without text input).
    if (key.type == T_CHAR && key.p.chr == 13 && focused && focused->kind == ControlKind::AREA) {
        gui().pass_key(e);
        return;
    }
    Value found;
    Visited seen;
    if (walk_faces(&window_face, 0, &seen, [&](const Value* f, int) {
            if (!keycode_matches(f, &key)) return false;
            found = *f;
            return true;
        })) {
        run_action_of(&found);
        if (ViewWindow* still = window_of_id(e.window)) reposition_controls(still);
    } else if (window_of_id(e.window)) {
        gui().pass_key(e);  // no shortcut: the native controls get the key
    }
}

// A typed character reaches the scripts only when no text control of its window has the
// focus (a focused field or area takes its own typing): printable codes as key events.
void deliver_char(const GuiEvent& e) {
    ViewWindow* w = window_of_id(e.window);
    if (!w || e.vk < 32 || e.vk == 127 || e.vk > 255 || (e.modifiers & (GUI_CONTROL | GUI_ALT)))
        return;
    ChildControl* focused = child_of_id(w, gui().focused_control());
    if (focused && is_text_control(focused->kind)) return;
    Value key;
    value_char(&key, uint8_t(e.vk));
    deliver_key(e, &key);
}

void deliver_timer(const GuiEvent& e) {
    if (modal_depth) return;
    ViewWindow* w = window_of_id(e.window);
    if (!w) return;
    if (view_debug()) {
        std::printf("[timer] wp=%u\n", 1u);
        std::fflush(stdout);
    }
    // The faces first, then the calls: a handler that changes the tree changes the next tick.
    gc_vector<Value> faces;
    Visited seen;
    walk_faces(&w->face, 0, &seen, [&](const Value* f, int depth) {
        if (rate_interval(f) > 0) {
            faces.push_back(*f);
            if (view_debug()) {
                FunctionRecord* engage = feel_function(f, "engage");
                std::printf("[time] depth=%d rate=%d feel=%s\n", depth, rate_interval(f),
                            engage ? "function!" : "none!");
                std::fflush(stdout);
            }
        }
        return false;
    });
    for (Value& f : faces) {
        Value none{}, ev, word, result;
        event_object(&ev, "time", 0, 0, &none, &f, &f, 0);
        value_word(&word, T_WORD, "time");
        Value args[3] = {f, word, ev};
        call_feel(&f, "engage", args, 3, &result);
    }
}

void deliver_close(const GuiEvent& e) {
    ViewWindow* w = window_of_id(e.window);
    if (!w) {
        gui().destroy_window(e.window);
        return;
    }
    sync_controls(w);
    Value face = w->face;
    if (feel_function(&face, "detect")) {
        Value none{}, ev, result;
        event_object(&ev, "close", 0, 0, &none, &face, &face, 0);
        Value args[2] = {face, ev};
        // A detect that fails lets the window close (its error is reported): otherwise a
        // window with a faulty detect could never be closed.
        bool ok = call_feel(&face, "detect", args, 2, &result);
        if (ok && result.type != T_OBJECT) return;
    }
    Value* pane = screen_pane_value();
    int32_t at = pane ? pane_find(pane, &face) : -1;
    if (at >= 0) {
        series_remove(pane->p.series, at, 1);
        Value screen = *face_screen();
        show_value(&screen);
    } else if ((w = window_of_id(e.window)) != nullptr) {
        destroy_window(w);
    }
}

bool resizable(const Value* face) {
    Value* opts = face_field(face, "options");
    if (!opts) return false;
    if (opts->type == T_WORD) return word_is(opts, "resize");
    if (opts->type != T_BLOCK) return false;
    for (int32_t i = opts->index; i < opts->p.series->length; i++) {
        const Value* v = &opts->p.series->cells()[i];
        if ((v->type == T_WORD || v->type == T_LIT_WORD) && word_is(v, "resize")) return true;
    }
    return false;
}

void deliver_resize(const GuiEvent& e) {
    ViewWindow* w = window_of_id(e.window);
    if (!w || w->resizing || e.x < 2 || e.y < 2) return;
    Value face = w->face;
    if (!resizable(&face)) return;
    w->resizing = true;
    // The user or the window manager made the window this size: the face records it and is
    // laid out at it, and nothing asks the window system for it again (that would undo sizes
    // given since, and answer each resize with another).
    Value size;
    value_pair(&size, e.x, e.y);
    face_set_field(&face, "size", &size);
    w->known_w = e.x, w->known_h = e.y;
    if (feel_function(&face, "detect")) {
        Value none{}, ev, result;
        event_object(&ev, "resize", e.x, e.y, &none, &face, &face, 0);
        Value args[2] = {face, ev};
        call_feel(&face, "detect", args, 2, &result);
    }
    if ((w = window_of_id(e.window)) != nullptr) {
        rebuild_children(w);
        w->resizing = false;
    }
}

void set_focal_face(const Value* face) {
    Value* screen = face_screen();
    if (!screen) return;
    Value s = *screen;
    if (Value* view = face_system_view()) face_set_field(view, "focal-face", face);
    face_set_field(&s, "focal-face", face);
    context_set(Root, intern("focal-face"), face);
}

bool is_user_input(GuiEventKind k) {
    switch (k) {
        case GuiEventKind::MOUSE_DOWN:
        case GuiEventKind::MOUSE_UP:
        case GuiEventKind::MOUSE_MOVE:
        case GuiEventKind::MOUSE_LEAVE:
        case GuiEventKind::ALT_DOWN:
        case GuiEventKind::ALT_UP:
        case GuiEventKind::SCROLL:
        case GuiEventKind::KEY:
        case GuiEventKind::CHAR:
        case GuiEventKind::CLICK:
        case GuiEventKind::CLOSE:
        case GuiEventKind::FOCUS: return true;
        default: return false;
    }
}

// Whether a modal dialog keeps this event from its window: an alert or file dialog holds all
// of the script's windows, a requester every window opened before it.
bool held_back(const GuiEvent& e) {
    if (!is_user_input(e.kind)) return false;
    if (modal_depth > 0 || input_hold > 0) return true;
    return !modal_windows.empty() && e.window < modal_windows.back();
}

void deliver_event(const GuiEvent& e);

void deliver(const GuiEvent& e) {
    if (held_back(e)) {
        if (view_debug()) {
            std::printf("[modal] held back event %d for window %d\n", int(e.kind), e.window);
            std::fflush(stdout);
        }
        return;
    }
    const int outer = delivering_window;
    delivering_window = e.window;
    struct Restore {
        int was;
        ~Restore() { delivering_window = was; }
    } restore{outer};
    deliver_event(e);
    // Escape cancels a requester, as closing it does, unless its handling answered it already
    // (a cancel button's shortcut took the requester away).
    if (e.kind == GuiEventKind::KEY && e.vk == 27 && !modal_windows.empty() &&
        e.window == modal_windows.back()) {
        ViewWindow* w = window_of_id(e.window);
        if (w && in_screen_pane(&w->face)) {
            GuiEvent close = e;
            close.kind = GuiEventKind::CLOSE;
            deliver_close(close);
        }
    }
}

void deliver_event(const GuiEvent& e) {
    switch (e.kind) {
        case GuiEventKind::MOUSE_DOWN:
        case GuiEventKind::MOUSE_UP:
        case GuiEventKind::MOUSE_MOVE:
        case GuiEventKind::MOUSE_LEAVE:
        case GuiEventKind::ALT_DOWN:
        case GuiEventKind::ALT_UP:
        case GuiEventKind::SCROLL: deliver_mouse(e); break;
        case GuiEventKind::KEY: deliver_key(e); break;
        case GuiEventKind::CHAR: deliver_char(e); break;
        case GuiEventKind::TIMER: deliver_timer(e); break;
        case GuiEventKind::CLOSE: deliver_close(e); break;
        case GuiEventKind::RESIZE: deliver_resize(e); break;
        case GuiEventKind::CHANGE: deliver_change(e); break;
        case GuiEventKind::CLICK: {
            ViewWindow* w = window_of_id(e.window);
            ChildControl* c = child_of_id(w, e.control);
            if (c) {
                Value f = c->face;
                control_action(w, &f);
            }
            break;
        }
        case GuiEventKind::FOCUS: {
            ChildControl* c = child_of_id(window_of_id(e.window), e.control);
            if (c && is_text_control(c->kind)) {
                Value f = c->face;
                set_focal_face(&f);
            }
            break;
        }
        default: break;
    }
}

// The last screen-pane face whose feel has pop-detect; else the last of two or more values
// when it is an object.
bool popup_face(Value* out) {
    Value* pane = screen_pane_value();
    if (!pane) return false;
    const Series* s = pane->p.series;
    for (int32_t i = s->length - 1; i >= pane->index; i--) {
        const Value* f = &s->cells()[i];
        if (f->type != T_OBJECT) continue;
        Value* feel = face_field(f, "feel");
        if (feel && feel->type == T_OBJECT && context_find(feel->p.context, intern("pop-detect"))) {
            *out = *f;
            return true;
        }
    }
    // The last of two or more windows is waited for alone only when it is a pop-up: closing an
    // ordinary window (the newest included) leaves `wait []` running the others.
    if (s->length - pane->index >= 2 && s->cells()[s->length - 1].type == T_OBJECT &&
        is_popup(&s->cells()[s->length - 1])) {
        *out = s->cells()[s->length - 1];
        return true;
    }
    return false;
}

}  // namespace

// ---- services ------------------------------------------------------------------------------------

bool view_any_window_open() {
    for (ViewWindow* w : windows)
        if (w->id) return true;
    return false;
}

void view_focused_face(Value* out) {
    value_none(out);
    Value* f = nullptr;
    if (Value* view = face_system_view()) f = face_field(view, "focal-face");
    if (!f || f->type != T_OBJECT) {
        Value* screen = face_screen();
        f = screen ? face_field(screen, "focal-face") : nullptr;
    }
    if (!f || f->type != T_OBJECT) f = context_find(Root, intern("focal-face"));
    if (f && f->type == T_OBJECT) *out = *f;
    if (view_debug()) {
        const char* style = out->type == T_OBJECT ? word_text(face_field(out, "style")) : nullptr;
        std::printf("[focusdbg] focal type=%d style=%s\n", f ? int(f->type) : 0,
                    out->type != T_OBJECT ? "(nonobj)" : style ? style : "(noword)");
        std::fflush(stdout);
    }
}

void view_run_action(const Value* face) { run_action_of(face); }

bool view_pump_once() {
    GuiEvent e;
    bool any = false;
    while (gui().next_event(&e)) {
        any = true;
        deliver(e);
    }
    return any;
}

namespace {

// ---- the engine as a source of the event loop ---------------------------------------------------

void source_prepare(std::vector<pollfd>* fds, int* timeout_ms) { gui().loop_prepare(fds, timeout_ms); }

bool source_dispatch(const pollfd* fds, size_t count) {
    gui().loop_dispatch(fds, count);
    return view_pump_once();
}

bool source_wait() {
    if (!view_popup_wait()) view_run_until_closed();
    return true;
}

bool source_live() { return gui().live() && view_any_window_open(); }

const LoopSource WINDOW_SOURCE{source_prepare, source_dispatch, source_wait, source_live};

// A turn of the event loop: without a display nothing can come that is not queued already, so
// the turn only looks.
bool turn(int limit_ms) {
    view_register_source();
    return loop_turn(gui().live() ? limit_ms : 0);
}

// The window a requester belongs to: the one whose event opened it, else the newest other
// open window.
int owner_window(int popup) {
    if (delivering_window && delivering_window != popup && window_of_id(delivering_window))
        return delivering_window;
    for (ViewWindow* w : windows)
        if (w->id && w->id != popup && w->id < popup) return w->id;
    return 0;
}

bool has_pop_detect(const Value* face) {
    Value* feel = face_field(face, "feel");
    return feel && feel->type == T_OBJECT && context_find(feel->p.context, intern("pop-detect"));
}

}  // namespace

void view_register_source() { loop_add_source(&WINDOW_SOURCE); }

void view_pump_for(int64_t ms) {
    view_register_source();
    loop_run_for(int(std::clamp<int64_t>(ms, 0, INT32_MAX)));
}

void view_run_until_closed() {
    if (!view_any_window_open()) {
        event_loop_active = false;
        return;
    }
    event_loop_active = true;
    struct Clear {
        ~Clear() { event_loop_active = false; }
    } clear;
    for (;;) {
        const bool any = turn(-1);
        if (!event_loop_active) break;
        if (!view_any_window_open()) break;
        if (!any && !gui().live()) break;  // nothing can ever close the windows
    }
}

bool view_popup_wait() {
    Value popup;
    if (!popup_face(&popup)) return false;
    // A requester (a face whose feel has pop-detect) is modal: it belongs to the window it was
    // opened from and holds the user's input while it is open.
    const int id = view_window_id(&popup);
    const bool modal = id && has_pop_detect(&popup);
    if (modal) {
        if (int owner = owner_window(id)) gui().set_owner(id, owner);
        modal_windows.push_back(id);
    }
    struct Release {
        bool modal;
        ~Release() {
            if (modal && !modal_windows.empty()) modal_windows.pop_back();
        }
    } release{modal};
    while (view_any_window_open() && in_screen_pane(&popup)) {
        const bool any = turn(-1);
        if (!any && !gui().live()) break;  // nothing can ever close it
    }
    return true;
}

bool view_wait(const Value* arg) {
    switch (arg->type) {
        case T_BLOCK:
            if (arg->index < arg->p.series->length) return false;
            if (!view_popup_wait()) view_run_until_closed();
            return true;
        case T_INTEGER: view_pump_for(arg->p.integer > 0 ? arg->p.integer * 1000 : 0); return true;
        case T_DECIMAL:
            view_pump_for(arg->p.decimal > 0 ? int64_t(std::min(arg->p.decimal, 1e9) * 1000) : 0);
            return true;
        case T_TIME:
            view_pump_for(arg->p.time.seconds * 1000 + arg->p.time.nanoseconds / 1000000);
            return true;
        case T_NONE: turn(0); return true;
        default: return false;
    }
}

int view_dialog_owner() {
    if (delivering_window && window_of_id(delivering_window)) return delivering_window;
    return active_window;
}

void view_set_screen_size() {
    int w = 0, h = 0;
    gui().screen_size(&w, &h);
    if (w < 320) w = 1024;
    if (h < 240) h = 768;
    Value* screen = face_screen();
    if (!screen) return;
    Value size;
    value_pair(&size, w, h);
    face_set_field(screen, "size", &size);
}

// The engine's state for tests: forget every window record.
void view_reset_for_tests() {
    for (ViewWindow* w : windows) destroy_window(w);
    windows.clear();
    event_loop_active = false;
    modal_depth = 0;
    input_hold = 0;
    modal_windows.clear();
    delivering_window = 0;
    tracked_canvas = 0;
    active_window = 0;
}

int view_window_id(const Value* face) {
    ViewWindow* w = window_of_face(face);
    return w ? w->id : 0;
}

int view_control_id(const Value* face) {
    for (ViewWindow* w : windows)
        for (ChildControl& c : w->children)
            if (same_face(&c.face, face)) return c.id;
    return 0;
}

bool view_event_loop_active() { return event_loop_active; }

bool view_paint_site(int window, int control, Value* window_face, Value* face, int* kind,
                     int* top) {
    ViewWindow* w = window_of_id(window);
    value_none(face);
    *kind = 0;
    *top = 0;
    if (!w) return false;
    *window_face = w->face;
    if (ChildControl* c = child_of_id(w, control)) {
        *face = c->face;
        *kind = int(c->kind);
        int x, cw, ch;
        child_rect(&c->face, &x, top, &cw, &ch);
    }
    return true;
}

bool view_window_of_child(const Value* face, Value* window_face, int* top) {
    for (ViewWindow* w : windows) {
        if (!w->id) continue;
        for (ChildControl& c : w->children)
            if (c.id && same_face(&c.face, face)) {
                *window_face = w->face;
                int x, cw, ch;
                child_rect(&c.face, &x, top, &cw, &ch);
                return true;
            }
    }
    return false;
}

int view_face_kind(const Value* face) { return int(kind_of(face)); }

bool view_call_trapped(const Value* function, Value* args, int count, Value* result) {
    if (function->type != T_FUNCTION && function->type != T_NATIVE) return false;
    FunctionRecord* f = function->p.function;
    // The first argument of a feel function or an iterator pane is its face.
    const Value* face = count > 0 && args[0].type == T_OBJECT ? &args[0] : nullptr;
    return trapped(false, face, [&] { call_function(result, f, args, count); });
}
int& view_modal_depth() { return modal_depth; }
int& view_input_hold() { return input_hold; }

// ---- natives ------------------------------------------------------------------------------------

VEMLA_NATIVE(show, "face") {
    *result = args[arg_show::face];
    Value v = *result;
    show_value(&v);
}

VEMLA_NATIVE(hide, "face /show") { *result = args[arg_hide::face]; }

VEMLA_NATIVE(view, "spec /no-wait") { value_none(result); }

// Closes windows: /all every one; a face (the last object among the arguments) its windows;
// neither the last of two or more screen-pane faces (the first window is never closed so).
VEMLA_NATIVE(unview, "/all /only face") {
    value_none(result);
    const Value* all = &args[arg_unview::all];
    const Value* target = args[arg_unview::face].type == T_OBJECT ? &args[arg_unview::face] : nullptr;
    if (view_debug()) {
        std::printf("[unview] n=3");
        for (int i = 0; i < 3; i++) std::printf(" arg%d=%d", i, int(args[i].type));
        std::printf("\n");
        std::fflush(stdout);
    }
    Value* pane = screen_pane_value();
    auto hide_windows_of = [](const Value* face) {
        for (ViewWindow* w : windows)
            if (w->id && same_face(&w->face, face)) {
                if (view_debug()) {
                    std::printf("[unview] hiding win %d\n", w->id);
                    std::fflush(stdout);
                }
                gui().hide_window(w->id);
            }
    };
    if (target) {
        Value face = *target;
        if (pane) {
            if (view_debug()) {
                std::printf("[unview] pane len=%d target=%d\n", pane->p.series->length - pane->index,
                            view_window_id(&face));
            }
            int32_t at = pane_find(pane, &face);
            if (at >= 0) {
                series_remove(pane->p.series, at, 1);
                if (view_debug()) std::printf("[unview] removed child %d\n", at - pane->index);
            }
            if (view_debug()) {
                std::printf("[unview] target=%d", view_window_id(&face));
                for (ViewWindow* w : windows) std::printf(" win=%d/%d", w->id, view_window_id(&w->face));
                std::printf("\n");
                std::fflush(stdout);
            }
        }
        hide_windows_of(&face);
        return;
    }
    if (value_is_true(all)) {
        if (pane) series_set_length(pane->p.series, pane->index);
        for (ViewWindow* w : windows) destroy_window(w);
        event_loop_active = false;
        return;
    }
    if (!pane || pane->p.series->length - pane->index < 2) return;
    Value last = pane->p.series->cells()[pane->p.series->length - 1];
    series_remove(pane->p.series, pane->p.series->length - 1, 1);
    if (last.type == T_OBJECT) hide_windows_of(&last);
}

VEMLA_NATIVE(do_events, "") {
    value_none(result);
    event_loop_active = true;
    view_run_until_closed();
}

VEMLA_NATIVE(layout, "spec") { value_none(result); }

VEMLA_NATIVE(stylize, "spec") { *result = args[arg_stylize::spec]; }

VEMLA_NATIVE(get_face, "face") {
    value_none(result);
    const Value* face = &args[arg_get_face::face];
    if (face->type != T_OBJECT) return;
    if (Value* text = face_field(face, "text")) *result = *text;
}

VEMLA_NATIVE(set_face, "face value") {
    *result = args[arg_set_face::value];
    const Value* face = &args[arg_set_face::face];
    if (face->type == T_OBJECT) face_set_field(face, "text", result);
}

VEMLA_NATIVE(init_view_system, "") {
    value_none(result);
    Value* sys = context_find(Root, intern("system"));
    if (!sys || sys->type != T_OBJECT) return;
    Value* view = context_find(sys->p.context, intern("view"));
    if (!view || view->type != T_OBJECT) {
        Value v;
        value_object(&v, context_new(Root));
        context_set(sys->p.context, intern("view"), &v);
        view = context_find(sys->p.context, intern("view"));
    }
    Context* c = view->p.context;
    Value v;
    if (!context_find(c, intern("screen-gob"))) {
        value_none(&v);
        context_append(c, intern("screen-gob"), &v);
    }
    if (!context_find(c, intern("screen-size"))) {
        value_pair(&v, 1024, 768);
        context_append(c, intern("screen-size"), &v);
    }
    if (!context_find(c, intern("screen-offset"))) {
        value_pair(&v, 0, 0);
        context_append(c, intern("screen-offset"), &v);
    }
}

}  // namespace vemla
