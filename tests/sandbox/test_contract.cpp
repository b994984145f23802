// The contract held to the sandbox: for every service, the keys of its answers
// are the answer description's, the API description's schema's and the
// client's records'; every error it answers is in the error table with the
// status it came with, and the API description lists its code for the service
// that answered it. A real sandbox on loopback answers every request here.
#include "sandbox_fixture.h"

#include "api/uAnswers.h"
#include "api/uApiDescription.h"
#include "api/uErrorTable.h"
#include "api/uServices.h"
#include "api/uUrlEncode.h"
#include "records/uTorvane_Class_JSON_Broadcast_Search.h"
#include "records/uTorvane_Class_JSON_Check_Credits.h"
#include "records/uTorvane_Class_JSON_Default.h"
#include "records/uTorvane_Class_JSON_Exception.h"
#include "records/uTorvane_Class_JSON_Group_Search.h"
#include "records/uTorvane_Class_JSON_Message_Search.h"
#include "records/uTorvane_Class_JSON_Question_Search.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using TKeys = std::set<std::string>;
using TPairs = std::vector<std::pair<std::string, std::string>>;

// Every member name of a JSON value; a nested one as "outer.inner", whatever
// arrays lie between ("root.messages.id").
void CollectKeys(const rapidjson::Value& value, const std::string& prefix, TKeys& keys) {
    // Arrays add no segment to the name. Every element is walked under the array's own prefix, so
    // the members of all elements merge into one set, and an empty array yields only its parent's
    // key, never the names inside it.
    if (value.IsArray()) {
        for (const auto& element : value.GetArray())
            CollectKeys(element, prefix, keys);
    } else if (value.IsObject()) {
        // Each member's name is inserted before its value is walked, so an object member appears
        // both alone and as a prefix. For example, {"a":{"b":[{"c":1}]}} yields "a", "a.b" and
        // "a.b.c".
        for (const auto& member : value.GetObject()) {
            const std::string name = (prefix.empty() ? "" : prefix + ".") + member.name.GetString();
            keys.insert(name);
            CollectKeys(member.value, name, keys);
        }
    }
}

// A parse failure is reported as a non-fatal failure that shows the text. The empty set returned
// then makes any comparison that follows fail too, instead of walking a broken document.
TKeys KeysOfJson(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    EXPECT_FALSE(doc.HasParseError()) << text;
    TKeys keys;
    if (!doc.HasParseError())
        CollectKeys(doc, "", keys);
    return keys;
}

// Names the described fields the way CollectKeys names an answer: each field under its parent's
// name, then its entry fields under it. The description has no array level, so entry fields that
// describe array elements get the same dotted names the answer's arrays give.
void DescribedKeys(std::span<const TAnswerField> fields, const std::string& prefix, TKeys& keys) {
    for (const TAnswerField& f : fields) {
        const std::string name = (prefix.empty() ? "" : prefix + ".") + std::string(f.name);
        keys.insert(name);
        DescribedKeys(f.entry, name, keys);
    }
}

// The names a JSON schema's objects declare, nested the same way.
void SchemaKeys(const rapidjson::Value& schema, const std::string& prefix, TKeys& keys) {
    // An array schema's items are walked under the same prefix, as CollectKeys walks array
    // elements. A schema with neither items nor properties adds nothing, so scalar properties end
    // the recursion.
    if (schema.HasMember("items"))
        SchemaKeys(schema["items"], prefix, keys);
    if (!schema.HasMember("properties"))
        return;
    for (const auto& p : schema["properties"].GetObject()) {
        const std::string name = (prefix.empty() ? "" : prefix + ".") + p.name.GetString();
        keys.insert(name);
        SchemaKeys(p.value, name, keys);
    }
}

// The API description as the sandbox itself serves it.
class Contract : public testing::Test {
protected:
    // Fetches the API description from the sandbox the fixture has just started. A failed
    // assertion here stops the test before its body, so every test may index doc_ without checking
    // that it parsed.
    void SetUp() override {
        auto client = sb_.Client();
        const auto res = client.Get("/openapi.json");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        doc_.Parse(res->body.c_str(), res->body.size());
        ASSERT_FALSE(doc_.HasParseError());
    }

