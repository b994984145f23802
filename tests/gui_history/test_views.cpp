// The answer's Pretty and Tree views, the find bar, the waterfall and the
// scheme column of frmHistory, on records handed in as calls hand them.
#include "HistoryFixture.h"

#include "Eventually.h"

#include "shell/uHistory.h"
#include "shell/uHistoryPretty.h"
#include "shell/uHistoryTree.h"
#include "shell/uHistoryViews.h"
#include "shell/uHistoryWaterfall.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// Parses a body into a JSON index. A failed build records a non-fatal failure carrying the
// builder's error text but still returns null, so each caller can ASSERT on the result and stop
// there.
std::shared_ptr<const TJsonIndex> Read(const std::string& Body) {
    std::string Error;
    std::shared_ptr<const TJsonIndex> Index = TJsonIndex::Build(TSharedText(Body), Error);
    EXPECT_NE(Index, nullptr) << Error;
    return Index;
}

// Collects the rows the pretty view shows right now. Folded containers therefore appear as their
// single collapsed row, and comparing whole vectors prints the full listing when one row is
// missing or extra.
std::vector<std::string> PrettyRows(const TJsonPrettyView& View) {
    std::vector<std::string> Rows;
    for (std::size_t Row = 0; Row < View.RowCount(); ++Row)
        Rows.push_back(View.RowText(Row).toStdString());
    return Rows;
}

// "key|value|type" of the tree's top rows.
std::vector<std::string> TopRows(const TJsonTreeModel& Model) {
    // Walks only the rows under the invalid root index, the top level, and joins all ColCount
    // cells with a bar, so one string pins key, value and type together.
    std::vector<std::string> Rows;
    for (int Row = 0; Row < Model.rowCount(); ++Row) {
        QStringList Cells;
        for (int Column = 0; Column < TJsonTreeModel::ColCount; ++Column)
            Cells << Model.data(Model.index(Row, Column), Qt::DisplayRole).toString();
        Rows.push_back(Cells.join(QLatin1Char('|')).toStdString());
    }
    return Rows;
}

// One JSON body with its expected pretty rows and top-level tree rows. It also names one
// zero-based pretty line whose path is checked from the index and through the tree.
struct TViewCase {
    const char* name;
    std::string body;
    std::vector<std::string> pretty;
    std::vector<std::string> tree;
    std::size_t pathLine; // a line whose JSON path is checked
    // Expected path of pathLine, dotted for plain keys and bracket-quoted for others, as in the
    // second case.
    std::string path;
};

TEST(HistoryAnswerViews, PrettyAndTreeOfATableOfAnswers) {
    const std::vector<TViewCase> Cases = {
        {"nested objects and arrays",
         R"({"a":{"b":[1,2,{"c":null}]},"d":true})",
         {"{", "  \"a\": {", "    \"b\": [", "      1,", "      2,", "      {",
          "        \"c\": null", "      }", "    ]", "  },", "  \"d\": true", "}"},
         {"a|{1}|objeto", "d|true|booleano"},
         6,
         "$.a.b[2].c"},
        {"unicode kept as written, read in the tree",
         "{\"nome\":\"Ol\\u00e1 \xe2\x98\x83\",\"\xc3\xa9 chave\":[]}",
         {"{", "  \"nome\": \"Ol\\u00e1 \xe2\x98\x83\",", "  \"\xc3\xa9 chave\": []", "}"},
         {"nome|Ol\xc3\xa1 \xe2\x98\x83|texto", "\xc3\xa9 chave|[0]|array"},
         2,
         "$[\"\xc3\xa9 chave\"]"},
        {"numbers kept as written",
         "[1.0, -0, 1.5E+10, 12345678901234567890123, {}]",
         {"[", "  1.0,", "  -0,", "  1.5E+10,", "  12345678901234567890123,", "  {}", "]"},
         {"0|1.0|número", "1|-0|número", "2|1.5E+10|número", "3|12345678901234567890123|número",
          "4|{0}|objeto"},
         4,
         "$[3]"},
        {"a lone value", "\"s\\\"o\"", {"\"s\\\"o\""}, {"$|s\"o|texto"}, 0, "$"},
    };
    // SCOPED_TRACE tags every failure with the case's name, because all cases run in one test
    // body.
    for (const TViewCase& Case : Cases) {
        SCOPED_TRACE(Case.name);
        const std::shared_ptr<const TJsonIndex> Index = Read(Case.body);
        // An ASSERT inside the loop ends the whole test, so the cases after a body that fails to
        // parse are not run.
        ASSERT_NE(Index, nullptr);
        TJsonPrettyView Pretty;
        // The pretty view and the tree model are fed the same shared index, so a line number from
        // one can be looked up in the other.
        Pretty.SetIndex(Index);
        EXPECT_EQ(PrettyRows(Pretty), Case.pretty);
        TJsonTreeModel Tree;
        Tree.SetIndex(Index);
        EXPECT_EQ(TopRows(Tree), Case.tree);
        EXPECT_EQ(Index->Path(Case.pathLine), Case.path);
        // The tree reaches the same line through its parents.
        const QModelIndex Found = Tree.IndexOfLine(Case.pathLine);
        // LineOf on an invalid index would prove nothing, so the lookup must succeed first. LineOf
        // then has to return the same line, making the two calls a round trip.
        ASSERT_TRUE(Found.isValid());
        EXPECT_EQ(Tree.LineOf(Found), Case.pathLine);
    }
}

