// The presentation sequence on every service tab, and what only the send tabs do.
#include "TabCases.h"
#include "WindowFixture.h"

#include "readings/uReadings.h"

namespace {

// Protocol texts that Prepare puts in both protocol fields. A case that must leave the fields
// alone can then be told apart from one that empties or overwrites them.
const QString Old2 = QStringLiteral("P-OLD-2");
const QString Old6 = QStringLiteral("P-OLD-6");

} // namespace

class TServiceTabTest : public TWindowTest {
protected:
    // Resets what each looped case reads, because every case in a loop reuses one window. It
    // clears the captured messages, puts known text in both protocol fields, and puts "antes" in
    // both memos. A click that fails to rewrite a memo then shows up as a mismatch instead of
    // passing as empty.
    void Prepare() {
        Messages.clear();
        Edit("edtService2_Protocol")->setText(Old2);
        Edit("edtService6_Protocol")->setText(Old6);
        Memo("memService")->setPlainText(QStringLiteral("antes"));
        Memo("memService_TratamentoSimples")->setPlainText(QStringLiteral("antes"));
    }
    // The protocol fields after a click that must not touch them.
    void ExpectProtocolsKept() {
        EXPECT_EQ(Edit("edtService2_Protocol")->text(), Old2);
        EXPECT_EQ(Edit("edtService6_Protocol")->text(), Old6);
    }
};

TEST_F(TServiceTabTest, SuccessShowsTheAnswerAndTheReading) {
    // Each tab case answers with its own body. When a case has a Protocol, that names the field
    // that must receive the first line of the reading. Cases without one must leave both protocol
    // fields as Prepare set them.
    for (const auto& Case : TabCases()) {
        SCOPED_TRACE(Case.Button);
        Prepare();
        Server->Answer(200, Case.Answer);
        Click(Case.Button);
        EXPECT_EQ(Retorno(), QStringList{QString::fromStdString(Case.Answer)});
        EXPECT_EQ(Tratamento(), Case.Reading);
        EXPECT_TRUE(Messages.empty());
        if (Case.Protocol) {
            EXPECT_EQ(Edit(Case.Protocol)->text(), Case.Reading.front());
        } else {
            ExpectProtocolsKept();
        }
    }
}

// Every tab, send or query, must show the same summary of the envelope's first entry, whatever
// Case.Reading holds. A send tab's protocol field is emptied rather than kept.
TEST_F(TServiceTabTest, ErrorEnvelopeShowsItsFirstEntryOnEveryTab) {
    // One entry as well as several: a one-entry envelope would otherwise read as
    // a send result without protocol, or as an empty list.
    for (const std::string& Envelope : {TwoErrorEnvelope, OneErrorEnvelope}) {
        for (const auto& Case : TabCases()) {
            SCOPED_TRACE(std::string(Case.Button) + " " + Envelope);
            Prepare();
            Server->Answer(200, Envelope);
            Click(Case.Button);
            EXPECT_EQ(Retorno(), QStringList{QString::fromStdString(Envelope)});
            EXPECT_EQ(Tratamento(), EnvelopeSummary());
            EXPECT_TRUE(Messages.empty());
            if (Case.Protocol) {
                EXPECT_EQ(Edit(Case.Protocol)->text(), QString());
            } else {
                ExpectProtocolsKept();
            }
        }
    }
}

// Compares the whole memo text with the summary lines joined by "\r\n". This pins the separator
// between the lines as well as their contents.
TEST_F(TServiceTabTest, SummaryLinesAreJoinedByALoneCarriageReturn) {
    Server->Answer(200, TwoErrorEnvelope);
    Click("btnExecute");
    EXPECT_EQ(MemoText(Memo("memService_TratamentoSimples")), EnvelopeSummary().join("\r\n"));
}

// The HTML body still reaches the answer memo unchanged, but the reading fails. It must end in
// exactly one message with no icon, the "gui_tests" caption and the reader's details passed
// through LastResort.
TEST_F(TServiceTabTest, AnswerThatIsNoRecordEndsInTheLastResortDialog) {
    const std::string Html = "<html><body>502 Bad Gateway</body></html>";
    for (const auto& Case : TabCases()) {
        SCOPED_TRACE(Case.Button);
        Prepare();
        Server->Answer(200, Html);
        Click(Case.Button);
        EXPECT_EQ(Retorno(), QStringList{QString::fromStdString(Html)});
        EXPECT_TRUE(Tratamento().isEmpty());
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages.front().Icon, TMessageBox::TIcon::None);
        EXPECT_EQ(Messages.front().Caption, QStringLiteral("gui_tests"));
        EXPECT_EQ(Messages.front().Text,
                  LastResort(QStringLiteral("The input value is not a valid Object")));
        ExpectProtocolsKept();
    }
}

