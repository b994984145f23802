// The window, offscreen, against a sandbox of its own on loopback: what an
// operator does, tab by tab, with the operator commands run on the built binary.
#include "CallEnds.h"
#include "readings/uRegionalText.h"
#include "shell/uClickLabel.h"
#include "shell/uDialogs.h"
#include "shell/uMain.h"
#include "shell/uMemo.h"

#include "records/uTorvane_Class_JSON_Message_Search.h"
#include "uSandboxServer.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// 2024-03-01T12:00:00 UTC; the tests run with TZ=UTC.
constexpr std::int64_t kStart = 1709294400;

// ExitCode stays -1 when the child did not exit normally, for example when a signal killed it.
struct TCommandRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Each test gets its own directory, database and sandbox server. The server's clock reads the
// fixture's Now, so tests move time by assigning Now instead of sleeping.
class WindowAgainstSandbox : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep other processes and other tests off this database.
        // remove_all first clears anything a crashed run left behind.
        Dir = fs::temp_directory_path() /
              ("torvane-e2e-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        Database = (Dir / "sandbox.db").string();

        TSandboxServerOptions Options;
        Options.store.path = Database;
        // These two numbers are the ones the tests step through: a message counts as sent once Now
        // is 5 seconds past its send, and a question stops waiting for an answer about 300 seconds
        // later.
        Options.store.send_delay_seconds = 5;
        Options.store.question_ttl_seconds = 300;
        // The server calls this from its own thread, which is why Now is atomic.
        Options.store.clock = [this] { return Now.load(); };
        Sandbox = std::make_unique<TSandboxServer>(Options);
        // Port 0 lets the system choose a free port. The port actually bound is kept for the
        // window's port field below.
        Port = Sandbox->Bind("127.0.0.1", 0);
        Sandbox->Start();

        // Set before the window exists, so its readings and Regional below both use pt-BR forms
        // such as 01/03/2024.
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        ApplyRegionalSettings();
        // Dialogs are recorded instead of shown. TearDown fails the test if any were recorded.
        TMessageBox::SetHook(
            [this](const TMessageBox::TMessage& Message) { Messages.push_back(Message); });
        Window = std::make_unique<TForm1>();
        Form1 = Window.get();
        Window->show();
        // After the port, these label clicks stand for the operator's clicks that fill the line
        // and the access key. Every test starts from there.
        Edit("edtService_Port")->setText(QString::number(Port));
        ClickLabel("lblLine");
        ClickLabel("lblAccessKey");
    }

    void TearDown() override {
        // Only the first recorded dialog's text is printed.
        EXPECT_TRUE(Messages.empty())
            << "unexpected dialog: " << (Messages.empty() ? "" : Messages[0].Text.toStdString());
        // The window goes first, while the hook still records any dialog raised as it closes. The
        // directory is removed only after the server has stopped.
        Form1 = nullptr;
        Window.reset();
        TMessageBox::SetHook({});
        Sandbox->Stop();
        Sandbox.reset();
        fs::remove_all(Dir);
    }

    // A control missing under that object name is a non-fatal failure naming it, and null is
    // returned.
    template <class T> T* Control(const char* Name) const {
        T* Found = Window->findChild<T*>(QString::fromLatin1(Name));
        EXPECT_NE(Found, nullptr) << Name;
        return Found;
    }
    QLineEdit* Edit(const char* Name) const { return Control<QLineEdit>(Name); }
    QPlainTextEdit* Memo(const char* Name) const { return Control<QPlainTextEdit>(Name); }
    // Clicks the button and waits until the call it started has ended.
    void Click(const char* Name) {
        Control<QPushButton>(Name)->click();
        WaitForCall();
    }
    // An ASSERT inside a void helper returns only from the helper. After a timeout the test goes
    // on with the failure recorded.
    void WaitForCall() { ASSERT_TRUE(CallEnds(*Window)); }
    void ClickLabel(const char* Name) {
        QTest::mouseClick(Control<TClickLabel>(Name), Qt::LeftButton);
    }
    // Tratamento is the simple reading split into lines, and Retorno is the raw answer as one
    // text.
    QStringList Tratamento() const { return MemoLines(Memo("memService_TratamentoSimples")); }
    QString Retorno() const { return MemoText(Memo("memService")); }

    // The regional date-time text of an epoch second, as pt-BR writes it.
    static QString Regional(std::int64_t EpochSeconds) {
        // Formatted in UTC with a pt-BR short date and a 24-hour time: kStart + 5 gives
        // "01/03/2024 12:00:05".
        const QDateTime At = QDateTime::fromSecsSinceEpoch(EpochSeconds, QTimeZone::utc());
        return QLocale().toString(At.date(), QLocale::ShortFormat) + " " +
               At.time().toString(QStringLiteral("HH:mm:ss"));
    }

    // Runs the sandbox binary on this test's database, without a shell.
    TCommandRun Command(std::vector<std::string> Args) const {
        // --db goes after the command's own arguments, so every command acts on this test's
        // database.
        Args.push_back("--db");
        Args.push_back(Database);
        const fs::path Out = Dir / "out.txt", Err = Dir / "err.txt";
        // The child sends its stdout and stderr to files in the test directory and replaces itself
        // with the binary. It exits with 127 only if execv fails.
        const pid_t Pid = ::fork();
        if (Pid == 0) {
            std::freopen(Out.c_str(), "w", stdout);
            std::freopen(Err.c_str(), "w", stderr);
            // argv[0] is the binary's path. The const_cast is needed because execv takes non-const
            // char pointers.
            std::vector<char*> Argv{const_cast<char*>(TORVANE_SANDBOX_BINARY)};
            for (auto& Arg : Args)
                Argv.push_back(Arg.data());
            Argv.push_back(nullptr);
            ::execv(TORVANE_SANDBOX_BINARY, Argv.data());
            ::_exit(127);
        }
        // The parent blocks until the child ends, so both files are complete before they are read.
        int Status = 0;
        ::waitpid(Pid, &Status, 0);
        const auto Slurp = [](const fs::path& Path) {
            std::ifstream In(Path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(In), {});
        };
        // WEXITSTATUS is only meaningful after a normal exit, so any other ending reports -1.
        return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Slurp(Out), Slurp(Err)};
    }

    fs::path Dir;
    std::string Database;
    // Starts at kStart, noon UTC, which the expected readings rely on.
    std::atomic<std::int64_t> Now{kStart};
    std::unique_ptr<TSandboxServer> Sandbox;
    int Port = 0;
    std::unique_ptr<TForm1> Window;
    std::vector<TMessageBox::TMessage> Messages;
};

