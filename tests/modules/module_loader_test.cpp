// Loading the modules: found in their folder, refused with a message that
// says why when missing, broken or from another build, and loaded once.
#include "modules/module_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/error.h"

namespace fs = std::filesystem;
using velmora::modules::Load;

namespace {

// Gives each test an empty folder of its own and points VELMORA_MODULE_DIR at it, so a test
// decides what Load can find by the files it puts there. The variable must be set before the first
// Load, which SetUp sees to. loadError turns a thrown Error into its text for comparing.
class ModuleFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("velmora-modules-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // The folder's name is the same in each run, so files left by a run that broke off must go
        // first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The 1 replaces a value inherited from the environment.
        setenv("VELMORA_MODULE_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VELMORA_MODULE_DIR");
        fs::remove_all(dir_);
    }
    std::string loadError(const std::string& name) {
        try {
            Load(name);
        } catch (const velmora::Error& e) {
            return e.what();
        }
        // Empty means that Load threw nothing.
        return "";
    }
    fs::path dir_;
};

TEST_F(ModuleFolder, RefusesWhatIsNotAModuleOfThisBuild) {
    struct Case {
        const char* what;
        const char* name;
        // A fragment only, as the full message also holds the folder's path.
        const char* expected;
    } cases[] = {
        {"missing", "velmora-missing", "Cannot find the module libvelmora-missing.so (looked in "},
        {"not a shared object", "velmora-garbage", "Cannot load the module "},
        {"another build's", "velmora-foreign", "is not from this build of Velmora (velmora "},
    };
    // The unnamed stream closes at the end of this statement, so the text is on disk before Load
    // reads it.
    std::ofstream(dir_ / "libvelmora-garbage.so") << "not a shared object";
    fs::copy_file(VELMORA_FOREIGN_MODULE, dir_ / "libvelmora-foreign.so");
    for (const Case& c : cases) {
        const std::string message = loadError(c.name);
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
        EXPECT_NE(message.find(dir_.string()), std::string::npos) << c.what << ": " << message;
        // Refused again, not remembered as loaded.
        EXPECT_EQ(loadError(c.name), message) << c.what;
    }
}

TEST_F(ModuleFolder, LoadsAModuleOfThisBuildOnce) {
    for (const char* name : {"velmora-video", "velmora-qt"}) {
        const std::string file = std::string("lib") + name + ".so";
        fs::copy_file(fs::path(VELMORA_MODULE_BUILD_DIR) / file, dir_ / file);
        const velmora::modules::Header& first = Load(name);
        EXPECT_STREQ(first.stamp, velmora::modules::BuildStamp()) << name;
        // A second call hands back the loaded table, even with the file gone.
        fs::remove(dir_ / file);
        // Addresses are compared, so an equal copy of the table would fail.
        EXPECT_EQ(&Load(name), &first) << name;
    }
}

}  // namespace
