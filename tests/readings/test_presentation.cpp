// The presentation sequence as text: outcome, reading, summary, dialog and
// protocol copy for each kind of answer, without any widget.
#include "readings/uPresentation.h"
#include "readings/uReadings.h"
#include "readings/uRegionalText.h"
#include "records/uRegional.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace Msg = PresentationMessages;

// The separator line that begins each record of a listing's reading, as in the group search case
// below.
const QString Sep = QStringLiteral("=============================");

// Builds the catch-all dialog's text the tests expect: fixed lines joined by carriage returns,
// then the given details.
QString LastResort(const QString& Details) {
    return QStringLiteral("Exception sem tratamento.\rVerifique os detalhes da sua "
                          "conexão/firewall/processos.\rDetalhes: ") +
           Details;
}

// Fills the two placeholders of `Msg::NotABoolean` with the key and the offending text, in that
// order.
QString NotABoolean(const char* Key, const char* Text) {
    return QString::fromUtf8(Msg::NotABoolean).arg(QLatin1String(Key), QString::fromUtf8(Text));
}

class TPresentTest : public ::testing::Test {
protected:
    // Resets the default locale before every test, so no test inherits a locale that an earlier
    // one set.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }
    TPresentation Run(TService Service, const std::string& Answer) const {
        // Presents with a default-constructed `TRegionalText`; tests that need specific forms call
        // `Present` directly.
        return Present(Service, Answer, TRegionalText());
    }
};

// The nine services, used to check that every one keeps the raw answer.
const TService AllServices[] = {
    TService::MessageSend,   TService::MessageSearch, TService::CheckCredits,
    TService::FileSend,      TService::QuestionSend,  TService::QuestionSearch,
    TService::RequestsStart, TService::GroupSearch,   TService::BroadcastSearch,
};

} // namespace

