// The call off the window's thread: one request per accepted click, a window
// that stays live while it waits, Cancel, and closing the window mid-call.
#include "WindowFixture.h"

#include "../core/client/CaptureServer.h"

#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

const std::string CreditsAnswer = R"({"control":"1","remaining":250})";

// The credits service on a raw peer. Open, it answers at once; closed, it holds
// each request until opened; held, it never answers and waits instead for the
// client to leave (which it counts).
class TGatedService {
public:
    TGatedService() : FServer([this](client_test::TPeer& Peer) { Handle(Peer); }) {}
    ~TGatedService() { Open(); }

    QString Port() const { return QString::number(FServer.port()); }
    void Hold(bool Hold) { FHold = Hold; }
    void Close() {
        std::lock_guard Guard(FLock);
        FOpen = false;
    }
    void Open() {
        {
            std::lock_guard Guard(FLock);
            FOpen = true;
        }
        FOpened.notify_all();
    }
    int Requests() const { return static_cast<int>(FServer.requests().size()); }
    int LeftWhileHeld() const { return FLeft; }

private:
    void Handle(client_test::TPeer& Peer) {
        Peer.ReadRequest();
        if (FHold) {
            Peer.WaitForClose();
            ++FLeft;
            return;
        }
        {
            std::unique_lock Guard(FLock);
            FOpened.wait(Guard, [this] { return FOpen; });
        }
        Peer.Send(client_test::Response("HTTP/1.1 200 OK", CreditsAnswer));
    }

    std::mutex FLock;
    std::condition_variable FOpened;
    bool FOpen = true;
    std::atomic<bool> FHold{false};
    std::atomic<int> FLeft{0};
    client_test::TCaptureServer FServer; // last: its thread calls Handle
};

const char* const ExecuteButtons[] = {
    "btnExecute",         "btnExecuteService2", "btnExecuteService3",
    "btnExecuteService4", "btnExecuteService5", "btnExecuteService6",
    "btnExecuteService7", "btnExecuteService8", "btnExecuteService9"};

class TCallTest : public TWindowTest {
protected:
    // Starts the credits call as the operator would, on its visible tab.
    void PressCredits() {
        Control<QTabWidget>("PageControl1")->setCurrentWidget(Control<QWidget>("TabSheet3"));
        QTest::mouseClick(Control<QPushButton>("btnExecuteService3"), Qt::LeftButton);
    }
    QPushButton* CancelButton() const { return Control<QPushButton>("btnCancelRequest"); }
    QString Indication() const { return Control<QLabel>("lblCallStatus")->text(); }
    bool IndicationShown() const { return Control<QLabel>("lblCallStatus")->isVisible(); }
};

TEST_F(TCallTest, ClicksDuringACallAreDroppedNotReplayed) {
    TGatedService Service;
    Service.Close();
    Edit("edtService_Port")->setText(Service.Port());
    PressCredits();
    ASSERT_TRUE(Eventually([&] { return Service.Requests() == 1; }));
    for (int Click = 0; Click < 2; ++Click) {
        PressCredits();
        QCoreApplication::processEvents();
    }
    Service.Open();
    WaitForCall();
    QCoreApplication::processEvents();
    EXPECT_FALSE(Window->CallRunning()) << "a dropped click was replayed";
    EXPECT_EQ(Tratamento(), QStringList{"Créditos restantes: 250"});
    // The server takes connections in order: once the next press has been
    // answered, a replayed click's request would have come before it.
    PressCredits();
    WaitForCall();
    EXPECT_EQ(Service.Requests(), 2);
}

