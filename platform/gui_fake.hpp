// The test backend: the null backend's records, a log of what the engine asked of the window
// system (one line per request, ids as numbers) and a queue of events a test injects.
#pragma once

#include "platform/gui.hpp"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vemla {

class FakeGui : public NullGui {
public:
    int create_window(const std::string& title, int x, int y, int w, int h) override;
    int create_popup(int owner, const std::string& title, int x, int y, int w, int h) override;
    void destroy_window(int window) override;
    void set_client_size(int window, int w, int h) override;
    void hide_window(int window) override;
    void set_timer(int window, int ms) override;
    void kill_timer(int window) override;
    int create_control(int window, ControlKind kind, const std::string& text, int x, int y, int w,
                       int h) override;
    void move_control(int control, int x, int y, int w, int h) override;
    void message_box(const std::string& text) override;
    bool file_dialog(const FileDialogRequest& request, std::vector<std::string>* files) override;
    bool next_event(GuiEvent* event) override;
    // Queued events are due at once.
    void loop_prepare(std::vector<pollfd>*, int* timeout_ms) override {
        if (!queue.empty()) *timeout_ms = 0;
    }
    void set_owner(int window, int owner) override { owners.emplace_back(window, owner); }
    unsigned modifiers() override { return held; }
    // Keys handed back to the controls, by token (no log line: the log is the window system's).
    void pass_key(const GuiEvent& event) override { passed_keys.push_back(event.key_token); }
    void pointer(int, int* x, int* y) override { *x = pointer_x, *y = pointer_y; }
    void screen_size(int* w, int* h) override { *w = screen_w, *h = screen_h; }

    // Queues an event for the engine's next pump.
    void post(const GuiEvent& event) { queue.push_back(event); }
    // The text typed into a text control, as a user would.
    void type_text(int control, const std::string& text) { set_control_text(control, text); }
    // The log as one string, lines ended by "\n", and cleared.
    std::string take_log();

    std::vector<std::string> log;
    std::vector<unsigned long> passed_keys;
    std::vector<std::pair<int, int>> owners;  // set_owner calls: window, owner
    std::deque<GuiEvent> queue;
    unsigned held = 0;
    int pointer_x = 0, pointer_y = 0;
    int screen_w = 1280, screen_h = 1024;
    int timer_ms = 0;
    // What the next file dialog answers (empty: cancelled) and the last request it got.
    std::vector<std::string> dialog_answer;
    FileDialogRequest last_dialog;
    // Run while a message box is open, as a modal box's own loop would run.
    std::function<void()> on_message_box;  // the last interval asked for, 0 when stopped
};

}  // namespace vemla
