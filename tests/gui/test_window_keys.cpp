// Keyboard and mouse reach of the main window: the hidden tool tabs stay out of
// reach, the tab strip fits the design size, Tab goes from the strip straight
// to the page's first field, and Enter presses the focused button.
#include "WindowFixture.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

namespace {

// Looks the tab widget up by its object name, PageControl1; the tests below all reach the pages
// through it.
QTabWidget* Tabs(const TForm1& Window) {
    return Window.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
}

// Returns the object name of the page shown now, which is the same name the cases use for their
// sheets.
QString CurrentTab(const TForm1& Window) {
    return Tabs(Window)->currentWidget()->objectName();
}

// The requests seen so far, once there are at least Count or the deadline has passed.
std::size_t RequestsAfter(const TLoopbackServer& Server, std::size_t Count) {
    Eventually([&] { return Server.Requests().size() >= Count; });
    return Server.Requests().size();
}

// Sends one synthetic wheel event to the middle of Target. The vertical angle delta is 120 units
// per notch and there is no pixel delta, so Steps of -1 gives a y delta of -120. sendEvent
// delivers the event at once, so the tab change can be read right after the call.
void Wheel(QWidget* Target, int Steps) {
    const QPointF At(Target->width() / 2.0, Target->height() / 2.0);
    QWheelEvent Event(At, Target->mapToGlobal(At), QPoint(), QPoint(0, Steps * 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Target, &Event);
}

} // namespace

TEST_F(TWindowTest, HiddenToolTabsCannotBeReachedByKeyboardOrWheel) {
    enum class TWay { Key, Wheel };
    // One way of moving along the strip: either a key with its modifiers or a number of wheel
    // notches. It starts on sheet From and is expected to land on sheet To. Key is Qt::Key_unknown
    // in wheel cases, and Steps is 0 in key cases.
    struct TCase {
        const char* What;
        const char* From;
        TWay Way;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int Steps; // wheel notches, positive away from the user (back a tab)
        const char* To;
    };
    // Every case starts on TabSheet7 or TabSheet8 and expects one step to reach the other one. A
    // move that stops anywhere else, a hidden tool tab included, fails the check.
    const TCase Cases[] = {
        {"Ctrl+Tab", "TabSheet7", TWay::Key, Qt::Key_Tab, Qt::ControlModifier, 0, "TabSheet8"},
        {"Ctrl+Shift+Tab", "TabSheet8", TWay::Key, Qt::Key_Backtab,
         Qt::ControlModifier | Qt::ShiftModifier, 0, "TabSheet7"},
        {"Right on the strip", "TabSheet7", TWay::Key, Qt::Key_Right, Qt::NoModifier, 0,
         "TabSheet8"},
        {"Left on the strip", "TabSheet8", TWay::Key, Qt::Key_Left, Qt::NoModifier, 0, "TabSheet7"},
        {"wheel towards the user", "TabSheet7", TWay::Wheel, Qt::Key_unknown, Qt::NoModifier, -1,
         "TabSheet8"},
        {"wheel away from the user", "TabSheet8", TWay::Wheel, Qt::Key_unknown, Qt::NoModifier, 1,
         "TabSheet7"},
    };
    QTabWidget* PageControl = Tabs(*Window);
    QTabBar* Strip = PageControl->tabBar();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        // The start sheet is set afresh for every case, so no case depends on where the case
        // before it left the strip.
        PageControl->setCurrentWidget(Window->findChild<QWidget*>(QString::fromLatin1(Case.From)));
        // Arrow keys are sent to the tab bar, whose own key handling moves between tabs. Ctrl+Tab
        // and Ctrl+Shift+Tab go to the QTabWidget, which handles those combinations itself.
        // Ctrl+Shift+Tab arrives as Key_Backtab, which is why that case names it.
        if (Case.Way == TWay::Wheel)
            Wheel(Strip, Case.Steps);
        else if (Case.Key == Qt::Key_Left || Case.Key == Qt::Key_Right)
            QTest::keyClick(Strip, Case.Key, Case.Modifiers);
        else
            QTest::keyClick(PageControl, Case.Key, Case.Modifiers);
        EXPECT_EQ(CurrentTab(*Window), QString::fromLatin1(Case.To));
    }
    // The tool tabs' pages themselves stay usable.
    for (const char* Page : {"tbsStreamToVar", "tbsDetectMD5"}) {
        SCOPED_TRACE(Page);
        // The index is taken from the page widget, so the check does not rely on where the tab
        // sits. A hidden tab must be invisible and also disabled in the strip, while its page
        // widget stays enabled.
        const int Index = PageControl->indexOf(Window->findChild<QWidget*>(Page));
        EXPECT_FALSE(PageControl->isTabVisible(Index));
        EXPECT_FALSE(Strip->isTabEnabled(Index));
        EXPECT_TRUE(PageControl->widget(Index)->isEnabled());
    }
}

