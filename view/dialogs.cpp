// alert and the file requester: the parameter block of local-request-file and the refinements
// of request-file.  The dialogs themselves belong to the window-system backend.  A relative
// folder starts, like every relative file name, from the script's current directory.
#include "core/memory.hpp"
#include "core/series.hpp"
#include "eval/natives.hpp"
#include "io/loop.hpp"
#include "io/port.hpp"
#include "platform/gui.hpp"
#include "syntax/mold.hpp"
#include "view/face.hpp"
#include "view/view.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace vemla {

namespace {

std::string formed(const Value* v, size_t limit) {
    size_t length = 0;
    const char* text = mold_to_text(v, FORM, &length);
    return std::string(text, std::min(length, limit));
}

void file_value(Value* out, const std::string& path) {
    value_text(out, T_FILE, path.data(), path.size());
}

// The files' directory: the path up to its last slash for one file (./ without one); the
// longest common folder for several.
std::string directory_of(const std::vector<std::string>& files) {
    std::string dir = files[0];
    size_t cut = dir.find_last_of("/\\");
    if (cut == std::string::npos) return "./";
    dir.resize(cut + 1);
    for (const std::string& f : files)
        while (!dir.empty() && f.compare(0, dir.size(), dir) != 0) {
            dir.pop_back();
            size_t up = dir.find_last_of("/\\");
            dir.resize(up == std::string::npos ? 0 : up + 1);
        }
    return dir.empty() ? "./" : dir;
}

// Whether a relative folder name can be resolved without an error: no zero byte and no
// segment longer than a name may be.  Such a name is left to the dialog as it is.
bool usable_folder_name(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    size_t segment = 0;
    for (char c : name) {
        segment = c == '/' ? 0 : segment + 1;
        if (segment > 255) return false;
    }
    return true;
}

// Runs an opened modal dialog: the event loop turns until it is answered (the script's windows
// keep painting and their input is held back; `depth`, the alert's modal depth, also keeps
// their timers from delivering time events); the answer as finish_dialog gives it.  The dialog
// goes away also when the wait is interrupted.
bool run_dialog(int id, std::vector<std::string>* files, int& depth) {
    struct Modal {
        int id;
        int& depth;
        bool finished = false;
        Modal(int dialog, int& d) : id(dialog), depth(d) { depth++; }
        ~Modal() {
            depth--;
            if (!finished) gui().finish_dialog(id, nullptr);
        }
    } modal(id, depth);
    view_register_source();
    while (gui().dialog_open(id)) loop_turn(-1);
    modal.finished = true;
    return gui().finish_dialog(id, files);
}

bool request_files(Value* parms) {
    if (parms->type != T_BLOCK) return false;
    Series* s = parms->p.series;
    const int32_t at = parms->index;
    const int32_t n = s->length - at;
    if (n < 4) return false;
    auto item = [&](int k) { return s->cells()[at + k]; };
    FileDialogRequest request;
    Value v = item(0);
    request.title = formed(&v, 255);
    if (request.title.empty()) request.title = "Select a File:";
    v = item(2);
    request.directory = formed(&v, 259);
    request.folder = usable_folder_name(request.directory) ? resolve_file_text(request.directory)
                                                           : request.directory;
    v = item(3);
    if (v.type == T_BLOCK && v.index < v.p.series->length) {
        Value first = v.p.series->cells()[v.index];
        request.file = formed(&first, 16639);
    }
    if (n > 5 && item(4).type == T_BLOCK && item(5).type == T_BLOCK) {
        Value names = item(4), patterns = item(5);
        const int32_t count = std::min(names.p.series->length - names.index,
                                       patterns.p.series->length - patterns.index);
        size_t total = 0;
        for (int32_t i = 0; i < count; i++) {
            Value name = names.p.series->cells()[names.index + i];
            Value pattern = patterns.p.series->cells()[patterns.index + i];
            std::string nm = formed(&name, 127), pt = formed(&pattern, 255);
            std::string shown = nm + " (" + pt + ")";
            total += shown.size() + pt.size() + 2;
            if (total > 3839) break;
            request.filters.emplace_back(shown, pt);
        }
    }
    if (request.filters.empty()) request.filters.emplace_back("All Files (*.*)", "*.*");
    request.multiple = !(n > 6 && value_is_true(&s->cells()[at + 6]));
    request.save = n > 7 && value_is_true(&s->cells()[at + 7]);

    std::vector<std::string> files;
    if (!view_open_toolkit() && view_debug()) {
        std::fprintf(stderr, "[dialog] file requester \"%s\" answered as cancelled\n",
                     request.title.c_str());
        std::fflush(stderr);
    }
    // A backend without dialogs of its own answers while it opens: input is held back already.
    int id;
    {
        struct Hold {
            Hold() { view_input_hold()++; }
            ~Hold() { view_input_hold()--; }
        } hold;
        id = gui().open_file_dialog(view_dialog_owner(), request);
    }
    const bool chosen = run_dialog(id, &files, view_input_hold());
    if (!chosen || files.empty()) return false;
    Value block, f;
    value_block_n(&block, T_BLOCK, int32_t(files.size()));
    for (const std::string& path : files) {
        file_value(&f, path);
        series_append_cell(block.p.series, &f, false);
    }
    Value dir;
    file_value(&dir, directory_of(files));
    // The block may have been changed by nothing in between; write back by position.
    series_touch(s, at + 2, 2);
    s->cells()[at + 2] = dir;
    s->cells()[at + 3] = block;
    return true;
}

}  // namespace

