// The service when the module has no host core (a Dll_Startup with null): a resource lookup
// cannot ask anybody, so it fails at once instead of waiting out its 3000 ms; a JID that names
// an ordinary resource is still answered from the JID.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "plugin/module_state.h"
#include "plugin/yx_prop.h"

namespace {

TEST(ServiceWithoutCoreTest, ResourceLookupsFailAtOnceWithoutTouchingTheBuffer) {
  ASSERT_EQ(yxprop::Module().host.Core(), nullptr);
  CYXProp service;
  struct Case {
    const char16_t* jid;
    bool direct;  // LookupResource rather than GetContactResource
    int32_t result;
    std::u16string out;
  };
  const Case cases[] = {
      {u"bob@example.com", true, -1, u"untouched"},
      {u"bob@example.com/pc", true, -1, u"untouched"},
      {u"bob@example.com", false, -1, u"untouched"},
      {u"bob@example.com/yxweb1", false, -1, u"untouched"},
      {u"bob@example.com/pc", false, 0, u"pc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.direct ? "LookupResource " : "GetContactResource ") +
                 std::to_string(c.result));
    char16_t out[kResourceBufferUnits] = u"untouched";
    const auto start = std::chrono::steady_clock::now();
    const int32_t result =
        c.direct ? service.LookupResource(c.jid, out) : service.GetContactResource(c.jid, out);
    EXPECT_EQ(result, c.result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(std::u16string(out), c.out);
  }
}

}  // namespace
