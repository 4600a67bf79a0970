// GoogleTest fixture around NetworkLab: skips the test (with the reason)
// when namespaces cannot be made, builds the lab before each test and
// removes it after, whatever the outcome.
#pragma once

#include <gtest/gtest.h>

#include "NetworkLab.h"

namespace tarvex::testsupport {

class NetworkLabTest : public ::testing::Test {
protected:
    // Number of library adapters (subnets); override to change.
    virtual int LabSubnets() const { return 1; }

    void SetUp() override
    {
        std::string why;
        if (!CanUseNamespaces(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(lab.Create(LabSubnets())) << lab.error();
    }

    void TearDown() override { lab.Destroy(); }

    NetworkLab lab;
};

} // namespace tarvex::testsupport
