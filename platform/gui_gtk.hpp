// The GTK 3 backend of the window-system interface, built as the module libvemla-gtk.so and
// loaded by gui_load_toolkit at the first window or dialog (the interpreter itself never links
// GTK).  Its one export is the entry point below.
#pragma once

#include "platform/gui.hpp"

extern "C" vemla::GuiBackend* vemla_gui_module_open(const vemla::GuiModuleHost* host,
                                                    std::string* why);
