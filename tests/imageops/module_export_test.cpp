// The built module exports CImageTransform, all of its members, and nothing
// of the record operations: loaded with dlopen, the class's symbols are
// found and its Rotate90 works through them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

using Transform = unsigned long (*)(unsigned long, unsigned long, unsigned int, unsigned char*, unsigned char*);

class ModuleExports : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = dlopen(KTO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (module_ != nullptr) dlclose(module_);
    }
    void* Find(const char* symbol) const { return dlsym(module_, symbol); }

private:
    void* module_ = nullptr;
};

}  // namespace

TEST_F(ModuleExports, EveryMemberOfCImageTransformIsExported) {
    const char* symbols[] = {
        "_ZN15CImageTransform8Rotate90EmmjPhS0_",  // Rotate90(unsigned long, unsigned long, unsigned int, unsigned
                                                   // char*, unsigned char*)
        "_ZN15CImageTransform9Rotate180EmmjPhS0_", "_ZN15CImageTransform9Rotate270EmmjPhS0_",
        "_ZN15CImageTransform12VerticalFlipEmmjPhS0_", "_ZN15CImageTransform14HorizontalFlipEmmjPhS0_",
        "_ZN15CImageTransformC1Ev",     // default constructor
        "_ZN15CImageTransformC1ERKS_",  // copy constructor
        "_ZN15CImageTransformaSERKS_",  // copy assignment
        "_ZN15CImageTransformD1Ev",     // destructor
        "_ZN15CImageTransformD0Ev",     // deleting destructor
        "_ZTV15CImageTransform",        // virtual table
        "_ZTI15CImageTransform",        // type information
    };
    for (const char* symbol : symbols) EXPECT_NE(Find(symbol), nullptr) << symbol;
}

TEST_F(ModuleExports, TheExportedRotate90TurnsABuffer) {
    void* address = Find("_ZN15CImageTransform8Rotate90EmmjPhS0_");
    ASSERT_NE(address, nullptr);
    Transform rotate90 = nullptr;
    std::memcpy(&rotate90, &address, sizeof rotate90);
    unsigned char source[] = {'a', 'b', 'c', 'd', 'e', 'f'};
    unsigned char destination[6] = {};
    EXPECT_EQ(rotate90(3, 2, 8, source, nullptr), 6ul);
    EXPECT_EQ(rotate90(3, 2, 8, source, destination), 6ul);
    EXPECT_EQ(std::string(destination, destination + 6), "cfbead");
    EXPECT_EQ(rotate90(3, 2, 32, source, destination), 0xFFFFFFFFul);
}

TEST_F(ModuleExports, RecordOperationsStayInsideTheModule) {
    EXPECT_EQ(Find("_Z6RotatePK10BitmapDataf"), nullptr);
    EXPECT_EQ(Find("_Z14RotateBitmap90PK10BitmapData"), nullptr);
    EXPECT_EQ(Find("_Z18VerticalFlipBitmapPK10BitmapData"), nullptr);
    EXPECT_NE(Find("register_in_engine"), nullptr);
    EXPECT_NE(Find("kto_analyze_page"), nullptr);
    EXPECT_NE(Find("kto_analyze_page_tiles"), nullptr);
}
