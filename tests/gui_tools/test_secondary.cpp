/*
 * Builds the secondary window `TfrmProcess1` and inspects it through Qt's object tree, finding
 * children by object name and type. It checks the window's caption and size, its tabs, the panel's
 * widgets and their geometry, and the focus order. It also checks the memo's sample text: as shown
 * it is not JSON, but it becomes JSON once each date-time split across two lines is rejoined. The
 * fixture builds a fresh, never-shown form for every test. The last test builds the main window,
 * the secondary window and the data module in start-up order and shows only the main window.
 */
#include "shell/uDMRoutines.h"
#include "shell/uMain.h"
#include "shell/uProcess1.h"

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace {

// `findChild` searches the whole subtree by object name and casts to `T`. A missing name or a
// widget of another type yields null, which is recorded as a non-fatal failure naming the widget.
// Callers therefore assert non-null before using the result.
template <typename T> T* Find(QWidget& Root, const char* Name) {
    T* w = Root.findChild<T*>(QString::fromLatin1(Name));
    EXPECT_NE(w, nullptr) << Name;
    return w;
}

// Splits on line feeds only, so the count includes an empty last item if the text ends with a line
// feed.
QStringList Lines(const QPlainTextEdit* Memo) {
    return Memo->toPlainText().split(u'\n');
}

// Constructed anew for each test and never shown, so no test sees another's edits or clicks.
class SecondaryWindowTest : public ::testing::Test {
protected:
    TfrmProcess1 form;
};

TEST_F(SecondaryWindowTest, IsAHiddenTopLevelWindowWithItsCaptionAndSize) {
    EXPECT_TRUE(form.isWindow());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Processamento 1..."));
    EXPECT_EQ(form.size(), QSize(845, 575));
}

TEST_F(SecondaryWindowTest, ComponentsAndTheirPlaces) {
    auto* pages = Find<QTabWidget>(form, "PageControl1");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(pages->widget(0)->objectName(), "tbsSearch_Requests");
    EXPECT_EQ(pages->tabText(0), "Service 7 - Search Requests");
    EXPECT_EQ(pages->widget(1)->objectName(), "TabSheet2");
    EXPECT_EQ(pages->tabText(1), "TabSheet2");
    // The second tab page carries no child objects at all, not just no visible widgets.
    EXPECT_TRUE(pages->widget(1)->children().isEmpty());

    auto* panel = Find<QFrame>(form, "Panel7");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), pages->widget(0));
    EXPECT_EQ(panel->frameShape(), QFrame::Box);
    EXPECT_EQ(panel->frameShadow(), QFrame::Sunken);

    struct Placed {
        const char* name;
        QRect geometry;
    };
    // Geometries are in the panel's coordinates, since each widget must have the panel as its
    // direct parent.
    for (const Placed& p :
         {Placed{"memService7", {10, 16, 399, 521}},
          Placed{"btnExecuteService7", {432, 14, 129, 25}}, Placed{"Edit1", {432, 72, 313, 21}}}) {
        SCOPED_TRACE(p.name);
        QWidget* w = Find<QWidget>(form, p.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget(), panel);
        EXPECT_EQ(w->geometry(), p.geometry);
    }
    auto* memo = Find<QPlainTextEdit>(form, "memService7");
    auto* button = Find<QPushButton>(form, "btnExecuteService7");
    auto* edit = Find<QLineEdit>(form, "Edit1");
    // These typed lookups also fail if a widget with the right name has a different class.
    ASSERT_TRUE(memo && button && edit);
    EXPECT_FALSE(memo->isReadOnly());
    EXPECT_EQ(button->text(), "Execute (Executar)");
    EXPECT_EQ(edit->text(), "");

    // The button's handler does nothing.
    const QString before = memo->toPlainText();
    // `click()` emits the button's signals synchronously, so any connected handler has already run
    // when the text is compared.
    button->click();
    EXPECT_EQ(memo->toPlainText(), before);
    EXPECT_EQ(edit->text(), "");
}

