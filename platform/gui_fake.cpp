// The test backend (see gui_fake.hpp).
#include "platform/gui_fake.hpp"

namespace vemla {

namespace {

std::string num(int n) { return std::to_string(n); }

}  // namespace

// The id comes from the null backend's record, so ids match what the null backend would hand out.
int FakeGui::create_window(const std::string& title, int x, int y, int w, int h) {
    int id = NullGui::create_window(title, x, y, w, h);
    log.push_back("window " + num(id) + " \"" + title + "\" at " + num(x) + "," + num(y) + " " +
                  num(w) + "x" + num(h));
    return id;
}

int FakeGui::create_popup(int owner, const std::string& title, int x, int y, int w, int h) {
    // A pop-up is recorded as an ordinary window, and the owner only appears in the log line; the
    // title does not.
    int id = NullGui::create_window(title, x, y, w, h);
    log.push_back("popup " + num(id) + " over " + num(owner) + " at " + num(x) + "," + num(y) +
                  " " + num(w) + "x" + num(h));
    return id;
}

void FakeGui::destroy_window(int window) {
    log.push_back("destroy " + num(window));
    NullGui::destroy_window(window);
}

void FakeGui::set_client_size(int window, int w, int h) {
    log.push_back("resize " + num(window) + " " + num(w) + "x" + num(h));
    NullGui::set_client_size(window, w, h);
}

// Only logs: the null backend's record is left as it was.
void FakeGui::hide_window(int window) { log.push_back("hide " + num(window)); }

void FakeGui::set_timer(int window, int ms) {
    // Kept so kill_timer can tell whether a timer runs; set_timer(w, 0) leaves it at 0.
    timer_ms = ms;
    log.push_back("timer " + num(window) + " " + num(ms));
}

void FakeGui::kill_timer(int window) {
    // Only a running timer logs: set_timer(3, 50), kill_timer(3), kill_timer(3) gives "timer 3 50"
    // and "timer 3 off" once.
    if (timer_ms) log.push_back("timer " + num(window) + " off");
    timer_ms = 0;
}

int FakeGui::create_control(int window, ControlKind kind, const std::string& text, int x, int y,
                            int w, int h) {
    int id = NullGui::create_control(window, kind, text, x, y, w, h);
    // The kind is logged as its integer value.
    log.push_back("control " + num(id) + " kind " + num(int(kind)) + " in " + num(window) + " \"" +
                  text + "\" " + num(x) + "," + num(y) + " " + num(w) + "x" + num(h));
    return id;
}

void FakeGui::move_control(int control, int x, int y, int w, int h) {
    // Only logs; it does not call the null backend.
    log.push_back("move " + num(control) + " " + num(x) + "," + num(y) + " " + num(w) + "x" + num(h));
}

void FakeGui::message_box(const std::string& text) {
    log.push_back("message \"" + text + "\"");
    // The hook runs after the line is logged, so anything it causes is logged after the message.
    if (on_message_box) on_message_box();
}

bool FakeGui::file_dialog(const FileDialogRequest& request, std::vector<std::string>* files) {
    last_dialog = request;
    std::string line = std::string(request.save ? "save" : "open") + " dialog \"" + request.title +
                       "\" dir \"" + request.directory + "\" file \"" + request.file + "\"";
    for (const auto& f : request.filters) line += " [" + f.first + "|" + f.second + "]";
    line += request.multiple ? " multiple" : " single";
    log.push_back(line);
    *files = dialog_answer;
    return !dialog_answer.empty();
}

bool FakeGui::next_event(GuiEvent* event) {
    if (queue.empty()) return false;
    *event = queue.front();
    // Events come out in the order post queued them.
    queue.pop_front();
    return true;
}

std::string FakeGui::take_log() {
    std::string out;
    // Two entries give "a\nb\n"; an empty log gives an empty string.
    for (const std::string& line : log) out += line + "\n";
    log.clear();
    return out;
}

}  // namespace vemla
