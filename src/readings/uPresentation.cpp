#include "readings/uPresentation.h"

#include "readings/uReadings.h"
#include "readings/uRegionalText.h"
#include "records/uRegional.h"

namespace {

TProtocolField ProtocolFieldOf(TService Service) {
    return ServiceInfo(Service).protocolField;
}

// The service's own reading into Reading; throws when the answer is not its
// record. Returns the protocol of a send.
QString Read(TService Service, const std::string& Answer, TReadingLines& Reading,
             const TRegionalText& Forms) {
    switch (Service) {
    case TService::MessageSend: {
        // The message send replaces the memo's whole text; the other two sends
        // add a line to the cleared memo.
        const QString Protocol = ReadSendResult(Answer);
        Reading.SetText(Protocol);
        return Protocol;
    }
    case TService::FileSend:
    case TService::QuestionSend: {
        const QString Protocol = ReadSendResult(Answer);
        Reading.Add(Protocol);
        return Protocol;
    }
    case TService::MessageSearch:
        ReadMessageSearch(Answer, Reading, Forms);
        break;
    case TService::CheckCredits:
        ReadCheckCredits(Answer, Reading, Forms);
        break;
    case TService::QuestionSearch:
        ReadQuestionSearch(Answer, Reading, Forms);
        break;
    case TService::RequestsStart:
        ReadSearchRequests(Answer, Reading, Forms);
        break;
    case TService::GroupSearch:
        ReadGroupSearch(Answer, Reading);
        break;
    case TService::BroadcastSearch:
        ReadBroadcastSearch(Answer, Reading);
        break;
    }
    return {};
}

} // namespace

QStringList TPresentation::ShownReading() const {
    if (Outcome != TAnswerOutcome::Envelope)
        return Reading;
    TReadingLines Summary;
    Summary.SetText(ErrorSummary);
    return Summary.Lines();
}

TPresentation Present(TService Service, const std::string& Answer, const TRegionalText& Forms) {
    SetRegionalDecimalSeparator(Forms.DecimalPoint().toStdString());
    TPresentation Result;
    // No answer at all means no new conversation; nothing is read.
    if (Service == TService::RequestsStart && Answer.empty()) {
        Result.Answer = QStringLiteral("Não há novas conversas");
        return Result;
    }
    Result.Answer = QString::fromStdString(Answer);

    TReadingLines Reading;
    try {
        const QString Protocol = Read(Service, Answer, Reading, Forms);
        Result.Reading = Reading.Lines();
        Result.ProtocolField = ProtocolFieldOf(Service);
        Result.Protocol = Protocol;
        return Result;
    } catch (const std::exception& First) {
        Result.Reading = Reading.Lines();
        try {
            Result.ErrorSummary = ErrorSummary(Answer);
            Result.Outcome = TAnswerOutcome::Envelope;
            Result.ProtocolField = ProtocolFieldOf(Service);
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