TEST(ReadingLines, EveryBreakSplitsAndSetTextReplaces) {
    struct TCase {
        const char* Text;
        QStringList Lines;
    };
    // Each of `\r`, `\n` and `\r\n` is one break. `\n\r` is two breaks, so an empty line appears
    // between. A backslash followed by `n` is ordinary text.
    const TCase Cases[] = {
        {"", {}},
        {"um", {"um"}},
        {"a\rb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb\n", {"a", "", "b", ""}},
        {"\\n fica", {"\\n fica"}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        TReadingLines Added;
        Added.Add(QStringLiteral("antes"));
        Added.Add(QString::fromUtf8(Case.Text));
        // `Add` appends after the existing line, and empty text still adds one empty line.
        EXPECT_EQ(Added.Lines(), QStringList{QStringLiteral("antes")} +
                                     (Case.Lines.isEmpty() ? QStringList{""} : Case.Lines));
        TReadingLines Set;
        Set.Add(QStringLiteral("antes"));
        Set.SetText(QString::fromUtf8(Case.Text));
        // `SetText` discards `antes`, and empty text leaves no lines at all.
        EXPECT_EQ(Set.Lines(), Case.Lines);
    }
}

// A line written in pieces, as UTF-8 or as text, splits as the whole line would.
TEST(ReadingLines, PiecesSplitAsTheirWholeLine) {
    struct TCase {
        std::vector<const char*> Pieces;
        QStringList Lines;
    };
    // A `\r` ending one piece and a `\n` starting a later one, even across an empty piece, still
    // make a single break. A trailing `\r` ends the line and leaves an empty last line. Control
    // characters other than the breaks are kept. The last case ends on an incomplete UTF-8
    // sequence, which both paths read as U+FFFD.
    const TCase Cases[] = {
        {{"a\r", "\nb"}, {"a", "b"}},
        {{"a\r", "b"}, {"a", "b"}},
        {{"a\r", "", "\nb"}, {"a", "b"}},
        {{"a", "\n", "\n"}, {"a", "", ""}},
        {{"", ""}, {""}},
        {{"ol\xC3\xA1", " (", "1\r\n2", ")"}, {"ol\u00E1 (1", "2)"}},
        {{"conex\xC3\xA3o\nfim"}, {"conex\u00E3o", "fim"}},
        {{"12345678abcdefgh\r"}, {"12345678abcdefgh", ""}},
        {{"tab\t\x0b\x0c\x0e\x7f"}, {"tab\t\x0b\x0c\x0e\x7f"}},
        {{"\xEF\xBB\xBFx", "\xC3"}, {"x\uFFFD"}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Lines.join(QLatin1Char('|')).toStdString());
        TReadingLines Utf8;
        TReadingLines Text;
        Utf8.Add(QStringLiteral("antes"));
        Text.Add(QStringLiteral("antes"));
        // `NewLine` opens an empty line after `antes`, and every piece is appended to the current
        // last line.
        Utf8.NewLine();
        Text.NewLine();
        for (const char* Piece : Case.Pieces) {
            Utf8.AppendUtf8(Piece);
            Text.Append(QString::fromUtf8(Piece));
        }
        const QStringList Expected = QStringList{QStringLiteral("antes")} + Case.Lines;
        EXPECT_EQ(Utf8.Lines(), Expected);
        EXPECT_EQ(Text.Lines(), Expected);
        EXPECT_EQ(Utf8.Count(), Expected.size());
        // `Text` joins the lines with line feeds, whatever breaks the input used.
        EXPECT_EQ(Utf8.Text(), Expected.join(QLatin1Char('\n')));
    }
}

TEST_F(TPresentTest, SendsCopyTheProtocolOrEmptyTheFieldOnAnEnvelope) {
    struct TCase {
        TService Service;
        TProtocolField Field;
    };
    // Each send service paired with the query tab's field that receives its protocol.
    const TCase Sends[] = {{TService::MessageSend, TProtocolField::MessageSearch},
                           {TService::FileSend, TProtocolField::MessageSearch},
                           {TService::QuestionSend, TProtocolField::QuestionSearch}};
    for (const auto& Send : Sends) {
        SCOPED_TRACE(static_cast<int>(Send.Service));
        // A `result` string is the protocol: it is shown as the reading and copied to the field.
        const TPresentation Ok = Run(Send.Service, R"({"result":"P-1"})");
        EXPECT_EQ(Ok.Outcome, TAnswerOutcome::Record);
        EXPECT_EQ(Ok.Answer, QStringLiteral(R"({"result":"P-1"})"));
        EXPECT_EQ(Ok.ShownReading(), QStringList{"P-1"});
        EXPECT_EQ(Ok.ProtocolField, Send.Field);
        EXPECT_EQ(Ok.Protocol, QStringLiteral("P-1"));

        const std::string Envelope = R"({"errors":[{"code":"100","message":"M","type":"T"}]})";
        // Only the first error's code, type and message are summarised, joined by carriage
        // returns. The field is still named but emptied.
        const TPresentation Error = Run(Send.Service, Envelope);
        EXPECT_EQ(Error.Outcome, TAnswerOutcome::Envelope);
        EXPECT_EQ(Error.ErrorSummary, QStringLiteral("Erro: 100\rTipo: T\rDetalhes: M"));
        EXPECT_EQ(Error.ShownReading(), (QStringList{"Erro: 100", "Tipo: T", "Detalhes: M"}));
        EXPECT_EQ(Error.ProtocolField, Send.Field);
        EXPECT_TRUE(Error.Protocol.isEmpty());

        // Text that is not JSON gives no field and falls through to the catch-all dialog with the
        // parser's message.
        const TPresentation Neither = Run(Send.Service, "<html/>");
        EXPECT_EQ(Neither.Outcome, TAnswerOutcome::Neither);
        EXPECT_EQ(Neither.ProtocolField, TProtocolField::None);
        EXPECT_EQ(Neither.LastResort,
                  LastResort(QStringLiteral("The input value is not a valid Object")));
    }
}

// A send result without protocol is shown as it came, and the query tab's
// field is emptied: an earlier send's protocol must not stand for this one.
// A one-entry envelope, which reads the same way, still shows its error.
TEST_F(TPresentTest, SendResultWithoutProtocolEmptiesTheField) {
    struct TCase {
        TService Service;
        TProtocolField Field;
        QStringList Shown; // the message send replaces the memo's text; the others add a line
    };
    const TCase Sends[] = {{TService::MessageSend, TProtocolField::MessageSearch, {}},
                           {TService::FileSend, TProtocolField::MessageSearch, {""}},
                           {TService::QuestionSend, TProtocolField::QuestionSearch, {""}}};
    for (const auto& Send : Sends) {
        for (const char* Answer : {"{}", R"({"result":""})", R"({"result":null})",
                                   R"({"other":"x"})", R"([{"result":""}])", R"({"errors":[null]})"}) {
            SCOPED_TRACE(std::string(Answer) + " on " +
                         std::to_string(static_cast<int>(Send.Service)));
            const TPresentation Result = Run(Send.Service, Answer);
            EXPECT_EQ(Result.Outcome, TAnswerOutcome::Record);
            EXPECT_EQ(Result.Answer, QString::fromUtf8(Answer));
            EXPECT_EQ(Result.ShownReading(), Send.Shown);
            EXPECT_EQ(Result.ProtocolField, Send.Field);
            EXPECT_TRUE(Result.Protocol.isEmpty());
        }
        const TPresentation Error =
            Run(Send.Service, R"({"errors":[{"code":"9","message":"M","type":"T"}]})");
        EXPECT_EQ(Error.Outcome, TAnswerOutcome::Envelope);
        EXPECT_EQ(Error.ErrorSummary, QStringLiteral("Erro: 9\rTipo: T\rDetalhes: M"));
        EXPECT_EQ(Error.ProtocolField, Send.Field);
        EXPECT_TRUE(Error.Protocol.isEmpty());
    }
}

TEST_F(TPresentTest, EmptyConversationsAnswerIsNoFailure) {
    // For this service an empty answer is replaced with a fixed notice and nothing is shown.
    const TPresentation Result = Run(TService::RequestsStart, "");
    EXPECT_EQ(Result.Outcome, TAnswerOutcome::Record);
    EXPECT_EQ(Result.Answer, QStringLiteral("Não há novas conversas"));
    EXPECT_TRUE(Result.ShownReading().isEmpty());
    // Elsewhere an empty answer is no record.
    EXPECT_EQ(Run(TService::GroupSearch, "").Outcome, TAnswerOutcome::Neither);
}

TEST_F(TPresentTest, FailurePartWayKeepsTheLinesWrittenBeforeIt) {
    // The null second entry fails only after the first entry's separator, id and description lines
    // have been written, and those lines stay.
    const std::string Answer = R"({"root":[{"id":"1","descricao":"A"},null]})";
    const TPresentation Result = Run(TService::GroupSearch, Answer);
    EXPECT_EQ(Result.Outcome, TAnswerOutcome::Neither);
    EXPECT_EQ(Result.ShownReading(), (QStringList{Sep, "Id: 1", "Descrição: A"}));
    EXPECT_EQ(Result.LastResort, LastResort(QString::fromUtf8(Msg::EmptySlot)));
}

// An envelope counts as an error on a listing only when it has a first error to
// show; otherwise the listing reads as the empty list it is.
TEST_F(TPresentTest, EnvelopeWithoutAFirstErrorIsAnEmptyListing) {
    // Only the first entry counts, so a null first entry makes the envelope errorless even when a
    // real error follows it.
    const char* Empty[] = {R"({"errors":[]})", R"({"errors":[null]})",
                           R"({"errors":[null,{"code":"1"}]})", R"({"errors":null})"};
    const std::pair<TService, const char*> Listings[] = {
        {TService::RequestsStart, "Não há novas conversas."},
        {TService::GroupSearch, "Não foram encontrados registros."},
        {TService::BroadcastSearch, "Não foram encontrados registros."},
    };
    for (const auto& [Service, Line] : Listings) {
        for (const char* Answer : Empty) {
            SCOPED_TRACE(std::string(Answer) + " on " + std::to_string(static_cast<int>(Service)));
            const TPresentation Result = Run(Service, Answer);
            EXPECT_EQ(Result.Outcome, TAnswerOutcome::Record);
            EXPECT_EQ(Result.ShownReading(), QStringList{QString::fromUtf8(Line)});
        }
        const TPresentation Error =
            Run(Service, R"({"errors":[{"code":"7","type":"T","message":"M"},null]})");
        EXPECT_EQ(Error.Outcome, TAnswerOutcome::Envelope);
        EXPECT_EQ(Error.ErrorSummary, QStringLiteral("Erro: 7\rTipo: T\rDetalhes: M"));
    }
}

// The dialog's details say what is wrong with the answer: the failure of the
// tab's own reading when the answer is an object that is no envelope at all,
// the envelope's failure otherwise.
TEST_F(TPresentTest, LastResortDetailsSayWhatIsWrong) {
    struct TCase {
        TService Service;
        std::string Answer;
        QString Details;
    };
    const QString NotAnObject = QStringLiteral("The input value is not a valid Object");
    // A missing key is reported with empty text, as `control` and `question_answer_correct` show.
    // A JSON Boolean rather than text gives a typecast message, and an empty date gives an
    // invalid-date message. The uppercase `ERRORS` key and the bracketed text are still reported
    // as having no error entry. A bare `null` is no record. Trailing text after an object makes
    // the whole answer no valid object.
    const TCase Cases[] = {
        // Objects that are no envelope: the tab's reading says why.
        {TService::MessageSearch, R"({"sent":"yes"})", NotABoolean("sent", "yes")},
        {TService::MessageSearch, R"({"sent":"'a' b"})", NotABoolean("sent", "'a' b")},
        {TService::CheckCredits, R"({"remaining":10})", NotABoolean("control", "")},
        {TService::QuestionSearch, R"({"sent":"1","question_expired":"talvez"})",
         NotABoolean("question_expired", "talvez")},
        {TService::QuestionSearch, R"({"sent":"1","question_expired":"0","question_answer":"1"})",
         NotABoolean("question_answer_correct", "")},
        {TService::MessageSearch, R"({"sent":true})", QStringLiteral("Invalid class typecast")},
        {TService::MessageSearch, R"({"sent":"1","sent_datehour":""})",
         QStringLiteral("Invalid date string: ")},
        {TService::GroupSearch, R"({"root":[{"id":"1","descricao":"A"},null]})",
         QString::fromUtf8(Msg::EmptySlot)},
        // Envelopes without a first error, and answers that are no object.
        {TService::MessageSend, R"({"errors":[]})", QString::fromUtf8(Msg::NoErrorEntry)},
        {TService::MessageSearch, R"({"ERRORS":[]})", QString::fromUtf8(Msg::NoErrorEntry)},
        {TService::CheckCredits, R"({"errors":[null]})", QString::fromUtf8(Msg::EmptyErrorEntry)},
        {TService::MessageSearch, R"(["errors":[]])", QString::fromUtf8(Msg::NoErrorEntry)},
        {TService::MessageSend, "null", QString::fromUtf8(Msg::NoRecord)},
        {TService::MessageSearch, "<html>502</html>", NotAnObject},
        {TService::QuestionSearch, R"({"sent":"1"} x)", NotAnObject},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Answer);
        const TPresentation Result = Run(Case.Service, Case.Answer);
        EXPECT_EQ(Result.Outcome, TAnswerOutcome::Neither);
        EXPECT_EQ(Result.LastResort, LastResort(Case.Details));
    }
}

