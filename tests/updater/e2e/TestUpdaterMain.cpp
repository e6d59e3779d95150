// brivane_test_updater: the updater built for end-to-end tests. It is the shipped program (RunUpdater) with
// the test paths and tools that the file named by BRIVANE_TEST_UPDATER_SETTINGS gives applied first; without
// that variable it behaves as the shipped updater. Never shipped: only this test build reads the variable.

#include "tests/updater/e2e/TestBuildSettings.h"
#include "updater/JUCEUpdaterApplication.h"

#include <cstdlib>
#include <exception>
#include <iostream>

namespace
{
constexpr int kSettingsStatus = 70;
} // namespace

int main(int argc, char* argv[])
{
    using Brivane::Testing::TestBuildSettings;
    if (const char* path = std::getenv(TestBuildSettings::kVariable))
    {
        try
        {
            TestBuildSettings::Read(path).Apply();
        }
        catch (const std::exception& error)
        {
            std::cerr << "brivane_test_updater: " << error.what() << std::endl;
            return kSettingsStatus;
        }
    }
    return Brivane::Updater::RunUpdater(argc, argv);
}
