// The built module, loaded once per test program for the tests that run
// the host's script state (script_host_test.cpp, script_loading_test.cpp).
//
//   TestModule   the module of kModulePath; a failure of the test when it does not load
#pragma once

#include "host/judge/script_host.h"
#include "host_test_support.h"
#include "status_testing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The module loaded with the first call, kept until the program ends.
inline const blankpage::judge::LoadedModule& TestModule() {
    static const std::unique_ptr<blankpage::judge::LoadedModule> module = [] {
        std::string error;
        std::unique_ptr<blankpage::judge::LoadedModule> loaded =
            ValueOf(blankpage::judge::LoadedModule::Load(kModulePath), &error);
        if (loaded == nullptr) ADD_FAILURE() << error;
        return loaded;
    }();
    return *module;
}
