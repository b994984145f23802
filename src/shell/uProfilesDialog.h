#pragma once
// The window's connection profiles: the dialog "Perfis de conexão" (Ctrl+P and
// the common settings panel's context menu) that saves the settings in effect
// under a name, with the host, port, TLS and CA file as edited in the dialog,
// loads one into Porta, Linha and Chave and the calls' host, user, password,
// TLS and CA file, deletes one and marks one to load at start.
#include "profiles/uProfiles.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace Ui {
class TProfilesDialog;
}
class QLineEdit;
class TProfilesDialog;

// What the profiles of one window act on: the file and the keyring, the
// fields a profile fills and reads, and the secrets the keyring could not
// take. The dialog is made on first use; loading the profile marked to load
// at start does without it. Each action returns the text of how it went.
class TConnectionProfiles : public QObject {
public:
    // `window` shows the loaded profile in its title.
    TConnectionProfiles(QWidget* window, QLineEdit* port, QLineEdit* line, QLineEdit* key,
                        std::unique_ptr<ISecretStore> secrets, const std::string& path);
    ~TConnectionProfiles() override;

    // The profiles in the file; none, with `problem` saying why, when it
    // cannot be used.
    std::vector<TProfile> List(QString* problem = nullptr) const;
    // Loads the profile marked to load at start, if any.
    void LoadMarked();
    // Fills the fields and the calls' connection from the profile.
    QString Load(const TProfile& profile);
    // The settings in effect as a profile (no name): the fields and the
    // connection the calls would use now.
    TProfile InEffect() const;
    // Saves `edited` (its name, host, port, TLS, CA file and load at start)
    // with the line, user and secrets in effect; false when the profile
    // cannot be kept.
    bool Save(const TProfile& edited, QString& status);
    QString Remove(const std::string& name);

    // The dialog, made on first use.
    TProfilesDialog* Dialog();

private:
    QWidget* FWindow;
    QLineEdit* FPort;
    QLineEdit* FLine;
    QLineEdit* FKey;
    std::unique_ptr<ISecretStore> FSecrets;
    TProfileBook FBook;
    QString FBaseTitle;
    // Secrets the keyring could not take, kept for this session only.
    std::map<std::string, TProfileSecrets> FSessionSecrets;
    // How the load at start went, for the dialog when it is made.
    QString FStartStatus;
    QPointer<TProfilesDialog> FDialog;
};

class TProfilesDialog : public QDialog {
    Q_OBJECT

public:
    TProfilesDialog(TConnectionProfiles& profiles, QWidget* window);
    ~TProfilesDialog() override;

    // Shows the dialog with the profiles as the file has them now.
    void Open();
    void SetStatus(const QString& text);

private:
    // Puts the profile's host, port, TLS and CA file in the dialog's fields.
    void ShowConnection(const TProfile& profile);
    // Reads the file again into the list, selecting `select` when it is there.
    void Refresh(const QString& select = {});
    // The profile of that name as the list was last read, or nullptr.
    const TProfile* Listed(const std::string& name) const;
    void Save();
    // Whether the profile `name`, already in the file, may be replaced.
    bool ConfirmReplace(const std::string& name);
    void LoadSelected();
    void Delete();

    std::unique_ptr<Ui::TProfilesDialog> ui;
    TConnectionProfiles& FOwner;
    // The profiles as Refresh last read them; the list shows their names.
    std::vector<TProfile> FProfiles;
};

// Adds the profiles to the window: Ctrl+P, and "Perfis de conexão..." on the
// right-click menu of `panel`, open the dialog; then loads the profile marked
// to load at start.
TConnectionProfiles* InstallConnectionProfiles(QWidget* window, QWidget* panel, QLineEdit* port,
                                               QLineEdit* line, QLineEdit* key);