// Sends a message with a reference holding quotes and an emoji, then follows it through the status
// tab before and after the 5-second send delay. It also checks the credits tab after this single
// send.
TEST_F(WindowAgainstSandbox, SentMessageIsSearchedUntilSent) {
    ClickLabel("lblDestiny");
    ClickLabel("lblMessage");
    Edit("edtReference")->setText(QStringLiteral("pedido \"7\" 😀"));
    Click("btnExecute");
    const QStringList Sent = Tratamento();
    ASSERT_EQ(Sent.size(), 1) << Retorno().toStdString();
    const QString Protocol = Sent[0];
    EXPECT_FALSE(Protocol.isEmpty());
    // The window copies a new send's protocol into the status tab's field, which the next click
    // then uses.
    EXPECT_EQ(Edit("edtService2_Protocol")->text(), Protocol);

    Click("btnExecuteService2");
    EXPECT_EQ(Tratamento(), (QStringList{"Status: Não Enviado", ""}));

    // With the 5-second send delay now reached, the message reads as sent and is stamped kStart +
    // 5.
    Now = kStart + 5;
    Click("btnExecuteService2");
    EXPECT_EQ(Tratamento(), (QStringList{"Status: Enviado", "Enviado às 01/03/2024 12:00:05"}));
    // The raw answer is parsed as a search record, so the reference is compared after a full JSON
    // round trip.
    const auto Record = TRootMessageSearch::FromJsonString(Retorno().toStdString());
    ASSERT_NE(Record, nullptr);
    EXPECT_EQ(Record->reference(), "pedido \"7\" 😀");
    EXPECT_EQ(Record->destiny(), "5511930004321");

    Click("btnExecuteService3");
    EXPECT_EQ(Tratamento(), QStringList{"Créditos restantes: 999"});
}

