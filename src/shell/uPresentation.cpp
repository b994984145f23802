/*
 * Turns a service's raw JSON answer into the text shown to the operator. Each reader parses the
 * answer into its record type through ReadRecord, then either returns a string or fills a
 * TMemoBuffer, with dates and numbers formatted through TRegionalText. Whenever a reading cannot
 * go on (no record, a null list slot, a missing protocol or error entry), it throws
 * EPresentationError with one of the PresentationMessages, so callers catch a single kind of
 * failure. Listing readers that get an empty list first check whether the answer is really an
 * error envelope. ErrorSummary and LastResortText build the texts for failed calls, and lines
 * within one returned text are joined by a lone CR.
 */
#include "shell/uPresentation.h"

#include "records/uTorvane_Class_JSON_Broadcast_Search.h"
#include "records/uTorvane_Class_JSON_Check_Credits.h"
#include "records/uTorvane_Class_JSON_Default.h"
#include "records/uTorvane_Class_JSON_Exception.h"
#include "records/uTorvane_Class_JSON_Group_Search.h"
#include "records/uTorvane_Class_JSON_Message_Search.h"
#include "records/uTorvane_Class_JSON_Question_Search.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"
#include "shell/uRegionalText.h"

namespace {

namespace Msg = PresentationMessages;

const QString Separator = QStringLiteral("=============================");
const QChar CR = QLatin1Char('\r');

// The std::string is taken as UTF-8 bytes, which is how QString::fromStdString reads it.
QString Q(const std::string& Utf8) {
    return QString::fromStdString(Utf8);
}

// A reading that yields no record (blank answer, or null) counts as failed.
template <class T> std::unique_ptr<T> ReadRecord(const std::string& Answer) {
    std::unique_ptr<T> Record = T::FromJsonString(Answer);
    if (!Record)
        throw EPresentationError(Msg::NoRecord);
    return Record;
}

// List entries are held as unique_ptr slots; a null slot raises instead of being dereferenced.
template <class T> const T& Entry(const std::unique_ptr<T>& Slot) {
    if (!Slot)
        throw EPresentationError(Msg::EmptySlot);
    return *Slot;
}

// Listing answers that are in fact an error envelope would otherwise read as an
// empty list and tell the operator that all went well.
void RaiseIfErrorEnvelope(const std::string& Answer) {
    // A parse failure here means the answer is not an envelope, so the caller's "nothing found"
    // reading stands. Only std::exception is caught, so other throws still propagate.
    std::unique_ptr<TRootException> Envelope;
    try {
        Envelope = TRootException::FromJsonString(Answer);
    } catch (const std::exception&) {
        return;
    }
    // An envelope that parses but lists no errors also counts as a genuine empty list.
    if (Envelope && !Envelope->errors().empty())
        throw EPresentationError(Msg::ErrorEnvelope);
}

// Shared by the group and broadcast searches: each item adds a separator, an Id line and a
// Descrição line, so two items give six lines.
template <class TRecord> void ReadIdList(const std::string& Answer, TMemoBuffer& Reading) {
    const auto Record = ReadRecord<TRecord>(Answer);
    // The envelope check runs only on an empty list, because a list with entries is already the
    // answer itself.
    if (Record->root().empty()) {
        RaiseIfErrorEnvelope(Answer);
        Reading.Add(QStringLiteral("Não foram encontrados registros."));
        return;
    }
    for (const auto& Slot : Record->root()) {
        const auto& Item = Entry(Slot);
        Reading.Add(Separator);
        Reading.Add(QStringLiteral("Id: ") + Q(Item.id()));
        Reading.Add(QStringLiteral("Descrição: ") + Q(Item.descricao()));
    }
}

} // namespace

// A send answer without a result has no protocol to show, so it fails instead of returning an
// empty string.
QString ReadSendResult(const std::string& Answer) {
    const auto Record = ReadRecord<TRootDefault>(Answer);
    if (Record->result().empty())
        throw EPresentationError(Msg::NoProtocol);
    return Q(Record->result());
}

void ReadMessageSearch(const std::string& Answer, TMemoBuffer& Reading, const TRegionalText& Text) {
    const auto Record = ReadRecord<TRootMessageSearch>(Answer);
    const bool Sent = Record->sent();
    // Two lines are always added; when the message was not sent, the second one is empty.
    Reading.Add(QStringLiteral("Status: ") +
                (Sent ? QStringLiteral("Enviado") : QStringLiteral("Não Enviado")));
    Reading.Add(Sent ? QStringLiteral("Enviado às ") + Text.DateTime(Record->sent_datehour())
                     : QString());
}