VEMLA_NATIVE(alert, "message") {
    const Value& message = args[arg_alert::message];
    std::string text = formed(&message, size_t(-1));
    if (!view_open_toolkit() && view_debug()) {
        std::fprintf(stderr, "[dialog] alert \"%s\" answered at once\n", text.c_str());
        std::fflush(stderr);
    }
    // The box may be answered at once (no display): the modal depth is raised while it opens.
    view_modal_depth()++;
    int id;
    {
        struct Lower {
            ~Lower() { view_modal_depth()--; }
        } lower;
        id = gui().open_message_box(view_dialog_owner(), text);
    }
    run_dialog(id, nullptr, view_modal_depth());
    value_none(result);
}

VEMLA_NATIVE(local_request_file, "parms") {
    Value parms = args[arg_local_request_file::parms];
    value_logic(result, request_files(&parms));
}

VEMLA_NATIVE(request_file,
             "/title title-line /file name /filter filt /keep /only /path /save") {
    Value parms, v;
    value_block_n(&parms, T_BLOCK, 8);
    Series* p = parms.p.series;
    const Value& title = args[arg_request_file::title_line];
    if (value_is_true(&args[arg_request_file::title]) && title.type == T_STRING) v = title;
    else value_string(&v, "Select a File:");
    series_append_cell(p, &v, false);
    value_string(&v, "Select");
    series_append_cell(p, &v, false);
    file_value(&v, ".");
    series_append_cell(p, &v, false);
    const Value& name = args[arg_request_file::name];
    if (value_is_true(&args[arg_request_file::file]) && name.type == T_BLOCK) {
        v = name;
    } else {
        value_block(&v);
        if (value_is_true(&args[arg_request_file::file]) && name.type == T_FILE)
            series_append_cell(v.p.series, &name, false);
    }
    series_append_cell(p, &v, false);
    Value names;
    value_block(&names);
    value_string(&v, "All Files");
    series_append_cell(names.p.series, &v, false);
    series_append_cell(p, &names, false);
    Value patterns;
    value_block(&patterns);
    const Value& filt = args[arg_request_file::filt];
    value_string(&v, "*.*");
    if (value_is_true(&args[arg_request_file::filter])) {
        if (filt.type == T_STRING) v = filt;
        else if (filt.type == T_BLOCK && filt.index < filt.p.series->length)
            v = filt.p.series->cells()[filt.index];
    }
    series_append_cell(patterns.p.series, &v, false);
    series_append_cell(p, &patterns, false);
    const bool only = value_is_true(&args[arg_request_file::only]);
    value_logic(&v, only);
    series_append_cell(p, &v, false);
    value_logic(&v, value_is_true(&args[arg_request_file::save]));
    series_append_cell(p, &v, false);
    if (!request_files(&parms)) {
        value_none(result);
        return;
    }
    Value files = p->cells()[3];
    if (!only) {
        *result = files;
        return;
    }
    if (files.type == T_BLOCK && files.index < files.p.series->length)
        *result = files.p.series->cells()[files.index];
    else value_none(result);
}

}  // namespace vemla
