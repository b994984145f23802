#include "profiles/uSecretStore.h"

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

namespace {

// libsecret is opened the first time the keyring is used, not when the program
// starts: it brings GLib, GIO, GObject and their own dependencies, whose loading
// cost every start of the window and of torvane several milliseconds, and most
// starts never touch the keyring. The library stays open once opened.
struct TLibsecret {
    using TStore = gboolean (*)(const SecretSchema*, const gchar*, const gchar*, const gchar*,
                                GCancellable*, GError**, ...);
    using TLookup = gchar* (*)(const SecretSchema*, GCancellable*, GError**, ...);
    using TClear = gboolean (*)(const SecretSchema*, GCancellable*, GError**, ...);
    using TPasswordFree = void (*)(gchar*);
    using TErrorFree = void (*)(GError*);

    TStore store = nullptr;
    TLookup lookup = nullptr;
    TClear clear = nullptr;
    TPasswordFree password_free = nullptr;
    TErrorFree error_free = nullptr; // GLib's, found through libsecret's dependencies
    std::string problem;             // why it cannot be used; empty when it can
};

template <class T> void Resolve(void* handle, const char* name, T& into, std::string& problem) {
    into = reinterpret_cast<T>(dlsym(handle, name));
    if (into == nullptr && problem.empty())
        problem = std::string("falta ") + name + " em libsecret-1.so.0";
}

const TLibsecret& Libsecret() {
    static const TLibsecret lib = [] {
        TLibsecret l;
        void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            l.problem = why != nullptr ? why : "libsecret-1.so.0 não foi encontrada";
            return l;
        }
        Resolve(handle, "secret_password_store_sync", l.store, l.problem);
        Resolve(handle, "secret_password_lookup_sync", l.lookup, l.problem);
        Resolve(handle, "secret_password_clear_sync", l.clear, l.problem);
        Resolve(handle, "secret_password_free", l.password_free, l.problem);
        Resolve(handle, "g_error_free", l.error_free, l.problem);
        return l;
    }();
    return lib;
}

// Why there is no session bus to reach the keyring through, or nothing. With
// no bus named and none at its usual place GLib would start one of its own
// (dbus-launch, with daemons that outlive the program and keep its environment)
// and wait on prompts nobody sees: the keyring counts as unavailable instead.
std::string MissingSessionBus() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && *address != '\0')
        return std::string_view(address).find("autolaunch:") == std::string_view::npos
                   ? std::string()
                   : "o barramento de sessão do D-Bus seria iniciado só para isso (autolaunch)";
    struct stat st {};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime == '/' &&
        stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return {};
    return "não há barramento de sessão do D-Bus (DBUS_SESSION_BUS_ADDRESS)";
}

// libsecret, or ESecretStoreUnavailable saying why it cannot be loaded or reach
// the keyring.
const TLibsecret& LoadedLibsecret() {
    if (const std::string bus = MissingSessionBus(); !bus.empty())
        throw ESecretStoreUnavailable(
            "O chaveiro do sistema (Secret Service) não está disponível: " + bus);
    const TLibsecret& lib = Libsecret();
    if (!lib.problem.empty())
        throw ESecretStoreUnavailable(
            "O chaveiro do sistema (Secret Service) não está disponível: " + lib.problem);
    return lib;
}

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
    if (error != nullptr)
        Libsecret().error_free(error);
    throw ESecretStoreUnavailable("O chaveiro do sistema (Secret Service) não está disponível" +
                                  (why.empty() ? std::string() : ": " + why));
}

class TLibsecretStore final : public ISecretStore {
public:
    void Store(const std::string& profile, ESecretKind kind, const std::string& value) override {
        const TLibsecret& lib = LoadedLibsecret();
        GError* error = nullptr;
        const std::string label = "torvane: " + profile + " (" + KindName(kind) + ")";
        const gboolean stored =
            lib.store(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                      &error, "profile", profile.c_str(), "secret", KindName(kind), nullptr);
        if (!stored || error != nullptr)
            Unavailable(error);
    }

    std::optional<std::string> Lookup(const std::string& profile, ESecretKind kind) override {
        const TLibsecret& lib = LoadedLibsecret();
        GError* error = nullptr;
        gchar* value = lib.lookup(Schema(), nullptr, &error, "profile", profile.c_str(), "secret",
                                  KindName(kind), nullptr);
        if (error != nullptr)
            Unavailable(error);
        if (value == nullptr)
            return std::nullopt;
        std::string result(value);
        lib.password_free(value);
        return result;
    }

    void Clear(const std::string& profile, ESecretKind kind) override {
        const TLibsecret& lib = LoadedLibsecret();
        GError* error = nullptr;
        lib.clear(Schema(), nullptr, &error, "profile", profile.c_str(), "secret", KindName(kind),
                  nullptr);
        if (error != nullptr)
            Unavailable(error);
    }
};

} // namespace

std::unique_ptr<ISecretStore> SystemSecretStore() {
    return std::make_unique<TLibsecretStore>();
}
