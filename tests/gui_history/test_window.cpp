// frmHistory on records handed to the history as a call would hand them:
// the list, the panes, the copies with and without secrets, the HAR export,
// the warning for a file it cannot use, and the main window's entry points.
#include "HistoryFixture.h"

#include "shell/uDialogs.h"
#include "shell/uHistory.h"
#include "shell/uMain.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

class HistoryWindow : public ::testing::Test {
protected:
    // The clipboard is emptied first so that clipboard checks never read text left by an earlier
    // test.
    void SetUp() override {
        QApplication::clipboard()->clear();
        History = std::make_unique<THistory>(nullptr, DbPath());
    }
    // The hooks are reset because the test lambdas they hold capture locals, such as Target and
    // Asked, that die with the test.
    void TearDown() override {
        TSaveDialog::SetHook({});
        TMessageBox::SetHook({});
        History.reset();
    }
    // The path depends only on Dir, so a second THistory built in the same test opens the same
    // file as the first.
    std::string DbPath() const { return Dir.path().toStdString() + "/torvane-demo/history.db"; }

    // Hands the records in as calls do and brings the window up to date.
    TfrmHistory* Record(const std::vector<TExchange>& Exchanges, THistory* Into = nullptr) {
        // Into chooses another history, such as one opened on a broken file or a later run. Null
        // uses the fixture's History.
        THistory& H = Into != nullptr ? *Into : *History;
        const TExchangeObserver Observer = H.Observer();
        for (const TExchange& X : Exchanges)
            Observer(TExchange(X));
        // Records are flushed before Reload, so the window reads them from the store.
        H.Store().Flush();
        TfrmHistory* Window = H.Window();
        Window->Reload();
        return Window;
    }
    template <class T> static T* Child(QWidget* Window, const char* Name) {
        // A missing child records a non-fatal failure naming it and still returns null.
        T* Found = Window->findChild<T*>(QString::fromLatin1(Name));
        EXPECT_NE(Found, nullptr) << Name;
        return Found;
    }
    static QString Cell(QWidget* Window, int Row, int Column) {
        // Reads display text through the table's current model, so rows are counted after the
        // filter box has narrowed the list.
        const QAbstractItemModel* Model = Child<QTableView>(Window, "tblHistory")->model();
        return Model->data(Model->index(Row, Column)).toString();
    }
    static void SelectRow(QWidget* Window, int Row) {
        Child<QTableView>(Window, "tblHistory")->selectRow(Row);
    }
    static std::string Clipboard() { return QApplication::clipboard()->text().toStdString(); }
    static void Trigger(QWidget* Window, const char* Action) {
        Child<QAction>(Window, Action)->trigger();
    }

    QTemporaryDir Dir;
    std::unique_ptr<THistory> History;
    // The default sample call. Its key, password and user make up the secrets that must never
    // leak.
    TSampleCall Call;
};

