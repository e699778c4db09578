// The GTK 3 backend (see gui_gtk.hpp and platform/gui.hpp).
//
// Its rules:
// - GTK's callbacks only queue GuiEvent records; the engine takes them from next_event, out of
//   every GTK frame, and runs script code there.  The callbacks are noexcept: nothing unwinds
//   through GTK's C frames.  The one call back into the engine from a GTK frame is the painter.
// - User data given to GTK is an integer id, never a pointer into collector memory.
// - Engine writes (texts, check states) raise `writing_`, which the signal handlers obey: GTK
//   emits "clicked" for set_active and "changed" for set_text, and the engine must not see its
//   own writes as the user's.
// - Layout is exact: a CSS reset at application priority takes away the theme's minimum
//   sizes, paddings and margins inside our windows, and the window's fixed container gives
//   every child exactly its face's rectangle.
// - Text crossing into GTK is UTF-8: valid UTF-8 passes as it is, anything else is read as
//   Latin-1.  A text read back that the user did not change is the engine's own bytes again.
#include "platform/gui_gtk.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace vemla {

namespace {

// Sizes beyond this exceed cairo's surfaces; windows are held to twice the screen as well,
// since the X server spends seconds on the backing of a window of thousands of pixels square.
constexpr int MAX_SIZE = 16384;
// Dispatches one pump may run before it hands back to the engine.
constexpr int MAX_DISPATCH = 1000;
// Key presses held back for pass_key; older ones are forgotten.
constexpr size_t MAX_HELD_KEYS = 64;

const GuiModuleHost* host = nullptr;

void trace(const char* what, const char* detail) {
    if (host && host->trace) std::fprintf(stderr, "[gtk] %s %s\n", what, detail), std::fflush(stderr);
}

int clamp_size(int v) { return std::clamp(v, 1, MAX_SIZE); }

// The engine's bytes as UTF-8 for GTK, cut at a NUL (GTK texts are C strings).
std::string to_utf8(const std::string& bytes) {
    std::string text(bytes.c_str());
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return text;
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

struct Window {
    GtkWidget* window = nullptr;        // null once destroyed
    GtkWidget* fixed = nullptr;
    // Each radio group's unseen member, by the group's name: it is ticked for "none ticked".
    std::map<std::string, GtkWidget*> hidden_radios;
    int w = 0, h = 0;
    bool resizable = false;
    bool popup = false;   // a pop-up: no decoration, holds pointer and keyboard while mapped
    bool grabbed = false;
    guint timer = 0;
};

struct Control {
    int window = 0;
    ControlKind kind = ControlKind::CANVAS;
    GtkWidget* widget = nullptr;  // the fixed container's child
    GtkWidget* input = nullptr;   // the widget that takes the focus and holds the text
    int x = 0, y = 0, w = 1, h = 1;
    std::string text;   // as the engine gave it
    std::string shown;  // its UTF-8 form in the widget
    std::string group;  // a radio's group name ("" the window's own group)
    std::string font_css;                 // the rules of its font, as last set
    GtkCssProvider* font = nullptr;       // owned by the style contexts it was added to
};

class GtkGui;
GtkGui* backend = nullptr;

// ---- the fixed container that allocates exact rectangles -------------------------------------

struct VemlaFixed {
    GtkFixed parent;
    int window;
};
struct VemlaFixedClass {
    GtkFixedClass parent_class;
};

G_DEFINE_TYPE(VemlaFixed, vemla_fixed, GTK_TYPE_FIXED)

void fixed_preferred_width(GtkWidget* widget, gint* minimum, gint* natural);
void fixed_preferred_height(GtkWidget* widget, gint* minimum, gint* natural);
void fixed_size_allocate(GtkWidget* widget, GtkAllocation* allocation);
gboolean fixed_draw(GtkWidget* widget, cairo_t* cr);

void vemla_fixed_class_init(VemlaFixedClass* klass) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_preferred_width = fixed_preferred_width;
    widget->get_preferred_height = fixed_preferred_height;
    widget->size_allocate = fixed_size_allocate;
    widget->draw = fixed_draw;
}

void vemla_fixed_init(VemlaFixed* self) { self->window = 0; }

int fixed_window(GtkWidget* widget) {
    return reinterpret_cast<VemlaFixed*>(widget)->window;
}

// Fills the widget's allocation through the engine's painter (the draw clip may be larger
// than the allocation), or with the default grey when there is none.
void paint(int window, int control, GtkWidget* widget, cairo_t* cr, unsigned flags) {
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    GuiPainter painter = host && host->painter ? host->painter() : nullptr;
    bool painted = false;
    if (painter) {
        try {
            painter(window, control, cr, w, h, flags);
            painted = true;
        } catch (...) {
            trace("painter failed for control", std::to_string(control).c_str());
        }
    }
    if (!painted) {
        cairo_set_source_rgb(cr, 224 / 255.0, 224 / 255.0, 224 / 255.0);
        cairo_paint(cr);
    }
    cairo_restore(cr);
}

// ---- the backend -----------------------------------------------------------------------------

class GtkGui : public GuiBackend {
public:
    int create_window(const std::string& title, int x, int y, int w, int h) override;
    int create_popup(int owner, const std::string& title, int x, int y, int w, int h) override;
    void destroy_window(int window) override;
    void set_title(int window, const std::string& title) override;
    void set_client_size(int window, int w, int h) override;
    void client_size(int window, int* w, int* h) override;
    void hide_window(int window) override;
    void activate(int window) override;
    void set_resizable(int window, bool on) override;
    void set_timer(int window, int ms) override;
    void kill_timer(int window) override;
    int create_control(int window, ControlKind kind, const std::string& text, int x, int y, int w,
                       int h) override;
    void destroy_control(int control) override;
    void move_control(int control, int x, int y, int w, int h) override;
    void set_control_text(int control, const std::string& text) override;
    std::string control_text(int control) override;
    void set_checked(int control, bool checked) override;
    bool checked(int control) override;
    void set_secret(int control, bool secret) override;
    void set_text_align(int control, int align) override;
    void set_font(int control, const std::string& family, int px, unsigned style,
                  unsigned long rgb) override;
    void set_radio_group(int control, const std::string& group) override;
    void focus_control(int control) override;
    void clear_focus(int window) override;
    int focused_control() override;
    void invalidate(int window_or_control) override;
    void message_box(const std::string& text) override;
    bool file_dialog(const FileDialogRequest& request, std::vector<std::string>* files) override;
    bool next_event(GuiEvent* event) override;
    void loop_prepare(std::vector<pollfd>* fds, int* timeout_ms) override;
    void loop_dispatch(const pollfd* fds, size_t count) override;
    int open_message_box(int owner, const std::string& text) override;
    int open_file_dialog(int owner, const FileDialogRequest& request) override;
    bool dialog_open(int id) override;
    bool finish_dialog(int id, std::vector<std::string>* files) override;
    void set_owner(int window, int owner) override;
    void pass_key(const GuiEvent& event) override;
    bool live() override { return true; }
    unsigned modifiers() override;
    void pointer(int window, int* x, int* y) override;
    void screen_size(int* w, int* h) override;
    void set_clipboard(const std::string& text) override;
    std::string clipboard() override;

