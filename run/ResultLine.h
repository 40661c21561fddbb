// The result line one ping leaves in the result list.
#pragma once

#include <string>

#include "echo/ReplyStatus.h"
#include "platform/Controls.h"

// Success names the address that replied, with the round-trip time; every
// other outcome names the host exactly as the address list holds it.
std::string ResultLine(const TReplyStatus& reply, const std::string& host);

// The OnReply handler's work: appends the line to the result list and
// selects it, so the newest line is always selected and in view.
void IdIcmpReply(IListControl& results, const std::string& host,
                 const TReplyStatus& reply);
