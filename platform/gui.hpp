// The window system as the Dare engine sees it.  The engine decides everything about faces;
// a backend only makes, moves and destroys windows and controls, runs one timer per window and
// hands back what the user did as GuiEvent records.  Windows and controls are named by stable
// ids the backend hands out (counters from 1), never by pointers, so traces and tests can
// compare them.  No backend starts a toolkit before its first window is made.
//
// The interface has no out-of-line virtual function, so a toolkit module built apart from the
// executable needs nothing of it but this header.
//
// Backends: the null backend (no display: windows are records only, nothing ever happens to
// them) and the fake backend of platform/gui_fake.hpp, which records what it was asked and lets
// tests inject events.  A toolkit backend plugs into the same interface.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef struct _cairo cairo_t;

namespace vemla {

// What a child control is.  The values are the engine's child kinds.
enum class ControlKind : int {
    CANVAS = 0,
    BUTTON = 1,
    FIELD = 2,
    AREA = 3,
    CHECK = 4,
    RADIO = 5,
    SLIDER = 6,
    PROGRESS = 7,
};

enum class GuiEventKind : int {
    NONE = 0,
    MOUSE_DOWN,   // left button pressed over a control (x, y in the window's client area)
    MOUSE_UP,
    MOUSE_MOVE,
    MOUSE_LEAVE,  // the pointer left a control
    KEY,          // a key press: vk is the virtual-key code
    CHAR,         // a typed character (code in vk); without a focused text control of the
                  // window, a printable one is a key event for the window (optional)
    TIMER,        // the window's timer fired
    CLOSE,        // the user asked to close the window (or pressed outside a pop-up)
    RESIZE,       // the window's client area now has size x by y
    CLICK,        // a button, check box or radio button was pressed (control)
    FOCUS,        // a text control got the keyboard focus (control)
    // Optional kinds: a backend may send them; the engine makes the events named in brackets.
    ALT_DOWN,     // the right button pressed over a canvas [alt-down]
    ALT_UP,       // the right button released [alt-up]
    SCROLL,       // the wheel turned over a canvas by `lines` lines [scroll-line]
    CHANGE,       // the user edited a field's or area's text (control) [the face's text is
                  // read back and its change action runs]
};

// Modifier bits of an event.
// GUI_DOUBLE marks a MOUSE_DOWN that is the second press of a double click (optional).
enum : unsigned { GUI_SHIFT = 1, GUI_CONTROL = 2, GUI_ALT = 4, GUI_DOUBLE = 8 };

struct GuiEvent {
    GuiEventKind kind = GuiEventKind::NONE;
    int window = 0;   // the top-level window
    int control = 0;  // the child control, 0 for the window itself
    int lines = 0;    // SCROLL: lines turned, positive toward the end of the content
    int x = 0, y = 0;
    unsigned vk = 0;
    unsigned modifiers = 0;
    // A key press the backend held back from its controls: the engine hands it back through
    // pass_key when no detect or shortcut took it.  0 for every other event.
    unsigned long key_token = 0;
};

// What the open or save file dialog is asked to show.
struct FileDialogRequest {
    std::string title;
    std::string directory;  // empty: the dialog's own choice
    std::string folder;     // the directory where a relative one starts from the script's own
    std::string file;       // the initial file name
    std::vector<std::pair<std::string, std::string>> filters;  // shown name, pattern
    bool multiple = true;
    bool save = false;
};

// The patterns of one filter entry: split on ";", spaces around each dropped, empty ones
// skipped, and "*.*" read as "*" (any name, as it was meant: a name without a dot matches it
// too).
inline std::vector<std::string> gui_filter_patterns(const std::string& patterns) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= patterns.size()) {
        size_t end = patterns.find(';', at);
        if (end == std::string::npos) end = patterns.size();
        std::string p = patterns.substr(at, end - at);
        const size_t first = p.find_first_not_of(' ');
        p = first == std::string::npos ? std::string() : p.substr(first, p.find_last_not_of(' ') + 1 - first);
        if (p == "*.*") p = "*";
        if (!p.empty()) out.push_back(p);
        at = end + 1;
    }
    return out;
}

