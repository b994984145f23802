/*
 * A loopback HTTP server from httplib, on a free port, answers every GET and POST with one
 * settable status and body and records each request. TWindowTest builds that server and the main
 * window for each test, points the window's port field at the server, records message boxes and
 * fails the test on any file dialog. Its helpers click controls, wait for the window's call to
 * end, and read the memos and the recorded dialogs. The server exists before the window and
 * outlives it in TearDown.
 */
#include "WindowFixture.h"

#include "CallEnds.h"

#include "readings/uRegionalText.h"
#include "shell/uApplication.h"
#include "shell/uClickLabel.h"
#include "shell/uMemo.h"

#include <QLocale>
#include <QTest>

TLoopbackServer::TLoopbackServer() {
    // Every path of both methods goes to Handle.
    const auto Handler = [this](const httplib::Request& Request, httplib::Response& Response) {
        Handle(Request, Response);
    };
    FServer.Get(".*", Handler);
    FServer.Post(".*", Handler);
    // Binding before listening makes the port known before the window is built. A port of zero or
    // less means no port could be bound.
    FPort = FServer.bind_to_any_port("127.0.0.1");
    if (FPort <= 0)
        throw std::runtime_error("loopback server: no port");
    // Listens on its own thread, so the constructor can return while requests are served.
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    // stop() only reaches a server that is already accepting.
    while (!FServer.is_running())
        std::this_thread::yield();
}

TLoopbackServer::~TLoopbackServer() {
    Stop();
}

// Joins only when joinable, so a Stop after an earlier Stop, as from the destructor, does not join
// again.
void TLoopbackServer::Stop() {
    FServer.stop();
    if (FThread.joinable())
        FThread.join();
}

// Applies to requests handled after this call. The lock is shared with Handle, which runs on the
// server's threads.
void TLoopbackServer::Answer(int Status, const std::string& Body) {
    std::lock_guard Lock(FMutex);
    FStatus = Status;
    FBody = Body;
}

// Returns a copy taken under the lock, so the caller reads a stable list while requests may still
// arrive.
std::vector<TLoopbackServer::TRequest> TLoopbackServer::Requests() const {
    std::lock_guard Lock(FMutex);
    return FRequests;
}

// The lock covers both the recording and the answer, so each request gets a status and body set by
// the same Answer call.
void TLoopbackServer::Handle(const httplib::Request& Request, httplib::Response& Response) {
    std::lock_guard Lock(FMutex);
    TRequest Seen{Request.method, Request.path, {}};
    for (const auto& [Key, Value] : Request.params)
        Seen.Params.emplace(Key, Value);
    FRequests.push_back(std::move(Seen));
    Response.status = FStatus;
    Response.set_content(FBody, "application/json; charset=utf-8");
}

void TWindowTest::SetUp() {
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    ApplyRegionalSettings();
    TMessageBox::SetHook(
        [this](const TMessageBox::TMessage& Message) { Messages.push_back(Message); });
    // Any file dialog the window opens counts as a failure. The hook still returns no file.
    TOpenDialog::SetHook([](const TOpenDialog&) -> std::optional<QString> {
        ADD_FAILURE() << "file dialog opened without an answer";
        return std::nullopt;
    });
    Server = std::make_unique<TLoopbackServer>();
    Window = std::make_unique<TForm1>();
    Form1 = Window.get();
    Window->show();
    // The window is shown before its port field is set to the loopback server.
    Edit("edtService_Port")->setText(QString::number(Server->Port()));
}

void TWindowTest::TearDown() {
    // The window goes before the server, so it cannot reach a stopped server. The hooks are
    // cleared last.
    Form1 = nullptr;
    Window.reset();
    Server.reset();
    TMessageBox::SetHook({});
    TOpenDialog::SetHook({});
}

void TWindowTest::Click(const char* ButtonName) {
    QPushButton* Button = Control<QPushButton>(ButtonName);
    // This ASSERT returns only from Click, so the test goes on with the failure recorded.
    ASSERT_NE(Button, nullptr);
    Button->click();
    WaitForCall();
}

void TWindowTest::WaitForCall() {
    ASSERT_TRUE(CallEnds(*Window));
}

void TWindowTest::ClickLabel(const char* LabelName) {
    TClickLabel* Label = Control<TClickLabel>(LabelName);
    ASSERT_NE(Label, nullptr);
    QTest::mouseClick(Label, Qt::LeftButton);
}

QStringList TWindowTest::Retorno() const {
    return MemoLines(Memo("memService"));
}

QStringList TWindowTest::Tratamento() const {
    return MemoLines(Memo("memService_TratamentoSimples"));
}

// Only dialogs with the Critical icon count as reports.
QStringList TWindowTest::Reports() const {
    QStringList Texts;
    for (const auto& Message : Messages)
        if (Message.Icon == TMessageBox::TIcon::Critical)
            Texts.append(Message.Text);
    return Texts;
}

// Dialogs with no icon are the last-resort ones, whose text LastResort below builds.
QStringList TWindowTest::LastResorts() const {
    QStringList Texts;
    for (const auto& Message : Messages)
        if (Message.Icon == TMessageBox::TIcon::None)
            Texts.append(Message.Text);
    return Texts;
}

// Builds the expected last-resort dialog text for the given details. Its three parts are separated
// by CR only.
QString LastResort(const QString& Details) {
    return QStringLiteral("Exception sem tratamento.\rVerifique os detalhes da sua "
                          "conexão/firewall/processos.\rDetalhes: ") +
           Details;
}
