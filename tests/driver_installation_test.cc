// tests/driver_installation_test.cc - the -d option of the companion programs.
#include "driver/installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using Words = std::vector<std::string>;

// Options end at the first operand, so in "a@b -d x" all three words are operands. "--" ends them
// too and is itself dropped, while a lone "-" is an operand. The directory may follow -d directly
// or as the next word.
TEST(DriverInstallation, Arguments) {
  struct Case {
    Words argv;
    const char* installation;  // nullptr: the default
    Words operands;
    const char* error;
  } cases[] = {
      {{"p"}, nullptr, {}, ""},
      {{"p", "-d", "/srv/gw"}, "/srv/gw", {}, ""},
      {{"p", "-d/srv/gw", "a@b", "c@d"}, "/srv/gw", {"a@b", "c@d"}, ""},
      {{"p", "a@b", "-d", "x"}, nullptr, {"a@b", "-d", "x"}, ""},
      {{"p", "--", "-odd@b"}, nullptr, {"-odd@b"}, ""},
      {{"p", "-d", "/a", "--", "-d"}, "/a", {"-d"}, ""},
      {{"p", "-d"}, nullptr, {}, "option -d needs a directory"},
      {{"p", "-x", "a@b"}, nullptr, {}, "unknown option -x"},
      {{"p", "-", "a@b"}, nullptr, {"-", "a@b"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    // The pointers refer to the strings in the table, which outlive the call; the cast is needed
    // because the parser takes a char** as main does.
    for (const std::string& w : c.argv) argv.push_back(const_cast<char*>(w.c_str()));
    // Ends the array as main's argv does, and is not included in the count passed below.
    argv.push_back(nullptr);
    const driver::ProgramArgs a = driver::parse_program_args(static_cast<int>(c.argv.size()), argv.data());
    EXPECT_EQ(a.error, c.error) << c.argv.size();
    // After an error the other fields are not compared.
    if (*c.error) continue;
    EXPECT_EQ(a.installation, c.installation ? c.installation : driver::default_installation());
    EXPECT_EQ(a.operands, c.operands);
  }
}

TEST(DriverInstallation, EnteringTheDirectoryAndFindingItsConfiguration) {
  testing_support::ScratchDir dir;
  // Entering an installation changes the directory of the whole process, so it is put back at the
  // end for the tests that follow.
  const std::filesystem::path before = std::filesystem::current_path();
  std::string err;
  EXPECT_FALSE(driver::enter_installation(dir.file("missing"), err));
  EXPECT_NE(err.find("cannot enter the installation directory " + dir.file("missing")), std::string::npos);
  ASSERT_TRUE(driver::enter_installation(dir.path(), err));
  // The relative name is looked up in the directory just entered, which is still empty.
  EXPECT_FALSE(driver::config_readable("gateway.cfg", err));
  EXPECT_NE(err.find("gateway.cfg: No such file or directory"), std::string::npos) << err;
  dir.write("gateway.cfg", "MYSITE x\n");
  EXPECT_TRUE(driver::config_readable("gateway.cfg", err));
  std::filesystem::current_path(before);
}

}  // namespace