TEST_F(SecondaryWindowTest, TabOrderOnThePanel) {
    auto* panel = Find<QFrame>(form, "Panel7");
    ASSERT_NE(panel, nullptr);
    QStringList order;
    QWidget* w = Find<QWidget>(form, "memService7");
    ASSERT_NE(w, nullptr);
    // Starting at the memo, the loop collects three names along the focus chain. The do-while
    // always moves at least one step. It skips widgets without tab focus and widgets not placed
    // directly on the panel, such as the tab bar or the form itself.
    for (int i = 0; i < 3; ++i) {
        order << w->objectName();
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || w->parentWidget() != panel);
    }
    EXPECT_EQ(order, (QStringList{"memService7", "btnExecuteService7", "Edit1"}));
}

TEST_F(SecondaryWindowTest, SampleTextHasSixtyFourLinesLaidOutAsTheAnswer) {
    auto* memo = Find<QPlainTextEdit>(form, "memService7");
    ASSERT_NE(memo, nullptr);
    const QStringList lines = Lines(memo);
    // 64 lines: the opening `{"root": `, the array brackets and the closing brace frame the three
    // conversations.
    ASSERT_EQ(lines.size(), 64);
    EXPECT_EQ(lines.first(), "{\"root\": ");
    EXPECT_EQ(lines[1], "\t[");
    EXPECT_EQ(lines[62], "\t]");
    EXPECT_EQ(lines[63], "}");

    // Every date-time is broken after "2019-08-"; the rest starts the next line.
    const QRegularExpression rest(R"(^\d\dT\d\d:\d\d:\d\d",?$)");
    int broken = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].endsWith("\"2019-08-")) {
            ASSERT_LT(i + 1, lines.size());
            EXPECT_TRUE(rest.match(lines[i + 1]).hasMatch()) << lines[i + 1].toStdString();
            ++broken;
        }
    }
    // The 11 comes from 3 conversations times 2 fields, plus 1 + 2 + 2 message date-times, i.e. 6
    // + 5.
    EXPECT_EQ(broken, 11); // two per conversation, one per message
}