TEST_F(HistoryWindow, ListsCallsNewestFirstWithTheirExchange) {
    TSampleCall Credits = CreditsCall();
    Credits.answerBody = "{\"credits\":\"1500\",\"line\":\"5511940001234\"}";
    TSampleCall Lost;
    Lost.outcome = EExchangeOutcome::Failed;
    Lost.status = 0;
    Lost.failure = "Couldn't connect to server";
    // Calls are recorded oldest first, and the list shows them newest first. Row 0 is the failed
    // call, row 1 Credits, row 2 the default call.
    TfrmHistory* Window =
        Record({SampleExchange(Call), SampleExchange(Credits), SampleExchange(Lost)});

    EXPECT_EQ(Window->objectName(), "frmHistory");
    ASSERT_EQ(Child<QTableView>(Window, "tblHistory")->model()->rowCount(), 3);
    const struct {
        int row;
        // These are columns 1, 2, 4, 6 and 7. Size is the answer body's length: the Credits body
        // has 41 characters and the default body 19, matching its Content-Length. The failed call
        // shows "falha" and leaves size and the last column empty.
        QStringList cells; // service, method, status, size, protocol
    } Rows[] = {
        {0, {"Enviar_Mensagem", "POST", "falha", "", ""}},
        {1, {"Consultar_Creditos", "GET", "200", "41", ""}},
        {2, {"Enviar_Mensagem", "POST", "200", "19", "100001"}},
    };
    for (const auto& R : Rows) {
        const QStringList Cells = {Cell(Window, R.row, 1), Cell(Window, R.row, 2),
                                   Cell(Window, R.row, 4), Cell(Window, R.row, 6),
                                   Cell(Window, R.row, 7)};
        EXPECT_EQ(Cells, R.cells) << R.row;
    }
    // Column 3 shows the path with the key kept as its placeholder, never its value.
    EXPECT_EQ(Cell(Window, 1, 3),
              "/services/check_credits?line=5511940001234&key={{TORVANE_ACCESS_KEY}}");

    SelectRow(Window, 2);
    // The request memo shows the request line, the headers, a blank line and the form body, with
    // secrets as placeholders while the box is unchecked.
    const QString Request = Child<QPlainTextEdit>(Window, "memRequest")->toPlainText();
    EXPECT_TRUE(Request.startsWith("POST /services/message_send?line=5511940001234&destiny="))
        << Request.toStdString();
    EXPECT_TRUE(Request.contains("Authorization: Basic {{TORVANE_BASIC_AUTH}}\n"));
    EXPECT_TRUE(Request.endsWith("\n\napp=Brisanto+1.0&key={{TORVANE_ACCESS_KEY}}"));
    EXPECT_EQ(Child<QPlainTextEdit>(Window, "memAnswer")->toPlainText(),
              "HTTP/1.1 200 OK\nContent-Type: application/json; charset=utf-8\nContent-Length: "
              "19\n\n{\"result\":\"100001\"}");
    SelectRow(Window, 0);
    // A call that got no answer shows "Falha: " followed by its failure text in place of an
    // answer.
    EXPECT_EQ(Child<QPlainTextEdit>(Window, "memAnswer")->toPlainText(),
              "Falha: Couldn't connect to server");

    // The filter box narrows the list.
    Child<QLineEdit>(Window, "edtFilter")->setText("check_credits");
    // Filtering on the path text leaves only the Credits call, which becomes row 0.
    ASSERT_EQ(Child<QTableView>(Window, "tblHistory")->model()->rowCount(), 1);
    EXPECT_EQ(Cell(Window, 0, 1), "Consultar_Creditos");
}

