// The backend switch and the null backend.
#include "platform/gui.hpp"

#include <chrono>
#include <thread>

namespace vemla {

namespace {

NullGui null_backend;
GuiBackend* current = &null_backend;

}  // namespace

GuiBackend& gui() { return *current; }
void gui_install(GuiBackend* backend) { current = backend ? backend : &null_backend; }
GuiBackend& gui_null() { return null_backend; }

namespace {
GuiPainter installed_painter = nullptr;
}
void gui_set_painter(GuiPainter painter) { installed_painter = painter; }
GuiPainter gui_painter() { return installed_painter; }

void NullGui::wait_event(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

NullGui::Record* NullGui::find(int id) {
    for (Record& r : records_)
        if (r.id == id) return &r;
    return nullptr;
}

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

void NullGui::client_size(int window, int* w, int* h) {
    Record* r = find(window);
    *w = r ? r->w : 0;
    *h = r ? r->h : 0;
}

int NullGui::create_control(int, ControlKind, const std::string& text, int, int, int w, int h) {
    return NullGui::create_window(text, 0, 0, w, h);
}

void NullGui::destroy_control(int control) {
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
