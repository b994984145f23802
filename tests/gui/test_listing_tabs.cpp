// Readings of the three listing tabs.
#include "WindowFixture.h"

#include "readings/uPresentation.h"
#include "readings/uReadings.h"
#include "readings/uRegionalText.h"

#include <QTextDocument>
#include <QTextOption>

namespace {

// Written before each listed entry, whether a conversation, a group or a broadcast item, so every
// expected entry below starts with it.
const QString Sep = QStringLiteral("=============================");

// The first conversation has messages_count 1 and so gets one date line; the other two have a
// count of 2 and so get a first and a last date line.
const std::string ThreeConversations = R"({"root":[
 {"phone":"5511940001234","message_datehour_first":"2019-08-08T19:09:52",
  "message_datehour_last":"2019-08-08T19:09:52",
  "messages":[{"id":"21","datehour":"2019-08-08T19:09:52","message":"Oi"}],"messages_count":1},
 {"phone":"5511930004321","message_datehour_first":"2019-08-08T15:17:01",
  "message_datehour_last":"2019-08-08T18:18:18",
  "messages":[{"id":"18","datehour":"2019-08-08T15:17:01","message":"Oi"},
              {"id":"19","datehour":"2019-08-08T18:18:18","message":"Boa tarde"}],"messages_count":2},
 {"phone":"551140002222","message_datehour_first":"2019-08-08T19:09:52",
  "message_datehour_last":"2019-08-08T19:09:58",
  "messages":[{"id":"20","datehour":"2019-08-08T19:09:52","message":"Oi"},
              {"id":"22","datehour":"2019-08-08T19:09:58","message":"Boa noite"}],"messages_count":2}
]})";

// Splits only at '\n'. The answer memo shows the raw answer line for line, so each test's expected
// Retorno is its answer passed through this.
QStringList Lines(const std::string& Text) {
    return QString::fromStdString(Text).split(QLatin1Char('\n'));
}

} // namespace

TEST_F(TWindowTest, ThreeConversationsGiveNineteenLines) {
    Server->Answer(200, ThreeConversations);
    Click("btnExecuteService7");
    // The one-message conversation gives 5 lines (separator, phone, one date, heading, one
    // message), and each two-message one gives 7 (two dates, two messages): 5 + 7 + 7 = 19.
    // Entries follow the answer's order, not their times, and dates print as dd/MM/yyyy.
    const QStringList Expected = {
        Sep,
        "Telefone: 5511940001234",
        "Data/Hora da Mensagem: 08/08/2019 19:09:52",
        "[ Lista de Mensagens ]:",
        "Oi (08/08/2019 19:09:52)",
        Sep,
        "Telefone: 5511930004321",
        "Data/Hora da Primeira Mensagem: 08/08/2019 15:17:01",
        "Data/Hora da Última Mensagem: 08/08/2019 18:18:18",
        "[ Lista de Mensagens ]:",
        "Oi (08/08/2019 15:17:01)",
        "Boa tarde (08/08/2019 18:18:18)",
        Sep,
        "Telefone: 551140002222",
        "Data/Hora da Primeira Mensagem: 08/08/2019 19:09:52",
        "Data/Hora da Última Mensagem: 08/08/2019 19:09:58",
        "[ Lista de Mensagens ]:",
        "Oi (08/08/2019 19:09:52)",
        "Boa noite (08/08/2019 19:09:58)",
    };
    EXPECT_EQ(Tratamento(), Expected);
    EXPECT_EQ(Retorno(), Lines(ThreeConversations));
    // No box of any kind was recorded, so the reading went through without a failure.
    EXPECT_TRUE(Messages.empty());
}