// Loads three samples through their labels and sends each one as a file. Each send must yield its
// own protocol, and three sends leave 997 credits.
TEST_F(WindowAgainstSandbox, SampleDocumentsAreSentAsFiles) {
    // Each sample's Base64 arrives in 76-character lines; the sandbox checks that
    // it decodes and that its first bytes are those of its type.
    const char* const Loaders[] = {"Label11", "Label13", "Label20"};
    QStringList Protocols;
    for (const char* Loader : Loaders) {
        ClickLabel(Loader);
        ClickLabel("lblService4_Destiny");
        // The loaded Base64 is already in CRLF-separated lines before the send.
        ASSERT_TRUE(MemoText(Memo("memService4_FileBase64")).contains("\r\n")) << Loader;
        Click("btnExecuteService4");
        const QStringList Lines = Tratamento();
        ASSERT_EQ(Lines.size(), 1) << Loader << ": " << Retorno().toStdString();
        EXPECT_EQ(Edit("edtService2_Protocol")->text(), Lines[0]);
        Protocols.append(Lines[0]);
    }
    // Three remain only if no two sends got the same protocol.
    Protocols.removeDuplicates();
    EXPECT_EQ(Protocols.size(), 3);
    Click("btnExecuteService3");
    EXPECT_EQ(Tratamento(), QStringList{"Créditos restantes: 997"});
}

TEST_F(WindowAgainstSandbox, QuestionIsAnsweredThroughTheOperatorCommand) {
    // The operator command runs on the machine's clock, so the sandbox's starts there too.
    const std::int64_t Start = SystemClockSeconds();
    Now = Start;
    ClickLabel("lblService5_Destiny");
    ClickLabel("lblService5_Message");
    ClickLabel("lblService5_Question");
    Click("btnExecuteService5");
    const QStringList Sent = Tratamento();
    ASSERT_EQ(Sent.size(), 1) << Retorno().toStdString();
    const QString Protocol = Sent[0];
    EXPECT_EQ(Edit("edtService6_Protocol")->text(), Protocol);

    Click("btnExecuteService6");
    EXPECT_EQ(Tratamento(), QStringList{"Pergunta ainda não enviada."});

    Now = Start + 5;
    // The reading's first line once the question is sent. Its trailing space belongs to the
    // expected text.
    const QString P = "Pergunta enviada em " + Regional(Start + 5) + ". ";
    Click("btnExecuteService6");
    EXPECT_EQ(Tratamento(), (QStringList{P, "Pergunta ainda sem resposta."}));

    // Answers the question from outside the window, through the command-line tool on the same
    // database.
    const TCommandRun Run =
        Command({"answer", "--protocol", Protocol.toStdString(), "--text", "1"});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    Click("btnExecuteService6");
    EXPECT_EQ(Tratamento(),
              (QStringList{P, "Pergunta respondida.", "A resposta foi \"1\" e ela está correta!"}));

    // The answer also arrives as a message from the destination.
    Click("btnExecuteService7");
    const QStringList Lines = Tratamento();
    // The answer also shows up among the incoming conversations. The line starting with "1 (" is
    // the answer text followed by its time in parentheses, and exactly one must exist.
    const qsizetype Phone = Lines.indexOf("Telefone: 5511930004321");
    ASSERT_GE(Phone, 0) << Lines.join("\n").toStdString();
    EXPECT_TRUE(Lines.filter(QRegularExpression("^1 \\(")).size() == 1)
        << Lines.join("\n").toStdString();
}

