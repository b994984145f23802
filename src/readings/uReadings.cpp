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
#include <QStringDecoder>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

namespace Msg = PresentationMessages;

const QString Separator = QStringLiteral("=============================");
const QChar CR = QLatin1Char('\r');

QString Q(const std::string& Utf8) {
    return QString::fromStdString(Utf8);
}

// The pieces of a reading are looked at a 64-bit word at a time, in lanes of
// one character: W - 14 * Lanes borrows into the top bit of each lane below 14
// (up to CR), and & ~W keeps that bit only where the lane's own was clear. A
// borrow passes on to the next lane only out of a lane below 14.
constexpr std::uint64_t Lanes8 = 0x0101010101010101, Tops8 = 0x8080808080808080;
constexpr std::uint64_t Lanes16 = 0x0001000100010001, Tops16 = 0x8000800080008000;

template <class TChar> std::uint64_t Word(const TChar* At) {
    std::uint64_t W;
    std::memcpy(&W, At, sizeof W);
    return W;
}

// Whether Text holds no character up to CR, among which are the line breaks.
bool IsUnbroken(QStringView Text) {
    const char16_t* Chars = Text.utf16();
    const qsizetype Size = Text.size();
    std::uint64_t Found = 0;
    qsizetype I = 0;
    for (; I + 4 <= Size; I += 4) {
        const std::uint64_t W = Word(Chars + I);
        Found |= (W - 14 * Lanes16) & ~W;
    }
    for (; I < Size; ++I)
        Found |= Chars[I] <= u'\r' ? Tops16 : 0;
    return (Found & Tops16) == 0;
}

// Whether Utf8 is ASCII with no character up to CR: each byte one character,
// none of them a line break. A byte of 0x80 or more sets its own top bit.
bool IsUnbrokenAscii(std::string_view Utf8) {
    const char* Bytes = Utf8.data();
    const auto Size = static_cast<qsizetype>(Utf8.size());
    std::uint64_t Found = 0;
    qsizetype I = 0;
    for (; I + 8 <= Size; I += 8) {
        const std::uint64_t W = Word(Bytes + I);
        Found |= W | ((W - 14 * Lanes8) & ~W);
    }
    for (; I < Size; ++I) {
        const auto B = static_cast<unsigned char>(Bytes[I]);
        Found |= B >= 0x80 || B <= '\r' ? Tops8 : 0;
    }
    return (Found & Tops8) == 0;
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
    const QString Id = QStringLiteral("Id: ");
    const QString Description = QStringLiteral("Descrição: ");
    for (const auto& Slot : Record->root()) {
        const auto& Item = Entry(Slot);
        Reading.NewLine();
        Reading.AppendUnbroken(Separator);
        Reading.NewLine();
        Reading.AppendUnbroken(Id);
        Reading.AppendUtf8(Item.id());
        Reading.NewLine();
        Reading.AppendUnbroken(Description);
        Reading.AppendUtf8(Item.descricao());
    }
}

} // namespace

void TReadingLines::Add(QStringView Line) {
    NewLine();
    Append(Line);
}

void TReadingLines::NewLine() {
    if (FCount > 0)
        FText.append(QLatin1Char('\n'));
    ++FCount;
    FAfterCR = false;
}

void TReadingLines::Append(QStringView Piece) {
    if (Piece.isEmpty())
        return;
    if (IsUnbroken(Piece)) {
        FText.append(Piece);
        FAfterCR = false;
        return;
    }
    // Every CR LF, CR or LF is one break, also when a CR ends one piece and
    // its LF starts the next.
    for (const QChar C : Piece) {
        if (C == QLatin1Char('\n') && FAfterCR) {
            FAfterCR = false;
            continue;
        }
        FAfterCR = C == QLatin1Char('\r');
        if (FAfterCR || C == QLatin1Char('\n')) {
            FText.append(QLatin1Char('\n'));
            ++FCount;
        } else {
            FText.append(C);
        }
    }
}

void TReadingLines::AppendUtf8(std::string_view Piece) {
    const qsizetype Start = FText.size();
    const auto Size = static_cast<qsizetype>(Piece.size());
    if (IsUnbrokenAscii(Piece)) {
        FText.append(QLatin1String(Piece.data(), Size));
    } else {
        // Decoded in place at the end of the text, by a stateless decoder that
        // reads each piece on its own, as QString::fromUtf8 does.
        QStringDecoder Decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        FText.resize(Start + Decoder.requiredSpace(Size));
        const QChar* End =
            Decoder.appendToBuffer(FText.data() + Start, QByteArrayView(Piece.data(), Size));
        FText.truncate(End - FText.constData());
        const QStringView Decoded = QStringView(FText).sliced(Start);
        if (!IsUnbroken(Decoded)) {
            const QString Broken = Decoded.toString();
            FText.truncate(Start);
            Append(Broken);
            return;
        }
    }
    if (FText.size() > Start)
        FAfterCR = false;
}

void TReadingLines::SetText(const QString& Text) {
    Clear();
    if (!Text.isEmpty())
        Add(Text);
}

void TReadingLines::Clear() {
    FText.clear();
    FCount = 0;
    FAfterCR = false;
}

QStringList TReadingLines::Lines() const {
    if (FCount == 0)
        return {};
    return FText.split(QLatin1Char('\n'));
}

QString ReadSendResult(const std::string& Answer) {
    const auto Record = ReadRecord<TRootDefault>(Answer);
    // A one-entry envelope reads as a send result without protocol: its error
    // is what the operator must see. Any other empty result stands as it came.
    if (Record->result().empty())
        RaiseIfErrorEnvelope(Answer);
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
    const QString Opening = QStringLiteral(" (");
    const QString Closing = QStringLiteral(")");
    // Regional date-time texts are slow to make, and a conversation's first and
    // last date-times are those of its first and last messages: each value is
    // made once per reading.
    QHash<double, QString> DateTimes;
    // The text stays where it is until the next value is added: each is
    // written into the reading before that.
    const auto DateTime = [&](double Value) -> const QString& {
        auto Known = DateTimes.constFind(Value);
        if (Known == DateTimes.cend())
            Known = DateTimes.insert(Value, Text.DateTime(Value));
        return *Known;
    };
    // Each line starts once its date-time text is made: a value outside the
    // calendar leaves the lines before it only.
    const auto DateTimeLine = [&](QStringView Label, double Value) {
        const QString& When = DateTime(Value);
        Reading.NewLine();
        Reading.AppendUnbroken(Label);
        Reading.Append(When);
    };
    for (const auto& Slot : Record->root()) {
        const TRootItems& Conversation = Entry(Slot);
        Reading.NewLine();
        Reading.AppendUnbroken(Separator);
        Reading.NewLine();
        Reading.AppendUnbroken(Phone);
        Reading.AppendUtf8(Conversation.phone());
        if (Conversation.messages_count() > 1) {
            DateTimeLine(First, Conversation.message_datehour_first());
            DateTimeLine(Last, Conversation.message_datehour_last());
        } else {
            DateTimeLine(Only, Conversation.message_datehour_first());
        }
        Reading.NewLine();
        Reading.AppendUnbroken(Heading);
        for (const auto& MessageSlot : Conversation.messages()) {
            const TRootMessage& Message = Entry(MessageSlot);
            const QString& When = DateTime(Message.datehour());
            Reading.NewLine();
            Reading.AppendUtf8(Message.message());
            Reading.AppendUnbroken(Opening);
            Reading.Append(When);
            Reading.AppendUnbroken(Closing);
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