TEST_F(HistoryWindow, SecretsShowAndCopyOnlyWhenAskedAndOnlyForThisRun) {
    // BasicToken turns user and password into the Authorization token, so a leak of the encoded
    // form is caught too.
    const std::string Token = BasicToken(Call.user, Call.password);
    TfrmHistory* Window = Record({SampleExchange(Call)});
    QCheckBox* ShowSecrets = Child<QCheckBox>(Window, "chkShowSecrets");
    EXPECT_EQ(ShowSecrets->text(), "Mostrar segredos");
    QPlainTextEdit* Request = Child<QPlainTextEdit>(Window, "memRequest");

    // Triggers every copy action in turn and joins what each left on the clipboard, so one search
    // covers all formats.
    const auto Copies = [&] {
        std::string All;
        for (const char* Action :
             {"actCopyAsCurl", "actCopyAsHttp", "actCopyAsCodeCurl", "actCopyAsCodePython",
              "actCopyAsCodeJavascript", "actCopyAsCodePhp", "actCopyAsCodeCsharp",
              "actCopyAsCodeJava", "actCopyAsCodeGo", "actCopyAsCodeHttp"}) {
            Trigger(Window, Action);
            All += Clipboard() + "\n";
        }
        return All;
    };

    ASSERT_FALSE(ShowSecrets->isChecked());
    // While the box is unchecked, the memo and every copy must name the secrets through $-prefixed
    // variables and never hold the key, the password or the token.
    std::string Masked = Request->toPlainText().toStdString() + Copies();
    EXPECT_NE(Masked.find("$TORVANE_ACCESS_KEY"), std::string::npos) << Masked;
    EXPECT_NE(Masked.find("$TORVANE_BASIC_PASSWORD"), std::string::npos) << Masked;
    for (const std::string& Secret : {Call.key, Call.password, Token})
        EXPECT_EQ(Masked.find(Secret), std::string::npos) << Secret;

    // Checking the box reveals the real values in the memo and in the copies. The Go copy puts the
    // key inside encode("...") and drops the variable name altogether.
    ShowSecrets->setChecked(true);
    const std::string Clear = Request->toPlainText().toStdString();
    EXPECT_NE(Clear.find("app=Brisanto+1.0&key=" + Call.key), std::string::npos) << Clear;
    EXPECT_NE(Clear.find("Authorization: Basic " + Token), std::string::npos) << Clear;
    Trigger(Window, "actCopyAsCurl");
    EXPECT_NE(Clipboard().find(Call.key), std::string::npos) << Clipboard();
    EXPECT_EQ(Clipboard().find("$TORVANE_ACCESS_KEY"), std::string::npos) << Clipboard();
    Trigger(Window, "actCopyAsCodeGo");
    EXPECT_NE(Clipboard().find("encode(\"" + Call.key + "\")"), std::string::npos) << Clipboard();
    EXPECT_NE(Clipboard().find("Basic " + Token), std::string::npos) << Clipboard();
    EXPECT_EQ(Clipboard().find("TORVANE_ACCESS_KEY"), std::string::npos) << Clipboard();

    // A later run reads the same call from the disk, where only placeholders are.
    History.reset();
    // A second history opens the same file after the first is destroyed. Recording nothing just
    // reloads what was stored on disk.
    THistory Later(nullptr, DbPath());
    TfrmHistory* LaterWindow = Record({}, &Later);
    // Even with the box checked, the memo can only show placeholders, because the stored record
    // holds no secret values.
    Child<QCheckBox>(LaterWindow, "chkShowSecrets")->setChecked(true);
    SelectRow(LaterWindow, 0);
    std::string Earlier =
        Child<QPlainTextEdit>(LaterWindow, "memRequest")->toPlainText().toStdString();
    EXPECT_NE(Earlier.find("{{TORVANE_ACCESS_KEY}}"), std::string::npos) << Earlier;
    Trigger(LaterWindow, "actCopyAsCurl");
    Earlier += Clipboard();
    // Copied, it still works through the variables.
    EXPECT_NE(Clipboard().find("$TORVANE_ACCESS_KEY"), std::string::npos) << Clipboard();
    for (const std::string& Secret : {Call.key, Call.password, Token})
        EXPECT_EQ(Earlier.find(Secret), std::string::npos) << Secret;
}

// The HAR 1.2 members a log must have, with their JSON types.
void ExpectHarStructure(const QJsonObject& Log) {
    // Checks the JSON type of each required member, not its value. EXPECT lets every missing
    // member be reported in one run.
    EXPECT_EQ(Log["version"].toString(), "1.2");
    EXPECT_TRUE(Log["creator"].toObject()["name"].isString());
    EXPECT_TRUE(Log["creator"].toObject()["version"].isString());
    // A fatal assertion here returns only from this helper, so the rest of the calling test still
    // runs.
    ASSERT_TRUE(Log["entries"].isArray());
    for (const QJsonValue& Value : Log["entries"].toArray()) {
        const QJsonObject Entry = Value.toObject();
        EXPECT_TRUE(Entry["startedDateTime"].isString());
        EXPECT_TRUE(Entry["time"].isDouble());
        EXPECT_TRUE(Entry["cache"].isObject());
        const QJsonObject Timings = Entry["timings"].toObject();
        for (const char* Key : {"send", "wait", "receive"})
            EXPECT_TRUE(Timings[Key].isDouble()) << Key;
        const QJsonObject Request = Entry["request"].toObject();
        for (const char* Key : {"method", "url", "httpVersion"})
            EXPECT_TRUE(Request[Key].isString()) << Key;
        for (const char* Key : {"cookies", "headers", "queryString"})
            EXPECT_TRUE(Request[Key].isArray()) << Key;
        for (const char* Key : {"headersSize", "bodySize"})
            EXPECT_TRUE(Request[Key].isDouble()) << Key;
        for (const QJsonValue& Header : Request["headers"].toArray()) {
            EXPECT_TRUE(Header.toObject()["name"].isString());
            EXPECT_TRUE(Header.toObject()["value"].isString());
        }
        const QJsonObject Response = Entry["response"].toObject();
        for (const char* Key : {"status", "headersSize", "bodySize"})
            EXPECT_TRUE(Response[Key].isDouble()) << Key;
        for (const char* Key : {"statusText", "httpVersion", "redirectURL"})
            EXPECT_TRUE(Response[Key].isString()) << Key;
        for (const char* Key : {"cookies", "headers"})
            EXPECT_TRUE(Response[Key].isArray()) << Key;
        const QJsonObject Content = Response["content"].toObject();
        EXPECT_TRUE(Content["size"].isDouble());
        EXPECT_TRUE(Content["mimeType"].isString());
    }
}

