// The step list of --prepare: names, defaults, errors.
#include "host/prepare/prepare_steps.h"
#include "tests/host/status_testing.h"

#include <gtest/gtest.h>

using namespace blankpage::prepare;

namespace {

// The parameters follow the order in which the steps are written in a list. Faint comes last and
// defaults to false, so the cases without it can leave it out.
PrepareSteps Steps(bool holes, bool borders, bool margins, bool paper, bool showThrough, bool faint = false) {
    PrepareSteps steps;
    steps.holes = holes;
    steps.borders = borders;
    steps.margins = margins;
    steps.paper = paper;
    steps.showThrough = showThrough;
    steps.faint = faint;
    return steps;
}

TEST(PrepareSteps, ListsGiveTheirSteps) {
    // An empty or blank list stands for the default steps, which do not include showthrough.
    // Naming any step replaces the defaults instead of adding to them. Order, repeated names and
    // spaces around a name make no difference.
    const struct {
        const char* list;
        PrepareSteps steps;
    } cases[] = {
        {"", Steps(true, true, true, true, false)},
        {"   ", Steps(true, true, true, true, false)},
        {"holes", Steps(true, false, false, false, false)},
        {"holes,borders", Steps(true, true, false, false, false)},
        {" paper , margins ", Steps(false, false, true, true, false)},
        {"showthrough", Steps(false, false, false, false, true)},
        {"holes,holes", Steps(true, false, false, false, false)},
        {"holes,borders,margins,paper,showthrough", Steps(true, true, true, true, true)},
        {"faint", Steps(false, false, false, false, false, true)},
        {"faint,holes", Steps(true, false, false, false, false, true)},
        {"holes,borders,margins,paper,showthrough,faint", Steps(true, true, true, true, true, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        PrepareSteps steps;
        std::string error;
        // IsOk also hands the status message to error, so a failure prints the reason and the
        // check below can require it to be empty.
        ASSERT_TRUE(IsOk(ParsePrepareSteps(c.list, &steps), &error)) << error;
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(error, "");
    }
}

TEST(PrepareSteps, BadListsAreRefusedInTheUsersWords) {
    // Names are matched with their case, and only a comma separates them, so 'paper;margins' is
    // taken as one unknown name. An empty name is refused in the middle, at the end or alone,
    // although a wholly empty list is accepted.
    const struct {
        const char* list;
        const char* message;
    } cases[] = {
        {"hole", "unknown preparation step 'hole' (the steps are holes, borders, margins, paper, showthrough, faint)"},
        {"holes,Borders",
         "unknown preparation step 'Borders' (the steps are holes, borders, margins, paper, showthrough, faint)"},
        {"paper;margins",
         "unknown preparation step 'paper;margins' (the steps are holes, borders, margins, paper, showthrough, faint)"},
        {"holes,,borders", "empty step name in the preparation list 'holes,,borders' (the steps are holes, borders, "
                           "margins, paper, showthrough, faint)"},
        {"holes,", "empty step name in the preparation list 'holes,' (the steps are holes, borders, margins, paper, "
                   "showthrough, faint)"},
        {",", "empty step name in the preparation list ',' (the steps are holes, borders, margins, paper, showthrough, "
              "faint)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        // The steps start with a mix that is neither empty nor the default. In 'holes,Borders' the
        // first name is valid, so a parser that set steps as it read them would leave holes
        // switched on here; the result may be written only once the whole list is accepted.
        PrepareSteps steps = Steps(false, true, false, true, false);
        const PrepareSteps before = steps;
        std::string error;
        EXPECT_FALSE(IsOk(ParsePrepareSteps(c.list, &steps), &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(steps, before) << "a refused list must leave the steps alone";
    }
}

TEST(PrepareSteps, TextNamesEveryCombinationAndParsesBack) {
    // Six flags give 64 combinations, one bit for each. For example, bits = 5 is 1 + 4, which sets
    // holes and margins.
    for (int bits = 0; bits < 64; ++bits) {
        const PrepareSteps steps = Steps(bits & 1, bits & 2, bits & 4, bits & 8, bits & 16, bits & 32);
        const std::string text = PrepareStepsText(steps);
        SCOPED_TRACE(text);
        EXPECT_EQ(steps.Any(), bits != 0);
        // With no step set the text is empty, and an empty list parses as the default steps. This
        // one combination cannot make the round trip, so it ends here.
        if (bits == 0) {
            EXPECT_EQ(text, "");
            continue;
        }
        PrepareSteps parsed;
        std::string error;
        ASSERT_TRUE(IsOk(ParsePrepareSteps(text, &parsed), &error)) << error;
        EXPECT_EQ(parsed, steps);
    }
    EXPECT_EQ(PrepareStepsText(DefaultPrepareSteps()), "holes,borders,margins,paper");
    EXPECT_FALSE(PrepareSteps{}.Any()) << "the stage is off unless asked for";
}

// --sensitive: faint after the steps asked for, or after the default ones.
TEST(PrepareSteps, SensitiveAddsFaint) {
    // The defaults are added only when nothing was asked for. A request that names any step keeps
    // exactly those steps and gains faint, so asking for faint alone does not bring in the
    // defaults.
    const struct {
        PrepareSteps asked;
        const char* text;
    } cases[] = {
        {PrepareSteps{}, "holes,borders,margins,paper,faint"},
        {DefaultPrepareSteps(), "holes,borders,margins,paper,faint"},
        {Steps(true, false, false, false, true), "holes,showthrough,faint"},
        {Steps(false, false, false, false, false, true), "faint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PrepareStepsText(SensitiveSteps(c.asked)), c.text);
    }
}

}  // namespace