TEST_F(TWindowTest, AllNineTabCaptionsFitTheStripAtTheDesignSize) {
    // The widths checked below only mean something at this size, so the test stops if the window
    // has any other size. processEvents lets pending layout settle before anything is measured.
    ASSERT_EQ(Window->size(), QSize(1067, 556));
    QApplication::processEvents();
    const QTabWidget* PageControl = Tabs(*Window);
    const QTabBar* Strip = PageControl->tabBar();
    const QRect Bar = Strip->rect();
    // QTabBar shows its scroll arrows as QToolButton children when the tabs overflow its width, so
    // a visible arrow means some caption no longer fits.
    for (const QToolButton* Arrow : Strip->findChildren<QToolButton*>())
        EXPECT_FALSE(Arrow->isVisible()) << "the strip scrolls";
    int Shown = 0;
    for (int I = 0; I < PageControl->count(); ++I) {
        // Hidden tool tabs are skipped and not counted; the last check expects nine tabs to
        // remain.
        if (!PageControl->isTabVisible(I))
            continue;
        ++Shown;
        SCOPED_TRACE(PageControl->tabText(I).toStdString());
        const QRect Tab = Strip->tabRect(I);
        // The whole tab rectangle must lie inside the strip, so no tab is clipped at either end.
        // On failure the stream prints the tab's left edge, its width and the strip's width.
        EXPECT_TRUE(Bar.contains(Tab)) << Tab.x() << "+" << Tab.width() << " in " << Bar.width();
        // Readable: "Service N -" on one line and the name on at most two
        // below it, whole; the caption itself is the tab's tip.
        const QString Caption = PageControl->tabText(I);
        // The style's text rectangle for this tab gives the width the caption really gets, which
        // can be narrower than tabRect.
        QStyleOptionTab Option;
        Option.initFrom(Strip);
        Option.rect = Tab;
        Option.shape = Strip->shape();
        Option.text = Caption;
        const int Width =
            Strip->style()->subElementRect(QStyle::SE_TabBarTabText, &Option, Strip).width();
        const QFontMetrics Metrics = Strip->fontMetrics();
        // The caption is split at the first " - ". left(Dash + 2) keeps everything up to and
        // including the dash, and mid(Dash + 3) is the name after the following space. For "X - a
        // b", Dash is 1, the header is "X -" and the name words are "a" and "b". A caption without
        // " - " gives -1, and the assertion then stops this tab's checks.
        const qsizetype Dash = Caption.indexOf(QStringLiteral(" - "));
        ASSERT_GT(Dash, 0);
        EXPECT_LE(Metrics.horizontalAdvance(Caption.left(Dash + 2)), Width);
        int NameLines = 1;
        QString Line;
        // Greedy wrap of the name: a word joins the current line while the line stays within
        // Width, and otherwise starts a new line. Each word must also fit on its own, since words
        // are never broken.
        for (const QString& Word : Caption.mid(Dash + 3).split(u' ')) {
            EXPECT_LE(Metrics.horizontalAdvance(Word), Width) << Word.toStdString();
            const QString Longer = Line.isEmpty() ? Word : Line + u' ' + Word;
            // The Line.isEmpty() guard stops the first word from counting as a wrap even when it
            // alone is too wide; that case is reported by the check above it.
            if (!Line.isEmpty() && Metrics.horizontalAdvance(Longer) > Width) {
                ++NameLines;
                Line = Word;
            } else {
                Line = Longer;
            }
        }
        EXPECT_LE(NameLines, 2);
        // The tab must be tall enough for the header line plus the name lines. With two name lines
        // and a line spacing of 16 pixels, it needs at least 48.
        EXPECT_GE(Tab.height(), (1 + NameLines) * Metrics.lineSpacing());
        EXPECT_EQ(PageControl->tabToolTip(I), Caption);
    }
    EXPECT_EQ(Shown, 9);
}

