// The window's "Perfis de conexão" dialog, by its widgets' names, with the
// secrets in the session's keyring (run under tests/cli/with_keyring.sh).
#include "TestFiles.h"
#include "client/uSettings.h"
#include "client/uSettingsOverride.h"
#include "profiles/uProfiles.h"
#include "shell/uMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const QString kKey = QStringLiteral("Kq7mTz2pLw9xRb4nHc6D");
const std::string kPassword = "Pw-dialog-5521";

struct TWindow {
    TWindow() {
        Window = std::make_unique<TForm1>();
        Form1 = Window.get();
    }
    ~TWindow() { Form1 = nullptr; }
    template <class T> T* Find(const char* name) const {
        T* found = Window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QDialog* OpenDialog() const {
        Window->show();
        QApplication::setActiveWindow(Window.get());
        QTest::keyClick(Window.get(), Qt::Key_P, Qt::ControlModifier);
        return Find<QDialog>("dlgProfiles");
    }
    std::unique_ptr<TForm1> Window;
};

// Answers the next question the window asks with `button`, once it is shown;
// `asked` receives its text.
void AnswerNextQuestion(QMessageBox::StandardButton button, QString* asked) {
    QTimer::singleShot(0, [button, asked] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            AnswerNextQuestion(button, asked);
            return;
        }
        *asked = box->text();
        box->button(button)->click();
    });
}

TEST(ProfilesDialog, SaveLoadDeleteAndLoadAtStart) {
    SetConnectionOverride(std::nullopt);
    ::setenv("TORVANE_HOST", "service.example", 1);
    ::setenv("TORVANE_BASIC_USER", "alice", 1);
    ::setenv("TORVANE_BASIC_PASSWORD", kPassword.c_str(), 1);
    ::setenv("TORVANE_TLS", "1", 1);
    {
        // Nothing is loaded at start unless a profile is marked.
        TWindow w;
        EXPECT_EQ(w.Find<QLineEdit>("edtService_Port")->text(), QString());
        EXPECT_FALSE(ConnectionOverride().has_value());
        // The dialog is made when it is first opened.
        EXPECT_EQ(w.Window->findChild<QDialog*>(QStringLiteral("dlgProfiles")), nullptr);

        w.Find<QLineEdit>("edtService_Port")->setText(QStringLiteral("8443"));
        w.Find<QLineEdit>("edtService_Line")->setText(QStringLiteral("5511940001234"));
        w.Find<QLineEdit>("edtService_AccessKey")->setText(kKey);
        QDialog* dialog = w.OpenDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Perfis de conexão"));
        // Made apart from the window, its controls are named for assistive
        // technology as the window's are.
        for (const QWidget* control : dialog->findChildren<QWidget*>()) {
            if (qobject_cast<const QLineEdit*>(control) ||
                qobject_cast<const QAbstractButton*>(control)) {
                EXPECT_FALSE(control->accessibleName().isEmpty())
                    << control->objectName().toStdString();
            }
        }
        w.Find<QLineEdit>("edtProfileName")->setText(QStringLiteral("prod"));
        EXPECT_FALSE(w.Find<QCheckBox>("chkLoadAtStart")->isChecked());
        w.Find<QPushButton>("btnProfileSave")->click();
        auto* list = w.Find<QListWidget>("lstProfiles");
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text(), QStringLiteral("prod"));
        EXPECT_EQ(FilesHolding(std::getenv("HOME"), {kKey.toStdString(), kPassword}),
                  std::vector<std::string>{});
    }
    // The environment changes; the profile brings its own connection back.
    ::setenv("TORVANE_HOST", "127.0.0.1", 1);
    ::setenv("TORVANE_BASIC_PASSWORD", "other", 1);
    ::unsetenv("TORVANE_TLS");
    {
        TWindow w;
        EXPECT_EQ(w.Find<QLineEdit>("edtService_Port")->text(), QString());
        w.OpenDialog();
        auto* list = w.Find<QListWidget>("lstProfiles");
        list->setCurrentRow(0);
        w.Find<QPushButton>("btnProfileLoad")->click();
        EXPECT_EQ(w.Find<QLineEdit>("edtService_Port")->text(), QStringLiteral("8443"));
        EXPECT_EQ(w.Find<QLineEdit>("edtService_Line")->text(), QStringLiteral("5511940001234"));
        EXPECT_EQ(w.Find<QLineEdit>("edtService_AccessKey")->text(), kKey);
        EXPECT_TRUE(w.Window->windowTitle().contains(
            QStringLiteral("perfil prod (https://service.example)")))
            << w.Window->windowTitle().toStdString();
        const TConnectionSettings settings = TConnectionSettings::FromEnvironment();
        EXPECT_EQ(settings.Host, "service.example");
        EXPECT_EQ(settings.User, "alice");
        EXPECT_EQ(settings.Password, kPassword);
        EXPECT_TRUE(settings.Tls);

        // Marked, it loads in the next window by itself.
        w.Find<QCheckBox>("chkLoadAtStart")->setChecked(true);
        QString asked;
        AnswerNextQuestion(QMessageBox::Yes, &asked);
        w.Find<QPushButton>("btnProfileSave")->click();
        EXPECT_TRUE(asked.contains(QStringLiteral("Já existe um perfil prod")))
            << asked.toStdString();
    }
    SetConnectionOverride(std::nullopt);
    {
        TWindow w;
        EXPECT_EQ(w.Find<QLineEdit>("edtService_AccessKey")->text(), kKey);
        EXPECT_TRUE(w.Window->windowTitle().contains(QStringLiteral("perfil prod")));
        EXPECT_EQ(w.Window->findChild<QDialog*>(QStringLiteral("dlgProfiles")), nullptr);
        w.OpenDialog();
        auto* list = w.Find<QListWidget>("lstProfiles");
        list->setCurrentRow(0);
        w.Find<QPushButton>("btnProfileDelete")->click();
        EXPECT_EQ(list->count(), 0);
    }
    SetConnectionOverride(std::nullopt);
    TWindow after;
    EXPECT_EQ(after.Find<QLineEdit>("edtService_AccessKey")->text(), QString());
}