    // Looks the operation up under the service's path, as "get" for a Get service and as "post"
    // for any other method.
    const rapidjson::Value& Operation(const TServiceInfo& s) const {
        return doc_["paths"][std::string(s.path).c_str()]
                   [s.method == THttpMethod::Get ? "get" : "post"];
    }

    // The schema the operation's answer has (the first of its 200's choices).
    TKeys OperationAnswerKeys(const TServiceInfo& s) const {
        // Follows the first oneOf choice's $ref, such as "#/components/schemas/Name". It keeps the
        // text after the last '/' ("Name") and names that schema's properties under
        // components.schemas.
        const std::string ref =
            Operation(
                s)["responses"]["200"]["content"]["application/json"]["schema"]["oneOf"][0]["$ref"]
                .GetString();
        const std::string title = ref.substr(ref.rfind('/') + 1);
        TKeys keys;
        SchemaKeys(doc_["components"]["schemas"][title.c_str()], "", keys);
        return keys;
    }

    // Reading the x-torvane-error-codes array into a set makes comparisons ignore order and
    // repeats.
    std::set<std::string> OperationCodes(const TServiceInfo& s) const {
        std::set<std::string> codes;
        for (const auto& code : Operation(s)["x-torvane-error-codes"].GetArray())
            codes.insert(code.GetString());
        return codes;
    }

    // sb_ is built with the fixture, before SetUp runs, so the sandbox is already listening when
    // SetUp asks it for the description.
    TTestSandbox sb_;
    rapidjson::Document doc_;
};

// A request to a service, written from the catalog with values it accepts.
struct TRequest {
    // A string rather than the catalog's method, so that a case can send a method no service
    // declares. Send issues POST and GET as such and anything else as DELETE.
    std::string method;
    std::string path;
    TPairs query;
    TPairs body;
    // Used only for POST; a case may replace it to send a body of another type.
    std::string contentType = "application/x-www-form-urlencoded";
    // Sent with the user name "user" as Basic credentials; a case may change it to get refused.
    std::string password = "zqv";
    std::string host; // the Host header, when not the address asked
};

// A PDF the sandbox takes as one ("%PDF-1.4\n").
constexpr const char* kPdfBase64 = "JVBERi0xLjQK";

// The protocol is a parameter because its right value is known only once something has been sent;
// every other value is fixed.
TServiceValues GoodValues(const std::string& protocol) {
    TServiceValues v;
    v.set(TServiceValue::App, kApp)
        .set(TServiceValue::AccessKey, kSeedAccessKey)
        .set(TServiceValue::Line, kSeedLine)
        .set(TServiceValue::Destiny, "5511988887777")
        .set(TServiceValue::Reference, "pedido-42")
        .set(TServiceValue::Text, "Olá")
        .set(TServiceValue::Question, "[1;2]")
        .set(TServiceValue::Protocol, protocol)
        .set(TServiceValue::FileType, "PDF")
        .set(TServiceValue::FileBase64, kPdfBase64)
        .set(TServiceValue::FileTitle, "Danfe.pdf");
    return v;
}

// Query values are always URL-encoded. Body values are encoded unless the catalog marks the
// parameter raw, and then go as they are. Pairs keep the catalog's order.
TRequest RequestOf(const TServiceInfo& s, const TServiceValues& values) {
    TRequest r;
    r.method = s.method == THttpMethod::Get ? "GET" : "POST";
    r.path = s.path;
    for (const TServiceParam& p : s.query)
        r.query.emplace_back(p.key, UrlEncodeValue(values[p.value]));
    for (const TServiceParam& p : s.body)
        r.body.emplace_back(p.key,
                            p.raw ? std::string(values[p.value]) : UrlEncodeValue(values[p.value]));
    return r;
}

// Joins the pairs as key=value with '&' between them and escapes nothing, so values must arrive
// already encoded. No pairs give an empty string.
std::string Joined(const TPairs& pairs) {
    std::string text;
    for (const auto& [key, value] : pairs)
        text += (text.empty() ? "" : "&") + key + "=" + value;
    return text;
}