// One destination answers with a wrong text and another never answers. The second one shows the
// expiry reading.
TEST_F(WindowAgainstSandbox, QuestionToTheWrongAnswererShowsTheDifference) {
    Edit("edtService5_Destiny")->setText(QString::fromLatin1(kAnswersWrongly));
    ClickLabel("lblService5_Message");
    ClickLabel("lblService5_Question");
    Click("btnExecuteService5");
    // The first question was created at kStart, so it reads as sent at 12:00:05.
    Now = kStart + 5;
    Click("btnExecuteService6");
    EXPECT_EQ(Tratamento(),
              (QStringList{"Pergunta enviada em 01/03/2024 12:00:05. ", "Pergunta respondida.",
                           "Resposta \"Não sei\" e está diferente do aceitável!"}));

    Edit("edtService5_Destiny")->setText(QString::fromLatin1(kNeverAnswers));
    Click("btnExecuteService5");
    // The second question is created at kStart + 5, so it is sent at kStart + 10, the 12:00:10
    // expected below. The 300 extra seconds pass its wait for an answer.
    Now = kStart + 5 + 5 + 300;
    Click("btnExecuteService6");
    EXPECT_EQ(Tratamento(), (QStringList{"Pergunta enviada em 01/03/2024 12:00:10. ",
                                         "O tempo de aguardar a resposta expirou."}));
}

// The sandbox starts with seeded conversations. They are listed in full once, and afterwards only
// a new incoming message from the command is listed.
TEST_F(WindowAgainstSandbox, IncomingConversationsAreListedOnce) {
    Click("btnExecuteService7");
    const QStringList First = Tratamento();
    // 19 lines for the seeded conversations. Only the first block is checked line by line, and the
    // rest by two sample messages.
    ASSERT_EQ(First.size(), 19) << First.join("\n").toStdString();
    EXPECT_EQ(First.mid(0, 5),
              (QStringList{"=============================", "Telefone: 5511940001234",
                           "Data/Hora da Mensagem: 08/08/2019 19:09:52",
                           "[ Lista de Mensagens ]:", "Oi (08/08/2019 19:09:52)"}));
    EXPECT_TRUE(First.contains("Boa tarde (08/08/2019 18:18:18)"));
    EXPECT_TRUE(First.contains("Boa noite (08/08/2019 19:09:58)"));

    Click("btnExecuteService7");
    // A second listing with nothing new gives this answer text and an empty reading.
    EXPECT_EQ(Retorno(), "Não há novas conversas");
    EXPECT_TRUE(Tratamento().isEmpty());

    const TCommandRun Run =
        Command({"incoming", "--from", "5511955554444", "--text", "Olá, tudo bem? 😀"});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    Click("btnExecuteService7");
    const QStringList Next = Tratamento();
    // One conversation takes five lines, laid out like the first block above: separator, phone,
    // date, header, message.
    ASSERT_EQ(Next.size(), 5) << Next.join("\n").toStdString();
    EXPECT_EQ(Next[1], "Telefone: 5511955554444");
    EXPECT_TRUE(Next[2].startsWith("Data/Hora da Mensagem: ")) << Next[2].toStdString();
    EXPECT_TRUE(Next[4].startsWith("Olá, tudo bem? 😀 (")) << Next[4].toStdString();

    Click("btnExecuteService7");
    EXPECT_EQ(Retorno(), "Não há novas conversas");
}

// Lists two groups and two transmission lists, then sends to one group id and one list id to show
// that both are accepted as destinations.
TEST_F(WindowAgainstSandbox, ListedGroupsAndListsAreDestinations) {
    Click("btnExecuteService8");
    EXPECT_EQ(
        Tratamento(),
        (QStringList{"=============================", "Id: 1001", "Descrição: Equipe de Vendas",
                     "=============================", "Id: 1002", "Descrição: Suporte Técnico"}));
    Click("btnExecuteService9");
    EXPECT_EQ(Tratamento(),
              (QStringList{"=============================", "Id: 2001", "Descrição: Clientes Ouro",
                           "=============================", "Id: 2002",
                           "Descrição: Promoções da Semana"}));
    for (const char* Destiny : {"1002", "2001"}) {
        Edit("edtDestiny")->setText(QString::fromLatin1(Destiny));
        ClickLabel("lblMessage");
        Click("btnExecute");
        ASSERT_EQ(Tratamento().size(), 1) << Destiny;
        EXPECT_EQ(Edit("edtService2_Protocol")->text(), Tratamento()[0]);
    }
}

