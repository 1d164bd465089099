// tools/install-deps, the set-up step of ./run-example and ./run-tests, run
// with a PATH that holds nothing but stub commands (g++, cmake, id, sudo,
// apt-get, ...), so that nothing is really installed. Each case chooses which
// tools are there, whether the user is root, whether sudo and apt-get exist
// and how apt-get behaves, and checks the exit status, both output streams
// and every apt-get and sudo call, whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/run.h"

namespace fs = std::filesystem;

namespace {

struct Case {
  const char* name;
  const char* tools;  // commands that are there, blank-separated
  bool root;
  bool sudo;          // sudo exists
  bool apt;           // apt-get exists
  int update_status;  // exit status of "apt-get update"
  bool provides;      // "apt-get install" brings the commands of its packages
  int status;
  const char* out;
  const char* err;
  const char* calls;  // the sudo and apt-get calls, in order
};

const char* const SAY_SUDO =
    "install-deps: installing 2 missing Debian package(s) with sudo apt-get:\n"
    "  clang         the second C++ compiler (clang++), for ./run-tests\n"
    "  cmake         configures the build\n";
const char* const SAY_ROOT =
    "install-deps: installing 1 missing Debian package(s) with apt-get:\n"
    "  cmake         configures the build\n";
const char* const SAY_ALL =
    "install-deps: installing 4 missing Debian package(s) with apt-get:\n"
    "  g++           the C++ compiler that builds the programs, the simulator and the tests\n"
    "  clang         the second C++ compiler (clang++), for ./run-tests\n"
    "  cmake         configures the build\n"
    "  make          runs the build that cmake configures\n";
// apt-get's stub notes the two variables that keep it from asking and warning.
const char* const UPDATE = "apt-get -y -q update [noninteractive yes]\n";

const Case CASES[] = {
    {"NothingMissingDoesNothing", "g++ clang++ cmake make", false, false, false, 0, true, 0, "", "", ""},
    {"RootInstallsEveryMissingTool", "", true, false, true, 0, true, 0, SAY_ALL, "",
     "apt-get -y -q update [noninteractive yes]\n"
     "apt-get -y -q install g++ clang cmake make [noninteractive yes]\n"},
    {"UserWithSudoInstallsThroughIt", "g++ make", false, true, true, 0, true, 0, SAY_SUDO, "",
     "sudo env DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes apt-get -y -q update\n"
     "apt-get -y -q update [noninteractive yes]\n"
     "sudo env DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes apt-get -y -q install clang cmake\n"
     "apt-get -y -q install clang cmake [noninteractive yes]\n"},
    {"UserWithoutSudoGetsTheRootCommand", "g++ make", false, false, true, 0, true, 1, "",
     "install-deps: missing clang cmake; as root, run: apt-get update && apt-get install -y clang cmake\n", ""},
    {"NoAptGetStops", "g++ clang++ make", true, false, false, 0, true, 1, "",
     "install-deps: missing cmake, and there is no apt-get to install them: install them with this "
     "system's package manager\n",
     ""},
    {"FailingUpdateStopsBeforeInstall", "g++ clang++ make", true, false, true, 100, true, 100, SAY_ROOT, "",
     UPDATE},
    {"InstallThatBringsNothingFails", "g++ clang++ make", true, false, true, 0, false, 1, SAY_ROOT,
     "install-deps: still missing after the installation: cmake\n",
     "apt-get -y -q update [noninteractive yes]\n"
     "apt-get -y -q install cmake [noninteractive yes]\n"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void stub(const std::string& dir, const std::string& name, const std::string& body) {
  write_file(dir, name, "#!/bin/bash\n" + body);
  chmod((dir + "/" + name).c_str(), 0755);
}

class InstallDeps : public ::testing::TestWithParam<Case> {};

TEST_P(InstallDeps, StubbedSystem) {
  if (!fs::exists("/usr/include/gtest/gtest.h")) GTEST_SKIP() << "GoogleTest is not where Debian puts it";
  const Case& c = GetParam();
  const std::string dir = make_tempdir();
  const std::string bin = dir + "/bin";
  fs::create_directory(bin);
  std::istringstream tools(c.tools);
  for (std::string t; tools >> t;) stub(bin, t, "");
  fs::create_symlink("/usr/bin/env", bin + "/env");
  stub(bin, "id", c.root ? "echo 0\n" : "echo 1000\n");
  if (c.sudo) stub(bin, "sudo", "echo \"sudo $*\" >>\"$CALLS\"\nexec \"$@\"\n");
  if (c.apt) {
    std::string body = "echo \"apt-get $* [$DEBIAN_FRONTEND $DEBCONF_NOWARNINGS]\" >>\"$CALLS\"\n";
    body += "[ \"$3\" = update ] && exit " + std::to_string(c.update_status) + "\n";
    if (c.provides)
      body += "for p in \"${@:4}\"; do [ \"$p\" = clang ] && p=clang++; "
              "printf '#!/bin/bash\\n' >\"" + bin + "/$p\"; /bin/chmod 755 \"" + bin + "/$p\"; done\n";
    body += "exit 0\n";
    stub(bin, "apt-get", body);
  }
  stub(dir, "run", "CALLS='" + dir + "/calls' PATH='" + bin + "' exec /bin/bash '" INSTALL_DEPS "'\n");

  const RunResult r = run_in(dir, dir + "/run");
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(read_file(dir, "calls"), c.calls);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallDeps, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
