// Linked against libostrel.a and naming only two variables of Ctpublic: the binding must
// still have run before main, because the object that defines them carries the unit's
// initialisation.
#include <gtest/gtest.h>

#include "client/Ctpublic.h"

TEST(ClientStaticLink, VariablesAreBoundBeforeMain) {
  EXPECT_TRUE(ostrel::ctDLLLoaded);
  EXPECT_NE(ostrel::ct_init, nullptr);
}
