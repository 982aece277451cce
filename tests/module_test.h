// The fixture of the integration, stress and e2e tests: a harness with the built module loaded and
// started as the host starts it, its service registered under "prop_interface" and its query
// channel open. LoadedModuleTest only loads it, for tests that arrange the host (its profile, its
// server's rules, a missing part) before they start the module with StartModule.
//
// TearDown shuts a running module down; the harness unloads it when the fixture goes. A fixture
// that adds its own SetUp or TearDown calls these first and last. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "harness/harness.h"
#include "yxprop/iyxprop.h"

namespace yxtest {

// The test variant of the module, unless YXPROP_MODULE_UNDER_TEST names another (the Windows leg
// runs a smoke set against the DLL we ship).
inline const char* ModuleUnderTest() {
  const char* other = std::getenv("YXPROP_MODULE_UNDER_TEST");
  return other != nullptr && *other != '\0' ? other : YXPROP_MODULE_PATH;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadModule();
    if (!HasFatalFailure()) StartModule();
  }
  void TearDown() override { h_.Shutdown(); }

  void LoadModule() { ASSERT_TRUE(h_.Load(ModuleUnderTest())) << h_.LoadError(); }
  // Dll_Startup; service_ is then the registered service.
  void StartModule() {
    h_.Startup();
    service_ = h_.Service();
    ASSERT_NE(service_, nullptr);
    ASSERT_NE(h_.Channel(), nullptr) << h_.Records().Dump();
  }

  yxharness::Harness h_;
  IYXProp* service_ = nullptr;
};

class LoadedModuleTest : public ModuleTest {
 protected:
  void SetUp() override { LoadModule(); }
};

}  // namespace yxtest
