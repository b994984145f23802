// Readings of the three status tabs, one answer a row.
#include "WindowFixture.h"

namespace {

// The test takes the dialog branch whenever Details is non-null, whatever Reading holds.
struct TStatusCase {
    const char* Button;
    std::string Answer;
    QStringList Reading; // expected lines; empty with Details set means the dialog
    const char* Details; // the dialog's details, nullptr when no dialog
};

// The first reading line of every sent question. It comes from the sent_datehour that Question
// always supplies, shown day first and ending in a space.
const QString P = QStringLiteral("Pergunta enviada em 08/08/2019 19:09:52. ");

// Builds a service 6 answer with the fixed date and question_response. Flags must be members
// separated by commas with no trailing comma, because a comma already precedes them and "}"
// follows.
std::string Question(const std::string& Flags) {
    return R"({"sent_datehour":"2019-08-08T19:09:52","question_response":"1",)" + Flags + "}";
}

const std::vector<TStatusCase>& StatusCases() {
    // Logical fields accept "0"/"1", "-1", "true"/"false" in any letter case, and JSON numbers. A
    // JSON true fails with a typecast error, and other words fail naming the field. A missing
    // sent_datehour shows as 30/12/1899, a midnight time prints the date alone, and milliseconds
    // are dropped. Credits print with a comma decimal, the text "150,5" reads as 0, and 1e16
    // prints as 1E16.
    static const std::vector<TStatusCase> Cases = {
        // Service 2
        {"btnExecuteService2",
         R"({"sent":"0","sent_datehour":"2019-08-08T19:09:52"})",
         {"Status: Não Enviado", ""},
         nullptr},
        {"btnExecuteService2", R"({"sent":"false"})", {"Status: Não Enviado", ""}, nullptr},
        {"btnExecuteService2",
         R"({"sent":"TRUE","sent_datehour":"2019-08-08T00:00:00"})",
         {"Status: Enviado", "Enviado às 08/08/2019"},
         nullptr},
        {"btnExecuteService2",
         R"({"sent":1,"sent_datehour":"2019-08-08T18:18:18.250"})",
         {"Status: Enviado", "Enviado às 08/08/2019 18:18:18"},
         nullptr},
        {"btnExecuteService2",
         R"({"sent":"-1"})",
         {"Status: Enviado", "Enviado às 30/12/1899"},
         nullptr},
        {"btnExecuteService2", R"({"sent":"yes"})", {}, "O campo sent não é um valor lógico: yes"},
        {"btnExecuteService2", R"({"sent":true})", {}, "Invalid class typecast"},
        // Service 3
        {"btnExecuteService3",
         R"({"control":"False","remaining":99})",
         {"Pré Pago desabilitado"},
         nullptr},
        {"btnExecuteService3",
         R"({"control":"1","remaining":250})",
         {"Créditos restantes: 250"},
         nullptr},
        {"btnExecuteService3",
         R"({"control":"-1","remaining":12.5})",
         {"Créditos restantes: 12,5"},
         nullptr},
        {"btnExecuteService3",
         R"({"control":"true","remaining":"150.5"})",
         {"Créditos restantes: 150,5"},
         nullptr},
        {"btnExecuteService3",
         R"({"control":"true","remaining":"150,5"})",
         {"Créditos restantes: 0"},
         nullptr},
        {"btnExecuteService3",
         R"({"control":"1","remaining":1e16})",
         {"Créditos restantes: 1E16"},
         nullptr},
        {"btnExecuteService3",
         R"({"remaining":10})",
         {},
         "O campo control não é um valor lógico: "},
        // Service 6: each property read only on the path taken.
        {"btnExecuteService6",
         R"({"sent":"false","question_expired":"x","question_answer":"y"})",
         {"Pergunta ainda não enviada."},
         nullptr},
        {"btnExecuteService6", R"({"sent":"0"})", {"Pergunta ainda não enviada."}, nullptr},
        {"btnExecuteService6",
         Question(R"("sent":"true","question_expired":"true","question_answer":"true")"),
         {P, "O tempo de aguardar a resposta expirou."},
         nullptr},
        {"btnExecuteService6",
         Question(R"("sent":"1","question_expired":"1","question_answer":"?")"),
         {P, "O tempo de aguardar a resposta expirou."},
         nullptr},
        {"btnExecuteService6",
         Question(R"("sent":"1","question_expired":"0","question_answer":"1",)"
                  R"("question_answer_correct":"1")"),
         {P, "Pergunta respondida.", "A resposta foi \"1\" e ela está correta!"},
         nullptr},
        {"btnExecuteService6",
         Question(R"("sent":"1","question_expired":"0","question_answer":"1",)"
                  R"("question_answer_correct":"0")"),
         {P, "Pergunta respondida.", "Resposta \"1\" e está diferente do aceitável!"},
         nullptr},
        {"btnExecuteService6",
         Question(R"("sent":"1","question_expired":"0","question_answer":"0",)"
                  R"("question_answer_correct":"?")"),
         {P, "Pergunta ainda sem resposta."},
         nullptr},
        {"btnExecuteService6",
         Question(R"("sent":"1","question_expired":"talvez")"),
         {},
         "O campo question_expired não é um valor lógico: talvez"},
        {"btnExecuteService6",
         Question(R"("sent":"1","question_expired":"0","question_answer":"1")"),
         {},
         "O campo question_answer_correct não é um valor lógico: "},
    };
    return Cases;
}

} // namespace

