// The one way a language error leaves a computation: raise_error records the error and unwinds
// to the innermost handler.  Handlers are C++ try/catch blocks catching LanguageError; the error
// itself lives in scanned memory (the raised-error state), never in the exception object.
#pragma once

namespace vemla {

// Thrown by raise_error; carries nothing: the details are in the raised-error state.
struct LanguageError {};

// Records id and arguments (texts, each may be null; they are copied) and unwinds.
[[noreturn]] void raise_error(const char* id, const char* arg1 = nullptr,
                              const char* arg2 = nullptr);

}  // namespace vemla