TEST_F(TWindowTest, TabGoesFromTheStripStraightToThePagesFirstField) {
    const std::pair<const char*, const char*> Pages[] = {
        {"TabSheet1", "edtMethod"},          {"TabSheet2", "edtService2_Method"},
        {"TabSheet3", "edtService3_Method"}, {"TabSheet4", "edtService4_Method"},
        {"TabSheet5", "edtService5_Method"}, {"TabSheet6", "edtService6_Method"},
        {"TabSheet7", "edtService7_Method"}, {"TabSheet8", "edtService8_Method"},
        {"TabSheet9", "edtService9_Method"},
    };
    // QApplication::focusWidget reports focus only within the active window, so the window is made
    // active before any focus is checked.
    QApplication::setActiveWindow(Window.get());
    QTabWidget* PageControl = Tabs(*Window);
    QTabBar* Strip = PageControl->tabBar();
    for (const auto& [Page, First] : Pages) {
        SCOPED_TRACE(Page);
        PageControl->setCurrentWidget(Window->findChild<QWidget*>(QString::fromLatin1(Page)));
        // Each round starts with focus on the strip, as if it had been reached by Tab. If the
        // strip did not take focus, the assertion ends the round, because the key press below
        // would go elsewhere.
        Strip->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), Strip);
        // One Tab must pass over every other focusable widget between the strip and the page's
        // first field. Shift+Tab from that field must come straight back, so the chain is checked
        // in both directions.
        QTest::keyClick(Strip, Qt::Key_Tab);
        const QWidget* Focused = QApplication::focusWidget();
        ASSERT_NE(Focused, nullptr);
        EXPECT_EQ(Focused->objectName(), QString::fromLatin1(First));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), Strip);
    }
    // Every scroll area in the window must refuse focus, so none of them adds a Tab stop of its
    // own; the failing area's name is printed.
    for (const QScrollArea* Area : Window->findChildren<QScrollArea*>())
        EXPECT_EQ(Area->focusPolicy(), Qt::NoFocus) << Area->objectName().toStdString();
}

TEST_F(TWindowTest, SendFileFieldsStandWhereTheWindowPlacesThem) {
    QTabWidget* PageControl = Tabs(*Window);
    QWidget* Page = Window->findChild<QWidget*>(QStringLiteral("TabSheet4"));
    // The sheet is shown and pending events are processed so the page is laid out before any
    // position is read.
    PageControl->setCurrentWidget(Page);
    QApplication::processEvents();
    // Expected left edges in page coordinates, each allowed 2 pixels either way. mapTo measures
    // through every widget that nests the control, the scroll area included.
    const std::pair<const char*, int> Lefts[] = {
        {"edtService4_Method", 171},     {"edtService4_Reference", 172},
        {"edtService4_Destiny", 172},    {"edtService4_Tipo", 171},
        {"memService4_FileBase64", 172}, {"edtService4_FileTitle", 221},
        {"memService4_Message", 172},    {"btnExecuteService4", 173},
        {"lblService4_Message", 172},
    };
    for (const auto& [Name, Left] : Lefts) {
        SCOPED_TRACE(Name);
        const QWidget* Control = Window->findChild<QWidget*>(QString::fromLatin1(Name));
        ASSERT_NE(Control, nullptr);
        EXPECT_NEAR(Control->mapTo(Page, QPoint(0, 0)).x(), Left, 2);
    }
    const QWidget* Sample = Window->findChild<QWidget*>(QStringLiteral("lblService4_Message"));
    const QWidget* Memo = this->Memo("memService4_Message");
    // The sample label must share the memo's left edge, start 407 pixels down the page and be at
    // least 319 pixels wide.
    EXPECT_EQ(Sample->mapTo(Page, QPoint(0, 0)).x(), Memo->mapTo(Page, QPoint(0, 0)).x());
    EXPECT_EQ(Sample->mapTo(Page, QPoint(0, 0)).y(), 407);
    EXPECT_GE(Sample->width(), 319);

    // At the design size the sample lies beyond the bottom of the tab, and the
    // tab does not scroll to it; a taller window brings it into view.
    const QScrollArea* Area = Window->findChild<QScrollArea*>(QStringLiteral("Scroll_TabSheet4"));
    ASSERT_NE(Area, nullptr);
    // On failure the stream prints the content's minimum height and its height for the viewport's
    // width, against the viewport's height.
    EXPECT_FALSE(Area->verticalScrollBar()->isVisible())
        << Area->widget()->minimumSizeHint().height() << "/"
        << Area->widget()->heightForWidth(Area->viewport()->width()) << " in "
        << Area->viewport()->height();
    EXPECT_FALSE(Area->horizontalScrollBar()->isVisible());
    // The sample's top at 407 is at or below the bottom of the page, so the sample is out of view
    // even though no scroll bar is shown.
    EXPECT_GE(407, Page->height());
    // Adding 120 pixels of height, from 556 to 676, must bring the sample's bottom edge inside the
    // page. There must still be no scroll bar, and the relayout must keep the sample aligned with
    // the memo.
    Window->resize(1067, 556 + 120);
    QApplication::processEvents();
    EXPECT_LE(Sample->mapTo(Page, QPoint(0, Sample->height())).y(), Page->height());
    EXPECT_FALSE(Area->verticalScrollBar()->isVisible());
    EXPECT_EQ(Sample->mapTo(Page, QPoint(0, 0)).x(), Memo->mapTo(Page, QPoint(0, 0)).x());
}