TEST(HistoryAnswerViews, InvalidJsonIsRefusedWithWhereItBroke) {
    // The bodies fail in different ways: a trailing comma, an unclosed array, text after a
    // complete value, a raw byte inside a string, and an empty body. Each literal is copied into
    // Body as a std::string.
    for (const std::string Body : {"{\"a\":1,}", "[1,2", "{\"a\":1} x", "[\"\xff\"]", ""}) {
        SCOPED_TRACE(Body);
        std::string Error;
        EXPECT_EQ(TJsonIndex::Build(TSharedText(Body), Error), nullptr);
        EXPECT_NE(Error.find("não é JSON"), std::string::npos) << Error;
    }
    // The body opens kMaxDepth + 1 arrays and closes each one, so it is otherwise well formed and
    // only its depth can reject it. This error must match exactly, unlike the ones above, which
    // only have to contain the phrase.
    std::string Deep(TJsonIndex::kMaxDepth + 1, '[');
    Deep += std::string(TJsonIndex::kMaxDepth + 1, ']');
    std::string Error;
    EXPECT_EQ(TJsonIndex::Build(TSharedText(Deep), Error), nullptr);
    EXPECT_EQ(Error, "JSON aninhado fundo demais");
}

TEST(HistoryAnswerViews, FoldingHidesAContainersMembersAndOpensForAFoundLine) {
    TJsonPrettyView Pretty;
    Pretty.SetIndex(Read(R"({"a":{"b":[1,2,{"c":null}]},"d":true})"));
    // Pretty lines are 0 "{", 1 "a", 2 "b". The inner container is folded first, then its parent.
    Pretty.ToggleFold(2); // "b"
    Pretty.ToggleFold(1); // "a", around it
    // A folded row ends with an ellipsis and a comment giving the member count: 1 for "a" here, 3
    // for the elements of "b" below.
    EXPECT_EQ(PrettyRows(Pretty), (std::vector<std::string>{"{", "  \"a\": {\xe2\x80\xa6},  // 1",
                                                            "  \"d\": true", "}"}));
    Pretty.ToggleFold(1);
    EXPECT_EQ(Pretty.RowText(2).toStdString(), "    \"b\": [\xe2\x80\xa6]  // 3");
    EXPECT_EQ(Pretty.LineOfRow(3), 9u);
    // A found line inside folds opens them.
    Pretty.ToggleFold(1);
    Pretty.ShowLine(6);
    EXPECT_FALSE(Pretty.IsFolded(1));
    EXPECT_FALSE(Pretty.IsFolded(2));
    EXPECT_EQ(Pretty.RowCount(), 12u);
    EXPECT_EQ(Pretty.MarkedLine(), 6u);
}

class HistoryViewsWindow : public ::testing::Test {
protected:
    // Each test gets a new THistory with no parent and an empty path string, so no records carry
    // over between tests.
    void SetUp() override { History = std::make_unique<THistory>(nullptr, std::string()); }
    // Records one sample call with the given body, flushes it so Reload can read it, and selects
    // row 0. The list puts the newest call first, so row 0 is the call just recorded.
    TfrmHistory* Show(const std::string& AnswerBody) {
        TSampleCall Call;
        Call.answerBody = AnswerBody;
        History->Observer()(SampleExchange(Call));
        History->Store().Flush();
        TfrmHistory* Window = History->Window();
        Window->Reload();
        Window->findChild<QTableView*>("tblHistory")->selectRow(0);
        return Window;
    }
    std::unique_ptr<THistory> History;
};