    Window* window(int id) {
        auto it = windows_.find(id);
        return it == windows_.end() || !it->second.window ? nullptr : &it->second;
    }
    Control* control(int id) {
        auto it = controls_.find(id);
        return it == controls_.end() ? nullptr : &it->second;
    }
    void post(const GuiEvent& e) { queue_.push_back(e); }
    // Whether the newest queued event is of the same kind for the same control.
    bool last_is(const GuiEvent& e) const {
        return !queue_.empty() && queue_.back().kind == e.kind && queue_.back().window == e.window &&
               queue_.back().control == e.control;
    }
    bool queued(GuiEventKind kind, int window) const {
        for (const GuiEvent& e : queue_)
            if (e.kind == kind && e.window == window) return true;
        return false;
    }
    // The new size of a resizable window replaces one not yet taken.
    void post_resize(int window, int w, int h) {
        for (GuiEvent& e : queue_)
            if (e.kind == GuiEventKind::RESIZE && e.window == window) {
                e.x = w, e.y = h;
                return;
            }
        GuiEvent e;
        e.kind = GuiEventKind::RESIZE;
        e.window = window;
        e.x = w, e.y = h;
        post(e);
    }
    unsigned long hold_key(GdkEvent* event) {
        if (held_.size() >= MAX_HELD_KEYS) {
            gdk_event_free(held_.front().second);
            held_.pop_front();
        }
        held_.emplace_back(++next_token_, gdk_event_copy(event));
        return next_token_;
    }
    void forget_window(int id);
    GtkWindow* active_window();
    // The dialogs opened without blocking, by id: the widget and its response (0 while open).
    struct Dialog {
        GtkWidget* widget = nullptr;
        int response = 0;
        bool files = false;
    };
    std::map<int, Dialog> dialogs_;
    int make_window(GtkWindowType type, const std::string& title, int x, int y, int w, int h);
    void grab(int id);
    void release(int id);

    bool writing_ = false;      // an engine write is under way: handlers stay quiet
    int dialog_depth_ = 0;      // a message box is open: timers do not tick
    GdkEvent* replaying_ = nullptr;
    // A press outside a pop-up closed it: its release must not reach the window under it.
    bool swallow_release_ = false;

private:
    struct Writing {
        explicit Writing(GtkGui* g) : gui(g), was(g->writing_) { g->writing_ = true; }
        ~Writing() { gui->writing_ = was; }
        GtkGui* gui;
        bool was;
    };
    GtkWidget* radio_group_of(int window, const std::string& group);
    void add_css();

    std::map<int, Window> windows_;
    std::map<int, Control> controls_;
    std::deque<GuiEvent> queue_;
    std::deque<std::pair<unsigned long, GdkEvent*>> held_;
    // The main context's descriptors of the current turn, between prepare and dispatch.
    std::vector<GPollFD> polled_;
    gint max_priority_ = 0;
    bool prepared_ = false;
    unsigned long next_token_ = 0;
    int next_id_ = 1;
    bool css_added_ = false;
};

// ---- callbacks: each one only queues --------------------------------------------------------

unsigned modifiers_of(guint state) {
    unsigned m = 0;
    if (state & GDK_SHIFT_MASK) m |= GUI_SHIFT;
    if (state & GDK_CONTROL_MASK) m |= GUI_CONTROL;
    if (state & GDK_MOD1_MASK) m |= GUI_ALT;
    return m;
}

void fixed_preferred_width(GtkWidget* widget, gint* minimum, gint* natural) {
    Window* w = backend ? backend->window(fixed_window(widget)) : nullptr;
    *natural = w ? w->w : 1;
    *minimum = w && !w->resizable ? w->w : 1;
}

void fixed_preferred_height(GtkWidget* widget, gint* minimum, gint* natural) {
    Window* w = backend ? backend->window(fixed_window(widget)) : nullptr;
    *natural = w ? w->h : 1;
    *minimum = w && !w->resizable ? w->h : 1;
}

void allocate_child(GtkWidget* child, gpointer data) {
    const GtkAllocation* parent = static_cast<const GtkAllocation*>(data);
    GtkRequisition minimum;
    gtk_widget_get_preferred_size(child, &minimum, nullptr);  // GTK wants it asked first
    int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(child), "vemla-control"));
    Control* c = backend ? backend->control(id) : nullptr;
    GtkAllocation a;
    a.x = parent->x + (c ? c->x : 0);
    a.y = parent->y + (c ? c->y : 0);
    // Exactly the face's rectangle, unless GTK cannot draw the control that small (a check
    // box's indicator, a scroll bar): then the least it can, which GTK would otherwise
    // complain about and draw wrongly.
    a.width = c ? std::max(c->w, minimum.width) : minimum.width;
    a.height = c ? std::max(c->h, minimum.height) : minimum.height;
    gtk_widget_size_allocate(child, &a);
}

void fixed_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
    gtk_widget_set_allocation(widget, allocation);
    gtk_container_forall(GTK_CONTAINER(widget), allocate_child, allocation);
    int id = fixed_window(widget);
    Window* w = backend ? backend->window(id) : nullptr;
    // The user's or the window manager's size is the window's size from now on: recorded
    // here (so the natural size asks for nothing else) and handed to the engine, never asked
    // for again.
    if (w && w->resizable && (allocation->width != w->w || allocation->height != w->h)) {
        w->w = allocation->width;
        w->h = allocation->height;
        backend->post_resize(id, allocation->width, allocation->height);
    }
}

gboolean fixed_draw(GtkWidget* widget, cairo_t* cr) {
    paint(fixed_window(widget), 0, widget, cr, 0);
    return GTK_WIDGET_CLASS(vemla_fixed_parent_class)->draw(widget, cr);
}