TEST_F(TCallTest, TheWindowStaysLiveAndBusyWhileTheCallWaits) {
    TGatedService Service;
    Service.Close();
    Edit("edtService_Port")->setText(Service.Port());
    EXPECT_FALSE(CancelButton()->isVisible());

    int Ticks = 0;
    QTimer Timer;
    Timer.setInterval(10);
    QObject::connect(&Timer, &QTimer::timeout, [&] { ++Ticks; });
    Timer.start();
    PressCredits();
    ASSERT_TRUE(Eventually([&] { return Service.Requests() == 1; }));
    // The answer is held back: a blocked window would not tick while it waits.
    EXPECT_TRUE(Eventually([&] { return Ticks > 20; }));
    EXPECT_TRUE(Window->CallRunning());
    EXPECT_TRUE(CancelButton()->isVisible());
    EXPECT_TRUE(CancelButton()->isEnabled());
    EXPECT_EQ(CancelButton()->text(), QStringLiteral("Cancelar"));
    EXPECT_TRUE(Indication().contains(QStringLiteral("Service 3 - Check Credits")))
        << Indication().toStdString();
    EXPECT_TRUE(Indication().contains(QStringLiteral(" s"))) << Indication().toStdString();
    for (const char* Name : ExecuteButtons)
        EXPECT_FALSE(Control<QPushButton>(Name)->isEnabled()) << Name;
    for (const char* Name : {"Label11", "Label13", "Label20", "btnOpenFileMD5"})
        EXPECT_FALSE(Control<QWidget>(Name)->isEnabled()) << Name;
    // The tabs still change.
    Control<QTabWidget>("PageControl1")->setCurrentWidget(Control<QWidget>("TabSheet1"));
    EXPECT_EQ(Control<QTabWidget>("PageControl1")->currentWidget(), Control<QWidget>("TabSheet1"));

    Service.Open();
    WaitForCall();
    EXPECT_EQ(Tratamento(), QStringList{"Créditos restantes: 250"});
    EXPECT_FALSE(CancelButton()->isVisible());
    EXPECT_FALSE(IndicationShown());
    for (const char* Name : ExecuteButtons)
        EXPECT_TRUE(Control<QPushButton>(Name)->isEnabled()) << Name;
    for (const char* Name : {"Label11", "Label13", "Label20", "btnOpenFileMD5"})
        EXPECT_TRUE(Control<QWidget>(Name)->isEnabled()) << Name;
}

// The wait indication and Cancel stand clear of every control of the common panel.
TEST_F(TCallTest, TheIndicationCoversNoControl) {
    TGatedService Service;
    Edit("edtService_Port")->setText(Service.Port());
    for (const QSize Size : {QSize(1067, 556), QSize(1400, 700)}) {
        SCOPED_TRACE(Size.width());
        Window->resize(Size);
        Service.Close();
        PressCredits();
        ASSERT_TRUE(Eventually([&] { return CancelButton()->isVisible(); }));
        const QWidget* Indicator = CancelButton()->parentWidget();
        const QRect Area(Indicator->mapTo(Window.get(), QPoint()), Indicator->size());
        QStringList Compared;
        for (const QWidget* Widget : Indicator->parentWidget()->findChildren<QWidget*>()) {
            if (Widget == Indicator || Indicator->isAncestorOf(Widget) || !Widget->isVisible())
                continue;
            if (Widget->objectName() == QStringLiteral("Label_CommonHeading"))
                continue; // a centred caption spanning the panel's top, above the indication
            const QRect Place(Widget->mapTo(Window.get(), QPoint()), Widget->size());
            EXPECT_FALSE(Area.intersects(Place)) << Widget->objectName().toStdString();
            Compared << Widget->objectName();
        }
        // The panel's fields were among those compared, not an empty panel.
        for (const char* Name : {"edtService_Port", "edtService_Line", "edtService_AccessKey"})
            EXPECT_TRUE(Compared.contains(QLatin1String(Name))) << Name;
        Service.Open();
        WaitForCall();
    }
}