// The file is written beside its place first; a link planted there is not
// written through, and the profile is saved all the same, readable by its owner only.
TEST(ProfilesDialog, SaveIsNotWrittenThroughALink) {
    SetConnectionOverride(std::nullopt);
    const fs::path file = DefaultProfilesPath();
    const fs::path outside = fs::path(std::getenv("HOME")) / "outside.txt";
    fs::create_directories(file.parent_path());
    std::ofstream(outside) << "outside\n";
    fs::create_symlink(outside, file.string() + ".new");
    {
        TWindow w;
        w.Find<QLineEdit>("edtService_Port")->setText(QStringLiteral("8443"));
        w.OpenDialog();
        w.Find<QLineEdit>("edtProfileName")->setText(QStringLiteral("linked"));
        w.Find<QPushButton>("btnProfileSave")->click();
        auto* list = w.Find<QListWidget>("lstProfiles");
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text(), QStringLiteral("linked"));
        list->setCurrentRow(0);
        w.Find<QPushButton>("btnProfileDelete")->click();
    }
    EXPECT_EQ(Slurp(outside), "outside\n");
    EXPECT_FALSE(fs::is_symlink(file)) << file;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(outside);
}

// Saving over a profile that exists asks first, by the button and by Enter on
// a dialog opened again; "No" (the default) changes nothing, and "Yes" keeps
// the secret it is not given.
TEST(ProfilesDialog, SavingOverAProfileAsksFirst) {
    SetConnectionOverride(std::nullopt);
    ::setenv("TORVANE_BASIC_PASSWORD", kPassword.c_str(), 1);
    TWindow w;
    w.Find<QLineEdit>("edtService_Port")->setText(QStringLiteral("8443"));
    w.Find<QLineEdit>("edtService_AccessKey")->setText(kKey);
    QDialog* dialog = w.OpenDialog();
    ASSERT_NE(dialog, nullptr);
    w.Find<QLineEdit>("edtProfileName")->setText(QStringLiteral("asked"));
    w.Find<QPushButton>("btnProfileSave")->click();
    const auto port = [] {
        const auto found = TProfileBook(DefaultProfilesPath(), *SystemSecretStore()).Find("asked");
        return found ? found->Port : std::string("(none)");
    };
    ASSERT_EQ(port(), "8443");

    w.Find<QLineEdit>("edtService_Port")->setText(QStringLiteral("9443"));
    w.Find<QLineEdit>("edtService_AccessKey")->clear();
    QString asked;
    AnswerNextQuestion(QMessageBox::No, &asked);
    w.Find<QPushButton>("btnProfileSave")->click();
    EXPECT_TRUE(asked.contains(QStringLiteral("asked"))) << asked.toStdString();
    EXPECT_EQ(port(), "8443");

    dialog->hide();
    w.OpenDialog();
    w.Find<QListWidget>("lstProfiles")->setCurrentRow(0);
    asked.clear();
    AnswerNextQuestion(QMessageBox::No, &asked);
    QTest::keyClick(w.Find<QLineEdit>("edtProfileName"), Qt::Key_Return);
    EXPECT_FALSE(asked.isEmpty());
    EXPECT_EQ(port(), "8443");
    EXPECT_TRUE(dialog->isVisible());

    asked.clear();
    AnswerNextQuestion(QMessageBox::Yes, &asked);
    QTest::keyClick(w.Find<QLineEdit>("edtProfileName"), Qt::Key_Return);
    EXPECT_FALSE(asked.isEmpty());
    EXPECT_EQ(port(), "9443");
    // The key field was empty: the key saved before is still in the keyring.
    w.Find<QPushButton>("btnProfileLoad")->click();
    EXPECT_EQ(w.Find<QLineEdit>("edtService_AccessKey")->text(), kKey);
    w.Find<QPushButton>("btnProfileDelete")->click();
    ::unsetenv("TORVANE_BASIC_PASSWORD");
}

