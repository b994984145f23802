// The two hidden tool tabs and the sample-document labels.
#include "WindowFixture.h"

#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>

namespace {

// Writes Content to a file named Name inside Dir and returns its path. A failed open or a short
// write records a non-fatal test failure but still returns the path, so the test goes on.
QString WriteFile(const QTemporaryDir& Dir, const char* Name, const QByteArray& Content) {
    const QString Path = Dir.filePath(QString::fromLatin1(Name));
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly) || File.write(Content) != Content.size())
        ADD_FAILURE() << "cannot write " << Path.toStdString();
    return Path;
}

} // namespace

TEST_F(TWindowTest, DigestTabTakesTheDialogsRememberedName) {
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    // The name holds a space and non-ASCII letters, which the digest path must carry through.
    const QString Abc = WriteFile(Dir, "abc ção.txt", "abc");
    const QString Empty = WriteFile(Dir, "vazio.pdf", "");
    QPlainTextEdit* Result = Memo("memMD5FileResult");

    // The answers given to successive dialog openings: a file, a cancel, then the empty file. Next
    // counts how many openings happened.
    std::vector<std::optional<QString>> Answers = {Abc, std::nullopt, Empty};
    size_t Next = 0;
    // Stands in for the open dialog, and each opening also checks that it offers filter index 1
    // out of twelve filters. Past the end of the list it answers as a cancel.
    TOpenDialog::SetHook([&](const TOpenDialog& Dialog) -> std::optional<QString> {
        EXPECT_EQ(Dialog.FilterIndex(), 1);
        EXPECT_EQ(Dialog.NameFilters().size(), 12);
        return Next < Answers.size() ? Answers[Next++] : std::nullopt;
    });

    Click("btnOpenFileMD5");
    // Upper-case hex MD5 of the three bytes "abc".
    EXPECT_EQ(MemoLines(Result), QStringList{QStringLiteral("900150983CD24FB0D6963F7D28E17F72")});
    // A cancel computes the earlier file's digest again.
    SetMemoText(Result, QStringLiteral("outro"));
    Click("btnOpenFileMD5");
    EXPECT_EQ(MemoLines(Result), QStringList{QStringLiteral("900150983CD24FB0D6963F7D28E17F72")});
    // After a cancel the dialog still holds the earlier name, which is why the same digest is
    // computed again.
    EXPECT_EQ(Window->OpenDialog1().FileName(), Abc);
    Click("btnOpenFileMD5");
    // Upper-case hex MD5 of zero bytes, from the empty file.
    EXPECT_EQ(MemoLines(Result), QStringList{QStringLiteral("D41D8CD98F00B204E9800998ECF8427E")});
    EXPECT_TRUE(Messages.empty());
    // All three answers were used, one per click.
    EXPECT_EQ(Next, 3u);
}

// With no earlier name, a cancel tries to open an empty path. The error is reported and the memo
// keeps its old text.
TEST_F(TWindowTest, DigestTabCancelledAtFirstUseReportsAndKeepsTheMemo) {
    TOpenDialog::SetHook([](const TOpenDialog&) -> std::optional<QString> { return std::nullopt; });
    SetMemoText(Memo("memMD5FileResult"), QStringLiteral("anterior"));
    Click("btnOpenFileMD5");
    ASSERT_EQ(Reports().size(), 1);
    EXPECT_TRUE(Reports().front().startsWith(QStringLiteral("Cannot open file \"\".")))
        << Reports().front().toStdString();
    EXPECT_EQ(MemoText(Memo("memMD5FileResult")), QStringLiteral("anterior"));
}

TEST_F(TWindowTest, DigestOfAFolderIsReported) {
    QTemporaryDir Dir;
    // The hook returns a directory instead of a file. The report must name that path, and the memo
    // stays empty.
    TOpenDialog::SetHook([&](const TOpenDialog&) -> std::optional<QString> { return Dir.path(); });
    Click("btnOpenFileMD5");
    ASSERT_EQ(Reports().size(), 1);
    EXPECT_TRUE(Reports().front().contains(Dir.path())) << Reports().front().toStdString();
    EXPECT_TRUE(MemoText(Memo("memMD5FileResult")).isEmpty());
}

