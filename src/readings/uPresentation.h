#pragma once
// The presentation sequence of one Execute as text, without any widget: what
// the answer memo, the reading memo, the protocol fields and the last-resort
// dialog receive. The window applies it on its own thread; the command-line
// client prints it and derives its exit status from the outcome.
#include "api/uServices.h"
#include "readings/uReadings.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class TRegionalText;

// How the answer was read.
enum class TAnswerOutcome {
    Record,   // as the service's record: the reading stands
    Envelope, // as the error envelope: its first error is the summary
    Neither,  // neither: the last-resort dialog ends the presentation
};

struct TPresentation {
    TAnswerOutcome Outcome = TAnswerOutcome::Record;
    // memService: the answer as it came, or "Não há novas conversas" for an
    // empty answer of the conversations service.
    QString Answer;
    // The lines the reading wrote; when it failed part-way, those written
    // before the failure.
    TReadingLines Reading;
    // Envelope: the first error as three CR-joined lines ("Erro: ", "Tipo: ",
    // "Detalhes: "), which replace the reading in the memo.
    QString ErrorSummary;
    // Neither: the whole text of the last-resort dialog.
    QString LastResort;
    // The protocol field that receives Protocol (None: no field changes). An
    // empty Protocol empties the field (a send answered by an error envelope).
    TProtocolField ProtocolField = TProtocolField::None;
    QString Protocol;

    // What memService_TratamentoSimples shows in the end: the reading, or the
    // error summary in its place.
    TReadingLines Shown() const;
    // The same, line by line.
    QStringList ShownReading() const { return Shown().Lines(); }
};

// Reads Answer as Service's record, falling back to the error envelope, with
// Forms' date-time and number texts (and its decimal separator for the
// Boolean texts of the records, for this call only).
TPresentation Present(TService Service, const std::string& Answer, const TRegionalText& Forms);

// The record that Service's reading reads from Answer, as the records write it
// but with its date-times zone-less, as the service gives them;
// nothing when Answer is not that record. An empty answer to requests-start is
// the record with an empty list.
std::optional<std::string> RecordJsonOf(TService Service, const std::string& Answer);
