#include "profiles/uSecretStore.h"

#include <libsecret/secret.h>

namespace {

const SecretSchema* Schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.torvane.ConnectionProfile";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"secret", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

const char* KindName(ESecretKind kind) {
    return kind == ESecretKind::AccessKey ? "access-key" : "basic-password";
}

[[noreturn]] void Unavailable(GError* error) {
    std::string why = error != nullptr && error->message != nullptr ? error->message : "";
    g_clear_error(&error);
    throw ESecretStoreUnavailable("O chaveiro do sistema (Secret Service) não está disponível" +
                                  (why.empty() ? std::string() : ": " + why));
}

class TLibsecretStore final : public ISecretStore {
public:
    void Store(const std::string& profile, ESecretKind kind, const std::string& value) override {
        GError* error = nullptr;
        const std::string label = "torvane: " + profile + " (" + KindName(kind) + ")";
        const gboolean stored = secret_password_store_sync(
            Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
            "profile", profile.c_str(), "secret", KindName(kind), nullptr);
        if (!stored || error != nullptr)
            Unavailable(error);
    }

    std::optional<std::string> Lookup(const std::string& profile, ESecretKind kind) override {
        GError* error = nullptr;
        gchar* value =
            secret_password_lookup_sync(Schema(), nullptr, &error, "profile", profile.c_str(),
                                        "secret", KindName(kind), nullptr);
        if (error != nullptr)
            Unavailable(error);
        if (value == nullptr)
            return std::nullopt;
        std::string result(value);
        secret_password_free(value);
        return result;
    }

    void Clear(const std::string& profile, ESecretKind kind) override {
        GError* error = nullptr;
        secret_password_clear_sync(Schema(), nullptr, &error, "profile", profile.c_str(), "secret",
                                   KindName(kind), nullptr);
        if (error != nullptr)
            Unavailable(error);
    }
};

} // namespace

std::unique_ptr<ISecretStore> SystemSecretStore() {
    return std::make_unique<TLibsecretStore>();
}