gboolean on_timer(gpointer data) noexcept {
    int id = GPOINTER_TO_INT(data);
    // Like the engine's own rule: no ticks while a modal dialog is up, and never two queued.
    if (backend->dialog_depth_ == 0 && !backend->queued(GuiEventKind::TIMER, id)) {
        GuiEvent e;
        e.kind = GuiEventKind::TIMER;
        e.window = id;
        backend->post(e);
    }
    return G_SOURCE_CONTINUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    GuiEvent e;
    e.kind = GuiEventKind::CLOSE;
    e.window = GPOINTER_TO_INT(data);
    backend->post(e);
    return TRUE;  // the engine decides, and destroys the window itself
}

// The window went away without the engine asking (its X window was destroyed): the engine
// hears it as a close it cannot cancel.
void on_window_destroy(GtkWidget* widget, gpointer data) noexcept {
    int id = GPOINTER_TO_INT(data);
    Window* w = backend->window(id);
    if (!w || w->window != widget) return;
    backend->forget_window(id);
    GuiEvent e;
    e.kind = GuiEventKind::CLOSE;
    e.window = id;
    backend->post(e);
}

// X keycodes (evdev) of the letter keys, for a layout with no Latin letter on them.
unsigned letter_of_keycode(guint16 keycode) {
    static const char ROWS[][11] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    static const guint16 FIRST[] = {24, 38, 52};
    for (int r = 0; r < 3; r++) {
        const size_t n = std::strlen(ROWS[r]);
        if (keycode >= FIRST[r] && keycode < FIRST[r] + n) return unsigned(ROWS[r][keycode - FIRST[r]]);
    }
    return 0;
}

// The Latin letter (A-Z) of a key's physical position, whatever layout is active: the first
// layout group that has a letter there, else the key's place on a Latin keyboard.  Shortcuts
// with Control then work on Cyrillic or Greek layouts too.
unsigned letter_of_key(const GdkEventKey* event) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    GdkKeymapKey* keys = nullptr;
    guint* keyvals = nullptr;
    gint n = 0;
    unsigned letter = 0;
    if (gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals, &n)) {
        for (int group = 0; group < 4 && !letter; group++)
            for (int i = 0; i < n; i++) {
                if (keys[i].group != group || keys[i].level != 0) continue;
                guint v = gdk_keyval_to_upper(keyvals[i]);
                if (v >= GDK_KEY_A && v <= GDK_KEY_Z) letter = 'A' + (v - GDK_KEY_A);
            }
        g_free(keys);
        g_free(keyvals);
    }
    return letter ? letter : letter_of_keycode(event->hardware_keycode);
}

// The virtual-key code of a press the engine wants to see first, or 0 for a key that goes
// straight to the controls (printable characters, modifier keys, Control with other keys).
unsigned key_code(const GdkEventKey* event, unsigned modifiers) {
    switch (event->keyval) {
        case GDK_KEY_BackSpace: return 8;
        case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: case GDK_KEY_KP_Tab: return 9;
        case GDK_KEY_Return: case GDK_KEY_KP_Enter: case GDK_KEY_ISO_Enter: return 13;
        case GDK_KEY_Escape: return 27;
        case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: return 33;
        case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: return 34;
        case GDK_KEY_End: case GDK_KEY_KP_End: return 35;
        case GDK_KEY_Home: case GDK_KEY_KP_Home: return 36;
        case GDK_KEY_Left: case GDK_KEY_KP_Left: return 37;
        case GDK_KEY_Up: case GDK_KEY_KP_Up: return 38;
        case GDK_KEY_Right: case GDK_KEY_KP_Right: return 39;
        case GDK_KEY_Down: case GDK_KEY_KP_Down: return 40;
        case GDK_KEY_Insert: case GDK_KEY_KP_Insert: return 45;
        case GDK_KEY_Delete: case GDK_KEY_KP_Delete: return 46;
        default: break;
    }
    if (event->keyval >= GDK_KEY_F1 && event->keyval <= GDK_KEY_F12)
        return 112 + (event->keyval - GDK_KEY_F1);
    if (modifiers & GUI_CONTROL) return letter_of_key(event);
    return 0;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
    if (reinterpret_cast<GdkEvent*>(event) == backend->replaying_) return FALSE;
    GuiEvent e;
    e.modifiers = modifiers_of(event->state);
    e.vk = key_code(event, e.modifiers);
    if (!e.vk) {
        // A printable character also goes to the engine, which hands it to the window's detect
        // and keycode shortcuts unless a text control has the focus; the toolkit still gets the
        // key, so fields type and focused buttons answer Space as before.
        const gunichar c = gdk_keyval_to_unicode(event->keyval);
        if (!(e.modifiers & (GUI_CONTROL | GUI_ALT)) && ((c >= 32 && c < 127) || (c >= 160 && c < 256))) {
            e.kind = GuiEventKind::CHAR;
            e.vk = c;
            e.window = GPOINTER_TO_INT(data);
            backend->post(e);
        }
        return FALSE;
    }
    e.kind = GuiEventKind::KEY;
    e.window = GPOINTER_TO_INT(data);
    e.key_token = backend->hold_key(reinterpret_cast<GdkEvent*>(event));
    backend->post(e);
    return TRUE;  // held until the engine passes it on
}

// A mouse event of a canvas, at the point in the window's client area.
void post_mouse(GuiEventKind kind, int control, GtkWidget* widget, double x, double y, guint state,
                int lines = 0) {
    Control* c = backend->control(control);
    Window* w = c ? backend->window(c->window) : nullptr;
    if (!w) return;
    GtkAllocation at, base;
    gtk_widget_get_allocation(widget, &at);
    gtk_widget_get_allocation(w->fixed, &base);
    GuiEvent e;
    e.kind = kind;
    e.window = c->window;
    e.control = control;
    e.x = at.x - base.x + int(std::floor(x));
    e.y = at.y - base.y + int(std::floor(y));
    e.modifiers = modifiers_of(state);
    e.lines = lines;
    backend->post(e);
}

// Lines a notch of the wheel turns, as desktops scroll text.
constexpr int WHEEL_LINES = 3;

gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer data) noexcept {
    int lines = 0;
    if (event->direction == GDK_SCROLL_UP) lines = -WHEEL_LINES;
    else if (event->direction == GDK_SCROLL_DOWN) lines = WHEEL_LINES;
    else return FALSE;
    post_mouse(GuiEventKind::SCROLL, GPOINTER_TO_INT(data), widget, event->x, event->y,
               event->state, lines);
    return TRUE;
}