// The protocols are set once, outside the loop, and checked after every row. No status answer,
// valid or failing, may write either field.
TEST_F(TWindowTest, StatusTabsReadTheirRecords) {
    Edit("edtService2_Protocol")->setText(QStringLiteral("P2"));
    Edit("edtService6_Protocol")->setText(QStringLiteral("P6"));
    for (const auto& Case : StatusCases()) {
        SCOPED_TRACE(std::string(Case.Button) + " " + Case.Answer);
        // Messages is cleared for each row so the dialog count covers only this click.
        Messages.clear();
        Server->Answer(200, Case.Answer);
        Click(Case.Button);
        EXPECT_EQ(Retorno(), QStringList{QString::fromStdString(Case.Answer)});
        if (Case.Details) {
            EXPECT_EQ(LastResorts(), QStringList{LastResort(QString::fromUtf8(Case.Details))});
            EXPECT_TRUE(Tratamento().isEmpty());
        } else {
            EXPECT_TRUE(Messages.empty());
            EXPECT_EQ(Tratamento(), Case.Reading);
        }
        EXPECT_EQ(Edit("edtService2_Protocol")->text(), QStringLiteral("P2"));
        EXPECT_EQ(Edit("edtService6_Protocol")->text(), QStringLiteral("P6"));
    }
}

// The lines of the question reading go into the memo as one text joined by "\r\n".
TEST_F(TWindowTest, QuestionReadingIsOneTextJoinedByCarriageReturns) {
    Server->Answer(200, Question(R"("sent":"1","question_expired":"0","question_answer":"0")"));
    Click("btnExecuteService6");
    EXPECT_EQ(MemoText(Memo("memService_TratamentoSimples")),
              P + QStringLiteral("\r\nPergunta ainda sem resposta."));
}

TEST_F(TWindowTest, CreditsFollowTheRegionalDecimalSeparator) {
    // Changes the process default locale. The expected "12.5" shows that the credits text follows
    // that default instead of a fixed comma.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Server->Answer(200, R"({"control":"1","remaining":12.5})");
    Click("btnExecuteService3");
    EXPECT_EQ(Tratamento(), QStringList{QStringLiteral("Créditos restantes: 12.5")});
    // The Boolean reading takes the same separator: "0,5" is no number there.
    Server->Answer(200, R"({"control":"0.5","remaining":3})");
    // Under this locale "0.5" parses as a nonzero number and counts as enabled, so the credits
    // line appears instead of a dialog.
    Click("btnExecuteService3");
    EXPECT_EQ(Tratamento(), QStringList{QStringLiteral("Créditos restantes: 3")});
    EXPECT_TRUE(Messages.empty());
}
