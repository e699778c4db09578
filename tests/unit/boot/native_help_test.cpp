// The built-in help native (the boot scripts install a richer `help` over it).
#include "core/context.hpp"
#include "core/names.hpp"
#include "eval/call.hpp"
#include "eval/natives.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vemla;

namespace {

// Calls the native directly with a vector the size of its row's slots, every slot but the word's
// zero-initialised, and returns only what it printed to standard output; the result value is
// ignored.
std::string help_output(const Value* arg) {
    Value result;
    Value args[arg_help::SLOTS] = {};
    args[arg_help::word] = *arg;
    testing::internal::CaptureStdout();
    native_help(&result, args, arg_help::SLOTS);
    return testing::internal::GetCapturedStdout();
}

// Asks about a name rather than a value: the word's binding is left as value_word makes it, so the
// native has to look the name up itself.
std::string help_on(const char* name) {
    Value w;
    value_word(&w, T_WORD, name);
    return help_output(&w);
}

}  // namespace

TEST(NativeHelp, DescribesWordsByWhatTheyHold) {
    Value unset;
    value_unset(&unset);
    // With no argument the native prints its general usage text.
    EXPECT_EQ(help_output(&unset),
              "Vemla 2 clone -- help\n"
              "  help word        show information about a word\n"
              "  help             this message\n"
              "  Type  help print  to try it.\n");

    Value native;
    // The probe's spec row is the text the native echoes after its name under USAGE.
    value_native(&native, native_from_row("help-probe-native", "value /part length /only"));
    context_set(Current, intern("help-probe-native"), &native);
    EXPECT_EQ(help_on("help-probe-native"),
              "USAGE:\n\thelp-probe-native value /part length /only\n"
              "DESCRIPTION:\n\thelp-probe-native is a native value.\n");

    // Nothing ever set this name in Current, so only the undefined line is printed.
    EXPECT_EQ(help_on("help-probe-missing"),
              "help-probe-missing: undefined\n");

    Value five;
    value_integer(&five, 5);
    context_set(Current, intern("help-probe-five"), &five);
    EXPECT_EQ(help_on("help-probe-five"),
              "help-probe-five is a integer! value: 5\n");

    Value twelve;
    value_integer(&twelve, 12);
    // A value that is not a word is printed as it stands, with no description.
    EXPECT_EQ(help_output(&twelve), "12\n");
}
