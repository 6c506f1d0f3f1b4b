// The accuracy goals of page preparation on the labelled set, judged by the
// built module loaded at run time as blankpage loads it:
//   - the stage off hands over each page's own bytes, and the verdict is the module's;
//   - with preparation no content page is judged blank;
//   - with preparation at least 95 % of the blank sheets are judged blank.
// The content scenes are tests of their own (they run side by side); the
// blank sheets form one test, since their goal is a share of all of them.
#include "fixtures/prepare_evaluation.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

ModuleJudge& Judge() {
    static std::unique_ptr<ModuleJudge> judge = [] {
        std::string error;
        std::unique_ptr<ModuleJudge> loaded = ModuleJudge::Load(KTO_MODULE_PATH, &error);
        if (!loaded) ADD_FAILURE() << "cannot load the module: " << error;
        return loaded;
    }();
    return *judge;
}

// The stage off: what it hands over is the page itself, and the module's
// verdict stays its verdict on the page's own bytes.
void ExpectOffIsTheModule(const LabelledSheet& sheet, const SheetOutcome& outcome) {
    EXPECT_TRUE(outcome.offHandsPageItself) << sheet.name;
    EXPECT_EQ(outcome.offBlank, outcome.moduleBlank) << sheet.name;
}

class ContentScene : public testing::TestWithParam<Scene> {};

TEST_P(ContentScene, StaysContentWithAndWithoutPreparation) {
    int sheets = 0;
    for (std::size_t i = 0; i < LabelledSet().size(); ++i) {
        const LabelledSheet& sheet = LabelledSet()[i];
        if (sheet.scene != GetParam()) continue;
        ASSERT_EQ(sheet.label, SheetLabel::Content);
        ++sheets;
        const SheetOutcome outcome = EvaluateSheet(Judge(), i);
        ASSERT_EQ(outcome.error, "") << sheet.name;
        ExpectOffIsTheModule(sheet, outcome);
        EXPECT_FALSE(outcome.moduleBlank) << sheet.name << ": the module itself must see the trap";
        EXPECT_FALSE(outcome.preparedBlank) << sheet.name << ": judged blank after --prepare";
        EXPECT_FALSE(outcome.fullBlank) << sheet.name << ": judged blank after --prepare with showthrough";
    }
    EXPECT_GE(sheets, 9);
}

INSTANTIATE_TEST_SUITE_P(Traps, ContentScene,
                         testing::Values(Scene::PageNumber, Scene::TypedLine, Scene::Signature, Scene::PencilMark,
                                         Scene::TickMark, Scene::TextWithHoles, Scene::DarkPhotoAtEdge,
                                         Scene::TextOnDarkPaper, Scene::ShowThroughFront),
                         [](const testing::TestParamInfo<Scene>& scene) {
                             std::string name = SceneName(scene.param);
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST(BlankSheets, AtLeast95PercentAreJudgedBlankWithPreparation) {
    Confusion module, prepared, full;
    for (std::size_t i = 0; i < LabelledSet().size(); ++i) {
        const LabelledSheet& sheet = LabelledSet()[i];
        if (sheet.label != SheetLabel::Blank) continue;
        const SheetOutcome outcome = EvaluateSheet(Judge(), i);
        ASSERT_EQ(outcome.error, "") << sheet.name;
        ExpectOffIsTheModule(sheet, outcome);
        module.Add(sheet.label, outcome.moduleBlank);
        prepared.Add(sheet.label, outcome.preparedBlank);
        full.Add(sheet.label, outcome.fullBlank);
        if (!outcome.preparedBlank) std::printf("kept after --prepare: %s\n", sheet.name.c_str());
    }
    std::printf("%s\n%s\n%s", module.Table("without preparation").c_str(), prepared.Table("--prepare").c_str(),
                full.Table("--prepare with showthrough").c_str());
    ASSERT_GE(module.Blanks(), 100);
    EXPECT_GE(prepared.BlankRecall(), 0.95);
    EXPECT_GE(full.BlankRecall(), prepared.BlankRecall());
    EXPECT_LT(module.BlankRecall(), 0.8) << "the set must hold sheets the module keeps without preparation";
}

}  // namespace