QByteArray ContentBytes(const QJsonObject& Content) {
    // HAR content is either plain text or base64 when "encoding" says so. Both are turned into raw
    // bytes so they can be compared with the recorded body, whichever form the export chose.
    const QByteArray Text = Content["text"].toString().toUtf8();
    return Content["encoding"].toString() == "base64" ? QByteArray::fromBase64(Text) : Text;
}

TEST_F(HistoryWindow, ExportsTheSelectionOrEverythingAsHar) {
    TSampleCall Binary = Call;
    // The byte count is given explicitly because the literal holds a NUL, which would otherwise
    // end the string early.
    Binary.answerBody = std::string("\x89PNG\r\n\x1a\n\x00\xff", 10);
    TSampleCall Text = Call;
    // The second call adds a percent-encoded form field and a non-ASCII answer, to check text that
    // is not plain ASCII.
    Text.formAfter = "&text=Ol%C3%A1+%F0%9F%98%80";
    Text.answerBody = "{\"result\":\"Olá 😀\"}";
    const std::vector<TExchange> Calls = {SampleExchange(Binary), SampleExchange(Text)};
    TfrmHistory* Window = Record(Calls);

    const QString Target = Dir.path() + "/export.har";
    int Asked = 0;
    // Stands in for the save dialog: counts how often it is asked, checks that the filter offers
    // *.har, and always returns Target.
    TSaveDialog::SetHook([&](const TSaveDialog& Dialog) -> std::optional<QString> {
        ++Asked;
        EXPECT_TRUE(Dialog.Filter().contains("*.har"));
        return Target;
    });
    // Reads and parses the written file, fails if the raw key bytes appear anywhere in it, and
    // returns the "log" object.
    const auto Exported = [&] {
        QFile File(Target);
        EXPECT_TRUE(File.open(QIODevice::ReadOnly));
        const QByteArray Bytes = File.readAll();
        QJsonParseError Error;
        const QJsonDocument Doc = QJsonDocument::fromJson(Bytes, &Error);
        EXPECT_EQ(Error.error, QJsonParseError::NoError) << Error.errorString().toStdString();
        EXPECT_FALSE(Bytes.contains(QByteArray::fromStdString(Call.key)));
        return Doc.object()["log"].toObject();
    };

    Trigger(Window, "actExportAllHar");
    ASSERT_EQ(Asked, 1);
    QJsonObject Log = Exported();
    ExpectHarStructure(Log);
    QJsonArray Entries = Log["entries"].toArray();
    ASSERT_EQ(Entries.size(), 2);
    for (int I = 0; I < 2; ++I) {
        const QJsonObject Entry = Entries[I].toObject();
        EXPECT_EQ(ContentBytes(Entry["response"].toObject()["content"].toObject()),
                  QByteArray::fromStdString(Calls[I].answer->body))
            << I;
        EXPECT_EQ(
            Entry["request"].toObject()["postData"].toObject()["text"].toString().toStdString(),
            Calls[I].request.body.Masked())
            << I;
    }

    SelectRow(Window, 1); // the older call, the binary answer
    Trigger(Window, "actExportSelectionHar");
    Log = Exported();
    ExpectHarStructure(Log);
    Entries = Log["entries"].toArray();
    ASSERT_EQ(Entries.size(), 1);
    EXPECT_EQ(ContentBytes(Entries[0].toObject()["response"].toObject()["content"].toObject()),
              QByteArray::fromStdString(Calls[0].answer->body));

    // Cancelled, nothing is written.
    QFile::remove(Target);
    // An empty optional means the dialog was cancelled. Target is removed first, so its absence
    // proves that this export wrote nothing.
    TSaveDialog::SetHook([](const TSaveDialog&) { return std::optional<QString>(); });
    Trigger(Window, "actExportAllHar");
    EXPECT_FALSE(QFile::exists(Target));
}