void ReadCheckCredits(const std::string& Answer, TMemoBuffer& Reading, const TRegionalText& Text) {
    const auto Record = ReadRecord<TRootCheckCredits>(Answer);
    // With control off, remaining is never read and only the disabled notice is shown.
    if (Record->control())
        Reading.Add(QStringLiteral("Créditos restantes: ") + Text.Float(Record->remaining()));
    else
        Reading.Add(QStringLiteral("Pré Pago desabilitado"));
}

void ReadQuestionSearch(const std::string& Answer, TMemoBuffer& Reading,
                        const TRegionalText& Text) {
    const auto Record = ReadRecord<TRootQuestionSearch>(Answer);
    // Each property is read only when the ones before it lead there.
    if (!Record->sent()) {
        Reading.SetText(QStringLiteral("Pergunta ainda não enviada."));
        return;
    }
    // Sent and answered correctly gives "Pergunta enviada em <date>. ", then CR "Pergunta
    // respondida.", then CR "A resposta foi "x" e ela está correta!", all as one text.
    QString Result =
        QStringLiteral("Pergunta enviada em ") + Text.DateTime(Record->sent_datehour()) + ". ";
    if (Record->question_expired()) {
        Result += CR + QStringLiteral("O tempo de aguardar a resposta expirou.");
    } else if (Record->question_answer()) {
        Result += CR + QStringLiteral("Pergunta respondida.");
        if (Record->question_answer_correct())
            Result += CR + QStringLiteral("A resposta foi \"") + Q(Record->question_response()) +
                      QStringLiteral("\" e ela está correta!");
        else
            Result += CR + QStringLiteral("Resposta \"") + Q(Record->question_response()) +
                      QStringLiteral("\" e está diferente do aceitável!");
    } else {
        Result += CR + QStringLiteral("Pergunta ainda sem resposta.");
    }
    Reading.SetText(Result);
}

void ReadSearchRequests(const std::string& Answer, TMemoBuffer& Reading,
                        const TRegionalText& Text) {
    const auto Record = ReadRecord<TRootSearchRequests>(Answer);
    if (Record->root().empty()) {
        RaiseIfErrorEnvelope(Answer);
        Reading.Add(QStringLiteral("Não há novas conversas."));
        return;
    }
    const QString Phone = QStringLiteral("Telefone: ");
    const QString First = QStringLiteral("Data/Hora da Primeira Mensagem: ");
    const QString Last = QStringLiteral("Data/Hora da Última Mensagem: ");
    const QString Only = QStringLiteral("Data/Hora da Mensagem: ");
    const QString Heading = QStringLiteral("[ Lista de Mensagens ]:");
    for (const auto& Slot : Record->root()) {
        const TRootItems& Conversation = Entry(Slot);
        Reading.Add(Separator);
        Reading.Add(Phone + Q(Conversation.phone()));
        // The choice goes by messages_count, not by the size of messages(): a count of one or zero
        // shows the first date alone under its own label.
        if (Conversation.messages_count() > 1) {
            Reading.Add(First + Text.DateTime(Conversation.message_datehour_first()));
            Reading.Add(Last + Text.DateTime(Conversation.message_datehour_last()));
        } else {
            Reading.Add(Only + Text.DateTime(Conversation.message_datehour_first()));
        }
        Reading.Add(Heading);
        for (const auto& MessageSlot : Conversation.messages()) {
            const TRootMessage& Message = Entry(MessageSlot);
            Reading.Add(Q(Message.message()) + QStringLiteral(" (") +
                        Text.DateTime(Message.datehour()) + QLatin1Char(')'));
        }
    }
}

void ReadGroupSearch(const std::string& Answer, TMemoBuffer& Reading) {
    ReadIdList<TRootGroupSearch>(Answer, Reading);
}

void ReadBroadcastSearch(const std::string& Answer, TMemoBuffer& Reading) {
    ReadIdList<TRootBroadcastSearch>(Answer, Reading);
}

QString ErrorSummary(const std::string& Answer) {
    const auto Envelope = ReadRecord<TRootException>(Answer);
    if (Envelope->errors().empty())
        throw EPresentationError(Msg::NoErrorEntry);
    // Only the first error entry is summarized; any later entries are ignored.
    const auto& First = Envelope->errors().front();
    if (!First)
        throw EPresentationError(Msg::EmptyErrorEntry);
    // Yields three lines, Erro, Tipo and Detalhes, separated by CR.
    return QStringLiteral("Erro: ") + Q(First->code()) + CR + QStringLiteral("Tipo: ") +
           Q(First->type()) + CR + QStringLiteral("Detalhes: ") + Q(First->message());
}

// The caller's message follows two fixed hint lines.
QString LastResortText(const QString& Message) {
    return QStringLiteral("Exception sem tratamento.") + CR +
           QStringLiteral("Verifique os detalhes da sua conexão/firewall/processos.") + CR +
           QStringLiteral("Detalhes: ") + Message;
}
