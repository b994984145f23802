#include "readings/uReadings.h"

#include "readings/uRegionalText.h"
#include "records/uRecordError.h"
#include "records/uTorvane_Class_JSON_Broadcast_Search.h"
#include "records/uTorvane_Class_JSON_Check_Credits.h"
#include "records/uTorvane_Class_JSON_Default.h"
#include "records/uTorvane_Class_JSON_Exception.h"
#include "records/uTorvane_Class_JSON_Group_Search.h"
#include "records/uTorvane_Class_JSON_Message_Search.h"
#include "records/uTorvane_Class_JSON_Question_Search.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"
#include "tools/uAsciiCase.h"

#include <QHash>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string_view>

namespace {

namespace Msg = PresentationMessages;

const QString Separator = QStringLiteral("=============================");
const QChar CR = QLatin1Char('\r');

QString Q(const std::string& Utf8) {
    return QString::fromStdString(Utf8);
}

// Every CR LF, CR or LF is one break; an empty text has no line.
QStringList SplitLines(const QString& Text) {
    QStringList Lines;
    if (Text.isEmpty())
        return Lines;
    qsizetype Start = 0;
    const qsizetype Size = Text.size();
    for (qsizetype I = 0; I < Size; ++I) {
        const QChar C = Text.at(I);
        if (C != QLatin1Char('\r') && C != QLatin1Char('\n'))
            continue;
        Lines.append(Text.mid(Start, I - Start));
        if (C == QLatin1Char('\r') && I + 1 < Size && Text.at(I + 1) == QLatin1Char('\n'))
            ++I;
        Start = I + 1;
    }
    Lines.append(Text.mid(Start));
    return Lines;
}

// A reading that yields no record (blank answer, or null) counts as failed.
template <class T> std::unique_ptr<T> ReadRecord(const std::string& Answer) {
    std::unique_ptr<T> Record = T::FromJsonString(Answer);
    if (!Record)
        throw EPresentationError(Msg::NoRecord);
    return Record;
}

template <class T> const T& Entry(const std::unique_ptr<T>& Slot) {
    if (!Slot)
        throw EPresentationError(Msg::EmptySlot);
    return *Slot;
}

// Listing answers that are in fact an error envelope would otherwise read as an
// empty list and tell the operator that all went well. Only an envelope with a
// first error to show counts: one whose first slot is empty reads as the list
// it otherwise is.
void RaiseIfErrorEnvelope(const std::string& Answer) {
    std::unique_ptr<TRootException> Envelope;
    try {
        Envelope = TRootException::FromJsonString(Answer);
    } catch (const std::exception&) {
        return;
    }
    if (Envelope && !Envelope->errors().empty() && Envelope->errors().front())
        throw EPresentationError(Msg::ErrorEnvelope);
}

// The text a Boolean property refused, out of the core's message
// "'<text>' is not a valid boolean value".
std::string RefusedText(const std::string& Message) {
    constexpr std::string_view Tail = "' is not a valid boolean value";
    if (Message.size() >= Tail.size() + 1 && Message.front() == '\'' &&
        std::string_view(Message).substr(Message.size() - Tail.size()) == Tail)
        return Message.substr(1, Message.size() - Tail.size() - 1);
    return Message;
}

// Reads one Boolean property; a text that is no Boolean fails with the field's
// name and the text, which says more than the core's message.
template <class TGetter> bool Flag(const char* Key, TGetter Get) {
    try {
        return Get();
    } catch (const ERecordError& E) {
        throw EPresentationError(QString::fromUtf8(Msg::NotABoolean)
                                     .arg(QLatin1String(Key), Q(RefusedText(E.what())))
                                     .toStdString());
    }
}

// Stops at the first top-level member named "errors" (in any letter case, as
// the records match keys).
class TErrorsProbe : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TErrorsProbe> {
public:
    bool Found = false;
    bool Default() { return true; }
    bool StartObject() {
        ++FDepth;
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --FDepth;
        return true;
    }
    bool StartArray() {
        ++FDepth;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --FDepth;
        return true;
    }
    bool Key(const char* Text, rapidjson::SizeType Length, bool) {
        if (FDepth != 1 || !IsAsciiCaseEqual(std::string_view(Text, Length), "errors"))
            return true;
        Found = true;
        return false;
    }

private:
    int FDepth = 0;
};

template <class TRecord> void ReadIdList(const std::string& Answer, TReadingLines& Reading) {
    const auto Record = ReadRecord<TRecord>(Answer);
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

void TReadingLines::Add(const QString& Line) {
    if (Line.contains(QLatin1Char('\r')) || Line.contains(QLatin1Char('\n')))
        FLines.append(SplitLines(Line));
    else
        FLines.append(Line);
}

void TReadingLines::SetText(const QString& Text) {
    FLines = SplitLines(Text);
}

QString ReadSendResult(const std::string& Answer) {
    const auto Record = ReadRecord<TRootDefault>(Answer);
    if (Record->result().empty())
        throw EPresentationError(Msg::NoProtocol);
    return Q(Record->result());
}

void ReadMessageSearch(const std::string& Answer, TReadingLines& Reading,
                       const TRegionalText& Text) {
    const auto Record = ReadRecord<TRootMessageSearch>(Answer);
    const bool Sent = Flag("sent", [&] { return Record->sent(); });
    Reading.Add(QStringLiteral("Status: ") +
                (Sent ? QStringLiteral("Enviado") : QStringLiteral("Não Enviado")));
    Reading.Add(Sent ? QStringLiteral("Enviado às ") + Text.DateTime(Record->sent_datehour())
                     : QString());
}

void ReadCheckCredits(const std::string& Answer, TReadingLines& Reading,
                      const TRegionalText& Text) {
    const auto Record = ReadRecord<TRootCheckCredits>(Answer);
    if (Flag("control", [&] { return Record->control(); }))
        Reading.Add(QStringLiteral("Créditos restantes: ") + Text.Float(Record->remaining()));
    else
        Reading.Add(QStringLiteral("Pré Pago desabilitado"));
}

void ReadQuestionSearch(const std::string& Answer, TReadingLines& Reading,
                        const TRegionalText& Text) {
    const auto Record = ReadRecord<TRootQuestionSearch>(Answer);
    // Each property is read only when the ones before it lead there.
    if (!Flag("sent", [&] { return Record->sent(); })) {
        Reading.SetText(QStringLiteral("Pergunta ainda não enviada."));
        return;
    }
    QString Result =
        QStringLiteral("Pergunta enviada em ") + Text.DateTime(Record->sent_datehour()) + ". ";
    if (Flag("question_expired", [&] { return Record->question_expired(); })) {
        Result += CR + QStringLiteral("O tempo de aguardar a resposta expirou.");
    } else if (Flag("question_answer", [&] { return Record->question_answer(); })) {
        Result += CR + QStringLiteral("Pergunta respondida.");
        if (Flag("question_answer_correct", [&] { return Record->question_answer_correct(); }))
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

void ReadSearchRequests(const std::string& Answer, TReadingLines& Reading,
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
    // Regional date-time texts are slow to make, and a conversation's first and
    // last date-times are those of its first and last messages: each value is
    // made once per reading.
    QHash<double, QString> DateTimes;
    const auto DateTime = [&](double Value) -> QString {
        auto Known = DateTimes.constFind(Value);
        if (Known == DateTimes.cend())
            Known = DateTimes.insert(Value, Text.DateTime(Value));
        return *Known;
    };
    for (const auto& Slot : Record->root()) {
        const TRootItems& Conversation = Entry(Slot);
        Reading.Add(Separator);
        Reading.Add(Phone + Q(Conversation.phone()));
        if (Conversation.messages_count() > 1) {
            Reading.Add(First + DateTime(Conversation.message_datehour_first()));
            Reading.Add(Last + DateTime(Conversation.message_datehour_last()));
        } else {
            Reading.Add(Only + DateTime(Conversation.message_datehour_first()));
        }
        Reading.Add(Heading);
        for (const auto& MessageSlot : Conversation.messages()) {
            const TRootMessage& Message = Entry(MessageSlot);
            const QString When = DateTime(Message.datehour());
            QString Shown = Q(Message.message());
            Shown.reserve(Shown.size() + When.size() + 3);
            Shown.append(QLatin1String(" ("));
            Shown.append(When);
            Shown.append(QLatin1Char(')'));
            Reading.Add(Shown);
        }
    }
}

void ReadGroupSearch(const std::string& Answer, TReadingLines& Reading) {
    ReadIdList<TRootGroupSearch>(Answer, Reading);
}

void ReadBroadcastSearch(const std::string& Answer, TReadingLines& Reading) {
    ReadIdList<TRootBroadcastSearch>(Answer, Reading);
}

QString ErrorSummary(const std::string& Answer) {
    const auto Envelope = ReadRecord<TRootException>(Answer);
    if (Envelope->errors().empty())
        throw EPresentationError(Msg::NoErrorEntry);
    const auto& First = Envelope->errors().front();
    if (!First)
        throw EPresentationError(Msg::EmptyErrorEntry);
    return QStringLiteral("Erro: ") + Q(First->code()) + CR + QStringLiteral("Tipo: ") +
           Q(First->type()) + CR + QStringLiteral("Detalhes: ") + Q(First->message());
}

bool NamesErrors(const std::string& Answer) {
    rapidjson::MemoryStream Stream(Answer.data(), Answer.size());
    rapidjson::Reader Reader;
    TErrorsProbe Probe;
    Reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(Stream,
                                                                                         Probe);
    return Probe.Found;
}

QString LastResortText(const QString& Message) {
    return QStringLiteral("Exception sem tratamento.") + CR +
           QStringLiteral("Verifique os detalhes da sua conexão/firewall/processos.") + CR +
           QStringLiteral("Detalhes: ") + Message;
}
