/*
 * Builds call records by hand in the shape the client records them, for the history tests to feed
 * in. Each secret in the URL, the form body or the Authorization header is marked by its offset
 * and length within that text. SampleExchange turns a TSampleCall into one record, CreditsCall
 * gives a GET variant of the defaults, and BasicToken supplies the credentials. FolderBytes joins
 * every file under a folder so a test can search all of it as one string.
 */
#include "HistoryFixture.h"

#include "TestFiles.h"

#include <QByteArray>

#include <filesystem>

// Starts from the TSampleCall defaults, so the key, user, password, status and answer stay as
// declared; only the method, operation, service and query change.
TSampleCall CreditsCall() {
    TSampleCall Call;
    Call.method = "GET";
    Call.operation = "Consultar_Creditos";
    Call.service = "/services/check_credits";
    Call.query = "line=5511940001234";
    return Call;
}

std::string BasicToken(const std::string& User, const std::string& Password) {
    // Returns only the Base64 part; SampleExchange puts "Basic " in front of it when it builds the
    // header.
    return QByteArray::fromStdString(User + ":" + Password).toBase64().toStdString();
}

TExchange SampleExchange(const TSampleCall& Call) {
    TExchange X;
    X.operation = Call.operation;
    X.service = Call.service;
    X.basicUser = Call.user;
    X.started = std::chrono::system_clock::now();
    X.duration = std::chrono::milliseconds(12);
    X.request.method = Call.method;
    // The URL is built step by step because the key's offset is its length at that point. For a
    // GET, if the URL is 60 characters long after "&key=", the marked span starts at character 60
    // and runs for the key's length.
    std::string url = "http://127.0.0.1:13005" + Call.service + "?" + Call.query;
    if (Call.method == "GET") {
        url += "&key=";
        X.request.url.secrets.push_back({url.size(), Call.key.size(), ESecret::AccessKey});
        url += Call.key;
    } else {
        // For a POST the key sits right after formBefore, so its offset is formBefore's size, and
        // formAfter follows the key.
        X.request.body.text = Call.formBefore;
        X.request.body.secrets.push_back(
            {X.request.body.text.size(), Call.key.size(), ESecret::AccessKey});
        X.request.body.text += Call.key + Call.formAfter;
    }
    X.request.url.text = url;
    // The request target is the URL with the scheme, host and port removed, which leaves the path
    // and query.
    X.request.target = url.substr(std::string("http://127.0.0.1:13005").size());
    X.request.headers.push_back({"Host", {"127.0.0.1:13005", {}}});
    const std::string token = BasicToken(Call.user, Call.password);
    X.request.headers.push_back(
        {"Authorization", {"Basic " + token, {{6, token.size(), ESecret::BasicAuthorization}}}});
    X.request.headers.push_back({"Accept-Charset", {"utf-8", {}}});
    if (Call.method == "POST")
        X.request.headers.push_back(
            {"Content-Type", {"application/x-www-form-urlencoded; charset=utf-8", {}}});
    X.outcome = Call.outcome;
    X.failure = Call.failure;
    // Only a failed call with status 0 gets no answer. Every other record gets a status line,
    // which reads OK for 200 and Unauthorized for any other status, and a Content-Length equal to
    // the body size.
    if (Call.outcome != EExchangeOutcome::Failed || Call.status != 0) {
        TExchangeAnswer& A = X.answer.emplace();
        A.status = Call.status;
        A.statusLine = "HTTP/1.1 " + std::to_string(Call.status) +
                       (Call.status == 200 ? " OK" : " Unauthorized");
        A.headers = {{"Content-Type", "application/json; charset=utf-8"},
                     {"Content-Length", std::to_string(Call.answerBody.size())}};
        A.body = TSharedText(Call.answerBody);
    }
    return X;
}

std::string FolderBytes(const std::string& Folder) {
    std::string All;
    // recursive_directory_iterator throws if the folder does not exist. Files are joined in the
    // order the iteration yields them, with nothing between them.
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder)) {
        if (Entry.is_regular_file())
            All += Slurp(Entry.path());
    }
    return All;
}
