/*
 * Checks the main window as it is built: each control's object name, exact Qt class and starting
 * text, the window's size and title-bar buttons, read-only fields, combo entries and tips, tab
 * order and visibility, and the catalog captions. Further tests cover sample labels, access-key
 * masking, accessible names, the keyboard focus chain, layout after a resize, and the open
 * dialog's filters. Most tests use the fixture's Window, Control, Edit and Memo lookups. The
 * control table is checked on a fresh TForm1, because the fixture window has its port field
 * already filled. TextOf reduces each widget kind to the one text it shows, so comparisons read
 * text the same way.
 */
#include "WindowFixture.h"

#include "api/uServices.h"
#include "shell/uClickLabel.h"
#include "shell/uMemo.h"

#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

namespace {

// Class is compared with the exact meta-object class name, so a subclass such as TClickLabel must
// be listed under its own name.
struct TControlCase {
    const char* Name;
    const char* Class;
    const char* Text; // caption or start content; nullptr: not checked
};

// In these literals "\\n" is a backslash followed by n, not a line break, matching the captions as
// shown.
const TControlCase Controls[] = {
    {"edtService_Port", "QLineEdit", ""},
    {"edtService_Line", "QLineEdit", ""},
    {"edtService_AccessKey", "QLineEdit", ""},
    {"lblPort", "TClickLabel", "13005"},
    {"lblLine", "TClickLabel", "5511940001234"},
    {"lblAccessKey", "TClickLabel", "Kq8wHg7zGt2uXx4nHj7J"},
    {"edtMethod", "QLineEdit", "POST"},
    {"edtReference", "QLineEdit", ""},
    {"edtDestiny", "QLineEdit", ""},
    {"lblDestiny", "TClickLabel", "5511930004321"},
    {"memMessage", "QPlainTextEdit", ""},
    {"lblMessage", "TClickLabel", "Olá! \\nEsta é uma mensagem de teste."},
    {"btnExecute", "QPushButton", "Execute (Executar)"},
    {"Label75", "QLabel",
     "Informação Adicional: Neste evento também é possível o envio para grupos e listas de "
     "transmissão. Na caixa de texto \"Destino\", substitua pelo \"ID\" do grupo ou lista de "
     "transmissão. Verifique  os IDs nas abas \"Services 8 e 9\", respectivamente."},
    {"edtService2_Method", "QLineEdit", "GET"},
    {"edtService2_Protocol", "QLineEdit", ""},
    {"btnExecuteService2", "QPushButton", "Execute (Executar)"},
    {"edtService3_Method", "QLineEdit", "GET"},
    {"btnExecuteService3", "QPushButton", "Execute (Executar)"},
    {"edtService4_Method", "QLineEdit", "POST"},
    {"edtService4_Reference", "QLineEdit", ""},
    {"edtService4_Destiny", "QLineEdit", ""},
    {"lblService4_Destiny", "TClickLabel", "5511930004321"},
    {"edtService4_Tipo", "QComboBox", ""},
    {"Label11", "TClickLabel", "Carregar Modelo de Documento PDF..."},
    {"Label13", "TClickLabel", "Carregar Modelo de Imagem PNG..."},
    {"Label20", "TClickLabel", "Carregar Modelo de Imagem JPEG..."},
    {"memService4_FileBase64", "QPlainTextEdit", ""},
    {"edtService4_FileTitle", "QLineEdit", ""},
    {"memService4_Message", "QPlainTextEdit", ""},
    {"btnExecuteService4", "QPushButton", "Execute (Executar)"},
    {"Label76", "QLabel", nullptr},
    {"lblService4_Message", "TClickLabel",
     "Olá! \\nEsta é uma mensagem de teste.\\nEm instantes você receberá o arquivo "
     "correspondente a sua *Nota Fiscal Eletrônica*."},
    {"edtService5_Method", "QLineEdit", "POST"},
    {"edtService5_Reference", "QLineEdit", ""},
    {"edtService5_Destiny", "QLineEdit", ""},
    {"lblService5_Destiny", "TClickLabel", "5511930004321"},
    {"memService5_Message", "QPlainTextEdit", ""},
    {"lblService5_Message", "TClickLabel", nullptr},
    {"edtService5_Question", "QLineEdit", ""},
    {"lblService5_Question", "TClickLabel", "[1;2]"},
    {"btnExecuteService5", "QPushButton", "Execute (Executar)"},
    {"edtService6_Method", "QLineEdit", "GET"},
    {"edtService6_Protocol", "QLineEdit", ""},
    {"btnExecuteService6", "QPushButton", "Execute (Executar)"},
    {"edtService7_Method", "QLineEdit", "GET"},
    {"btnExecuteService7", "QPushButton", "Execute (Executar)"},
    {"Button2", "QPushButton", "TJSON.ToDataSet"},
    {"memStreamToVar_Input", "QPlainTextEdit", ""},
    {"Button1", "QPushButton", "Executar"},
    {"memStreamToVar_Result", "QPlainTextEdit", ""},
    {"btnOpenFileMD5", "QPushButton", "Open File and Detect MD5..."},
    {"memMD5FileResult", "QPlainTextEdit", ""},
    {"edtService8_Method", "QLineEdit", "GET"},
    {"btnExecuteService8", "QPushButton", "Execute (Executar)"},
    {"edtService9_Method", "QLineEdit", "GET"},
    {"btnExecuteService9", "QPushButton", "Execute (Executar)"},
    {"memService", "TAnswerMemo", ""}, // a QPlainTextEdit that shows long lines at once
    {"memService_TratamentoSimples", "QPlainTextEdit", ""},
};

// Tries line edit, plain-text memo, label, push button and combo in turn and returns the first
// match's shown text. Memos go through MemoText, and a combo gives its current text, which is
// empty at index -1. Any other widget gives an empty string.
QString TextOf(const QWidget* Widget) {
    if (const auto* Edit = qobject_cast<const QLineEdit*>(Widget))
        return Edit->text();
    if (const auto* Memo = qobject_cast<const QPlainTextEdit*>(Widget))
        return MemoText(Memo);
    if (const auto* Label = qobject_cast<const QLabel*>(Widget))
        return Label->text();
    if (const auto* Button = qobject_cast<const QPushButton*>(Widget))
        return Button->text();
    if (const auto* Combo = qobject_cast<const QComboBox*>(Widget))
        return Combo->currentText();
    return {};
}

} // namespace