// A good send first fills the protocol field. Each refused send after it must clear the field and
// show the error's code, type and details.
TEST_F(WindowAgainstSandbox, RefusalsAreShownAsTheErrorSummary) {
    ClickLabel("lblDestiny");
    ClickLabel("lblMessage");
    Click("btnExecute");
    ASSERT_FALSE(Edit("edtService2_Protocol")->text().isEmpty());

    const struct {
        const char* Destiny;
        const char* Message;
        const char* Key;
        QStringList Summary;
    } Cases[] = {
        {"5511930004321",
         "Oi",
         "outra-chave",
         {"Erro: 100", "Tipo: autenticacao", "Detalhes: Linha ou chave de acesso inválida."}},
        {"99",
         "",
         "Kq7mTz2pLw9xRb4nHc6D",
         {"Erro: 200", "Tipo: validacao",
          "Detalhes: Destino inválido: informe um telefone (somente dígitos, de 8 a 15) ou o id "
          "de um grupo ou lista de transmissão da linha."}},
    };
    for (const auto& Case : Cases) {
        // A wrong access key gives an authentication error. A two-digit destination with an empty
        // message gives a validation error about the destination.
        Edit("edtService_AccessKey")->setText(QString::fromLatin1(Case.Key));
        Edit("edtDestiny")->setText(QString::fromLatin1(Case.Destiny));
        SetMemoText(Memo("memMessage"), QString::fromUtf8(Case.Message));
        Click("btnExecute");
        EXPECT_EQ(Tratamento(), Case.Summary) << Case.Destiny;
        EXPECT_EQ(Edit("edtService2_Protocol")->text(), "") << Case.Destiny;
    }
    // One stored send shows that neither refusal was stored.
    EXPECT_EQ(Sandbox->store().CountSends(), 1);
}

} // namespace

// A file send of a few MiB: the call indicator shows the bytes, the rate and
// a bar filled to the known size; the answer, held back by a fault, is not
// waited for once Cancel is pressed.
TEST_F(WindowAgainstSandbox, LargeFileSendShowsProgressAndCancelStillEndsIt) {
    // The fault holds the next file_send answer for that destination for 600000 ms. The call is
    // still running when Cancel is pressed.
    const TCommandRun Fault = Command({"fault", "add", "5511940001234", "--service", "file_send",
                                       "--count", "1", "--delay-ms", "600000"});
    ASSERT_EQ(Fault.ExitCode, 0) << Fault.Err;
    ClickLabel("Label11");
    ClickLabel("lblService4_Destiny");
    // In lines of 76 characters, as the window loads a file.
    const QByteArray Base64 = (QByteArray("%PDF-") + QByteArray(3 * 1024 * 1024, 'x')).toBase64();
    QString Lines;
    for (qsizetype At = 0; At < Base64.size(); At += 76)
        Lines += QString::fromLatin1(Base64.mid(At, 76)) + QLatin1Char('\n');
    Memo("memService4_FileBase64")->setPlainText(Lines);
    // The button is clicked directly, because Click would wait for a call the fault holds back.
    Control<QPushButton>("btnExecuteService4")->click();

    auto* Bar = Control<QProgressBar>("barCallProgress");
    // Polls until the bar is shown and full, meaning the whole request has gone out.
    ASSERT_TRUE(Eventually([&] { return Bar->isVisible() && Bar->value() == Bar->maximum(); }));
    EXPECT_GT(Bar->maximum(), 0) << "the request's size is known";
    const QString Status = Control<QLabel>("lblCallStatus")->text();
    // pt-BR writes decimals with a comma, so the sizes and rate match forms like "4,0 de 4,0 MiB,
    // 12,5 MiB/s", followed by the seconds elapsed.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Enviando a .+: \\d+,\\d de \\d+,\\d MiB, "
                                                  "\\d+,\\d MiB/s\\.\\.\\. \\d+ s$"))
                    .match(Status)
                    .hasMatch())
        << Status.toStdString();
    ASSERT_TRUE(Window->CallRunning()) << "the fault holds the answer back";

    Control<QPushButton>("btnCancelRequest")->click();
    WaitForCall();
    // Cancelling ends the call without its answer. The bar is hidden and the status shows the
    // cancellation.
    EXPECT_EQ(Control<QLabel>("lblCallStatus")->text(), QStringLiteral("Requisição cancelada"));
    EXPECT_FALSE(Bar->isVisible());
}
