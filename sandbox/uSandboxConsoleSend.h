#pragma once
// One send as the console's state lists it, and the admin API's list of an
// account's messages too: protocol, kind, destination, reference, text, times,
// state ("pending", "sent" or "failed"), and the file or the question.
#include "uSandboxJsonWriter.h"
#include "uSandboxStore.h"

void WriteConsoleSend(sandbox_json::TWriter& w, const TConsoleSend& send);
