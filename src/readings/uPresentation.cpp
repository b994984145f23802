#include "readings/uPresentation.h"

#include "readings/uReadings.h"
#include "readings/uRegionalText.h"
#include "records/uRegional.h"
#include "records/uTorvane_Class_JSON_Broadcast_Search.h"
#include "records/uTorvane_Class_JSON_Check_Credits.h"
#include "records/uTorvane_Class_JSON_Default.h"
#include "records/uTorvane_Class_JSON_Group_Search.h"
#include "records/uTorvane_Class_JSON_Message_Search.h"
#include "records/uTorvane_Class_JSON_Question_Search.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"

#include <cstdlib>
#include <utility>

namespace {

// No answer at all to requests-start means no new conversation.
bool NothingNew(TService Service, const std::string& Answer) {
    return Service == TService::RequestsStart && Answer.empty();
}

// The service's date-times name no zone: they are written as they came, not
// labelled UTC.
template <class T> std::optional<std::string> JsonOf(const std::string& Answer) {
    const auto Record = T::FromJsonString(Answer);
    if (!Record)
        return std::nullopt;
    return Record->ToJsonString(TDateTimeForm::Unzoned);
}

// Each service's own reading: what it writes into the reading (throwing when
// the answer is not its record; a send returns its protocol) and the record
// it reads.
struct TServiceReading {
    TService Service;
    QString (*Read)(const std::string& Answer, TReadingLines& Reading, const TRegionalText& Forms);
    std::optional<std::string> (*Json)(const std::string& Answer);
};

// The message send replaces the memo's whole text; the other two sends add a
// line to the cleared memo.
QString ReplacingSend(const std::string& Answer, TReadingLines& Reading, const TRegionalText&) {
    const QString Protocol = ReadSendResult(Answer);
    Reading.SetText(Protocol);
    return Protocol;
}
QString AddingSend(const std::string& Answer, TReadingLines& Reading, const TRegionalText&) {
    const QString Protocol = ReadSendResult(Answer);
    Reading.Add(Protocol);
    return Protocol;
}
template <void (*Reader)(const std::string&, TReadingLines&, const TRegionalText&)>
QString Lookup(const std::string& Answer, TReadingLines& Reading, const TRegionalText& Forms) {
    Reader(Answer, Reading, Forms);
    return {};
}
template <void (*Reader)(const std::string&, TReadingLines&)>
QString Listing(const std::string& Answer, TReadingLines& Reading, const TRegionalText&) {
    Reader(Answer, Reading);
    return {};
}

constexpr TServiceReading kReadings[] = {
    {TService::MessageSend, ReplacingSend, JsonOf<TRootDefault>},
    {TService::MessageSearch, Lookup<ReadMessageSearch>, JsonOf<TRootMessageSearch>},
    {TService::CheckCredits, Lookup<ReadCheckCredits>, JsonOf<TRootCheckCredits>},
    {TService::FileSend, AddingSend, JsonOf<TRootDefault>},
    {TService::QuestionSend, AddingSend, JsonOf<TRootDefault>},
    {TService::QuestionSearch, Lookup<ReadQuestionSearch>, JsonOf<TRootQuestionSearch>},
    {TService::RequestsStart, Lookup<ReadSearchRequests>, JsonOf<TRootSearchRequests>},
    {TService::GroupSearch, Listing<ReadGroupSearch>, JsonOf<TRootGroupSearch>},
    {TService::BroadcastSearch, Listing<ReadBroadcastSearch>, JsonOf<TRootBroadcastSearch>},
};

const TServiceReading& ReadingOf(TService Service) {
    for (const TServiceReading& Reading : kReadings)
        if (Reading.Service == Service)
            return Reading;
    std::abort(); // every service of the catalog has its reading; the tests hold it
}

} // namespace

TReadingLines TPresentation::Shown() const {
    if (Outcome != TAnswerOutcome::Envelope)
        return Reading;
    TReadingLines Summary;
    Summary.SetText(ErrorSummary);
    return Summary;
}

TPresentation Present(TService Service, const std::string& Answer, const TRegionalText& Forms) {
    // The records' Boolean texts read with the separator of these forms, on
    // this thread only: the window's worker and the command line may present
    // with other forms than start-up set.
    const TDecimalSeparatorScope Separator(Forms.DecimalPoint().toStdString());
    TPresentation Result;
    // No new conversation: nothing is read.
    if (NothingNew(Service, Answer)) {
        Result.Answer = QStringLiteral("Não há novas conversas");
        return Result;
    }
    Result.Answer = QString::fromStdString(Answer);

    TReadingLines Reading;
    try {
        const QString Protocol = ReadingOf(Service).Read(Answer, Reading, Forms);
        Result.Reading = std::move(Reading);
        Result.ProtocolField = ServiceInfo(Service).protocolField;
        Result.Protocol = Protocol;
        return Result;
    } catch (const std::exception& First) {
        Result.Reading = std::move(Reading);
        try {
            Result.ErrorSummary = ErrorSummary(Answer);
            Result.Outcome = TAnswerOutcome::Envelope;
            Result.ProtocolField = ServiceInfo(Service).protocolField;
        } catch (const std::exception& Second) {
            // An answer that is an object but no envelope at all (no "errors"
            // member, and not the bracketed form the envelope also takes) is
            // better described by what its own reading found wrong than by
            // "no error".
            const bool NotAnEnvelope =
                std::string_view(Second.what()) == PresentationMessages::NoErrorEntry &&
                !Answer.starts_with('[') && !NamesErrors(Answer);
            Result.Outcome = TAnswerOutcome::Neither;
            Result.LastResort =
                LastResortText(QString::fromUtf8(NotAnEnvelope ? First.what() : Second.what()));
        }
    }
    return Result;
}

std::optional<std::string> RecordJsonOf(TService Service, const std::string& Answer) {
    if (NothingNew(Service, Answer))
        // the record with an empty list
        return TRootSearchRequests().ToJsonString(TDateTimeForm::Unzoned);
    return ReadingOf(Service).Json(Answer);
}