std::pair<int, std::string> Send(const TTestSandbox& sb, const TRequest& r) {
    auto client = sb.Client();
    // Content-Type is erased from the credential headers so that the only one sent is the type
    // Post is given from r.contentType.
    httplib::Headers headers = BasicAuth("user", r.password);
    headers.erase("Content-Type");
    if (!r.host.empty())
        headers.emplace("Host", r.host);
    // The target always carries '?', even when the query is empty.
    const std::string target = r.path + "?" + Joined(r.query);
    // POST sends the joined body with its content type; GET and the other method send no body.
    const auto res = r.method == "POST"
                         ? client.Post(target, headers, Joined(r.body), r.contentType)
                     : r.method == "GET" ? client.Get(target, headers)
                                         : client.Delete(target, headers);
    EXPECT_TRUE(res) << r.method << " " << target;
    // A request that got no answer is reported as status 0 with an empty body, after the non-fatal
    // failure above.
    return res ? std::pair{res->status, res->body} : std::pair{0, std::string()};
}

// The answer read into the client's record and written back: the keys the
// record knows, which must be the answer's.
using TRecordRoundTrip = std::function<std::string(const std::string&)>;
// A record that cannot be read becomes "{}", whose empty key set makes the comparison with the
// description fail instead of crashing the test.
template <class T> TRecordRoundTrip RoundTrip() {
    return [](const std::string& answer) {
        const auto record = T::FromJsonString(answer);
        return record ? record->ToJsonString() : std::string("{}");
    };
}

// Built once, on the first call. at() throws for a service left out, so each service in the
// catalog needs a round trip here.
const std::map<TService, TRecordRoundTrip>& Records() {
    static const std::map<TService, TRecordRoundTrip> records = {
        {TService::MessageSend, RoundTrip<TRootDefault>()},
        {TService::MessageSearch, RoundTrip<TRootMessageSearch>()},
        {TService::CheckCredits, RoundTrip<TRootCheckCredits>()},
        {TService::FileSend, RoundTrip<TRootDefault>()},
        {TService::QuestionSend, RoundTrip<TRootDefault>()},
        {TService::QuestionSearch, RoundTrip<TRootQuestionSearch>()},
        {TService::RequestsStart, RoundTrip<TRootSearchRequests>()},
        {TService::GroupSearch, RoundTrip<TRootGroupSearch>()},
        {TService::BroadcastSearch, RoundTrip<TRootBroadcastSearch>()},
    };
    return records;
}

TEST_F(Contract, EveryAnswerHasTheDescribedKeysEverywhere) {
    // CollectKeys finds the names inside an array only through its elements. The store therefore
    // gets an incoming message before any service is asked, since an answer holding only empty
    // arrays would miss the nested described keys.
    sb_.server->store().AddIncoming("5511922223333", "Bom dia");
    // A question is sent first, and its protocol (the result of the default record) becomes the
    // Protocol value of every service below. Services that look a protocol up are thus asked about
    // one that exists.
    const auto [status, sent] =
        Send(sb_, RequestOf(ServiceInfo(TService::QuestionSend), GoodValues("")));
    ASSERT_EQ(status, 200);
    const std::string protocol = TRootDefault::FromJsonString(sent)->result();
    for (const TServiceInfo& s : Services()) {
        SCOPED_TRACE(s.name);
        // All services share this sandbox, so each one is asked after the sends made by the
        // services before it.
        const auto [code, answer] = Send(sb_, RequestOf(s, GoodValues(protocol)));
        ASSERT_EQ(code, 200) << answer;
        const TKeys answered = KeysOfJson(answer);
        TKeys described;
        DescribedKeys(AnswerOf(s.service).fields, "", described);
        EXPECT_EQ(answered, described) << answer;
        EXPECT_EQ(OperationAnswerKeys(s), described);
        EXPECT_EQ(KeysOfJson(Records().at(s.service)(answer)), described);
    }
    // The error envelope is held to the same three-way match. The client's record is read from a
    // fixed envelope with one error, because an array must hold an element for its nested keys to
    // show.
    TKeys envelope;
    DescribedKeys(ErrorEnvelope().fields, "", envelope);
    TKeys schema;
    SchemaKeys(doc_["components"]["schemas"]["ErrorEnvelope"], "", schema);
    EXPECT_EQ(schema, envelope);
    EXPECT_EQ(KeysOfJson(TRootException::FromJsonString(
                             R"({"errors":[{"code":"1","message":"m","type":"t"}]})")
                             ->ToJsonString()),
              envelope);
}