class GuiBackend {
public:
    virtual ~GuiBackend() = default;
    // A new top-level window with a client area of w by h at x, y; its id (0 on failure).
    virtual int create_window(const std::string& title, int x, int y, int w, int h) = 0;
    // A pop-up window (a drop-down's list, a menu): undecorated, above its owner window, and
    // holding the pointer and the keyboard while it is shown.  x, y are in the owner's client
    // area (owner 0: on the screen).  A press outside it comes as a CLOSE event for it; the
    // release of that press reaches no window.  Backends without pop-ups make a plain window.
    virtual int create_popup(int owner, const std::string& title, int x, int y, int w, int h) {
        (void)owner;
        return create_window(title, x, y, w, h);
    }
    virtual void destroy_window(int window) = 0;
    virtual void set_title(int window, const std::string& title) = 0;
    virtual void set_client_size(int window, int w, int h) = 0;
    virtual void client_size(int window, int* w, int* h) = 0;
    virtual void hide_window(int window) = 0;
    virtual void activate(int window) = 0;
    // Whether the user may resize the window (windows start fixed).
    virtual void set_resizable(int, bool) {}
    // Starts (again) or stops the window's single timer.
    virtual void set_timer(int window, int ms) = 0;
    virtual void kill_timer(int window) = 0;

    virtual int create_control(int window, ControlKind kind, const std::string& text, int x, int y,
                               int w, int h) = 0;
    virtual void destroy_control(int control) = 0;
    virtual void move_control(int control, int x, int y, int w, int h) = 0;
    virtual void set_control_text(int control, const std::string& text) = 0;
    virtual std::string control_text(int control) = 0;
    virtual void set_checked(int control, bool checked) = 0;
    virtual bool checked(int control) = 0;
    // A secret field (a password entry) keeps its text but shows none of it on screen.
    virtual void set_secret(int, bool) {}
    // Where a field shows its text across: 0 at the left, 1 centred, 2 at the right.
    virtual void set_text_align(int, int) {}
    // The text font of a field, area, check box or radio button: family, size in pixels,
    // style bits (1 bold, 2 italic, 4 underline) and text colour as 0xRRGGBB.
    virtual void set_font(int, const std::string&, int, unsigned, unsigned long) {}
    // The group a radio belongs to, by name: ticking one unticks the others of its group in
    // its window.  Radios start in the window's own group, named "".
    virtual void set_radio_group(int, const std::string&) {}
    virtual void focus_control(int control) = 0;
    // No control of the window keeps the keyboard focus (a canvas-drawn face has taken it).
    virtual void clear_focus(int window) = 0;
    // The control with the keyboard focus, 0 when none.
    virtual int focused_control() = 0;
    virtual void invalidate(int window_or_control) = 0;

    // A modal message box with one OK button, answered before it returns.
    virtual void message_box(const std::string& text) = 0;
    // The file dialog; true with the chosen files' full paths, false when cancelled.
    virtual bool file_dialog(const FileDialogRequest& request, std::vector<std::string>* files) = 0;

    // The modal dialogs as the engine runs them: opened over the window `owner` (0: none)
    // without blocking, then the event loop turns while dialog_open says so; finish_dialog
    // takes the answer (the chosen files; true when not cancelled) and destroys the dialog, and
    // also ends one still open (the wait was interrupted).  A backend without dialogs of its own
    // answers at once: the defaults call message_box and file_dialog and return the id 0.
    virtual int open_message_box(int owner, const std::string& text) {
        (void)owner;
        message_box(text);
        return 0;
    }
    virtual int open_file_dialog(int owner, const FileDialogRequest& request) {
        (void)owner;
        answer_.clear();
        answered_ = file_dialog(request, &answer_);
        return 0;
    }
    virtual bool dialog_open(int id) { return (void)id, false; }
    virtual bool finish_dialog(int id, std::vector<std::string>* files) {
        (void)id;
        if (files) *files = answer_;
        const bool answered = answered_;
        answered_ = false;
        answer_.clear();
        return answered;
    }
    // A window that belongs to `owner` (a requester opened from it): kept above it.
    virtual void set_owner(int window, int owner) {
        (void)window;
        (void)owner;
    }

