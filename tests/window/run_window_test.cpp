// scripts/run-window.sh: which way the window will ping, said in one line,
// and cap_net_raw granted only to a user who could not ping without it.
// The "window" is a stand-in script that prints the user it runs as; each
// case runs in a namespace of its own, whose ping_group_range the script
// reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Netns.h"
#include "tests/support/NobodyFolder.h"

namespace {

constexpr const char* kDatagram =
    "Batch Ping: pinging with ICMP datagram sockets (no rights needed)\n";
constexpr const char* kRawGranted =
    "Batch Ping: pinging over raw sockets (cap_net_raw granted)\n";

struct StartCase {
  const char* name;
  const char* groups;   // the namespace's ping_group_range
  bool asNobody;        // run by nobody; else by root on behalf of nobody (sudo)
  bool granted;         // the binary has cap_net_raw beforehand
  const char* out;      // the script's line, then the window's user
  bool grantedAfter;    // the binary has cap_net_raw afterwards
  const char* errPart;  // what standard error holds ("" for nothing)
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class RunWindow : public ::testing::TestWithParam<StartCase> {
 protected:
  void SetUp() override {
    REQUIRE_NETNS();
    bin_ = folder_.Path() + "/batchping";
    std::ofstream(bin_) << "#!/bin/sh\necho \"window as $(id -un)\"\n";
    ::chmod(bin_.c_str(), 0755);
  }
  bool Granted() const {
    ChildProcess getcap({"/usr/sbin/getcap", bin_});
    return getcap.Finish().out.find("cap_net_raw") != std::string::npos;
  }

  // The stand-in window and the script, where nobody can reach them.
  NobodyFolder folder_;
  std::string bin_;
  std::string script_ = folder_.Copy(BP_RUN_WINDOW_SCRIPT);
};

TEST_P(RunWindow, SaysWhichWayAndGrantsOnlyWhenNeeded) {
  const StartCase& c = GetParam();
  netns::Namespace ns("start");
  ns.AllowPingSockets(c.groups);
  if (c.granted) {
    ChildProcess setcap({"/usr/sbin/setcap", "cap_net_raw+ep", bin_});
    ASSERT_EQ(setcap.Finish().exitCode, 0);
  }
  ChildPlace place;
  place.netns = ns.Name();
  place.unprivileged = c.asNobody;
  place.stdinFile = kClosed;
  ChildProcess script({"/usr/bin/env", "-u", "SUDO_USER", "DISPLAY=:99",
                       c.asNobody ? "PATH=/usr/bin:/bin" : "SUDO_USER=nobody",
                       "/bin/bash", script_, bin_},
                      place);
  const ChildResult r = script.Finish();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string(c.out) + "window as nobody\n");
  if (*c.errPart == '\0') {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
  }
  EXPECT_EQ(Granted(), c.grantedAfter);
}

const StartCase kStartCases[] = {
    {"SudoUserInRange", netns::Namespace::kNobodyOnly, false, false, kDatagram, false,
     ""},
    {"SudoUserOutsideRangeIsGranted", "1 0", false, false, kRawGranted, true, ""},
    {"GrantedBeforeStaysRaw", netns::Namespace::kNobodyOnly, false, true, kRawGranted,
     true, ""},
    {"UserInRange", netns::Namespace::kNobodyOnly, true, false, kDatagram, false, ""},
    {"UserOutsideRangeIsToldHow", "1 0", true, false, "", false,
     "Batch Ping cannot ping: no group of nobody in net.ipv4.ping_group_range (1 0) and "
     "no cap_net_raw; grant it with: sudo setcap cap_net_raw+ep "},
};
INSTANTIATE_TEST_SUITE_P(Start, RunWindow, ::testing::ValuesIn(kStartCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