TEST_F(TServiceTabTest, BlankOrNullAnswersAndEmptyEnvelopesEndInTheDialog) {
    struct TCase {
        std::string Answer;
        const char* Details;
        bool ListingReadsEmpty; // an object without entries is an empty list there
    };
    // Each row pairs a body with the details the dialog must carry. ListingReadsEmpty marks bodies
    // that a listing tab reads as an empty list instead of failing, so the loop skips those tab
    // and body pairs.
    const TCase Cases[] = {
        {"   \r\n", PresentationMessages::NoRecord, false},
        {"null", PresentationMessages::NoRecord, false},
        {R"({"errors":[]})", PresentationMessages::NoErrorEntry, true},
        {"[]", PresentationMessages::NoErrorEntry, false},
        {R"({"errors":[null,{"code":"1"}]})", PresentationMessages::EmptyErrorEntry, true},
    };
    for (const auto& Answer : Cases) {
        for (const auto& Case : TabCases()) {
            if (Case.Listing && Answer.ListingReadsEmpty)
                continue;
            SCOPED_TRACE(std::string(Case.Button) + " " + Answer.Answer);
            Prepare();
            Server->Answer(200, Answer.Answer);
            Click(Case.Button);
            // There must be exactly one last-resort dialog and no report, so the failure comes
            // from reading the record and not from the transport.
            EXPECT_EQ(LastResorts(), QStringList{LastResort(QString::fromUtf8(Answer.Details))});
            EXPECT_TRUE(Reports().isEmpty());
            ExpectProtocolsKept();
        }
    }
}

// The body is the tab's normal successful answer, yet the 500 status alone must route it to
// Reports with the status line. No last-resort dialog appears and neither memo is written.
TEST_F(TServiceTabTest, HttpFailureLeavesBothMemosEmptyAndTheProtocolKept) {
    for (const auto& Case : TabCases()) {
        SCOPED_TRACE(Case.Button);
        Prepare();
        Server->Answer(500, Case.Answer);
        Click(Case.Button);
        EXPECT_EQ(Reports(), QStringList{QStringLiteral("HTTP/1.1 500 Internal Server Error.")});
        EXPECT_TRUE(LastResorts().isEmpty());
        EXPECT_TRUE(Retorno().isEmpty());
        EXPECT_TRUE(Tratamento().isEmpty());
        ExpectProtocolsKept();
    }
}

// A send answered without a protocol shows that empty result and empties the
// query tab's field, which must not keep an earlier send's protocol.
TEST_F(TServiceTabTest, SendWithoutProtocolShowsItAndEmptiesTheField) {
    // Field is the protocol field this send writes. OtherText is the text Prepare put in the other
    // field, which must survive the click.
    struct TSend {
        const char* Button;
        const char* Field;
        const char* Other; // the protocol field this send does not touch
        QString OtherText;
    };
    const TSend Sends[] = {
        {"btnExecute", "edtService2_Protocol", "edtService6_Protocol", Old6},
        {"btnExecuteService4", "edtService2_Protocol", "edtService6_Protocol", Old6},
        {"btnExecuteService5", "edtService6_Protocol", "edtService2_Protocol", Old2},
    };
    // Three bodies with no usable protocol: an empty result, an empty object, and an object with
    // only an unrelated key.
    for (const std::string Answer : {R"({"result":""})", "{}", R"({"other":"x"})"}) {
        for (const auto& Send : Sends) {
            SCOPED_TRACE(std::string(Send.Button) + " " + Answer);
            Prepare();
            Server->Answer(200, Answer);
            Click(Send.Button);
            EXPECT_TRUE(Messages.empty());
            EXPECT_EQ(Retorno(), QStringList{QString::fromStdString(Answer)});
            EXPECT_TRUE(Tratamento().isEmpty()); // the memo's earlier text is gone
            EXPECT_EQ(Edit(Send.Field)->text(), QString());
            EXPECT_EQ(Edit(Send.Other)->text(), Send.OtherText);
        }
    }
}

TEST_F(TServiceTabTest, SendResultInAnArrayAndBracketsInTheProtocol) {
    // Three cases. The protocol is read from an object inside a one-element array. Brackets are
    // removed from its value, so "[A]B" gives "AB". The upper-case key "RESULT" is accepted as
    // well.
    const std::pair<std::string, QString> Cases[] = {
        {R"([{"result":"P-ARR"}])", QStringLiteral("P-ARR")},
        {R"({"result":"[A]B"})", QStringLiteral("AB")},
        {R"({"RESULT":"P-CASE"})", QStringLiteral("P-CASE")},
    };
    for (const auto& [Answer, Protocol] : Cases) {
        SCOPED_TRACE(Answer);
        Prepare();
        Server->Answer(200, Answer);
        Click("btnExecuteService4");
        EXPECT_EQ(Tratamento(), QStringList{Protocol});
        EXPECT_EQ(Edit("edtService2_Protocol")->text(), Protocol);
    }
}