TEST_F(TWindowTest, EveryControlHasItsNameKindAndStartContent) {
    // A window of its own: the fixture's has its port field set.
    const TForm1 Fresh;
    for (const auto& Case : Controls) {
        SCOPED_TRACE(Case.Name);
        const QWidget* Widget = Fresh.findChild<QWidget*>(QString::fromLatin1(Case.Name));
        ASSERT_NE(Widget, nullptr);
        // Exact class names are compared, so a subclass fails here even where the qobject_cast in
        // TextOf would accept it.
        EXPECT_STREQ(Widget->metaObject()->className(), Case.Class);
        if (Case.Text) {
            EXPECT_EQ(TextOf(Widget), QString::fromUtf8(Case.Text));
        }
    }
    // Label76 carries no text in the table because it must equal Label75's long note.
    EXPECT_EQ(Control<QLabel>("Label76")->text(), Control<QLabel>("Label75")->text());
}

TEST_F(TWindowTest, WindowCaptionSizeAndTitleButtons) {
    EXPECT_EQ(Window->windowTitle(), QStringLiteral("Demonstração da API"));
    EXPECT_EQ(Window->size(), QSize(1067, 556));
    EXPECT_FALSE(Window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(Window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
}

TEST_F(TWindowTest, ReadOnlyFieldsComboAndHints) {
    for (const char* Name : {"edtMethod", "edtService2_Method", "edtService3_Method",
                             "edtService4_Method", "edtService5_Method", "edtService6_Method",
                             "edtService7_Method", "edtService8_Method", "edtService9_Method"}) {
        SCOPED_TRACE(Name);
        EXPECT_TRUE(Edit(Name)->isReadOnly());
    }
    for (const char* Name : {"memService", "memService_TratamentoSimples", "memStreamToVar_Result"})
        EXPECT_TRUE(Memo(Name)->isReadOnly()) << Name;
    EXPECT_FALSE(Memo("memMessage")->isReadOnly());

    const QComboBox* Tipo = Control<QComboBox>("edtService4_Tipo");
    EXPECT_FALSE(Tipo->isEditable());
    // No type is chosen at start. The send-file test shows that index -1 sends an empty type.
    EXPECT_EQ(Tipo->currentIndex(), -1);
    ASSERT_EQ(Tipo->count(), 4);
    const QStringList Entries{"PDF", "PNG", "JPG", "JPEG"};
    for (int I = 0; I < 4; ++I)
        EXPECT_EQ(Tipo->itemText(I), Entries.at(I));

    const QString Hint = QStringLiteral("Pode ser utilizado um código interno da aplicação. A "
                                        "informações será retornada em futuras consultas.");
    EXPECT_EQ(Edit("edtReference")->toolTip(), Hint);
    EXPECT_EQ(Edit("edtService4_Reference")->toolTip(), Hint);
    // The question-send tab's reference field has no tip, unlike the other two reference fields.
    EXPECT_EQ(Edit("edtService5_Reference")->toolTip(), QString());

    // The caption begins with a space and is matched exactly.
    EXPECT_EQ(Control<QLabel>("Label_edtService8_Method")->text(),
              QStringLiteral(" Method (Método):"));
    EXPECT_FALSE(Control<QPushButton>("Button2")->isVisibleTo(Window.get()));
}

TEST_F(TWindowTest, TabsInOrderWithToolTabsHiddenAfterShow) {
    const QTabWidget* Tabs = Control<QTabWidget>("PageControl1");
    // Eleven tabs in display order. The two tool tabs sit between service 7 and service 8, and
    // service 8's caption has two spaces.
    const std::pair<const char*, const char*> Expected[] = {
        {"TabSheet1", "Service 1 - Send Message"},
        {"TabSheet2", "Service 2 - Search Protocol"},
        {"TabSheet3", "Service 3 - Check Credits"},
        {"TabSheet4", "Service 4 - Send File"},
        {"TabSheet5", "Service 5 - Send Question Message"},
        {"TabSheet6", "Service 6 - Search Question Response"},
        {"TabSheet7", "Service 7 - Search Requests"},
        {"tbsStreamToVar", "Stream To Var"},
        {"tbsDetectMD5", "Detect MD5 File"},
        {"TabSheet8", "Service  8 - Group Search"},
        {"TabSheet9", "Service 9 - Broadcast Search"},
    };
    ASSERT_EQ(Tabs->count(), 11);
    int Visible = 0;
    for (int I = 0; I < Tabs->count(); ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(Tabs->widget(I)->objectName(), QString::fromLatin1(Expected[I].first));
        EXPECT_EQ(Tabs->tabText(I), QString::fromLatin1(Expected[I].second));
        // Only the tool tabs at indexes 7 and 8 are hidden, which leaves nine visible.
        const bool Tool = I == 7 || I == 8;
        EXPECT_EQ(Tabs->isTabVisible(I), !Tool);
        Visible += Tabs->isTabVisible(I) ? 1 : 0;
    }
    EXPECT_EQ(Visible, 9);
    EXPECT_EQ(Tabs->currentWidget()->objectName(), QStringLiteral("TabSheet1"));
}

// Each service's tab shows the catalog's caption, with the same tip.
TEST_F(TWindowTest, ServiceTabCaptionsAreTheCatalogs) {
    const QTabWidget* Tabs = Control<QTabWidget>("PageControl1");
    for (const TServiceInfo& Info : Services()) {
        // Each service number maps to the page named TabSheet plus that number, so service 4 maps
        // to TabSheet4. The catalog text is decoded from UTF-8 using its explicit size, so no
        // terminator is needed.
        const QString Page = QStringLiteral("TabSheet%1").arg(static_cast<int>(Info.service));
        SCOPED_TRACE(Page.toStdString());
        const int Index = Tabs->indexOf(Control<QWidget>(Page.toLatin1().constData()));
        // A catalog service without a page fails here instead of being skipped.
        ASSERT_GE(Index, 0);
        const QString Caption =
            QString::fromUtf8(Info.tab.data(), static_cast<qsizetype>(Info.tab.size()));
        EXPECT_EQ(Tabs->tabText(Index), Caption);
        EXPECT_EQ(Tabs->tabToolTip(Index), Caption);
    }
}

TEST_F(TWindowTest, ShowingAgainMakesTheFirstTabActive) {
    QTabWidget* Tabs = Control<QTabWidget>("PageControl1");
    // Moves to the send-file tab. After hide and show, the first tab must be active again.
    Tabs->setCurrentIndex(3);
    Window->hide();
    Window->show();
    EXPECT_EQ(Tabs->currentIndex(), 0);
}

TEST_F(TWindowTest, SampleLabelsFillTheirFieldsUnchanged) {
    const std::pair<const char*, const char*> Pairs[] = {
        {"lblPort", "edtService_Port"},
        {"lblLine", "edtService_Line"},
        {"lblAccessKey", "edtService_AccessKey"},
        {"lblDestiny", "edtDestiny"},
        {"lblMessage", "memMessage"},
        {"lblService4_Destiny", "edtService4_Destiny"},
        {"lblService4_Message", "memService4_Message"},
        {"lblService5_Destiny", "edtService5_Destiny"},
        {"lblService5_Message", "memService5_Message"},
        {"lblService5_Question", "edtService5_Question"},
    };
    for (const auto& [LabelName, FieldName] : Pairs) {
        SCOPED_TRACE(LabelName);
        QWidget* Field = Window->findChild<QWidget*>(QString::fromLatin1(FieldName));
        ASSERT_NE(Field, nullptr);
        // Typed text is replaced entirely; a second click leaves the same content.
        if (auto* E = qobject_cast<QLineEdit*>(Field))
            E->setText(QStringLiteral("typed"));
        else
            SetMemoText(qobject_cast<QPlainTextEdit*>(Field), QStringLiteral("typed\r\nlines"));
        // The label's caption is read before the click, and it is the text the field must hold
        // afterwards.
        const QString Caption = Control<QLabel>(LabelName)->text();
        ClickLabel(LabelName);
        EXPECT_EQ(TextOf(Field), Caption);
        // A second click must leave the same content, not a doubled one.
        ClickLabel(LabelName);
        EXPECT_EQ(TextOf(Field), Caption);
    }
    // Backslash and n stay two characters: one line, no break.
    const QStringList Lines = MemoLines(Memo("memMessage"));
    // memMessage's caption holds "\\n" as two characters, so the memo holds a single line.
    ASSERT_EQ(Lines.size(), 1);
    EXPECT_TRUE(Lines.front().contains(QStringLiteral("\\nEsta")));
    EXPECT_EQ(MemoLines(Memo("memService5_Message")).size(), 1);
}

TEST_F(TWindowTest, OnlyALeftClickOnASampleLabelFillsTheField) {
    // A right click leaves the port field at the fixture's value, the test server's port. Only the
    // left click sent by ClickLabel copies "13005".
    QTest::mouseClick(Control<TClickLabel>("lblPort"), Qt::RightButton);
    EXPECT_EQ(Edit("edtService_Port")->text(), QString::number(Server->Port()));
    ClickLabel("lblPort");
    EXPECT_EQ(Edit("edtService_Port")->text(), QStringLiteral("13005"));
}

TEST_F(TWindowTest, AccessKeyIsMaskedExceptWhileEdited) {
    QLineEdit* Key = Edit("edtService_AccessKey");
    ClickLabel("lblAccessKey");
    EXPECT_EQ(Key->text(), QStringLiteral("Kq8wHg7zGt2uXx4nHj7J"));
    // The filled key stays masked while the field has no focus.
    EXPECT_EQ(Key->echoMode(), QLineEdit::Password);

    // The window is made active so the focus events take effect. Focus-in shows the key in clear,
    // and focus-out masks it again.
    QApplication::setActiveWindow(Window.get());
    QFocusEvent In(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(Key, &In);
    EXPECT_EQ(Key->echoMode(), QLineEdit::Normal);
    QFocusEvent Out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(Key, &Out);
    EXPECT_EQ(Key->echoMode(), QLineEdit::Password);
}

TEST_F(TWindowTest, EveryControlHasItsCaptionAsAccessibleName) {
    // Walks every child widget but checks only line edits, memos, combos, buttons and click
    // labels. The combo's inner widgets are skipped.
    const auto Widgets = Window->findChildren<QWidget*>();
    int Checked = 0;
    for (const QWidget* Widget : Widgets) {
        if (!qobject_cast<const QLineEdit*>(Widget) &&
            !qobject_cast<const QPlainTextEdit*>(Widget) &&
            !qobject_cast<const QComboBox*>(Widget) && !qobject_cast<const QPushButton*>(Widget) &&
            !qobject_cast<const TClickLabel*>(Widget))
            continue;
        if (Widget->parentWidget() && qobject_cast<const QComboBox*>(Widget->parentWidget()))
            continue; // the combo's own inner parts
        SCOPED_TRACE(Widget->objectName().toStdString());
        EXPECT_FALSE(Widget->accessibleName().isEmpty());
        ++Checked;
    }
    // At least 51 widgets must have been checked, so a filter that skipped everything would not
    // pass.
    EXPECT_GT(Checked, 50);
    // A field is named by the caption that stands beside it on screen.
    for (const auto* Label : Window->findChildren<QLabel*>()) {
        if (!Label->buddy())
            continue;
        SCOPED_TRACE(Label->objectName().toStdString());
        EXPECT_EQ(Label->buddy()->accessibleName(), Label->text());
    }
    EXPECT_EQ(Edit("edtService4_FileTitle")->accessibleName(),
              QStringLiteral("Title File (Nome do Arquivo no Destino):"));
    EXPECT_EQ(Control<QPushButton>("btnExecute")->accessibleName(),
              QStringLiteral("Execute (Executar)"));
}

TEST_F(TWindowTest, KeyboardOrderFollowsTheFields) {
    // Each list is a chain that Tab must visit in order. The first list ends at the tab widget
    // itself.
    const std::vector<std::vector<const char*>> Orders = {
        {"edtService_Port", "edtService_Line", "edtService_AccessKey", "PageControl1"},
        {"edtMethod", "edtReference", "edtDestiny", "memMessage", "btnExecute"},
        {"edtService2_Method", "edtService2_Protocol", "btnExecuteService2"},
        {"edtService4_Method", "edtService4_Reference", "edtService4_Destiny", "edtService4_Tipo",
         "memService4_FileBase64", "edtService4_FileTitle", "memService4_Message",
         "btnExecuteService4"},
        {"edtService5_Method", "edtService5_Reference", "edtService5_Destiny",
         "memService5_Message", "edtService5_Question", "btnExecuteService5"},
        {"edtService6_Method", "edtService6_Protocol", "btnExecuteService6"},
    };
    for (const auto& Order : Orders) {
        // Checks each pair of neighbours, so a list of n names gives n-1 checks.
        for (size_t I = 0; I + 1 < Order.size(); ++I) {
            SCOPED_TRACE(Order[I]);
            const QWidget* From = Window->findChild<QWidget*>(QString::fromLatin1(Order[I]));
            const QWidget* To = Window->findChild<QWidget*>(QString::fromLatin1(Order[I + 1]));
            ASSERT_TRUE(From && To);
            // The next widget in the chain that takes keyboard focus.
            const QWidget* Next = From->nextInFocusChain();
            while (Next != From && !(Next->focusPolicy() & Qt::TabFocus))
                Next = Next->nextInFocusChain();
            EXPECT_EQ(Next, To) << Next->objectName().toStdString();
        }
    }
    // These memos pass Tab on instead of inserting a tab character, which the chains above need.
    for (const char* Memo : {"memMessage", "memService4_Message", "memService"})
        EXPECT_TRUE(this->Memo(Memo)->tabChangesFocus()) << Memo;
}

TEST_F(TWindowTest, RegionsFollowAResize) {
    // processEvents lets the layouts apply the new size before any size is read.
    Window->resize(1400, 800);
    QApplication::processEvents();
    const QWidget* Result = Window->findChild<QWidget*>(QStringLiteral("Panel14"));
    const QWidget* Tabs = Window->findChild<QWidget*>(QStringLiteral("PageControl1"));
    const QWidget* Common = Window->findChild<QWidget*>(QStringLiteral("Panel10"));
    const QWidget* Lower = Window->findChild<QWidget*>(QStringLiteral("Panel16"));
    ASSERT_TRUE(Result && Tabs && Common && Lower);
    // Panel14 keeps width 320, Panel10 keeps height 113 across the full width, and Panel16 keeps
    // height 193. The tab widget takes the rest, checked against lower bounds that allow for
    // margins: wider than 1050 and taller than 627.
    EXPECT_EQ(Result->width(), 320);
    EXPECT_EQ(Common->height(), 113);
    EXPECT_EQ(Common->width(), Window->width());
    EXPECT_EQ(Lower->height(), 193);
    EXPECT_GT(Tabs->width(), 1400 - 330 - 20);
    EXPECT_GT(Tabs->height(), 800 - 113 - 60);
    // The result panel stands at the right edge of the window.
    EXPECT_EQ(Result->mapTo(Window.get(), QPoint(Result->width(), 0)).x(), Window->width() - 2);
}

TEST_F(TWindowTest, OpenDialogOffersTheTwelveFilterEntries) {
    // Reads the dialog owned by the window without opening it.
    const TOpenDialog& Dialog = Window->OpenDialog1();
    const QStringList Filters = Dialog.NameFilters();
    ASSERT_EQ(Filters.size(), 12);
    EXPECT_EQ(Dialog.FilterIndex(), 1);
    // Only the two ends of the long first entry are pinned, not every pattern in it.
    EXPECT_TRUE(Filters.at(0).startsWith(QStringLiteral("All (*.gif *.cur *.pcx *.ani *.png_old")));
    EXPECT_TRUE(Filters.at(0).endsWith(QStringLiteral("*.emf *.wmf *.pdf)")));
    EXPECT_EQ(Filters.at(1), QStringLiteral("GIF Image (*.gif)"));
    EXPECT_EQ(Filters.at(5), QStringLiteral("Bitmaps (*.bmp)"));
    EXPECT_EQ(Filters.at(10), QStringLiteral("Icons (*.ico)"));
    EXPECT_EQ(Filters.at(11), QStringLiteral("PDF (*.pdf)"));
    // The raw filter string joins 12 caption and pattern pairs with '|'. That makes 24 parts and
    // therefore 23 separators.
    EXPECT_EQ(Dialog.Filter().count(QLatin1Char('|')), 23);
}
