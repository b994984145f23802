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
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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

} // namespace