// The left button makes down and up, the right one alt-down and alt-up.
gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data) noexcept {
    // A double click arrives as press, press, 2BUTTON_PRESS: each press is one `down`.
    if ((event->button != 1 && event->button != 3) || event->type != GDK_BUTTON_PRESS) return FALSE;
    backend->swallow_release_ = false;  // whatever release it waited for went elsewhere
    post_mouse(event->button == 1 ? GuiEventKind::MOUSE_DOWN : GuiEventKind::ALT_DOWN,
               GPOINTER_TO_INT(data), widget, event->x, event->y, event->state);
    return TRUE;
}

gboolean on_release(GtkWidget* widget, GdkEventButton* event, gpointer data) noexcept {
    if (event->button != 1 && event->button != 3) return FALSE;
    if (backend->swallow_release_) {
        backend->swallow_release_ = false;
        return TRUE;
    }
    post_mouse(event->button == 1 ? GuiEventKind::MOUSE_UP : GuiEventKind::ALT_UP,
               GPOINTER_TO_INT(data), widget, event->x, event->y, event->state);
    return TRUE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) noexcept {
    post_mouse(GuiEventKind::MOUSE_MOVE, GPOINTER_TO_INT(data), widget, event->x, event->y,
               event->state);
    return TRUE;
}

gboolean on_leave(GtkWidget* widget, GdkEventCrossing* event, gpointer data) noexcept {
    // The pointer grab of a drag comes and goes with crossings of its own: not a leave.
    if (event->mode == GDK_CROSSING_GRAB || event->mode == GDK_CROSSING_UNGRAB) return FALSE;
    post_mouse(GuiEventKind::MOUSE_LEAVE, GPOINTER_TO_INT(data), widget, event->x, event->y,
               event->state);
    return FALSE;
}

gboolean on_canvas_draw(GtkWidget* widget, cairo_t* cr, gpointer data) noexcept {
    int id = GPOINTER_TO_INT(data);
    Control* c = backend->control(id);
    if (c) paint(c->window, id, widget, cr, 0);
    return TRUE;
}

gboolean on_button_draw(GtkWidget* widget, cairo_t* cr, gpointer data) noexcept {
    int id = GPOINTER_TO_INT(data);
    Control* c = backend->control(id);
    if (!c) return FALSE;
    const GtkStateFlags state = gtk_widget_get_state_flags(widget);
    unsigned flags = 0;
    if (state & GTK_STATE_FLAG_ACTIVE) flags |= GUI_PAINT_PRESSED;
    if (state & GTK_STATE_FLAG_INSENSITIVE) flags |= GUI_PAINT_DISABLED;
    if (gtk_widget_has_focus(widget)) flags |= GUI_PAINT_FOCUSED;
    paint(c->window, id, widget, cr, flags);
    return TRUE;  // owner-drawn: the theme's button is not drawn
}

void on_clicked(GtkWidget*, gpointer data) noexcept {
    if (backend->writing_) return;
    int id = GPOINTER_TO_INT(data);
    Control* c = backend->control(id);
    if (!c) return;
    // A radio button that a click on another one turned off is not the one clicked.
    if (c->kind == ControlKind::RADIO && !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->input)))
        return;
    GuiEvent e;
    e.kind = GuiEventKind::CLICK;
    e.window = c->window;
    e.control = id;
    backend->post(e);
}

// A pop-up takes the pointer and keyboard once it is on the screen (a grab needs a viewable
// window).  The seat grab brings it presses outside our windows; the toolkit grab brings it
// presses and keys meant for our other windows.
gboolean on_popup_map(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    backend->grab(GPOINTER_TO_INT(data));
    return FALSE;
}

// A press that reaches a pop-up's window outside its area is a request to close it.
gboolean on_popup_press(GtkWidget* widget, GdkEventButton* event, gpointer data) noexcept {
    const int id = GPOINTER_TO_INT(data);
    Window* w = backend->window(id);
    GdkWindow* gw = gtk_widget_get_window(widget);
    if (!w || !gw) return FALSE;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    const double x = event->x_root - ox, y = event->y_root - oy;
    if (x >= 0 && y >= 0 && x < w->w && y < w->h) return FALSE;  // its own faces have it
    if (event->type != GDK_BUTTON_PRESS) return TRUE;  // the extra events of a double click
    backend->swallow_release_ = true;
    if (!backend->queued(GuiEventKind::CLOSE, id)) {
        GuiEvent e;
        e.kind = GuiEventKind::CLOSE;
        e.window = id;
        backend->post(e);
    }
    return TRUE;
}

// The release of the press that closed a pop-up, or any release while it is up, outside it.
gboolean on_popup_release(GtkWidget*, GdkEventButton*, gpointer) noexcept {
    if (!backend->swallow_release_) return FALSE;
    backend->swallow_release_ = false;
    return TRUE;
}

// The user edited a field's or an area's text (the engine's own writes are not edits).  An
// edit right behind another one of the same control, not taken yet, is the same news.
void on_text_changed(gpointer, gpointer data) noexcept {
    if (backend->writing_) return;
    const int id = GPOINTER_TO_INT(data);
    Control* c = backend->control(id);
    if (!c) return;
    GuiEvent e;
    e.kind = GuiEventKind::CHANGE;
    e.window = c->window;
    e.control = id;
    if (backend->last_is(e)) return;
    backend->post(e);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    int id = GPOINTER_TO_INT(data);
    Control* c = backend->control(id);
    if (c && !backend->writing_) {
        GuiEvent e;
        e.kind = GuiEventKind::FOCUS;
        e.window = c->window;
        e.control = id;
        backend->post(e);
    }
    return FALSE;
}

// A dialog answered: its response is kept until the engine takes it.
void on_dialog_response(GtkDialog*, gint response, gpointer data) noexcept;
// A dialog closed by the window manager or Escape: answered as cancelled, and kept until the
// engine destroys it.
gboolean on_dialog_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept;

// ---- windows ---------------------------------------------------------------------------------