// What a case does to the good request of its service.
struct TErrorCase {
    // Shown in the trace, with the service's name, when the case fails.
    const char* what;
    // Chooses the services whose good request the case is tried on.
    std::function<bool(const TServiceInfo&)> applies;
    // Alters the request before it is sent. It also gets the sandbox, for cases that change the
    // store instead of the request.
    std::function<void(TRequest&, TTestSandbox&)> change;
};

bool Any(const TServiceInfo&) {
    return true;
}
bool IsPost(const TServiceInfo& s) {
    return s.method == THttpMethod::Post;
}
// A service takes a value when the catalog gives it a key for that value.
bool Takes(const TServiceInfo& s, TServiceValue value) {
    return !s.keyOf(value).empty();
}
// Sets the value a service takes, wherever it travels.
void Put(const TServiceInfo& s, TRequest& r, TServiceValue value, const std::string& encoded) {
    // Replaces the text of every pair, in the query or the body, whose key is the service's key
    // for value. encoded is written as it stands.
    for (TPairs* pairs : {&r.query, &r.body})
        for (auto& [key, text] : *pairs)
            if (key == s.keyOf(value))
                text = encoded;
}

// Each case alters one thing in an otherwise good request. The put helpers find the service again
// from r.path, so they rely on the path as RequestOf wrote it.
std::vector<TErrorCase> ErrorCases() {
    using V = TServiceValue;
    const auto send = [](const TServiceInfo& s) { return s.send; };
    const auto takes = [](V value) {
        return [value](const TServiceInfo& s) { return Takes(s, value); };
    };
    const auto put = [](V value, std::string encoded) {
        return [value, encoded](TRequest& r, TTestSandbox&) {
            Put(*FindServiceByPath(r.path), r, value, encoded);
        };
    };
    // Values given to put are already encoded. "1%3B2" reaches the sandbox as two options with no
    // brackets, and "%zz" and "%FF" below are a bad escape and an escape that decodes to invalid
    // UTF-8.
    return {
        {"a wrong access key", Any, put(V::AccessKey, "wrong")},
        {"a destination nobody has", send, put(V::Destiny, "12")},
        {"no text", [](const TServiceInfo& s) { return s.send && !Takes(s, V::FileType); },
         put(V::Text, "")},
        {"a file type not taken", takes(V::FileType), put(V::FileType, "DOC")},
        {"content that is not Base64", takes(V::FileType), put(V::FileBase64, "@@@@")},
        {"content not of its type", takes(V::FileType), put(V::FileType, "PNG")},
        {"no file name", takes(V::FileType), put(V::FileTitle, "")},
        {"no file content", takes(V::FileType), put(V::FileBase64, "")},
        {"question options out of form", takes(V::Question), put(V::Question, "1%3B2")},
        {"no credit left", send,
         [](TRequest&, TTestSandbox& sb) {
             // Both settings are needed: with prepaid control on and no credits left, a send must
             // be refused.
             sb.server->store().SetPrepaidControl(true);
             sb.server->store().SetRemainingCredits(0);
         }},
        {"a protocol nobody was given", takes(V::Protocol), put(V::Protocol, "999999")},
        {"a message's protocol to the question lookup",
         [](const TServiceInfo& s) { return s.service == TService::QuestionSearch; },
         [](TRequest& r, TTestSandbox& sb) {
             // The protocol of a message just sent replaces the one in the question lookup's
             // request.
             const auto [_, sent] =
                 Send(sb, RequestOf(ServiceInfo(TService::MessageSend), GoodValues("")));
             const auto record = TRootDefault::FromJsonString(sent);
             ASSERT_NE(record, nullptr) << sent;
             Put(ServiceInfo(TService::QuestionSearch), r, V::Protocol, record->result());
         }},
        {"a parameter left out", Any, [](TRequest& r, TTestSandbox&) { r.query.pop_back(); }},
        {"a broken escape", Any, [](TRequest& r, TTestSandbox&) { r.query[0].second = "%zz"; }},
        {"a value not UTF-8", Any, [](TRequest& r, TTestSandbox&) { r.query[0].second = "%FF"; }},
        {"a parameter twice", Any,
         [](TRequest& r, TTestSandbox&) { r.query.push_back(r.query.front()); }},
        {"a value too long", IsPost,
         [](TRequest& r, TTestSandbox&) { r.body[0].second = std::string(65537, 'a'); }},
        {"a target too long", Any,
         [](TRequest& r, TTestSandbox&) { r.query[0].second = std::string(8200, 'a'); }},
        {"a Host not answered", Any,
         [](TRequest& r, TTestSandbox&) { r.host = "elsewhere.example"; }},
        {"a body of another type", IsPost,
         [](TRequest& r, TTestSandbox&) { r.contentType = "text/plain"; }},
        {"another method", Any, [](TRequest& r, TTestSandbox&) { r.method = "DELETE"; }},
        {"a wrong password", Any, [](TRequest& r, TTestSandbox&) { r.password = "wrong"; }},
        {"a path of no service", Any,
         [](TRequest& r, TTestSandbox&) { r.path = "/services/nothing"; }},
    };
}

