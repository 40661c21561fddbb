// The result line one ping leaves in the result list.
#pragma once

#include <string>

#include "addresses/ListControl.h"
#include "echo/ReplyStatus.h"
#include "run/ResultFormat.h"

namespace batchping {

// Success names the address that replied, with the round-trip time; every
// other outcome names the host exactly as the address list holds it.
std::string FormatResultLine(const TReplyStatus& reply, const std::string& host);

// The result a line stands for, read back from its text: the address, the
// outcome and a success's round trip (an error's code and round trip are
// not in the line). A text that is no result line gives an "other" result
// naming the whole text.
ListedOutcome ResultOfLine(const std::string& line);

// What the window does with each ping's outcome: appends its line to the
// result list and selects it, so the newest line is always selected and in
// view.
void AppendResultLine(ListControl& results, const std::string& host,
                      const TReplyStatus& reply);

}  // namespace batchping