TEST_F(HistoryWindow, CopiesTheAnswerBodyAndClears) {
    TfrmHistory* Window = Record({SampleExchange(Call)});
    // Only the body is copied, without the status line or the headers that the answer memo shows.
    Trigger(Window, "actCopyAnswerBody");
    EXPECT_EQ(Clipboard(), Call.answerBody);
    // Clearing empties the table, the stored list and the request memo together.
    Trigger(Window, "actClearHistory");
    EXPECT_EQ(Child<QTableView>(Window, "tblHistory")->model()->rowCount(), 0);
    EXPECT_TRUE(History->Store().List().empty());
    EXPECT_EQ(Child<QPlainTextEdit>(Window, "memRequest")->toPlainText(), "");
}

TEST_F(HistoryWindow, WarnsWhenTheFileIsCorruptAndKeepsThisRunsCalls) {
    const std::string Path = DbPath() + ".broken";
    // 4096 filler bytes are written where the history expects its file, so opening it cannot
    // succeed.
    std::ofstream(Path, std::ios::binary) << std::string(4096, '\x01');
    THistory Broken(nullptr, Path);
    TfrmHistory* Window = Record({SampleExchange(Call)}, &Broken);
    QLabel* Warning = Child<QLabel>(Window, "lblWarning");
    // The warning is shown and names the path it could not use, while the call recorded in this
    // run is still listed from memory.
    EXPECT_FALSE(Warning->isHidden());
    EXPECT_TRUE(Warning->text().contains(QString::fromStdString(Path)))
        << Warning->text().toStdString();
    EXPECT_EQ(Child<QTableView>(Window, "tblHistory")->model()->rowCount(), 1);
}