TEST_F(SecondaryWindowTest, SampleTextIsNotJsonButIsOnceTheDateTimesAreJoined) {
    auto* memo = Find<QPlainTextEdit>(form, "memService7");
    ASSERT_NE(memo, nullptr);
    const std::string text = memo->toPlainText().toStdString();
    rapidjson::Document broken;
    // The raw text must fail to parse, because the line feed inside each broken date-time string
    // is a control character that JSON forbids in strings.
    EXPECT_TRUE(broken.Parse(text.c_str()).HasParseError());

    QString joinedText = memo->toPlainText();
    // Rejoining removes one line feed per break, so the 11 breaks bring 64 lines down to 53.
    joinedText.replace("\"2019-08-\n", "\"2019-08-");
    const QStringList lines = joinedText.split(u'\n');
    ASSERT_EQ(lines.size(), 64 - 11);

    // Indentation by depth, in tabs.
    const std::vector<std::pair<QString, int>> indents = {
        {"\"phone\"", 3},
        {"\"message_datehour_first\"", 3},
        {"\"message_datehour_last\"", 3},
        {"\"messages\"", 3},
        {"\"messages_count\"", 3},
        {"\"id\"", 5},
        {"\"datehour\"", 5},
        {"\"message\"", 5},
    };
    for (const QString& line : lines) {
        // The leading tab count is the line's length minus its length with leading tabs stripped.
        // For example, three tabs before `"phone": ...` give 3.
        const qsizetype tabs =
            line.size() - QString(line).remove(QRegularExpression("^\t+")).size();
        const QString body = line.mid(tabs);
        for (const auto& [key, depth] : indents) {
            // Only a key followed directly by a colon counts, so `"messages"` does not also match
            // `"messages_count":`.
            if (body.startsWith(key + ":")) {
                EXPECT_EQ(tabs, depth) << line.toStdString();
            }
        }
        if (body == "{" || body == "}" || body == "},") {
            // Conversation braces sit at depth 2 and message braces at depth 4. The outermost
            // closing brace, at depth 0, is the one exception.
            EXPECT_TRUE(tabs == 2 || tabs == 4 || line == "}") << line.toStdString();
        }
    }

    const std::string joined = joinedText.toStdString();
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(joined.c_str()).HasParseError());
    // `operator[]` on a missing member is not checked here; the parse is asserted first, and
    // `items` is then checked to be an array of 3.
    const auto& items = doc["root"];
    ASSERT_TRUE(items.IsArray());
    ASSERT_EQ(items.Size(), 3u);

    struct Message {
        const char *id, *datehour, *message;
    };
    struct Conversation {
        const char *phone, *first, *last;
        std::vector<Message> messages;
        int count;
    };
    const std::vector<Conversation> expected = {
        {"5511940001234",
         "2019-08-08T19:09:52",
         "2019-08-08T19:09:52",
         {{"21", "2019-08-08T19:09:52", "Oi"}},
         1},
        {"5511930004321",
         "2019-08-08T15:17:01",
         "2019-08-08T18:18:18",
         {{"18", "2019-08-08T15:17:01", "Oi"}, {"19", "2019-08-08T18:18:18", "Boa tarde"}},
         2},
        {"551140002222",
         "2019-08-08T19:09:52",
         "2019-08-08T19:09:58",
         {{"20", "2019-08-08T19:09:52", "Oi"}, {"22", "2019-08-08T19:09:58", "Boa noite"}},
         2},
    };
    // Member names are gathered in document order, so the comparisons below check key order as
    // well as presence.
    auto keys = [](const rapidjson::Value& object) {
        std::vector<std::string> names;
        for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m)
            names.emplace_back(m->name.GetString());
        return names;
    };
    for (rapidjson::SizeType i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& c = items[i];
        const Conversation& e = expected[i];
        EXPECT_EQ(keys(c), (std::vector<std::string>{"phone", "message_datehour_first",
                                                     "message_datehour_last", "messages",
                                                     "messages_count"}));
        EXPECT_STREQ(c["phone"].GetString(), e.phone);
        EXPECT_STREQ(c["message_datehour_first"].GetString(), e.first);
        EXPECT_STREQ(c["message_datehour_last"].GetString(), e.last);
        // `messages_count` must be a JSON number, not a quoted string like the other fields.
        ASSERT_TRUE(c["messages_count"].IsInt());
        EXPECT_EQ(c["messages_count"].GetInt(), e.count);
        const auto& messages = c["messages"];
        ASSERT_EQ(messages.Size(), e.messages.size());
        for (rapidjson::SizeType m = 0; m < messages.Size(); ++m) {
            EXPECT_EQ(keys(messages[m]), (std::vector<std::string>{"id", "datehour", "message"}));
            EXPECT_STREQ(messages[m]["id"].GetString(), e.messages[m].id);
            EXPECT_STREQ(messages[m]["datehour"].GetString(), e.messages[m].datehour);
            EXPECT_STREQ(messages[m]["message"].GetString(), e.messages[m].message);
        }
    }
}

// Created in start-up order, with only the main window shown: the secondary
// window exists but stays hidden, and the data module is no window at all.
TEST(StartupTest, OnlyTheMainWindowIsVisible) {
    // Created in start-up order: the main window, then the secondary window, then the data module.
    TForm1 main;
    TfrmProcess1 secondary;
    TDMRoutines routines;
    main.show();
    QWidgetList visible;
    // `topLevelWidgets` lists every top-level widget, including hidden ones, so visibility is
    // filtered here.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            visible << w;
    EXPECT_EQ(visible, QWidgetList{&main});
    EXPECT_FALSE(secondary.isVisible());
    // The data module must not be a widget at all, so it cannot appear among the windows.
    EXPECT_FALSE(routines.isWidgetType());
}

} // namespace
