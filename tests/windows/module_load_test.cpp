// The built DLL as the system loader sees it: it loads (its entry point
// reports success for every reason), names its entries undecorated, and
// unloads again. The DLL lies next to this program.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <cstdint>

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
        auto version = reinterpret_cast<VersionFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "kto_module_version")));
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
