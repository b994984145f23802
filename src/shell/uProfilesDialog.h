#pragma once
// The window's connection profiles: the dialog "Perfis de conexão" (Ctrl+P and
// the common settings panel's context menu) that saves the settings in effect
// under a name, loads one into Porta, Linha and Chave and the calls' host,
// user, password and TLS, deletes one and marks one to load at start.
#include "profiles/uProfiles.h"

#include <QDialog>

#include <map>
#include <memory>
#include <vector>

namespace Ui {
class TProfilesDialog;
}
class QLineEdit;

class TProfilesDialog : public QDialog {
    Q_OBJECT

public:
    // The fields the profiles fill and read; `window` shows the loaded profile in its title.
    TProfilesDialog(QWidget* window, QLineEdit* port, QLineEdit* line, QLineEdit* key,
                    std::unique_ptr<ISecretStore> secrets, const std::string& path);
    ~TProfilesDialog() override;

    // Loads the profile marked to load at start, if any.
    void LoadMarked();
    // Loads the named profile; false when the list does not have it.
    bool Load(const std::string& name);
    // Shows the dialog with the profiles as the file has them now.
    void Open();

private:
    // Reads the file again into the list, selecting `select` when it is there.
    void Refresh(const QString& select = {});
    // The profile of that name as the list was last read, or nullptr.
    const TProfile* Listed(const std::string& name) const;
    void Save();
    void LoadSelected();
    void Delete();
    void SetStatus(const QString& text);

    std::unique_ptr<Ui::TProfilesDialog> ui;
    QWidget* FWindow;
    QLineEdit* FPort;
    QLineEdit* FLine;
    QLineEdit* FKey;
    std::unique_ptr<ISecretStore> FSecrets;
    TProfileBook FBook;
    // The profiles as Refresh last read them; the list shows their names.
    std::vector<TProfile> FProfiles;
    QString FBaseTitle;
    // Secrets the keyring could not take, kept for this session only.
    std::map<std::string, TProfileSecrets> FSessionSecrets;
};

// Adds the dialog to the window: Ctrl+P, and "Perfis de conexão..." on the
// right-click menu of `panel`; then loads the profile marked to load at start.
TProfilesDialog* InstallConnectionProfiles(QWidget* window, QWidget* panel, QLineEdit* port,
                                           QLineEdit* line, QLineEdit* key);