// The profile's name and connection typed in the dialog, then saved.
void SaveTyped(const TWindow& w, const QString& name, const QString& host, const QString& port,
               bool tls, const QString& caFile) {
    w.Find<QLineEdit>("edtProfileName")->setText(name);
    w.Find<QLineEdit>("edtProfileHost")->setText(host);
    w.Find<QLineEdit>("edtProfilePort")->setText(port);
    w.Find<QCheckBox>("chkProfileTls")->setChecked(tls);
    w.Find<QLineEdit>("edtProfileCaFile")->setText(caFile);
    w.Find<QPushButton>("btnProfileSave")->click();
}

std::optional<TProfile> Saved(const std::string& name) {
    return TProfileBook(DefaultProfilesPath(), *SystemSecretStore()).Find(name);
}

// The dialog shows the connection in effect and saves the host, port, TLS and
// CA file typed there (the CA file made absolute); loading the profile puts
// them in effect, and the window then says that calls go over HTTPS.
TEST(ProfilesDialog, EditsHostPortTlsAndCaFile) {
    SetConnectionOverride(std::nullopt);
    const fs::path home = std::getenv("HOME");
    std::ofstream(home / "private-ca.pem") << "-----BEGIN CERTIFICATE-----\n";
    const fs::path before = fs::current_path();
    fs::current_path(home);
    TWindow w;
    auto* badge = w.Find<QLabel>("lblConnectionScheme");
    ASSERT_NE(badge, nullptr);
    w.Find<QLineEdit>("edtService_Port")->setText(QStringLiteral("13005"));
    w.OpenDialog();
    EXPECT_FALSE(badge->isVisible());
    EXPECT_EQ(w.Find<QLineEdit>("edtProfileHost")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(w.Find<QLineEdit>("edtProfilePort")->text(), QStringLiteral("13005"));
    EXPECT_FALSE(w.Find<QCheckBox>("chkProfileTls")->isChecked());
    EXPECT_EQ(w.Find<QLineEdit>("edtProfileCaFile")->text(), QString());

    SaveTyped(w, QStringLiteral("edited"), QStringLiteral(" sandbox.example "),
              QStringLiteral("8443"), true, QStringLiteral("private-ca.pem"));
    fs::current_path(before);
    const auto profile = Saved("edited");
    ASSERT_TRUE(profile.has_value()) << w.Find<QLabel>("lblProfileStatus")->text().toStdString();
    EXPECT_EQ(profile->Host, "sandbox.example");
    EXPECT_EQ(profile->Port, "8443");
    EXPECT_TRUE(profile->Tls);
    EXPECT_EQ(profile->CaFile, (home / "private-ca.pem").string());
    // Saved, not yet in effect.
    EXPECT_FALSE(TConnectionSettings::FromEnvironment().Tls);
    EXPECT_FALSE(badge->isVisible());

    w.Find<QPushButton>("btnProfileLoad")->click();
    const TConnectionSettings settings = TConnectionSettings::FromEnvironment();
    EXPECT_EQ(settings.Host, "sandbox.example");
    EXPECT_TRUE(settings.Tls);
    EXPECT_EQ(settings.CaFile, profile->CaFile);
    EXPECT_EQ(w.Find<QLineEdit>("edtService_Port")->text(), QStringLiteral("8443"));
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->text(), QStringLiteral("HTTPS: sandbox.example"));
    EXPECT_TRUE(w.Find<QCheckBox>("chkProfileTls")->isChecked());

    // Edited again and saved over it (asked first): plain HTTP, no CA file.
    QString asked;
    AnswerNextQuestion(QMessageBox::Yes, &asked);
    SaveTyped(w, QStringLiteral("edited"), QStringLiteral("10.0.0.7"), QString(), false, QString());
    EXPECT_FALSE(asked.isEmpty());
    EXPECT_EQ(Saved("edited")->Host, "10.0.0.7");
    EXPECT_EQ(Saved("edited")->Port, "");
    EXPECT_FALSE(Saved("edited")->Tls);
    EXPECT_EQ(Saved("edited")->CaFile, "");
    w.Find<QPushButton>("btnProfileLoad")->click();
    EXPECT_FALSE(badge->isVisible());
    w.Find<QPushButton>("btnProfileDelete")->click();
    SetConnectionOverride(std::nullopt);
}