TEST_F(TWindowTest, EnterAndKeypadEnterPressTheFocusedExecuteButton) {
    // Every call gets a 200 answer, so each call ends normally before the next one is made.
    Server->Answer(200, R"({"result":"1"})");
    const std::pair<const char*, const char*> Buttons[] = {
        {"TabSheet1", "btnExecute"},         {"TabSheet2", "btnExecuteService2"},
        {"TabSheet3", "btnExecuteService3"}, {"TabSheet4", "btnExecuteService4"},
        {"TabSheet5", "btnExecuteService5"}, {"TabSheet6", "btnExecuteService6"},
        {"TabSheet7", "btnExecuteService7"}, {"TabSheet8", "btnExecuteService8"},
        {"TabSheet9", "btnExecuteService9"},
    };
    // Plain Enter is sent as Key_Return and keypad Enter as Key_Enter with KeypadModifier; the key
    // is chosen below from the modifiers alone.
    const std::pair<const char*, Qt::KeyboardModifiers> Keys[] = {
        {"Enter", Qt::NoModifier},
        {"keypad Enter", Qt::KeypadModifier},
    };
    QApplication::setActiveWindow(Window.get());
    QTabWidget* PageControl = Tabs(*Window);
    // Counts the presses so far. After each press the server must have seen exactly that many
    // requests, so a key that sent nothing, or an extra request already received, fails the check.
    std::size_t Calls = 0;
    for (const auto& [Page, Name] : Buttons) {
        for (const auto& [KeyName, Modifiers] : Keys) {
            SCOPED_TRACE(std::string(Name) + " " + KeyName);
            // The page is set before each key so the button is on the shown sheet when it takes
            // focus; the assertion stops if focus went elsewhere.
            PageControl->setCurrentWidget(Window->findChild<QWidget*>(QString::fromLatin1(Page)));
            QPushButton* Button = Control<QPushButton>(Name);
            Button->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), Button);
            const Qt::Key Key = Modifiers == Qt::KeypadModifier ? Qt::Key_Enter : Qt::Key_Return;
            QTest::keyClick(Button, Key, Modifiers);
            WaitForCall();
            EXPECT_EQ(RequestsAfter(*Server, ++Calls), Calls);
        }
    }
    // Enter with Ctrl or Alt held is not a press, and Enter in a field sends nothing.
    Control<QPushButton>("btnExecute")->setFocus();
    QTest::keyClick(Control<QPushButton>("btnExecute"), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(Control<QPushButton>("btnExecute"), Qt::Key_Return, Qt::AltModifier);
    PageControl->setCurrentIndex(0);
    Edit("edtDestiny")->setFocus();
    QTest::keyClick(Edit("edtDestiny"), Qt::Key_Return);
    // CallRunning is read straight after the three non-press keys, with no wait in between.
    EXPECT_FALSE(Window->CallRunning());
    // The window runs one call at a time: once a real press has been answered, a
    // call those keys had started would have reached the server before it.
    QTest::mouseClick(Control<QPushButton>("btnExecute"), Qt::LeftButton);
    WaitForCall();
    // The server must have seen exactly one request more than the key presses made, so the Ctrl,
    // Alt and field keys added none.
    EXPECT_EQ(RequestsAfter(*Server, Calls + 1), Calls + 1);
}