TEST_F(TCallTest, CancelEndsTheCallAndLeavesTheWindowAsItWas) {
    const struct {
        const char* Name;
        bool ByEscape;
    } Cases[] = {{"button", false}, {"Esc", true}};
    TGatedService Service;
    Edit("edtService_Port")->setText(Service.Port());
    Edit("edtService2_Protocol")->setText(QStringLiteral("100007"));
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Service.Hold(true);
        const int LeftBefore = Service.LeftWhileHeld();
        const int RequestsBefore = Service.Requests();
        Control<QTabWidget>("PageControl1")->setCurrentWidget(Control<QWidget>("TabSheet1"));
        QTest::mouseClick(Control<QPushButton>("btnExecute"), Qt::LeftButton);
        ASSERT_TRUE(Eventually([&] { return Service.Requests() == RequestsBefore + 1; }));
        ASSERT_TRUE(Window->CallRunning());
        if (Case.ByEscape)
            QTest::keyClick(Window.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(CancelButton(), Qt::LeftButton);
        // The held answer would never come: only Cancel can end the call.
        ASSERT_TRUE(Eventually([&] { return !Window->CallRunning(); }));
        EXPECT_TRUE(Eventually([&] { return Service.LeftWhileHeld() == LeftBefore + 1; }));
        EXPECT_TRUE(Retorno().isEmpty());
        EXPECT_TRUE(Tratamento().isEmpty());
        EXPECT_EQ(Edit("edtService2_Protocol")->text(), QStringLiteral("100007"));
        EXPECT_TRUE(Messages.empty());
        EXPECT_FALSE(CancelButton()->isVisible());
        EXPECT_TRUE(IndicationShown());
        EXPECT_EQ(Indication(), QStringLiteral("Requisição cancelada"));

        // The next Execute works, and the note gives way to it.
        Service.Hold(false);
        PressCredits();
        EXPECT_NE(Indication(), QStringLiteral("Requisição cancelada"));
        WaitForCall();
        EXPECT_EQ(Tratamento(), QStringList{"Créditos restantes: 250"});
        EXPECT_FALSE(IndicationShown());
    }
}

TEST_F(TCallTest, ClosingTheWindowDuringACallEndsIt) {
    TGatedService Service;
    Service.Hold(true);
    Edit("edtService_Port")->setText(Service.Port());
    PressCredits();
    ASSERT_TRUE(Eventually([&] { return Service.Requests() == 1; }));
    ASSERT_TRUE(Window->CallRunning());
    // The held answer never comes, so a close that waited for it would not return.
    Window->close();
    Form1 = nullptr;
    Window.reset();
    EXPECT_TRUE(Eventually([&] { return Service.LeftWhileHeld() == 1; }));
    EXPECT_TRUE(Messages.empty());
}

// Ten calls in a row, the fifth cancelled, each seen by the exchange observer
// on the worker thread (the case the thread-sanitizer build checks for races).
TEST_F(TCallTest, TenCallsOneCancelledEachRecordedOnce) {
    TGatedService Service;
    Edit("edtService_Port")->setText(Service.Port());
    std::mutex Lock;
    std::vector<EExchangeOutcome> Seen;
    Window->SetExchangeObserver([&](const TExchange& Exchange) {
        std::lock_guard Guard(Lock);
        Seen.push_back(Exchange.outcome);
    });
    for (int Call = 1; Call <= 10; ++Call) {
        SCOPED_TRACE(Call);
        Service.Hold(Call == 5);
        PressCredits();
        if (Call == 5) {
            ASSERT_TRUE(Eventually([&] { return Service.Requests() == 5; }));
            QTest::mouseClick(CancelButton(), Qt::LeftButton);
        }
        WaitForCall();
        EXPECT_EQ(Tratamento(), Call == 5 ? QStringList() : QStringList{"Créditos restantes: 250"});
    }
    Window->SetExchangeObserver({});
    EXPECT_TRUE(Messages.empty());
    std::lock_guard Guard(Lock);
    ASSERT_EQ(Seen.size(), 10u);
    for (std::size_t I = 0; I < Seen.size(); ++I)
        EXPECT_EQ(Seen[I], I == 4 ? EExchangeOutcome::Cancelled : EExchangeOutcome::Answered) << I;
}

} // namespace