// Chains two clicks on one window. The send writes "P-77" into the query tab's field, and the
// query's request then carries that text as its protocol parameter. The second answer, "sent":"0",
// reads as not sent, with an empty second line.
TEST_F(TServiceTabTest, ProtocolOfASendFeedsTheQueryTab) {
    Server->Answer(200, R"({"result":"P-77"})");
    Click("btnExecute");
    Server->Answer(200, R"({"sent":"0"})");
    Click("btnExecuteService2");
    const auto Requests = Server->Requests();
    // Requests accumulate across clicks, so the query is the second and last of the two.
    ASSERT_EQ(Requests.size(), 2u);
    EXPECT_EQ(Requests.back().Params.find("protocol")->second, "P-77");
    EXPECT_EQ(Tratamento(), (QStringList{"Status: Não Enviado", ""}));
}

// Index 1 of the type combo is "PNG" in the entry list PDF, PNG, JPG, JPEG. The title goes out as
// the filename parameter with its accent intact.
TEST_F(TServiceTabTest, SendFileTakesTheSelectedTypeAndTheFileFields) {
    Control<QComboBox>("edtService4_Tipo")->setCurrentIndex(1);
    SetMemoText(Memo("memService4_FileBase64"), QStringLiteral("QUJD\r\nREVG"));
    Edit("edtService4_FileTitle")->setText(QStringLiteral("Título"));
    Server->Answer(200, R"({"result":"F1"})");
    Click("btnExecuteService4");
    auto Requests = Server->Requests();
    ASSERT_EQ(Requests.size(), 1u);
    EXPECT_EQ(Requests.front().Params.find("type")->second, "PNG");
    EXPECT_EQ(Requests.front().Params.find("filename")->second, "Título");

    // No entry selected sends an empty type.
    Control<QComboBox>("edtService4_Tipo")->setCurrentIndex(-1);
    Click("btnExecuteService4");
    // Requests is read again because the earlier copy holds only the first request.
    Requests = Server->Requests();
    ASSERT_EQ(Requests.size(), 2u);
    EXPECT_EQ(Requests.back().Params.find("type")->second, "");
}

TEST_F(TServiceTabTest, HostileAnswersEndInTheDialogOnEveryTab) {
    const std::string Deep = std::string(20000, '[') + std::string(20000, ']');
    const std::string NotAnObject[] = {
        R"({"root":[{"phone":"1")",       // truncated
        R"([1,2])",                       // an array
        R"("texto")",                     // a string
        R"({"result":"P"} lixo)",         // text after the value
        "sem json \xEF\xBF\xBD \x01 fim", // replacement character and a control byte
        Deep,                             // nesting deeper than any stack
    };
    for (const std::string& Answer : NotAnObject) {
        for (const auto& Case : TabCases()) {
            // Only the first 40 characters go into the trace, so the 40000-character deep case
            // does not flood the failure output.
            SCOPED_TRACE(std::string(Case.Button) + " " + Answer.substr(0, 40));
            Prepare();
            Server->Answer(200, Answer);
            Click(Case.Button);
            // The body, decoded from UTF-8, must still reach memService whole, control byte and
            // deep nesting included.
            EXPECT_EQ(MemoText(Memo("memService")), QString::fromStdString(Answer));
            EXPECT_EQ(LastResorts(), QStringList{LastResort(
                                         QStringLiteral("The input value is not a valid Object"))});
            EXPECT_TRUE(Reports().isEmpty());
            ExpectProtocolsKept();
        }
    }
}

TEST_F(TServiceTabTest, MalformedDateTimesFailTheReading) {
    struct TCase {
        const char* Button;
        std::string Answer;
        const char* Details;
    };
    // Two message forms appear. An empty date string yields "Invalid date string: " with nothing
    // after the colon. An out-of-range value on service 6 is quoted whole as not being ISO 8601.
    const TCase Cases[] = {
        {"btnExecuteService2", R"({"sent":"1","sent_datehour":""})", "Invalid date string: "},
        {"btnExecuteService6", R"({"sent":"1","sent_datehour":"2019-13-45T99:00:00"})",
         "'2019-13-45T99:00:00' is not a valid ISO 8601 date-time"},
        {"btnExecuteService7", R"({"root":[{"phone":"1","message_datehour_first":""}]})",
         "Invalid date string: "},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Answer);
        Prepare();
        Server->Answer(200, Case.Answer);
        Click(Case.Button);
        // A bad date fails the whole reading, so not even the status line that precedes it is
        // shown.
        EXPECT_TRUE(Tratamento().isEmpty());
        EXPECT_EQ(LastResorts(), QStringList{LastResort(QString::fromUtf8(Case.Details))});
    }
}
