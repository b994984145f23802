#pragma once
// A call as the history's table holds it: the schema, and the record's parts
// encoded into the columns (masked on the way) and decoded from them.
#include "client/uExchange.h"
#include "client/uMasking.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TSqliteConnection;
class TSqliteStatement;

// Makes the table, and the columns added since the first files, when missing.
void PrepareHistorySchema(TSqliteConnection& db);

// The insert of one call; its parameters are those BindRow() binds.
extern const char* const kHistoryInsert;
// The columns Load() reads, from its first, in ExchangeFromRow()'s order.
extern const char* const kHistoryLoadColumns;

// A call waiting for the disk, in clear until it is written.
struct THistoryQueued {
    std::int64_t seq = 0;
    TExchange exchange;
    TEchoMask mask; // the forms of its secrets, taken before a body leaves the record
    std::size_t bytes = 0;
    // A large body is written to its file at once, masked, and leaves the
    // record: its megabytes go with the call. These say where it went.
    std::string requestFile;
    std::vector<TSecretSpan> requestSpans; // the masked body's
    std::string answerFile;
    std::int64_t answerBytes = -1; // the masked answer body's size
    std::string protocol;          // read from the answer, masked
};

// One call's row, masked: the request holds the secrets where the client
// marked them and nowhere else; the answer and the failure are the other
// side's words and are searched for every form of them. Views point into the
// record or into the row's own strings, which are reused from call to call so
// that a row is built without a heap allocation for each of its parts.
class THistoryRow {
public:
    void Encode(const THistoryQueued& item);
    // Binds the row without copying it: it must stay as it is until the step.
    void Bind(TSqliteStatement& insert, std::uint64_t run, const THistoryQueued& item) const;

private:
    std::string FUrl, FUrlSecrets, FHeaders, FBody, FBodySecrets, FAnswerHeaders, FProtocol;
    std::string FTarget, FFailure, FStatusLine, FAnswerBody, FValue, FSpans, FTimings;
    std::vector<TSecretSpan> FSpanList;
    std::string_view FTargetView, FFailureView, FStatusLineView, FAnswerBodyView;
    std::int64_t FAnswerBytes = -1;
};

// The record a row holds (its columns as kHistoryLoadColumns lists them);
// `readBody` gives a body kept in a file of its own, by name.
TExchange ExchangeFromRow(const TSqliteStatement& row,
                          const std::function<std::string(const std::string&)>& readBody);