class MainWindowEntries : public HistoryWindow {
protected:
    void SetUp() override {
        // The fixture's own history is dropped, and the main form gets one installed on the same
        // path. Installed is the pointer InstallHistory returns.
        HistoryWindow::SetUp();
        History.reset();
        Form = std::make_unique<TForm1>();
        Installed = InstallHistory(*Form, DbPath());
        Form->show();
        // The form must be shown and exposed before key sequences can reach its shortcuts.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }
    void TearDown() override {
        // The form is destroyed before the base TearDown clears the hooks and the history.
        Form.reset();
        HistoryWindow::TearDown();
    }
    QWidget* HistoryTopLevel() const {
        // Finds the history window by object name among the top-level widgets, or returns null if
        // none exists yet.
        for (QWidget* W : QApplication::topLevelWidgets())
            if (W->objectName() == "frmHistory")
                return W;
        return nullptr;
    }
    std::unique_ptr<TForm1> Form;
    THistory* Installed = nullptr;
};

TEST_F(MainWindowEntries, F12AndCtrlHOpenTheHistory) {
    for (const QKeySequence& Keys :
         {QKeySequence(Qt::Key_F12), QKeySequence(Qt::CTRL | Qt::Key_H)}) {
        SCOPED_TRACE(Keys.toString().toStdString());
        // Any open history window is hidden first, so seeing it visible afterwards proves that
        // this shortcut opened it.
        if (QWidget* Open = HistoryTopLevel())
            Open->hide();
        Form->activateWindow();
        QTest::keySequence(Form.get(), Keys);
        QWidget* Window = HistoryTopLevel();
        ASSERT_NE(Window, nullptr);
        EXPECT_TRUE(Window->isVisible());
    }
}

TEST_F(MainWindowEntries, MemServiceMenuKeepsItsEntriesAndAddsTheHistorys) {
    auto* Memo = Form->findChild<QPlainTextEdit*>("memService");
    ASSERT_NE(Memo, nullptr);
    // Both menus are owned by the test through unique_ptr. The standard menu gives the entries the
    // custom menu must keep, in the same order.
    std::unique_ptr<QMenu> Standard(Memo->createStandardContextMenu());
    std::unique_ptr<QMenu> Menu(HistoryContextMenu(*Memo, QPoint(1, 1)));
    QStringList Texts;
    for (QAction* A : Menu->actions())
        Texts << (A->isSeparator() ? QStringLiteral("-") : A->text());
    QStringList Expected;
    for (QAction* A : Standard->actions())
        Expected << (A->isSeparator() ? QStringLiteral("-") : A->text());
    // After the standard entries come a separator and three history entries. The last one opens a
    // submenu of formats.
    Expected << "-"
             << "Ver histórico de requisições"
             << "Copiar última requisição como curl"
             << "Copiar última requisição como";
    EXPECT_EQ(Texts, Expected);
    EXPECT_EQ(Menu->actions().at(Menu->actions().size() - 2)->objectName(), "actCopyLastAsCurl");
    QMenu* CopyAs = Menu->actions().last()->menu();
    ASSERT_NE(CopyAs, nullptr);
    QStringList Entries;
    for (QAction* A : CopyAs->actions())
        Entries << A->text();
    EXPECT_EQ(Entries,
              (QStringList{"curl", "Python", "JavaScript", "PHP", "C#", "Java", "Go", ".http"}));

    // The third entry from the end, "Ver histórico de requisições", has to bring up the history
    // window.
    Menu->actions().at(Menu->actions().size() - 3)->trigger();
    ASSERT_NE(HistoryTopLevel(), nullptr);
    EXPECT_TRUE(HistoryTopLevel()->isVisible());
}

TEST_F(MainWindowEntries, CopyLastAsCurlCopiesTheLastCallWithoutSecrets) {
    QAction* CopyLast = Form->findChild<QAction*>("actCopyLastAsCurl");
    ASSERT_NE(CopyLast, nullptr);
    // SetUp emptied the clipboard, so it staying empty shows that nothing was copied while there
    // was no call yet.
    CopyLast->trigger(); // no call yet: nothing to copy
    EXPECT_EQ(Clipboard(), "");

    const TSampleCall Credits = CreditsCall();
    const TExchangeObserver Observer = Installed->Observer();
    Observer(SampleExchange(Call));
    Observer(SampleExchange(Credits));
    // Credits was the last call observed, so its path is copied. The key appears only as an
    // environment variable reference.
    CopyLast->trigger();
    EXPECT_NE(Clipboard().find("/services/check_credits?line=5511940001234&key="),
              std::string::npos)
        << Clipboard();
    EXPECT_NE(Clipboard().find("$TORVANE_ACCESS_KEY"), std::string::npos) << Clipboard();
    EXPECT_EQ(Clipboard().find(Call.key), std::string::npos);

    // The same call as a program, from the "Copiar como" menu of "Retorno:".
    Form->findChild<QAction*>("actCopyLastAsCodePython")->trigger();
    EXPECT_NE(Clipboard().find("/services/check_credits\""), std::string::npos) << Clipboard();
    EXPECT_NE(Clipboard().find("os.environ.get(\"TORVANE_ACCESS_KEY\""), std::string::npos)
        << Clipboard();
    EXPECT_EQ(Clipboard().find(Call.key), std::string::npos);
}

} // namespace