void GtkGui::add_css() {
    if (css_added_) return;
    css_added_ = true;
    // Only inside our windows (class vemla-view): dialogs keep the theme.  Check and radio
    // indicators keep their sizes, or they would vanish; scroll bar sliders keep a few pixels
    // (the theme's 40 would make every text area at least that tall).
    static const char CSS[] =
        ".vemla-view * { padding: 0; margin: 0; font: 12px Arial; }\n"
        ".vemla-view *:not(check):not(radio):not(slider) { min-width: 0; min-height: 0; }\n"
        ".vemla-view slider { min-width: 4px; min-height: 4px; }\n";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, CSS, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// A window's client size within the limits.
void window_limits(int* w, int* h) {
    int sw = 0, sh = 0;
    backend->screen_size(&sw, &sh);
    *w = std::clamp(*w, 1, sw > 0 ? std::min(MAX_SIZE, 2 * sw) : MAX_SIZE);
    *h = std::clamp(*h, 1, sh > 0 ? std::min(MAX_SIZE, 2 * sh) : MAX_SIZE);
}

int GtkGui::create_window(const std::string& title, int x, int y, int w, int h) {
    return make_window(GTK_WINDOW_TOPLEVEL, title, x, y, w, h);
}

// A pop-up is an override-redirect window: no window manager decorates, moves or focuses it,
// so it stands exactly where it is put, with or without one.
int GtkGui::create_popup(int owner, const std::string& title, int x, int y, int w, int h) {
    Window* o = window(owner);
    GdkWindow* ogw = o ? gtk_widget_get_window(o->window) : nullptr;
    if (ogw) {
        int ox = 0, oy = 0;
        gdk_window_get_origin(ogw, &ox, &oy);
        x += ox, y += oy;
    }
    GtkWidget* parent = o ? o->window : nullptr;
    const int id = make_window(GTK_WINDOW_POPUP, title, x, y, w, h);
    Window* rec = window(id);
    if (!rec) return id;
    rec->popup = true;
    GtkWidget* win = rec->window;
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_DROPDOWN_MENU);
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(parent));
    gpointer data = GINT_TO_POINTER(id);
    gtk_widget_add_events(win, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(win, "button-press-event", G_CALLBACK(on_popup_press), data);
    g_signal_connect(win, "button-release-event", G_CALLBACK(on_popup_release), data);
    g_signal_connect(win, "map-event", G_CALLBACK(on_popup_map), data);
    if (gtk_widget_get_mapped(win)) grab(id);
    return id;
}

void GtkGui::grab(int id) {
    Window* w = window(id);
    if (!w || !w->popup || w->grabbed) return;
    GdkWindow* gw = gtk_widget_get_window(w->window);
    if (!gw) return;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
    // Events inside our own windows keep their windows (owner events); the toolkit grab then
    // hands those meant for other windows to the pop-up.
    const auto what =
        GdkSeatCapabilities(GDK_SEAT_CAPABILITY_ALL_POINTING | GDK_SEAT_CAPABILITY_KEYBOARD);
    if (gdk_seat_grab(seat, gw, what, TRUE, nullptr, nullptr, nullptr, nullptr) != GDK_GRAB_SUCCESS)
        return;  // not viewable yet: its map event tries again
    gtk_grab_add(w->window);
    w->grabbed = true;
}

void GtkGui::release(int id) {
    Window* w = window(id);
    if (!w || !w->grabbed) return;
    w->grabbed = false;
    gtk_grab_remove(w->window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
    gdk_seat_ungrab(seat);
    // Closed by a press still held (a row chosen on its press): the release would land on
    // whatever window lies under the pop-up.
    GdkWindow* gw = gtk_widget_get_window(w->window);
    GdkModifierType state = GdkModifierType(0);
    if (gw)
        gdk_window_get_device_position(gw, gdk_seat_get_pointer(seat), nullptr, nullptr, &state);
    if (state & (GDK_BUTTON1_MASK | GDK_BUTTON3_MASK)) swallow_release_ = true;
}

int GtkGui::make_window(GtkWindowType type, const std::string& title, int x, int y, int w, int h) {
    add_css();
    const int id = next_id_++;
    Window& rec = windows_[id];
    window_limits(&w, &h);
    rec.w = w;
    rec.h = h;
    GtkWidget* win = gtk_window_new(type);
    rec.window = win;
    gtk_style_context_add_class(gtk_widget_get_style_context(win), "vemla-view");
    gtk_window_set_title(GTK_WINDOW(win), to_utf8(title).c_str());
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(win), rec.w, rec.h);
    gtk_window_move(GTK_WINDOW(win), x, y);
    GtkWidget* fixed = GTK_WIDGET(g_object_new(vemla_fixed_get_type(), nullptr));
    reinterpret_cast<VemlaFixed*>(fixed)->window = id;
    rec.fixed = fixed;
    gtk_container_add(GTK_CONTAINER(win), fixed);
    gpointer data = GINT_TO_POINTER(id);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), data);
    g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), data);
    g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), data);
    gtk_widget_show(fixed);
    gtk_widget_show(win);
    return id;
}

// Drops the records of a window and its controls (the widgets are gone or going).
void GtkGui::forget_window(int id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    Window& w = it->second;
    if (w.timer) g_source_remove(w.timer);
    for (auto& [name, hidden] : w.hidden_radios) {
        gtk_widget_destroy(hidden);
        g_object_unref(hidden);
    }
    for (auto c = controls_.begin(); c != controls_.end();)
        c = c->second.window == id ? controls_.erase(c) : std::next(c);
    windows_.erase(it);
}

void GtkGui::destroy_window(int id) {
    Window* w = window(id);
    if (!w) {
        forget_window(id);
        return;
    }
    release(id);
    GtkWidget* win = w->window;
    w->window = nullptr;  // our own destroy: no close event
    forget_window(id);
    Writing quiet(this);
    gtk_widget_destroy(win);
}

void GtkGui::set_title(int id, const std::string& title) {
    if (Window* w = window(id)) gtk_window_set_title(GTK_WINDOW(w->window), to_utf8(title).c_str());
}

void GtkGui::set_client_size(int id, int w, int h) {
    Window* rec = window(id);
    if (!rec) return;
    window_limits(&w, &h);
    rec->w = w;
    rec->h = h;
    gtk_window_resize(GTK_WINDOW(rec->window), rec->w, rec->h);
    gtk_widget_queue_resize(rec->fixed);
}

void GtkGui::client_size(int id, int* w, int* h) {
    Window* rec = window(id);
    *w = rec ? rec->w : 0;
    *h = rec ? rec->h : 0;
}

void GtkGui::hide_window(int id) {
    release(id);
    if (Window* w = window(id)) gtk_widget_hide(w->window);
}

void GtkGui::activate(int id) {
    if (Window* w = window(id)) gtk_window_present(GTK_WINDOW(w->window));
}

void GtkGui::set_resizable(int id, bool on) {
    Window* w = window(id);
    if (!w || w->resizable == on) return;
    w->resizable = on;
    gtk_window_set_resizable(GTK_WINDOW(w->window), on);
    gtk_widget_queue_resize(w->fixed);
}