TEST_F(HistoryViewsWindow, PrettyIsReadOffTheWindowAndAnswersThatAreNotJsonStayRaw) {
    TfrmHistory* Window = Show(R"({"result":"100001","list":[{"id":1}]})");
    TAnswerViews* Views = Window->AnswerViews();
    // A new selection starts on Raw even when its body is offered as JSON. Pretty is only chosen
    // on request, and the Eventually below polls until the parse has produced an index.
    EXPECT_EQ(Views->View(), TAnswerViews::ViewRaw);
    EXPECT_TRUE(Views->JsonOffered());
    Views->SetView(TAnswerViews::ViewPretty);
    ASSERT_TRUE(Eventually([&] { return Views->Json() != nullptr; }));
    EXPECT_EQ(Views->Pretty()->RowText(1).toStdString(), "  \"result\": \"100001\",");

    // Broken JSON: read, refused, and back to Raw with why.
    History->Observer()(SampleExchange([] {
        TSampleCall Call;
        Call.answerBody = R"({"result":"100001",)";
        return Call;
    }()));
    History->Store().Flush();
    Window->Reload();
    Window->findChild<QTableView*>("tblHistory")->selectRow(0);
    // The wait needs both conditions: the parse has settled, and the JSON views are withdrawn.
    // Only then does the view fall back to Raw, with the reason in the label and the broken body
    // still shown untouched.
    ASSERT_TRUE(Eventually([&] { return Views->JsonSettled() && !Views->JsonOffered(); }));
    EXPECT_EQ(Views->View(), TAnswerViews::ViewRaw);
    const QString State = Window->findChild<QLabel*>("lblJsonState")->text();
    EXPECT_TRUE(State.contains("não é JSON")) << State.toStdString();
    EXPECT_TRUE(Window->findChild<QPlainTextEdit*>("memAnswer")
                    ->toPlainText()
                    .contains(R"({"result":"100001",)"));

    // Plain text is never offered as JSON.
    Show("OK");
    EXPECT_FALSE(Views->JsonOffered());
    EXPECT_EQ(Views->View(), TAnswerViews::ViewRaw);
}

TEST_F(HistoryViewsWindow, ALargeAnswerIsReadOffTheWindowsThreadIntoTheViewInSight) {
    TAnswerViews* Views = History->Window()->AnswerViews();
    // Pretty is chosen before any record exists, and the choice carries over to the call selected
    // later.
    Views->SetView(TAnswerViews::ViewPretty);
    // The loop appends objects, each followed by a comma, until the body reaches 2u << 20 =
    // 2,097,152 bytes. The last comma is then overwritten with ']' and a '}' closes the outer
    // object.
    std::string Body = "{\"list\":[";
    while (Body.size() < (2u << 20))
        Body += "{\"id\":\"100001\",\"text\":\"Olá\"},";
    Body.back() = ']';
    Body += '}';
    Show(Body);
    // The record itself is still being read: the panes wait, on Pretty.
    EXPECT_EQ(Views->Json(), nullptr);
    EXPECT_EQ(Views->View(), TAnswerViews::ViewPretty);
    ASSERT_TRUE(Eventually([&] { return Views->Json() != nullptr; }));
    // The body read back has exactly the recorded size, so nothing was cut off on the way into the
    // view.
    EXPECT_EQ(Views->Json()->Body().size(), Body.size());
    EXPECT_EQ(Views->Pretty()->RowText(1).toStdString(), "  \"list\": [");
    EXPECT_EQ(Views->View(), TAnswerViews::ViewPretty);
}