// Each pairing of an applicable case with a service gets a fresh sandbox, so store changes such as
// zero credits never reach the next pairing. Protocol is "1" in these requests.
TEST_F(Contract, EveryErrorIsInTheTableAndListedForItsService) {
    // The service errors the table gives each service that no case met yet.
    std::map<TService, std::set<std::string>> unmet;
    // Only table entries with status 200 are expected to be met by a case here.
    for (const TErrorInfo& e : ErrorTable())
        for (const TServiceInfo& s : Services())
            if (e.status == 200 && Contains(e.services, s.service))
                unmet[s.service].insert(std::string(e.code));
    for (const TErrorCase& c : ErrorCases()) {
        for (const TServiceInfo& s : Services()) {
            if (!c.applies(s))
                continue;
            SCOPED_TRACE(std::string(s.name) + ", " + c.what);
            TTestSandbox sb;
            TRequest request = RequestOf(s, GoodValues("1"));
            c.change(request, sb);
            const auto [status, answer] = Send(sb, request);
            const auto envelope = TRootException::FromJsonString(answer);
            ASSERT_TRUE(envelope && !envelope->errors().empty()) << status << " " << answer;
            // Looked up from the path actually sent, so a case that changed the path leaves no
            // answering service.
            const TServiceInfo* answering = FindServiceByPath(request.path);
            for (const auto& error : envelope->errors()) {
                const TErrorInfo* info = FindErrorByCode(error->code());
                ASSERT_NE(info, nullptr) << error->code();
                // Each error must come with the status and the kind the table gives its code.
                EXPECT_EQ(info->status, status) << error->code();
                EXPECT_EQ(info->kind, error->type()) << error->code();
                if (answering == nullptr) {
                    // An error answered by no service must be one the table gives to no service.
                    EXPECT_EQ(info->services, 0u) << error->code();
                    continue;
                }
                EXPECT_TRUE(Contains(info->services, s.service)) << error->code();
                EXPECT_TRUE(OperationCodes(s).contains(error->code())) << error->code();
                // Codes with statuses other than 200 were never in the set, so erasing them
                // changes nothing.
                unmet[s.service].erase(error->code());
            }
        }
    }
    // A code left over is one the table gives the service with status 200 but that no case made
    // the sandbox answer.
    for (const auto& [service, codes] : unmet)
        EXPECT_TRUE(codes.empty())
            << ServiceInfo(service).name << " never answered " << testing::PrintToString(codes);
    // The API description lists for each service what the table gives it, no more.
    for (const TServiceInfo& s : Services()) {
        // The codes the table gives the service, whatever their status, must be exactly those the
        // description lists.
        std::set<std::string> listed;
        for (const TErrorInfo* e : ErrorsOf(s.service))
            listed.insert(std::string(e->code));
        EXPECT_EQ(OperationCodes(s), listed) << s.name;
    }
}

} // namespace