void GtkGui::set_timer(int id, int ms) {
    Window* w = window(id);
    if (!w) return;
    if (w->timer) g_source_remove(w->timer);
    w->timer = g_timeout_add(guint(std::max(ms, 1)), on_timer, GINT_TO_POINTER(id));
}

void GtkGui::kill_timer(int id) {
    Window* w = window(id);
    if (!w || !w->timer) return;
    g_source_remove(w->timer);
    w->timer = 0;
}

// ---- controls --------------------------------------------------------------------------------

GtkWidget* GtkGui::radio_group_of(int id, const std::string& group) {
    Window* w = window(id);
    if (!w) return nullptr;
    GtkWidget*& hidden = w->hidden_radios[group];
    if (!hidden) {
        hidden = gtk_radio_button_new(nullptr);
        g_object_ref_sink(hidden);
    }
    return hidden;
}

// A radio changes group by joining the other one's members, unticked.
void GtkGui::set_radio_group(int id, const std::string& group) {
    Control* c = control(id);
    if (!c || c->kind != ControlKind::RADIO || c->group == group) return;
    GtkWidget* hidden = radio_group_of(c->window, group);
    if (!hidden) return;
    c->group = group;
    Writing quiet(this);
    gtk_radio_button_join_group(GTK_RADIO_BUTTON(c->input), GTK_RADIO_BUTTON(hidden));
}

int GtkGui::create_control(int window_id, ControlKind kind, const std::string& text, int x, int y,
                           int w, int h) {
    Window* win = window(window_id);
    if (!win) return 0;
    const int id = next_id_++;
    Control& c = controls_[id];
    c.window = window_id;
    c.kind = kind;
    c.x = x, c.y = y, c.w = clamp_size(w), c.h = clamp_size(h);
    c.text = text;
    c.shown = to_utf8(text);
    gpointer data = GINT_TO_POINTER(id);
    Writing quiet(this);
    switch (kind) {
        case ControlKind::BUTTON:
            c.widget = c.input = gtk_button_new();
            g_signal_connect(c.widget, "draw", G_CALLBACK(on_button_draw), data);
            g_signal_connect(c.widget, "clicked", G_CALLBACK(on_clicked), data);
            break;
        case ControlKind::FIELD:
            c.widget = c.input = gtk_entry_new();
            gtk_entry_set_width_chars(GTK_ENTRY(c.input), 1);
            gtk_entry_set_text(GTK_ENTRY(c.input), c.shown.c_str());
            g_signal_connect(c.input, "focus-in-event", G_CALLBACK(on_focus_in), data);
            g_signal_connect(c.input, "changed", G_CALLBACK(on_text_changed), data);
            break;
        case ControlKind::AREA: {
            c.widget = gtk_scrolled_window_new(nullptr, nullptr);
            gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(c.widget), GTK_POLICY_NEVER,
                                           GTK_POLICY_AUTOMATIC);
            c.input = gtk_text_view_new();
            gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(c.input), GTK_WRAP_WORD_CHAR);
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(c.input)),
                                     c.shown.c_str(), -1);
            gtk_container_add(GTK_CONTAINER(c.widget), c.input);
            g_signal_connect(c.input, "focus-in-event", G_CALLBACK(on_focus_in), data);
            g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(c.input)), "changed",
                             G_CALLBACK(on_text_changed), data);
            break;
        }
        case ControlKind::CHECK:
            c.widget = c.input = gtk_check_button_new_with_label(c.shown.c_str());
            g_signal_connect(c.widget, "clicked", G_CALLBACK(on_clicked), data);
            break;
        case ControlKind::RADIO:
            c.widget = c.input = gtk_radio_button_new_with_label_from_widget(
                GTK_RADIO_BUTTON(radio_group_of(window_id, c.group)), c.shown.c_str());
            g_signal_connect(c.widget, "clicked", G_CALLBACK(on_clicked), data);
            break;
        default:
            c.widget = c.input = gtk_drawing_area_new();
            gtk_widget_add_events(c.widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK |
                                                GDK_SCROLL_MASK);
            g_signal_connect(c.widget, "draw", G_CALLBACK(on_canvas_draw), data);
            g_signal_connect(c.widget, "button-press-event", G_CALLBACK(on_press), data);
            g_signal_connect(c.widget, "button-release-event", G_CALLBACK(on_release), data);
            g_signal_connect(c.widget, "motion-notify-event", G_CALLBACK(on_motion), data);
            g_signal_connect(c.widget, "leave-notify-event", G_CALLBACK(on_leave), data);
            g_signal_connect(c.widget, "scroll-event", G_CALLBACK(on_scroll), data);
            break;
    }
    g_object_set_data(G_OBJECT(c.widget), "vemla-control", data);
    g_object_set_data(G_OBJECT(c.input), "vemla-control", data);
    gtk_fixed_put(GTK_FIXED(win->fixed), c.widget, c.x, c.y);
    gtk_widget_show_all(c.widget);
    return id;
}

void GtkGui::destroy_control(int id) {
    Control* c = control(id);
    if (!c) return;
    GtkWidget* widget = c->widget;
    controls_.erase(id);
    Writing quiet(this);
    gtk_widget_destroy(widget);
}

void GtkGui::move_control(int id, int x, int y, int w, int h) {
    Control* c = control(id);
    if (!c) return;
    w = clamp_size(w), h = clamp_size(h);
    if (c->x == x && c->y == y && c->w == w && c->h == h) return;
    c->x = x, c->y = y, c->w = w, c->h = h;
    gtk_widget_queue_resize(c->widget);
}

void GtkGui::set_control_text(int id, const std::string& text) {
    Control* c = control(id);
    if (!c) return;
    c->text = text;
    c->shown = to_utf8(text);
    Writing quiet(this);
    switch (c->kind) {
        case ControlKind::FIELD: gtk_entry_set_text(GTK_ENTRY(c->input), c->shown.c_str()); break;
        case ControlKind::AREA:
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(c->input)),
                                     c->shown.c_str(), -1);
            break;
        case ControlKind::CHECK:
        case ControlKind::RADIO: gtk_button_set_label(GTK_BUTTON(c->input), c->shown.c_str()); break;
        default: gtk_widget_queue_draw(c->widget); break;
    }
}