// A connection the calls could not use is refused with its reason, and nothing
// is saved.
TEST(ProfilesDialog, RefusesAConnectionTheCallsCouldNotUse) {
    SetConnectionOverride(std::nullopt);
    const fs::path folder = fs::path(std::getenv("HOME")) / "a-folder";
    fs::create_directories(folder);
    const struct {
        const char* host;
        const char* port;
        std::string caFile;
        const char* reason;
    } cases[] = {
        {"", "13005", "", "Informe o servidor"},
        {"api example.com", "13005", "", "espaços"},
        {"api.example.com", "0", "", "A porta deve ser"},
        {"api.example.com", "65536", "", "A porta deve ser"},
        {"api.example.com", "80a", "", "A porta deve ser"},
        {"api.example.com", "+443", "", "A porta deve ser"},
        {"api.example.com", "443", "/nowhere/ca.pem", "não existe ou não é um arquivo comum"},
        {"api.example.com", "443", folder.string(), "não existe ou não é um arquivo comum"},
    };
    TWindow w;
    w.OpenDialog();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.port + " " + c.caFile);
        SaveTyped(w, QStringLiteral("refused"), QString::fromUtf8(c.host),
                  QString::fromUtf8(c.port), true, QString::fromStdString(c.caFile));
        EXPECT_TRUE(
            w.Find<QLabel>("lblProfileStatus")->text().contains(QString::fromUtf8(c.reason)))
            << w.Find<QLabel>("lblProfileStatus")->text().toStdString();
        EXPECT_FALSE(Saved("refused").has_value());
    }
}

// The environment's HTTPS shows in a new window as a profile's does; plain
// HTTP, or a TLS setting no call would take, shows nothing.
TEST(ProfilesDialog, TheWindowSaysWhenCallsGoOverHttps) {
    SetConnectionOverride(std::nullopt);
    const struct {
        const char* tls;
        bool shown;
    } cases[] = {{"1", true}, {"on", true}, {"0", false}, {"sim", false}};
    ::setenv("TORVANE_HOST", "api.example.com", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tls);
        ::setenv("TORVANE_TLS", c.tls, 1);
        TWindow w;
        w.Window->show();
        auto* badge = w.Find<QLabel>("lblConnectionScheme");
        ASSERT_NE(badge, nullptr);
        EXPECT_EQ(badge->isVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(badge->text(), QStringLiteral("HTTPS: api.example.com"));
            EXPECT_FALSE(badge->accessibleName().isEmpty());
            // Inside the common panel, clear of its right and bottom edges.
            const QWidget* panel = badge->parentWidget();
            EXPECT_GE(badge->x(), 0);
            EXPECT_LE(badge->geometry().right(), panel->width());
            EXPECT_LE(badge->geometry().bottom(), panel->height());
        }
    }
    ::unsetenv("TORVANE_TLS");
    ::unsetenv("TORVANE_HOST");
}

} // namespace
