// The built DLL as the system loader sees it: it loads (its entry point
// reports success for every reason), names its entries undecorated, gives
// the static transforms under their Microsoft-decorated names too, and
// unloads again. The DLL lies next to this program.
#include "imageops/image_transform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr const char* kModuleName = "kto_BlankPageDetection.dll";

DWORD WINAPI DoNothing(LPVOID) { return 0; }

}  // namespace

TEST(WindowsModule, LoadsExposesItsEntriesAndUnloads) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        HMODULE module = LoadLibraryA(kModuleName);
        ASSERT_NE(module, nullptr) << "LoadLibraryA failed with " << GetLastError();
        EXPECT_NE(GetProcAddress(module, "register_in_engine"), nullptr);
        EXPECT_EQ(GetProcAddress(module, "_register_in_engine"), nullptr);
        using VersionFunction = const char* (*)();
        auto version =
            reinterpret_cast<VersionFunction>(reinterpret_cast<void*>(GetProcAddress(module, "kto_module_version")));
        ASSERT_NE(version, nullptr);
        EXPECT_STREQ(version(), KTO_EXPECTED_MODULE_VERSION);
        // A thread started and ended while the DLL is loaded calls its entry
        // point with DLL_THREAD_ATTACH and DLL_THREAD_DETACH.
        HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
        EXPECT_TRUE(FreeLibrary(module));
    }
}

// An engine built with Microsoft's compiler finds each static transform by
// the name its compiler gives the declaration; it is the g++ function itself,
// and gives the bytes of the transform this program links.
TEST(WindowsModule, MicrosoftNamesOfTheStaticTransformsAreTheSameFunctions) {
    using Transform =
        unsigned long(__cdecl*)(unsigned long, unsigned long, unsigned int, unsigned char*, unsigned char*);
    struct Names {
        const char* gcc;
        const char* microsoft;
        Transform linked;
    };
    const Names transforms[] = {
        {"_ZN15CImageTransform8Rotate90EmmjPhS0_", "?Rotate90@CImageTransform@@SAKKKIPAE0@Z",
         CImageTransform::Rotate90},
        {"_ZN15CImageTransform9Rotate180EmmjPhS0_", "?Rotate180@CImageTransform@@SAKKKIPAE0@Z",
         CImageTransform::Rotate180},
        {"_ZN15CImageTransform9Rotate270EmmjPhS0_", "?Rotate270@CImageTransform@@SAKKKIPAE0@Z",
         CImageTransform::Rotate270},
        {"_ZN15CImageTransform12VerticalFlipEmmjPhS0_", "?VerticalFlip@CImageTransform@@SAKKKIPAE0@Z",
         CImageTransform::VerticalFlip},
        {"_ZN15CImageTransform14HorizontalFlipEmmjPhS0_", "?HorizontalFlip@CImageTransform@@SAKKKIPAE0@Z",
         CImageTransform::HorizontalFlip},
    };
    HMODULE module = LoadLibraryA(kModuleName);
    ASSERT_NE(module, nullptr) << "LoadLibraryA failed with " << GetLastError();
    std::mt19937 random(17);
    for (const Names& names : transforms) {
        SCOPED_TRACE(names.microsoft);
        FARPROC gcc = GetProcAddress(module, names.gcc);
        FARPROC microsoft = GetProcAddress(module, names.microsoft);
        ASSERT_NE(gcc, nullptr);
        ASSERT_NE(microsoft, nullptr);
        EXPECT_EQ(reinterpret_cast<void*>(microsoft), reinterpret_cast<void*>(gcc));
        auto byMicrosoftName = reinterpret_cast<Transform>(reinterpret_cast<void*>(microsoft));
        // 13 x 7 at each depth, with an unhandled depth's refusal.
        for (unsigned int depth : {1u, 8u, 24u, 16u}) {
            SCOPED_TRACE(depth);
            std::vector<unsigned char> source(13 * 7 * 3);
            for (unsigned char& value : source) value = static_cast<unsigned char>(random());
            const unsigned long size = byMicrosoftName(13, 7, depth, source.data(), nullptr);
            ASSERT_EQ(size, names.linked(13, 7, depth, source.data(), nullptr));
            if (size == kTransformDepthRefused) continue;
            std::vector<unsigned char> viaName(size), viaLinked(size);
            EXPECT_EQ(byMicrosoftName(13, 7, depth, source.data(), viaName.data()), size);
            EXPECT_EQ(names.linked(13, 7, depth, source.data(), viaLinked.data()), size);
            EXPECT_EQ(viaName, viaLinked);
        }
    }
    EXPECT_TRUE(FreeLibrary(module));
}