    // Takes the next waiting event without blocking; false when there is none.
    virtual bool next_event(GuiEvent* event) = 0;
    // The window system as a source of the event loop (io/loop.hpp): loop_prepare adds the
    // descriptors to poll and lowers `*timeout_ms` to the time until the toolkit has something
    // due (0 when events are waiting already); loop_dispatch gets those entries back after the
    // poll and lets the toolkit handle what became ready, which queues events for next_event.
    virtual void loop_prepare(std::vector<pollfd>*, int*) {}
    virtual void loop_dispatch(const pollfd*, size_t) {}
    // A key event (KEY, with its key_token) that neither a detect nor a shortcut took: the
    // backend passes it on to the focused control as if it had never held it back.
    virtual void pass_key(const GuiEvent&) {}
    // Whether events may still arrive that are not queued yet (a display is open).  Without,
    // a loop waiting for windows to close ends once the queue is empty.
    virtual bool live() = 0;
    // Modifier keys held now.
    virtual unsigned modifiers() = 0;
    // Pointer position in the window's client area.
    virtual void pointer(int window, int* x, int* y) = 0;
    // The primary screen's size in pixels; 0 by 0 when there is no display.
    virtual void screen_size(int* w, int* h) = 0;
    // The desktop clipboard's text (bytes as the engine keeps them).  Without a display the
    // clipboard lives in the process.
    virtual void set_clipboard(const std::string& text) { clipboard_ = text; }
    virtual std::string clipboard() { return clipboard_; }

protected:
    std::string clipboard_;
    std::vector<std::string> answer_;
    bool answered_ = false;
};

// No display: windows and controls are records (title, size, text, check state) and no event
// ever arrives.  Faces, show and injected events all work over it.
class NullGui : public GuiBackend {
public:
    int create_window(const std::string& title, int x, int y, int w, int h) override;
    void destroy_window(int window) override;
    void set_title(int window, const std::string& title) override;
    void set_client_size(int window, int w, int h) override;
    void client_size(int window, int* w, int* h) override;
    void hide_window(int) override {}
    void activate(int) override {}
    void set_timer(int, int) override {}
    void kill_timer(int) override {}
    int create_control(int window, ControlKind kind, const std::string& text, int x, int y, int w,
                       int h) override;
    void destroy_control(int control) override;
    void move_control(int, int, int, int, int) override {}
    void set_control_text(int control, const std::string& text) override;
    std::string control_text(int control) override;
    void set_checked(int control, bool checked) override;
    bool checked(int control) override;
    void focus_control(int control) override { focus_ = control; }
    void clear_focus(int) override { focus_ = 0; }
    int focused_control() override { return focus_; }
    void invalidate(int) override {}
    void message_box(const std::string&) override {}
    bool file_dialog(const FileDialogRequest&, std::vector<std::string>*) override { return false; }
    bool next_event(GuiEvent*) override { return false; }
    bool live() override { return false; }
    unsigned modifiers() override { return 0; }
    void pointer(int, int* x, int* y) override { *x = *y = 0; }
    void screen_size(int* w, int* h) override { *w = *h = 0; }

protected:
    struct Record {
        int id = 0;
        int w = 0, h = 0;
        bool checked = false;
        std::string text;
    };
    Record* find(int id);
    std::vector<Record> records_;
    int next_id_ = 1;
    int focus_ = 0;
};

// Painting.  The engine paints faces; a backend only hands it a cairo context.  A toolkit
// backend calls the installed painter from its draw handlers with `cr` clipped to the area to
// paint, origin at its top-left corner, w by h pixels: control 0 is the window's client area
// (its background), any other control a canvas or an owner-drawn button.
enum : unsigned { GUI_PAINT_PRESSED = 1, GUI_PAINT_DISABLED = 2, GUI_PAINT_FOCUSED = 4 };
using GuiPainter = void (*)(int window, int control, cairo_t* cr, int w, int h, unsigned flags);
// Installs the painter (null: none; backends then fill with the default grey 224.224.224).
void gui_set_painter(GuiPainter painter);
GuiPainter gui_painter();

// The toolkit backend is a module (libvemla-gtk.so, see dl_module_path) loaded on demand, so
// that scripts without windows never load or start a toolkit.  Loads it once, when the null
// backend is in use, and installs it when it could open a display.  True when a toolkit
// backend is in use; otherwise `why` tells what was missing (the first time only).
bool gui_load_toolkit(std::string* why);

// What the executable hands a toolkit module at load: the module cannot link back into it.
struct GuiModuleHost {
    GuiPainter (*painter)();
    bool trace;  // V2_VIEW_DEBUG is set: the module may trace to the error stream
};
// The module's entry point, exported as "vemla_gui_module_open": a started backend, or null
// with a reason in `why` (no display).
using GuiModuleOpen = GuiBackend* (*)(const GuiModuleHost* host, std::string* why);

// The backend in use: the null backend unless another was installed.
GuiBackend& gui();
// Installs a backend (null: the null backend again); the caller keeps ownership.
void gui_install(GuiBackend* backend);
// The null backend, for backends that only change some of its behaviour.
GuiBackend& gui_null();

}  // namespace vemla
