// The product's exported surface: internal names stay hidden.
#include <gtest/gtest.h>

#include "ryx_test_support.h"

namespace {

// ReadDynSymbols answers a file it cannot open or parse with an empty set, which would let the
// hidden-name test below pass without checking anything.
TEST(Exports, ProductHasADynamicSymbolTable) { EXPECT_FALSE(ryxtest::ProductExports().empty()); }

TEST(Exports, DebugHelpersAreExported) {
  for (const char* name : {"ryxSaveImg", "SaveBmp_Int", "aligned_malloc", "aligned_free"})
    EXPECT_TRUE(ryxtest::IsExported(name)) << name;
}

TEST(Exports, BaseServicesAndPlatformStandInsAreHidden) {
  // A qualified name such as ryxhost::LogCaptureStart matches through demangling; an unqualified
  // one matches a C symbol or a global C++ function.
  for (const char* name :
       {"ryxMalloc", "ryxFree", "ryxMemCtxCreate", "ryxMemCtxMalloc", "ryxMemPoolMalloc", "ryxMemPoolFree",
        "ryxImageCreate", "ryxImageCreateBorder", "ryxImageCreateFromPool", "ryxImageFree", "ryxImageIsValid",
        "ryxLogE", "ryxTestSetAllocFailure", "__k_android_log_print", "__system_property_get",
        "ryxhost::LogCaptureStart"})
    EXPECT_FALSE(ryxtest::IsExported(name)) << name;
}

}  // namespace
