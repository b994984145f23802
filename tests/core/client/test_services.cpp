/*
 * Checks the service catalog from Services() against its lookups and parameter rules. The first
 * test walks every entry in order: numbering starts at 1, each lookup by enum, path, operation,
 * name and command returns that same entry, and those four strings are unique. It also checks that
 * each entry carries exactly one access key, has a body exactly when it is a POST, and has a
 * protocol field exactly when it sends. The second test pins how and where each service spells its
 * key.
 */
#include "api/uServices.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// The catalog's own invariants; the wire bytes themselves are pinned by
// test_wire.cpp with literal expectations, independent of the catalog.
TEST(ServiceCatalog, EveryServiceIsFoundByEachOfItsNamesAndCarriesTheKeyOnce) {
    std::set<std::string_view> paths, operations, names, commands;
    int number = 1;
    for (const TServiceInfo& info : Services()) {
        SCOPED_TRACE(std::string(info.operation));
        // Entries are numbered from 1 in catalog order, so nine entries leave number at 10.
        EXPECT_EQ(static_cast<int>(info.service), number++);
        // Comparing addresses proves each lookup yields the catalog's own entry, not an equal copy
        // or a different entry with the same field.
        EXPECT_EQ(&ServiceInfo(info.service), &info);
        EXPECT_EQ(FindServiceByPath(info.path), &info);
        EXPECT_EQ(FindServiceByOperation(info.operation), &info);
        EXPECT_EQ(FindServiceByName(info.name), &info);
        EXPECT_EQ(FindServiceByCommand(info.command), &info);
        EXPECT_TRUE(paths.insert(info.path).second);
        EXPECT_TRUE(operations.insert(info.operation).second);
        EXPECT_TRUE(names.insert(info.name).second);
        EXPECT_TRUE(commands.insert(info.command).second);

        int keys = 0;
        // Query and body are counted together, so a key in both places fails just as a missing key
        // does.
        for (const auto& list : {info.query, info.body})
            for (const TServiceParam& p : list)
                keys += p.value == TServiceValue::AccessKey;
        EXPECT_EQ(keys, 1);
        EXPECT_EQ(info.method == THttpMethod::Post, !info.body.empty());
        EXPECT_EQ(info.send, info.protocolField != TProtocolField::None);
        EXPECT_EQ(info.keyOf(TServiceValue::Line), "line");
    }
    EXPECT_EQ(number, 10);
    EXPECT_EQ(FindServiceByPath("/services/unknown"), nullptr);
    EXPECT_EQ(FindServiceByCommand("message_send"), nullptr);
}

TEST(ServiceCatalog, TheKeyTravelsWhereAndAsTheApiSpellsIt) {
    struct Case {
        TService service;
        std::string_view key;
        bool inBody;
    };
    const Case cases[] = {
        {TService::MessageSend, "AccessKey", true},
        {TService::MessageSearch, "AccessKey", false},
        {TService::CheckCredits, "key", false},
        {TService::FileSend, "key", true},
        {TService::QuestionSend, "AccessKey", true},
        {TService::QuestionSearch, "AccessKey", false},
        {TService::RequestsStart, "AccessKey", false},
        {TService::GroupSearch, "AccessKey", false},
        {TService::BroadcastSearch, "AccessKey", false},
    };
    for (const Case& c : cases) {
        const TServiceInfo& info = ServiceInfo(c.service);
        SCOPED_TRACE(std::string(info.operation));
        EXPECT_EQ(info.accessKey().key, c.key);
        // accessKeyInBody() must agree with where the key's parameter sits; MessageSend and
        // FileSend differ in spelling but both send it in the body.
        EXPECT_EQ(info.accessKeyInBody(), c.inBody);
    }
    // Only the file's Base64 goes out unencoded.
    for (const TServiceInfo& info : Services())
        for (const auto& list : {info.query, info.body})
            for (const TServiceParam& p : list)
                EXPECT_EQ(p.raw, p.value == TServiceValue::FileBase64) << info.name << " " << p.key;
}