TEST_F(TPresentTest, TheRegionalFormsGivenAreTheOnesUsed) {
    const std::string Credits = R"({"control":"0,5","remaining":12.5})";
    // With a Brazilian Portuguese separator, `12.5` is shown as `12,5` and `0,5` is accepted as
    // the Boolean text of `control`.
    const TPresentation Pt = Present(TService::CheckCredits, Credits,
                                     TRegionalText(QLocale(QLocale::Portuguese, QLocale::Brazil)));
    EXPECT_EQ(Pt.ShownReading(), QStringList{"Créditos restantes: 12,5"});
    // With "." as the separator "0,5" is no Boolean text.
    const TPresentation En =
        Present(TService::CheckCredits, Credits,
                TRegionalText(QLocale(QLocale::English, QLocale::UnitedStates)));
    EXPECT_EQ(En.Outcome, TAnswerOutcome::Neither);
    EXPECT_EQ(En.LastResort, LastResort(NotABoolean("control", "0,5")));
}

// The window's worker and the command line present with their own forms; what
// start-up set for the whole program stays as it was.
TEST_F(TPresentTest, PresentingLeavesTheProgramWideSeparatorAsItWas) {
    // The program-wide separator is set to `.` first. The presentation still reads `0,5` with the
    // forms it was given, and afterwards the global separator is still `.`.
    SetRegionalDecimalSeparator(".");
    const TPresentation Pt = Present(TService::CheckCredits, R"({"control":"0,5","remaining":1})",
                                     TRegionalText(QLocale(QLocale::Portuguese, QLocale::Brazil)));
    EXPECT_EQ(Pt.Outcome, TAnswerOutcome::Record);
    EXPECT_EQ(RegionalDecimalSeparator(), ".");
}

TEST_F(TPresentTest, EveryServiceShowsTheAnswerAsItCame) {
    // The answer holds an escaped CR-LF inside a JSON string, then trailing non-ASCII bytes after
    // the object. `Answer` must equal the raw text decoded as UTF-8, whatever the reading makes of
    // it.
    const std::string Answer = "{\"x\":\"linha 1\\r\\n\"} \xC3\xA9";
    for (TService Service : AllServices) {
        SCOPED_TRACE(static_cast<int>(Service));
        EXPECT_EQ(Run(Service, Answer).Answer, QString::fromStdString(Answer));
    }
}