// Each case sets the loopback answer, clicks the button and checks both memos; the answer memo
// shows the raw answer whatever the reading makes of it.
TEST_F(TWindowTest, ListingReadings) {
    struct TCase {
        const char* Button;
        std::string Answer;
        QStringList Reading;
    };
    // An empty, absent or null root, or an errors list without a first error, reads as nothing
    // found in the tab's own words. The rest show that keys match regardless of case, that
    // messages_count may be a string and chooses between one and two date lines, that a midnight
    // time prints the date alone, and that a message without datehour prints 30/12/1899.
    const TCase Cases[] = {
        {"btnExecuteService7", R"({"root":[]})", {"Não há novas conversas."}},
        {"btnExecuteService7", "{}", {"Não há novas conversas."}},
        {"btnExecuteService7", R"({"root":null})", {"Não há novas conversas."}},
        {"btnExecuteService7", R"({"errors":[]})", {"Não há novas conversas."}},
        // An envelope without a first error to show is no error.
        {"btnExecuteService7", R"({"errors":[null]})", {"Não há novas conversas."}},
        {"btnExecuteService8", R"({"errors":[null]})", {"Não foram encontrados registros."}},
        {"btnExecuteService9",
         R"({"errors":[null,{"code":"1"}]})",
         {"Não foram encontrados registros."}},
        // The count decides, not the length of the list.
        {"btnExecuteService7",
         R"({"root":[{"phone":"1","message_datehour_first":"2019-08-08T10:00:00",)"
         R"("message_datehour_last":"2019-08-09T00:00:00","messages":[],"messages_count":2}]})",
         {Sep, "Telefone: 1", "Data/Hora da Primeira Mensagem: 08/08/2019 10:00:00",
          "Data/Hora da Última Mensagem: 09/08/2019", "[ Lista de Mensagens ]:"}},
        {"btnExecuteService7",
         R"({"ROOT":[{"Phone":"2","message_datehour_first":"2019-08-08T10:00:00",)"
         R"("messages":[{"message":"a"},{"message":"b"}],"messages_count":"1"}]})",
         {Sep, "Telefone: 2", "Data/Hora da Mensagem: 08/08/2019 10:00:00",
          "[ Lista de Mensagens ]:", "a (30/12/1899)", "b (30/12/1899)"}},
        {"btnExecuteService8", R"({"root":[]})", {"Não foram encontrados registros."}},
        {"btnExecuteService9", "{}", {"Não foram encontrados registros."}},
        {"btnExecuteService8",
         R"({"root":[{"id":"1","descricao":"A"},{"id":"2","descricao":"B"},{"id":"3","descricao":"C"}]})",
         {Sep, "Id: 1", "Descrição: A", Sep, "Id: 2", "Descrição: B", Sep, "Id: 3",
          "Descrição: C"}},
        {"btnExecuteService9",
         R"({"root":[{"id":"x","descricao":"Lista X"},{"id":"y","descricao":""}]})",
         {Sep, "Id: x", "Descrição: Lista X", Sep, "Id: y", "Descrição: "}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Button) + " " + Case.Answer);
        // Cleared each round so that a box from an earlier case cannot decide a later one.
        Messages.clear();
        Server->Answer(200, Case.Answer);
        Click(Case.Button);
        EXPECT_EQ(Retorno(), Lines(Case.Answer));
        EXPECT_EQ(Tratamento(), Case.Reading);
        EXPECT_TRUE(Messages.empty());
    }
}

// With an empty body, the answer memo gets the note without a full stop. The reading memo was
// filled with "antes" beforehand, so its ending empty shows it is cleared rather than left alone.
TEST_F(TWindowTest, EmptyConversationsAnswer) {
    Memo("memService_TratamentoSimples")->setPlainText(QStringLiteral("antes"));
    Server->Answer(200, "");
    Click("btnExecuteService7");
    EXPECT_EQ(Retorno(), QStringList{QStringLiteral("Não há novas conversas")});
    EXPECT_TRUE(Tratamento().isEmpty());
    EXPECT_TRUE(Messages.empty());
}

// Checked on two tabs: the message list inside a conversation, and the group search's root list,
// each with a null right after a good entry.
TEST_F(TWindowTest, EmptySlotPartWayKeepsTheLinesWrittenBeforeIt) {
    // The first conversation is written, the empty slot after it fails the
    // reading; the answer is no envelope either, so the dialog ends the click.
    const std::string Answer =
        R"({"root":[{"phone":"1","message_datehour_first":"2019-08-08T10:00:00",)"
        R"("messages":[{"message":"a","datehour":"2019-08-08T10:00:00"},null],"messages_count":1}]})";
    Server->Answer(200, Answer);
    Click("btnExecuteService7");
    EXPECT_EQ(Tratamento(),
              (QStringList{Sep, "Telefone: 1", "Data/Hora da Mensagem: 08/08/2019 10:00:00",
                           "[ Lista de Mensagens ]:", "a (08/08/2019 10:00:00)"}));
    EXPECT_EQ(LastResorts(),
              QStringList{LastResort(QString::fromUtf8(PresentationMessages::EmptySlot))});

    // Cleared so that only the group search click's box is compared.
    Messages.clear();
    Server->Answer(200, R"({"root":[{"id":"1","descricao":"A"},null]})");
    Click("btnExecuteService8");
    EXPECT_EQ(Tratamento(), (QStringList{Sep, "Id: 1", "Descrição: A"}));
    EXPECT_EQ(LastResorts(),
              QStringList{LastResort(QString::fromUtf8(PresentationMessages::EmptySlot))});
}