TEST_F(TWindowTest, ConverterTurnsTheInputIntoAStringAssignment) {
    struct TCase {
        QString Input;
        QStringList Result;
    };
    // Shows that output lines are cut at 80 characters: 170 x's become pieces of 80, 80 and 10.
    const QString X80(80, QLatin1Char('x'));
    const QString X10(10, QLatin1Char('x'));
    // Each result starts with "var := ''" and adds one "+'...'" line per input line or
    // 80-character piece, the last ending in ";". Quotes are doubled, CRLF splits lines, and empty
    // input still gives "+'';".
    const TCase Cases[] = {
        {"It's\r\nok", {"var := ''", "+'It''s", "ok';"}},
        {"", {"var := ''", "+'';"}},
        {"'", {"var := ''", "+'''';"}},
        {X80 + X80 + X10, {"var := ''", "+'" + X80 + "'", "+'" + X80 + "'", "+'" + X10 + "';"}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Input.toStdString());
        SetMemoText(Memo("memStreamToVar_Input"), Case.Input);
        Click("Button1");
        EXPECT_EQ(MemoLines(Memo("memStreamToVar_Result")), Case.Result);
        // The input memo is left exactly as typed.
        EXPECT_EQ(MemoText(Memo("memStreamToVar_Input")), Case.Input);
    }
    EXPECT_TRUE(Messages.empty());
}

TEST_F(TWindowTest, HiddenToolTabsStillWorkWhenShown) {
    // The tab is hidden at start. Here it is made visible and current before the click, so the
    // converter is exercised from the shown tab.
    auto* Tabs = Control<QTabWidget>("PageControl1");
    Tabs->setTabVisible(Tabs->indexOf(Control<QWidget>("tbsStreamToVar")), true);
    Tabs->setCurrentWidget(Control<QWidget>("tbsStreamToVar"));
    SetMemoText(Memo("memStreamToVar_Input"), QStringLiteral("a"));
    Click("Button1");
    EXPECT_EQ(MemoLines(Memo("memStreamToVar_Result")), (QStringList{"var := ''", "+'a';"}));
}

// The "TJSON.ToDataSet" button stands hidden; shown and clicked anyway, it leaves
// every field of the window as it was and calls nothing.
TEST_F(TWindowTest, HiddenDataSetButtonDoesNothing) {
    // isVisibleTo the window reports the button's own hidden state, even if the window itself is
    // not shown.
    auto* Button = Control<QPushButton>("Button2");
    EXPECT_FALSE(Button->isVisibleTo(Window.get()));
    SetMemoText(Memo("memService"), QStringLiteral("r"));
    SetMemoText(Memo("memService_TratamentoSimples"), QStringLiteral("t"));
    // Snapshot of every line edit, text memo and combo, each keyed by its object name, plus the
    // current tab index, for comparison after the click.
    const auto Fields = [this] {
        QStringList Texts;
        for (const QLineEdit* Line : Window->findChildren<QLineEdit*>())
            Texts << Line->objectName() + "=" + Line->text();
        for (const QPlainTextEdit* Text : Window->findChildren<QPlainTextEdit*>())
            Texts << Text->objectName() + "=" + Text->toPlainText();
        for (const QComboBox* Box : Window->findChildren<QComboBox*>())
            Texts << Box->objectName() + "=" + Box->currentText();
        Texts << QString::number(Control<QTabWidget>("PageControl1")->currentIndex());
        return Texts;
    };
    const QStringList Before = Fields();
    Button->setVisible(true);
    Click("Button2");
    EXPECT_EQ(Fields(), Before);
    // No call may be left running, and the test server must have received no request.
    EXPECT_FALSE(Window->CallRunning());
    EXPECT_TRUE(Server->Requests().empty());
    EXPECT_TRUE(Messages.empty());
}

TEST_F(TWindowTest, SampleDocumentLabelsFillTheSendFileTab) {
    // The samples are copied beside this test program by the build.
    struct TCase {
        const char* Label;
        int Index;
        const char* Title;
    };
    // Each label loads a sample into the send-file tab. It selects the combo index for its type,
    // sets the title, and fills the base64 memo with lines of at most 76 characters.
    const TCase Cases[] = {
        {"Label13", 1, "Imagem PNG de Demonstração da API Torvane"},
        {"Label20", 2, "Imagem JPG de Demonstração da API Torvane"},
        {"Label11", 0, "Danfe-NFe-000000001-35080599999090910270550010000000015180051273"},
    };
    // The typed message text must survive every sample load.
    SetMemoText(Memo("memService4_Message"), QStringLiteral("digitado"));
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Label);
        ClickLabel(Case.Label);
        // Streams the first message text so that a failed load shows why.
        EXPECT_TRUE(Messages.empty())
            << (Messages.empty() ? "" : Messages.front().Text.toStdString());
        EXPECT_EQ(Control<QComboBox>("edtService4_Tipo")->currentIndex(), Case.Index);
        EXPECT_EQ(Edit("edtService4_FileTitle")->text(), QString::fromUtf8(Case.Title));
        const QStringList Base64 = MemoLines(Memo("memService4_FileBase64"));
        ASSERT_FALSE(Base64.isEmpty());
        EXPECT_LE(Base64.front().size(), 76);
    }
    EXPECT_EQ(MemoText(Memo("memService4_Message")), QStringLiteral("digitado"));
}
