#pragma once
// The answers of the nine services as JSON text. Flags are the JSON strings
// "true"/"false" (the client's records refuse the JSON literals), counts are
// JSON numbers, ids and protocols JSON strings.
#include "uSandboxErrors.h"
#include "uSandboxStore.h"

#include <string>
#include <vector>

std::string SendResultJson(const std::string& protocol);
std::string ErrorsJson(const TSandboxErrors& errors);
std::string MessageStateJson(const TMessageState& state);
std::string QuestionStateJson(const TQuestionState& state);
std::string CreditsJson(const TCredits& credits);
// Empty text when there is no conversation: the client reads that as "nothing new".
std::string ConversationsJson(const std::vector<TConversation>& conversations);
std::string ListJson(const std::vector<TListEntry>& entries);