// With an errors envelope whose first error is an object, the null slot's failure gives way to
// that error's code, type and message, and no box is shown.
TEST_F(TWindowTest, FailurePartWayIsReplacedByTheEnvelopeSummary) {
    const std::string Answer = R"({"errors":[{"code":"9","type":"T","message":"M"}],)"
                               R"("root":[{"id":"1","descricao":"A"},null]})";
    Server->Answer(200, Answer);
    Click("btnExecuteService9");
    EXPECT_EQ(Tratamento(), (QStringList{"Erro: 9", "Tipo: T", "Detalhes: M"}));
    EXPECT_TRUE(Messages.empty());
}

// A string where an entry object belongs fails before any line is written, so the reading stays
// empty and the last resort shows the conversion failure's own text.
TEST_F(TWindowTest, EntryThatIsNotAnObjectFailsTheListing) {
    Server->Answer(200, R"({"root":["texto"]})");
    Click("btnExecuteService8");
    EXPECT_TRUE(Tratamento().isEmpty());
    EXPECT_EQ(LastResorts(), QStringList{LastResort(QStringLiteral(
                                 "Value texto cannot be converted into TRootGroupSearchItem. "
                                 "You may use a user-defined reverter"))});
}

// A listing long enough that the reading memo's document is built off the
// window's thread arrives whole, in order, with its line breaks as set in
// place; the memo keeps its settings, and a short reading after it replaces it.
TEST_F(TWindowTest, ManyConversationsArriveWhole) {
    // 1500 conversations, each with two messages whose texts carry an escaped CR LF or a lone CR.
    // Each conversation reads as 9 lines: separator, phone, two dates, heading, and each message
    // split in two at its break. 1500 × 9 = 13500, which is past the 10000 asserted below.
    std::string Answer = R"({"root":[)";
    for (int I = 0; I < 1500; ++I) {
        if (I > 0)
            Answer += ',';
        const std::string Id = std::to_string(I);
        Answer += R"({"phone":"55119400)" + Id +
                  R"(","message_datehour_first":"2019-08-08T15:17:01",)"
                  R"("message_datehour_last":"2019-08-08T18:18:18","messages":[)"
                  R"({"id":")" +
                  Id + R"(","datehour":"2019-08-08T15:17:01","message":"Oi\r\nlinha )" + Id +
                  R"("},{"id":"x","datehour":"2019-08-08T18:18:18","message":"Boa\rtarde"}],)"
                  R"("messages_count":2})";
    }
    Answer += "]}";
    // The read-only flag, undo/redo, font and text option are taken before the click so they can
    // be compared once the large document is in place.
    QPlainTextEdit* Reading = Memo("memService_TratamentoSimples");
    const bool ReadOnly = Reading->isReadOnly();
    const bool UndoRedo = Reading->isUndoRedoEnabled();
    const QFont Font = Reading->document()->defaultFont();
    const QTextOption Option = Reading->document()->defaultTextOption();

    Server->Answer(200, Answer);
    Click("btnExecuteService7");

    // The expected text comes from Present on the same answer. Every CR LF and lone CR is then
    // turned into one '\n', as SetMemoText counts them.
    QString Expected = Present(TService::RequestsStart, Answer, TRegionalText())
                           .ShownReading()
                           .join(QLatin1Char('\n'));
    Expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Expected.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList ExpectedLines = Expected.split(QLatin1Char('\n'));
    ASSERT_GT(ExpectedLines.size(), 10000);
    EXPECT_EQ(MemoLines(Reading), ExpectedLines);
    // Read back, each line break is CR LF.
    EXPECT_EQ(MemoText(Reading), ExpectedLines.join(QStringLiteral("\r\n")));
    EXPECT_EQ(Reading->isReadOnly(), ReadOnly);
    EXPECT_EQ(Reading->isUndoRedoEnabled(), UndoRedo);
    EXPECT_EQ(Reading->document()->defaultFont(), Font);
    EXPECT_EQ(Reading->document()->defaultTextOption().wrapMode(), Option.wrapMode());
    EXPECT_EQ(Reading->document()->defaultTextOption().tabStopDistance(), Option.tabStopDistance());
    // The memo is the document's parent, so it owns the document and deletes it with itself.
    EXPECT_EQ(Reading->document()->parent(), Reading);
    EXPECT_TRUE(Messages.empty());

    // 19 lines with a separator first, not 13500 + 19, show the long reading was replaced rather
    // than appended to.
    Server->Answer(200, ThreeConversations);
    Click("btnExecuteService7");
    EXPECT_EQ(Tratamento().size(), 19);
    EXPECT_EQ(Tratamento().first(), Sep);
}