TEST_F(HistoryViewsWindow, FindCountsMatchesAndStepsThroughThemInEachView) {
    // The body holds the same word three times in different letter cases, so a count of 3 for
    // "zeta" shows matching ignores case.
    TfrmHistory* Window = Show(R"({"a":"zeta","b":{"c":"ZETA"},"d":["x","Zeta"]})");
    TAnswerViews* Views = Window->AnswerViews();
    // The action opens the find bar. Find then selects the first match at once, which is why the
    // label already reads "1 de 3".
    Window->findChild<QAction*>("actFind")->trigger();
    Views->Find("zeta");
    QLabel* Count = Window->findChild<QLabel*>("lblFindCount");
    EXPECT_EQ(Views->MatchCount(), 3u); // Raw: the body's three, not in the headers
    EXPECT_EQ(Count->text(), "1 de 3");

    Views->SetView(TAnswerViews::ViewPretty);
    ASSERT_TRUE(Eventually([&] { return Views->Json() != nullptr; }));
    ASSERT_EQ(Views->MatchCount(), 3u);
    // Pretty lines: 0 "{", 1 "a", 2 "b", 3 "c", 4 "},", 5 "d", 6 "x", 7 "Zeta".
    const std::size_t Lines[] = {1, 3, 7}; // "a", "c", the second element of "d"
    EXPECT_EQ(Views->Pretty()->MarkedLine(), Lines[0]);
    Views->FindNext();
    EXPECT_EQ(Views->Pretty()->MarkedLine(), Lines[1]);
    EXPECT_EQ(Count->text(), "2 de 3");
    Views->FindPrevious();
    Views->FindPrevious(); // wraps to the last
    EXPECT_EQ(Views->Pretty()->MarkedLine(), Lines[2]);
    EXPECT_EQ(Count->text(), "3 de 3");

    Views->SetView(TAnswerViews::ViewTree);
    QTreeView* Tree = Views->Tree();
    // After the switch to Tree, the current node is the first match again, not the third one
    // reached in Pretty.
    EXPECT_EQ(Views->TreeModel()->LineOf(Tree->currentIndex()), Lines[0]);
    Views->FindNext();
    EXPECT_EQ(Views->TreeModel()->LineOf(Tree->currentIndex()), Lines[1]);
    // The found node's parent is expanded, so the match can be seen in the tree.
    EXPECT_TRUE(Tree->isExpanded(Tree->currentIndex().parent()));
    // The copy actions act on the tree's current node: its path in the index's notation, and its
    // string value without quotes.
    Window->findChild<QAction*>("actCopyJsonPath")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "$.b.c");
    Window->findChild<QAction*>("actCopyJsonValue")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "ZETA");

    Views->Find("absent");
    EXPECT_EQ(Views->MatchCount(), 0u);
    EXPECT_EQ(Count->text(), "nenhuma ocorrência");
}

// Bars() holds the six phases in order (DNS, connect, TLS, send, wait, receive) and the total at
// index 6. A negative tlsMs marks a phase that did not happen, which gives an empty rectangle.
TEST_F(HistoryViewsWindow, WaterfallDrawsEachPhaseToScaleWhereTheOnesBeforeEnded) {
    TWaterfall Waterfall;
    Waterfall.resize(800, Waterfall.sizeHint().height());
    TExchangeTimings T;
    T.dnsMs = 10, T.connectMs = 20, T.tlsMs = -1, T.sendMs = 5, T.waitMs = 60;
    T.receiveMs = 5, T.totalMs = 100;
    Waterfall.SetTimings(T);
    const std::vector<QRectF> Bars = Waterfall.Bars();
    ASSERT_EQ(Bars.size(), 7u);
    EXPECT_TRUE(Bars[2].isEmpty());            // no TLS over plain HTTP
    // The scale comes from the 100 ms total, so widths are checked in pixels per millisecond
    // whatever the widget's width.
    const double Unit = Bars[6].width() / 100; // the total's bar, per millisecond
    ASSERT_GT(Unit, 0);
    const double Ms[] = {10, 20, -1, 5, 60, 5};
    // Each phase starts where the earlier ones ended, and the skipped TLS phase adds nothing:
    // connect 0 + 10 = 10, send 10 + 20 = 30, wait 35, receive 95. Receive's 95 + 5 reaches the
    // total, 100.
    const double Start[] = {0, 10, -1, 30, 35, 95};
    for (int Phase : {0, 1, 3, 4, 5}) {
        SCOPED_TRACE(Phase);
        EXPECT_NEAR(Bars[Phase].width(), Ms[Phase] * Unit, 0.01);
        EXPECT_NEAR(Bars[Phase].left() - Bars[6].left(), Start[Phase] * Unit, 0.01);
    }
}

TEST_F(HistoryViewsWindow, TheListShowsEachCallsScheme) {
    TExchange Plain = SampleExchange();
    TExchange Secure = SampleExchange();
    // Replacing "http" with "https" makes the URL one character longer, so every secret span after
    // it moves by one to keep covering the same text.
    Secure.request.url.text.replace(0, 4, "https");
    for (auto& Span : Secure.request.url.secrets)
        ++Span.offset;
    History->Observer()(std::move(Plain));
    History->Observer()(std::move(Secure));
    History->Store().Flush();
    TfrmHistory* Window = History->Window();
    Window->Reload();
    const QAbstractItemModel* Model = Window->findChild<QTableView*>("tblHistory")->model();
    // Secure was recorded last, so with the newest first it is row 0 and Plain is row 1.
    ASSERT_EQ(Model->rowCount(), 2);
    EXPECT_EQ(Model->headerData(8, Qt::Horizontal).toString(), "Esquema");
    EXPECT_EQ(Model->data(Model->index(0, 8)).toString(), "https");
    EXPECT_EQ(Model->data(Model->index(1, 8)).toString(), "http");
}

} // namespace
