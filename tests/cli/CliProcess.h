// batchping-cli started as a child process (see ChildProcess for where and
// how), its input written at once; in the C locale (English) unless the
// place's environment sets LC_ALL.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/ChildProcess.h"
#include "tests/support/Netns.h"

using CliPlace = ChildPlace;
using CliResult = ChildResult;

class CliProcess : public ChildProcess {
 public:
  // Standard input stays open until Finish when keepInputOpen is set; the
  // input must fit the pipe.
  CliProcess(const std::vector<std::string>& args, const std::string& input = "",
             const CliPlace& place = {}, bool keepInputOpen = false);
};

// The lines of a text, each ended by LF (a last line without one is left
// out).
std::vector<std::string> SplitLines(const std::string& text);

// Starts the cli and collects its result.
CliResult RunCli(const std::vector<std::string>& args, const std::string& input = "",
                 const CliPlace& place = {});

// The scripted peer (host) in a namespace joined to the client's, where
// the cli runs (client).
struct CliPeerFixture : ::testing::Test {
  void SetUp() override {
    REQUIRE_NETNS();
    link = std::make_unique<netns::PeerLink>();
    client.netns = link->client.Name();
  }
  std::unique_ptr<netns::PeerLink> link;
  CliPlace client;
  const std::string host = netns::PeerLink::kPeerAddress;
};