void GtkGui::set_secret(int id, bool secret) {
    Control* c = control(id);
    if (!c || c->kind != ControlKind::FIELD) return;
    // GTK keeps the real text and shows its invisible character in place of each one.
    if (bool(gtk_entry_get_visibility(GTK_ENTRY(c->input))) == !secret) return;
    gtk_entry_set_visibility(GTK_ENTRY(c->input), !secret);
}

// The font goes in a provider of the control's own, above the reset of our windows.  A check
// box's or radio button's text is its label child, which the reset reaches directly: the label
// alone gets it (the indicator keeps the theme's colours).
void GtkGui::set_font(int id, const std::string& family, int px, unsigned style,
                      unsigned long rgb) {
    Control* c = control(id);
    if (!c || !c->input) return;
    std::string name;
    for (char ch : to_utf8(family))
        if (ch != '"' && ch != '\\' && ch != ';' && ch != '}' && ch != '{') name += ch;
    if (name.empty()) name = "Arial";
    char css[512];
    std::snprintf(css, sizeof css,
                  "* { font-family: \"%s\"; font-size: %dpx; font-weight: %s; font-style: %s; "
                  "text-decoration-line: %s; color: #%06lx; }",
                  name.substr(0, 127).c_str(), std::clamp(px, 1, 4096), (style & 1) ? "bold" : "normal",
                  (style & 2) ? "italic" : "normal", (style & 4) ? "underline" : "none",
                  rgb & 0xFFFFFF);
    if (c->font_css == css) return;
    GtkWidget* target = c->input;
    if (c->kind == ControlKind::CHECK || c->kind == ControlKind::RADIO)
        target = gtk_bin_get_child(GTK_BIN(c->input));
    if (!target) return;
    c->font_css = css;
    GtkStyleContext* context = gtk_widget_get_style_context(target);
    if (c->font) gtk_style_context_remove_provider(context, GTK_STYLE_PROVIDER(c->font));
    c->font = gtk_css_provider_new();
    gtk_css_provider_load_from_data(c->font, css, -1, nullptr);
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(c->font),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    g_object_unref(c->font);  // the context keeps it while the control lives
}

void GtkGui::set_text_align(int id, int align) {
    Control* c = control(id);
    if (!c || c->kind != ControlKind::FIELD) return;
    gtk_entry_set_alignment(GTK_ENTRY(c->input), align == 1 ? 0.5f : align == 2 ? 1.0f : 0.0f);
}

std::string GtkGui::control_text(int id) {
    Control* c = control(id);
    if (!c) return std::string();
    std::string now;
    if (c->kind == ControlKind::FIELD) {
        now = gtk_entry_get_text(GTK_ENTRY(c->input));
    } else if (c->kind == ControlKind::AREA) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(c->input));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        now = text;
        g_free(text);
    } else {
        return c->text;
    }
    return now == c->shown ? c->text : now;
}

void GtkGui::set_checked(int id, bool on) {
    Control* c = control(id);
    if (!c || (c->kind != ControlKind::CHECK && c->kind != ControlKind::RADIO)) return;
    Writing quiet(this);
    GtkToggleButton* button = GTK_TOGGLE_BUTTON(c->input);
    if (on || c->kind == ControlKind::CHECK) {
        gtk_toggle_button_set_active(button, on);
    } else if (gtk_toggle_button_get_active(button)) {
        // A GTK radio group always has one member ticked: the hidden one stands for none.
        if (GtkWidget* hidden = radio_group_of(c->window, c->group))
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(hidden), TRUE);
    }
}

bool GtkGui::checked(int id) {
    Control* c = control(id);
    return c && (c->kind == ControlKind::CHECK || c->kind == ControlKind::RADIO) &&
           gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->input));
}

void GtkGui::focus_control(int id) {
    Control* c = control(id);
    if (!c) return;
    Writing quiet(this);
    gtk_widget_grab_focus(c->input);
}

void GtkGui::clear_focus(int id) {
    Window* w = window(id);
    if (!w) return;
    Writing quiet(this);
    gtk_window_set_focus(GTK_WINDOW(w->window), nullptr);
}

GtkWindow* GtkGui::active_window() {
    GtkWindow* first = nullptr;
    for (auto& [id, w] : windows_) {
        if (!w.window) continue;
        if (gtk_window_is_active(GTK_WINDOW(w.window))) return GTK_WINDOW(w.window);
        if (!first && gtk_widget_get_visible(w.window)) first = GTK_WINDOW(w.window);
    }
    return first;
}

int GtkGui::focused_control() {
    GtkWindow* win = active_window();
    GtkWidget* focus = win ? gtk_window_get_focus(win) : nullptr;
    if (!focus) return 0;
    int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(focus), "vemla-control"));
    return control(id) ? id : 0;
}

void GtkGui::invalidate(int id) {
    if (Window* w = window(id)) gtk_widget_queue_draw(w->fixed);
    else if (Control* c = control(id)) gtk_widget_queue_draw(c->widget);
}

// ---- dialogs ---------------------------------------------------------------------------------

// The owner of a dialog: the given window, else the active one.
GtkWindow* owner_of(GtkGui* gui, int owner);

void GtkGui::message_box(const std::string& text) {
    // The blocking form: the engine runs dialogs with open_message_box and its own loop.
    int id = open_message_box(0, text);
    while (dialog_open(id)) g_main_context_iteration(nullptr, TRUE);
    finish_dialog(id, nullptr);
}

bool GtkGui::file_dialog(const FileDialogRequest& request, std::vector<std::string>* files) {
    int id = open_file_dialog(0, request);
    while (dialog_open(id)) g_main_context_iteration(nullptr, TRUE);
    return finish_dialog(id, files);
}

int GtkGui::open_message_box(int owner, const std::string& text) {
    GtkWindow* parent = owner_of(this, owner);
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", to_utf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Vemla/Dare");
    const int id = next_id_++;
    dialogs_[id].widget = dialog;
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), GINT_TO_POINTER(id));
    g_signal_connect(dialog, "delete-event", G_CALLBACK(on_dialog_delete), GINT_TO_POINTER(id));
    dialog_depth_++;
    gtk_widget_show_all(dialog);
    return id;
}

