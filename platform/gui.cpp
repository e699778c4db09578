// The backend switch and the null backend.
#include "platform/gui.hpp"

#include "platform/dl.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace vemla {

namespace {

// The null backend lives for the whole process, so `current` always has something to point at,
// even before any toolkit is tried.
NullGui null_backend;
GuiBackend* current = &null_backend;

}  // namespace

GuiBackend& gui() { return *current; }
// A null argument restores the null backend rather than leaving `current` null.
void gui_install(GuiBackend* backend) { current = backend ? backend : &null_backend; }
GuiBackend& gui_null() { return null_backend; }

namespace {
GuiPainter installed_painter = nullptr;
}
void gui_set_painter(GuiPainter painter) { installed_painter = painter; }
GuiPainter gui_painter() { return installed_painter; }

bool gui_load_toolkit(std::string* why) {
    // The attempt is made at most once per process: `tried` stops retries after a failure.
    static bool tried = false;
    static GuiBackend* toolkit = nullptr;
    // After a successful load this is true only while the toolkit is still the installed backend.
    if (toolkit) return current == toolkit;
    // A repeat call or another installed backend returns false without filling `why`.
    if (tried || current != &null_backend) return false;
    tried = true;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        *why = "no display";
        return false;
    }
    std::string error;
    std::string path = dl_module_path("libvemla-gtk.so");
    // An empty module path falls back to the bare name, left to the loader's own search.
    void* module = dl_open(path.empty() ? "libvemla-gtk.so" : path.c_str(), &error);
    if (!module) {
        *why = "no window-system module: " + error;
        return false;
    }
    auto open = reinterpret_cast<GuiModuleOpen>(dl_symbol(module, "vemla_gui_module_open"));
    if (!open) {
        *why = "the window-system module has no entry point";
        return false;
    }
    const char* debug = std::getenv("V2_VIEW_DEBUG");
    // Static so the pointer handed to the module stays valid after this call returns.
    static GuiModuleHost host;
    // The module gets the getter, not the painter, so it sees a painter installed later.
    host.painter = gui_painter;
    // Tracing is on only when the variable is set to a non-empty value.
    host.trace = debug && *debug;
    toolkit = open(&host, why);
    if (!toolkit) return false;  // the module stays loaded: its toolkit may have started
    // What the script put on the clipboard before the first window goes to the desktop's.
    std::string kept = null_backend.clipboard();
    if (!kept.empty()) toolkit->set_clipboard(kept);
    current = toolkit;
    return true;
}

// Linear search; null for an unknown id, which makes the setters below do nothing for it.
NullGui::Record* NullGui::find(int id) {
    for (Record& r : records_)
        if (r.id == id) return &r;
    return nullptr;
}

// Windows and controls share one counter from 1, so no two records get the same id; x and y are
// not kept.
int NullGui::create_window(const std::string& title, int, int, int w, int h) {
    Record r;
    r.id = next_id_++;
    r.w = w;
    r.h = h;
    r.text = title;
    records_.push_back(r);
    return r.id;
}

void NullGui::destroy_window(int window) {
    for (size_t i = 0; i < records_.size(); i++)
        if (records_[i].id == window) {
            records_.erase(records_.begin() + long(i));
            return;
        }
}

void NullGui::set_title(int window, const std::string& title) {
    if (Record* r = find(window)) r->text = title;
}

void NullGui::set_client_size(int window, int w, int h) {
    if (Record* r = find(window)) r->w = w, r->h = h;
}

// An unknown window reports 0 by 0.
void NullGui::client_size(int window, int* w, int* h) {
    Record* r = find(window);
    *w = r ? r->w : 0;
    *h = r ? r->h : 0;
}

int NullGui::create_control(int, ControlKind, const std::string& text, int, int, int w, int h) {
    return NullGui::create_window(text, 0, 0, w, h);
}

void NullGui::destroy_control(int control) {
    // Cleared first so focused_control never names a control that no longer exists.
    if (focus_ == control) focus_ = 0;
    destroy_window(control);
}

void NullGui::set_control_text(int control, const std::string& text) { set_title(control, text); }

std::string NullGui::control_text(int control) {
    Record* r = find(control);
    return r ? r->text : std::string();
}

void NullGui::set_checked(int control, bool checked) {
    if (Record* r = find(control)) r->checked = checked;
}

bool NullGui::checked(int control) {
    Record* r = find(control);
    return r && r->checked;
}

}  // namespace vemla
