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

// The record of a line put in the result list without one (Append): nothing
// is known of it, so its outcome is "other", naming the whole line.
ListedOutcome RecordOfBareLine(const std::string& line);

// What the window does with each ping's outcome: appends its line to the
// result list and selects it, so the newest line is always selected and in
// view.
void AppendResultLine(ListControl& results, const std::string& host,
                      const TReplyStatus& reply);

}  // namespace batchping