int GtkGui::open_file_dialog(int owner, const FileDialogRequest& request) {
    const GtkFileChooserAction action =
        request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        to_utf8(request.title).c_str(), owner_of(this, owner), action, "_Cancel",
        GTK_RESPONSE_CANCEL, request.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple && !request.save);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, request.save);
    const std::string& start = request.folder.empty() ? request.directory : request.folder;
    if (!start.empty()) {
        gchar* folder = g_canonicalize_filename(start.c_str(), nullptr);
        gtk_file_chooser_set_current_folder(chooser, folder);
        g_free(folder);
    }
    if (!request.file.empty()) {
        if (request.save) {
            gchar* base = g_path_get_basename(request.file.c_str());
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(base);
        } else if (request.file.find('/') != std::string::npos) {
            gtk_file_chooser_set_filename(chooser, request.file.c_str());
        }
    }
    for (const auto& [name, patterns] : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, to_utf8(name).c_str());
        for (const std::string& p : gui_filter_patterns(patterns))
            gtk_file_filter_add_pattern(filter, p.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    const int id = next_id_++;
    dialogs_[id].widget = dialog;
    dialogs_[id].files = true;
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), GINT_TO_POINTER(id));
    g_signal_connect(dialog, "delete-event", G_CALLBACK(on_dialog_delete), GINT_TO_POINTER(id));
    gtk_widget_show_all(dialog);
    return id;
}

bool GtkGui::dialog_open(int id) {
    auto it = dialogs_.find(id);
    return it != dialogs_.end() && it->second.response == 0;
}

bool GtkGui::finish_dialog(int id, std::vector<std::string>* files) {
    if (files) files->clear();
    auto it = dialogs_.find(id);
    if (it == dialogs_.end()) return false;
    Dialog d = it->second;
    dialogs_.erase(it);
    if (!d.files) dialog_depth_--;
    bool answered = d.response == GTK_RESPONSE_ACCEPT || d.response == GTK_RESPONSE_OK;
    if (d.files && d.response == GTK_RESPONSE_ACCEPT && files) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d.widget));
        for (GSList* n = names; n; n = n->next) {
            files->push_back(static_cast<const char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
        answered = !files->empty();
    }
    gtk_widget_destroy(d.widget);
    return answered;
}

void on_dialog_response(GtkDialog*, gint response, gpointer data) noexcept {
    auto it = backend->dialogs_.find(GPOINTER_TO_INT(data));
    if (it == backend->dialogs_.end()) return;
    // Closed from the window manager: cancelled.  Every response is non-zero in GTK.
    it->second.response = response == 0 ? GTK_RESPONSE_CANCEL : response;
}

gboolean on_dialog_delete(GtkWidget* widget, GdkEvent*, gpointer data) noexcept {
    on_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT, data);
    return TRUE;
}

GtkWindow* owner_of(GtkGui* gui, int owner) {
    if (Window* w = gui->window(owner)) return GTK_WINDOW(w->window);
    return gui->active_window();
}

void GtkGui::set_owner(int id, int owner) {
    Window* w = window(id);
    Window* o = window(owner);
    if (!w || !o || w == o) return;
    gtk_window_set_transient_for(GTK_WINDOW(w->window), GTK_WINDOW(o->window));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(w->window), FALSE);
}

// ---- the pump --------------------------------------------------------------------------------

bool GtkGui::next_event(GuiEvent* event) {
    if (queue_.empty()) return false;
    *event = queue_.front();
    queue_.pop_front();
    return true;
}

// The main context is one source of the interpreter's event loop: its descriptors join the
// loop's poll, its own timeout (window timers, redraws) bounds it.
void GtkGui::loop_prepare(std::vector<pollfd>* fds, int* timeout_ms) {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_is_owner(context)) g_main_context_acquire(context);
    prepared_ = true;
    if (g_main_context_prepare(context, &max_priority_) || !queue_.empty()) *timeout_ms = 0;
    gint timeout = -1;
    polled_.resize(std::max<size_t>(polled_.size(), 8));
    gint n;
    while ((n = g_main_context_query(context, max_priority_, &timeout, polled_.data(),
                                     gint(polled_.size()))) > gint(polled_.size()))
        polled_.resize(size_t(n));
    polled_.resize(size_t(n));
    if (timeout >= 0 && (*timeout_ms < 0 || timeout < *timeout_ms)) *timeout_ms = timeout;
    for (const GPollFD& p : polled_) fds->push_back(pollfd{p.fd, short(p.events), 0});
}

void GtkGui::loop_dispatch(const pollfd* fds, size_t count) {
    if (!prepared_) return;
    prepared_ = false;
    GMainContext* context = g_main_context_default();
    for (size_t i = 0; i < polled_.size() && i < count; i++) polled_[i].revents = gushort(fds[i].revents);
    std::vector<GPollFD> polled = polled_;  // a dispatch may start a nested turn
    if (g_main_context_check(context, max_priority_, polled.data(), gint(polled.size())))
        g_main_context_dispatch(context);
}

void GtkGui::pass_key(const GuiEvent& event) {
    GdkEvent* held = nullptr;
    for (auto it = held_.begin(); it != held_.end(); ++it)
        if (it->first == event.key_token) {
            held = it->second;
            held_.erase(it);
            break;
        }
    if (!held) return;
    if (window(event.window)) {
        GdkEvent* outer = replaying_;
        replaying_ = held;
        gtk_main_do_event(held);
        replaying_ = outer;
    }
    gdk_event_free(held);
}

unsigned GtkGui::modifiers() {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    return modifiers_of(gdk_keymap_get_modifier_state(keymap));
}

void GtkGui::pointer(int id, int* x, int* y) {
    *x = *y = 0;
    Window* w = window(id);
    GdkWindow* gw = w ? gtk_widget_get_window(w->window) : nullptr;
    if (!gw) return;
    GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    gdk_window_get_device_position(gw, device, x, y, nullptr);
}

void GtkGui::screen_size(int* w, int* h) {
    *w = *h = 0;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    *w = r.width;
    *h = r.height;
}

void GtkGui::set_clipboard(const std::string& text) {
    clipboard_ = text;
    std::string utf8 = to_utf8(text);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8.data(), gint(utf8.size()));
}

std::string GtkGui::clipboard() {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return std::string();
    std::string out(text);
    g_free(text);
    return out == to_utf8(clipboard_) ? clipboard_ : out;
}

}  // namespace

}  // namespace vemla

extern "C" __attribute__((visibility("default"))) vemla::GuiBackend* vemla_gui_module_open(
    const vemla::GuiModuleHost* host, std::string* why) {
    using namespace vemla;
    if (backend) return backend;
    // Backends in our order (X11 first: exact positions), never by changing the environment.
    gdk_set_allowed_backends("x11,wayland");
    if (!gtk_init_check(nullptr, nullptr)) {
        *why = "no display could be opened";
        return nullptr;
    }
    vemla::host = host;
    static GtkGui gui;
    backend = &gui;
    return backend;
}
