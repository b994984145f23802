/*
 * Reads a recorded exchange back into one string per service value and puts them into the main
 * window's widgets. RecordedCall finds the service by its path, takes the port from the URL and
 * reads the query and form body through ReadPairs; Values adds an access key, and OpenInTab fills
 * widgets by object name from kFields and switches to the service's tab.
 */
#include "shell/uHistoryResend.h"

#include "api/uUrlEncode.h"
#include "shell/uMemo.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QWidget>

namespace {

using V = TServiceValue;

// Where the main window's tabs take each value, as their Execute buttons read
// them; values a tab has no field for (the application's name) are not shown.
struct TField {
    TService service;
    TServiceValue value;
    const char* widget;
};
// Only rows whose service matches the call are filled; names must match the form's object names.
constexpr TField kFields[] = {
    {TService::MessageSend, V::Destiny, "edtDestiny"},
    {TService::MessageSend, V::Reference, "edtReference"},
    {TService::MessageSend, V::Text, "memMessage"},
    {TService::MessageSearch, V::Protocol, "edtService2_Protocol"},
    {TService::FileSend, V::Destiny, "edtService4_Destiny"},
    {TService::FileSend, V::Reference, "edtService4_Reference"},
    {TService::FileSend, V::FileType, "edtService4_Tipo"},
    {TService::FileSend, V::FileBase64, "memService4_FileBase64"},
    {TService::FileSend, V::FileTitle, "edtService4_FileTitle"},
    {TService::FileSend, V::Text, "memService4_Message"},
    {TService::QuestionSend, V::Destiny, "edtService5_Destiny"},
    {TService::QuestionSend, V::Reference, "edtService5_Reference"},
    {TService::QuestionSend, V::Text, "memService5_Message"},
    {TService::QuestionSend, V::Question, "edtService5_Question"},
    {TService::QuestionSearch, V::Protocol, "edtService6_Protocol"},
};

// Reads "k=v&k=v" into the values the service's parameters name.
bool ReadPairs(std::string_view text, std::span<const TServiceParam> params, TRecordedCall& call) {
    // Each pair splits at its first '='; without one the value is empty, and keys no parameter
    // names are ignored.
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        for (const TServiceParam& param : params) {
            if (param.key != key || param.value == V::AccessKey)
                continue;
            // Raw parameters are kept as written; a value that fails to decode fails the whole
            // read, and a key seen twice keeps its last value.
            std::optional<std::string> decoded =
                param.raw ? std::optional<std::string>(value) : DecodeFormValue(value);
            if (!decoded)
                return false;
            call.texts[static_cast<std::size_t>(param.value)] = std::move(*decoded);
        }
    }
    return true;
}

} // namespace

// AccessKey is set last, so the recorded texts never supply it.
TServiceValues TRecordedCall::Values(const std::string& key) const {
    TServiceValues values;
    for (std::size_t i = 0; i < texts.size(); ++i)
        values.set(static_cast<TServiceValue>(i), texts[i]);
    values.set(V::AccessKey, key);
    return values;
}

std::optional<TRecordedCall> RecordedCall(const TExchange& exchange, std::string& why) {
    const TServiceInfo* info = FindServiceByPath(exchange.service);
    if (info == nullptr) {
        why = "a chamada não é de um serviço conhecido: " + exchange.service;
        return std::nullopt;
    }
    TRecordedCall call;
    call.service = info->service;
    // "scheme://host:port/path?query"
    const std::string_view url = exchange.request.url.text;
    const std::size_t authority = url.find("://");
    const std::size_t path = url.find('/', authority == std::string_view::npos ? 0 : authority + 3);
    const std::string_view host =
        url.substr(authority + 3, path == std::string_view::npos ? url.npos : path - authority - 3);
    const std::size_t colon = host.rfind(':');
    // A ']' after the last colon means that colon belongs to a bracketed IPv6 host such as
    // "[::1]", so no port was given.
    if (authority == std::string_view::npos || colon == std::string_view::npos ||
        host.find(']', colon) != std::string_view::npos) {
        why = "o endereço da chamada não tem porta";
        return std::nullopt;
    }
    call.port = std::string(host.substr(colon + 1));
    const std::size_t question = url.find('?');
    // The query is read before the body, so a value present in both ends with the body's.
    if (!ReadPairs(question == std::string_view::npos ? "" : url.substr(question + 1), info->query,
                   call) ||
        !ReadPairs(exchange.request.body.text, info->body, call)) {
        why = "um valor da chamada não pôde ser lido";
        return std::nullopt;
    }
    return call;
}

void OpenInTab(QWidget& form, const TRecordedCall& call) {
    // A name matching neither edit type is skipped.
    const auto fill = [&form](const char* name, const std::string& text) {
        const QString value = QString::fromStdString(text);
        if (auto* edit = form.findChild<QLineEdit*>(QLatin1String(name)))
            edit->setText(value);
        else if (auto* memo = form.findChild<QPlainTextEdit*>(QLatin1String(name)))
            SetMemoText(memo, value);
    };
    fill("edtService_Port", call.port);
    fill("edtService_Line", call.texts[static_cast<std::size_t>(V::Line)]);
    for (const TField& field : kFields)
        if (field.service == call.service)
            fill(field.widget, call.texts[static_cast<std::size_t>(field.value)]);
    // The tab is named TabSheet plus the service's number, and is shown only when both it and the
    // tab control are found.
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    QWidget* page =
        form.findChild<QWidget*>(QStringLiteral("TabSheet%1").arg(static_cast<int>(call.service)));
    if (pages != nullptr && page != nullptr)
        pages->setCurrentWidget(page);
}
