/*
 * Connects the window's Porta, Linha and Chave fields, the calls' connection override and a
 * profile book kept in a file with a secret store. TConnectionProfiles does the work: InEffect
 * reads the current fields and environment settings, and Save and Load move them to and from the
 * book. Secrets the store refuses are kept in FSessionSecrets for the rest of the session, and
 * Load looks there first. TProfilesDialog is made on first use by Dialog; it gathers and checks
 * input, keeps the last listing in FProfiles and shows the text each action returns.
 * InstallConnectionProfiles wires Ctrl+P and the panel menu, then runs LoadMarked before any
 * dialog exists, so the start status waits in FStartStatus.
 */
#include "shell/uProfilesDialog.h"

#include "ui_uProfilesDialog.h"

#include "client/uSettings.h"
#include "client/uSettingsOverride.h"
#include "shell/uConnectionBadge.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>

// ---- TConnectionProfiles --------------------------------------------------------

TConnectionProfiles::TConnectionProfiles(QWidget* window, QLineEdit* port, QLineEdit* line,
                                         QLineEdit* key, std::unique_ptr<ISecretStore> secrets,
                                         const std::string& path)
    : QObject(window), FWindow(window), FPort(port), FLine(line), FKey(key),
      FSecrets(std::move(secrets)), FBook(path, *FSecrets), FBaseTitle(window->windowTitle()) {}

// FDialog is a QPointer. If the dialog was already destroyed with the window it reads as null, and
// the delete does nothing.
TConnectionProfiles::~TConnectionProfiles() {
    // The dialog acts through this object; it goes first.
    delete FDialog;
}

// Only EProfileError is turned into an empty list plus its message; any other exception still
// reaches the caller. The message is written only when a problem pointer is given.
std::vector<TProfile> TConnectionProfiles::List(QString* problem) const {
    try {
        return FBook.List();
    } catch (const EProfileError& e) {
        if (problem != nullptr)
            *problem = QString::fromStdString(e.what());
        return {};
    }
}

// Made once and reused. FStartStatus is copied in only here, at creation, so a later change to it
// does not reach an existing dialog.
TProfilesDialog* TConnectionProfiles::Dialog() {
    if (FDialog == nullptr) {
        FDialog = new TProfilesDialog(*this, FWindow);
        FDialog->SetStatus(FStartStatus);
    }
    return FDialog;
}

// Port and Line come from the window's fields. Host, user, TLS and CA file come from the
// environment settings. Name and LoadAtStart keep TProfile's defaults, and no secret is included.
TProfile TConnectionProfiles::InEffect() const {
    const TConnectionSettings settings = TConnectionSettings::FromEnvironment();
    TProfile profile;
    profile.Host = settings.Host;
    profile.Port = FPort->text().toStdString();
    profile.Line = FLine->text().toStdString();
    profile.User = settings.User;
    profile.Tls = settings.Tls;
    profile.CaFile = settings.CaFile;
    return profile;
}

// Name, host, port, TLS, CA file and load-at-start come from the dialog; line and user come from
// InEffect. The access key is taken from the Chave field only when the field is not empty. The
// password always comes from the environment settings.
bool TConnectionProfiles::Save(const TProfile& edited, QString& status) {
    const std::string& name = edited.Name;
    TProfile profile = InEffect();
    profile.Name = name;
    profile.Host = edited.Host;
    profile.Port = edited.Port;
    profile.Tls = edited.Tls;
    profile.CaFile = edited.CaFile;
    profile.LoadAtStart = edited.LoadAtStart;
    const TConnectionSettings settings = TConnectionSettings::FromEnvironment();
    TProfileSecrets secrets;
    if (!FKey->text().isEmpty())
        secrets.AccessKey = FKey->text().toStdString();
    secrets.Password = settings.Password;
    // The inner catch turns an unavailable keyring into a save without secrets and keeps the
    // secrets in FSessionSecrets under the name. An EProfileError from either FBook.Save or
    // SaveWithoutSecrets reaches the outer catch and makes the result false.
    try {
        try {
            FBook.Save(profile, secrets);
            // After a keyring save succeeds, any session copy is dropped, so a later Load reads
            // the keyring and not older session secrets.
            FSessionSecrets.erase(name);
            status = QStringLiteral("Perfil %1 salvo; a chave e a senha estão no chaveiro do "
                                    "sistema.")
                         .arg(QString::fromStdString(name));
        } catch (const ESecretStoreUnavailable& e) {
            FBook.SaveWithoutSecrets(profile);
            FSessionSecrets[name] = secrets;
            status = QString::fromStdString(e.what()) +
                     QStringLiteral(". O perfil %1 foi salvo sem a chave e a senha; elas ficam só "
                                    "nesta sessão.")
                         .arg(QString::fromStdString(name));
        }
    } catch (const EProfileError& e) {
        status = QString::fromStdString(e.what());
        return false;
    }
    return true;
}

// Session secrets win over the keyring, so a profile saved without them earlier in this session
// still loads with them. If the keyring is unavailable, secrets stay empty and the Chave field is
// cleared.
QString TConnectionProfiles::Load(const TProfile& profile) {
    const std::string& name = profile.Name;
    TProfileSecrets secrets;
    QString status = QStringLiteral("Perfil %1 carregado.").arg(QString::fromStdString(name));
    if (const auto session = FSessionSecrets.find(name); session != FSessionSecrets.end()) {
        secrets = session->second;
    } else {
        try {
            secrets = FBook.Secrets(name);
        } catch (const ESecretStoreUnavailable& e) {
            status = QString::fromStdString(e.what()) +
                     QStringLiteral(". O perfil %1 foi carregado sem a chave e a senha.")
                         .arg(QString::fromStdString(name));
        }
    }
    FPort->setText(QString::fromStdString(profile.Port));
    FLine->setText(QString::fromStdString(profile.Line));
    FKey->setText(QString::fromStdString(secrets.AccessKey.value_or(std::string())));
    SetConnectionOverride(TProfileBook::OverrideOf(profile, secrets));
    const TConnectionSettings settings = TConnectionSettings::FromEnvironment();
    FWindow->setWindowTitle(
        FBaseTitle + QStringLiteral(" — perfil %1 (%2://%3)")
                         .arg(QString::fromStdString(name),
                              settings.Tls ? QStringLiteral("https") : QStringLiteral("http"),
                              QString::fromStdString(settings.Host)));
    // The badge is optional; a window without a TConnectionBadge child simply skips the refresh.
    if (auto* badge = FWindow->findChild<TConnectionBadge*>())
        badge->Refresh();
    return status;
}

// Any std::exception is caught, not only EProfileError, and its message becomes the status. The
// session copy of the secrets goes only after the book removal succeeds.
QString TConnectionProfiles::Remove(const std::string& name) {
    try {
        FBook.Remove(name);
        FSessionSecrets.erase(name);
        return QStringLiteral("Perfil %1 apagado.").arg(QString::fromStdString(name));
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    }
}

// List writes any file problem straight into FStartStatus. The first profile marked LoadAtStart is
// loaded and its status replaces that text, so with two marked only the one listed earlier loads.
// With none marked the status stays empty or holds the problem.
void TConnectionProfiles::LoadMarked() {
    for (const TProfile& p : List(&FStartStatus))
        if (p.LoadAtStart) {
            FStartStatus = Load(p);
            return;
        }
}

// ---- TProfilesDialog ------------------------------------------------------------

TProfilesDialog::TProfilesDialog(TConnectionProfiles& profiles, QWidget* window)
    : QDialog(window), ui(std::make_unique<Ui::TProfilesDialog>()), FOwner(profiles) {
    ui->setupUi(this);
    setObjectName(QStringLiteral("dlgProfiles"));
    connect(ui->btnProfileSave, &QPushButton::clicked, this, &TProfilesDialog::Save);
    connect(ui->btnProfileLoad, &QPushButton::clicked, this, &TProfilesDialog::LoadSelected);
    connect(ui->btnProfileDelete, &QPushButton::clicked, this, &TProfilesDialog::Delete);
    connect(ui->btnProfileClose, &QPushButton::clicked, this, &QDialog::hide);
    // Selecting a name copies it into the name field and sets the load-at-start box from the last
    // listing. An empty name, as when the list is cleared, is ignored so the fields keep their
    // text.
    connect(ui->lstProfiles, &QListWidget::currentTextChanged, this, [this](const QString& name) {
        if (name.isEmpty())
            return;
        ui->edtProfileName->setText(name);
        const TProfile* profile = Listed(name.toStdString());
        ui->chkLoadAtStart->setChecked(profile != nullptr && profile->LoadAtStart);
    });
    connect(ui->lstProfiles, &QListWidget::itemDoubleClicked, this, &TProfilesDialog::LoadSelected);
}

TProfilesDialog::~TProfilesDialog() = default;

void TProfilesDialog::SetStatus(const QString& text) {
    ui->lblProfileStatus->setText(text);
}

// Every opening resets the connection fields to the settings in effect, which discards unsaved
// edits. The current row's name is passed so Refresh can select it again after re-reading the
// file.
void TProfilesDialog::Open() {
    ShowConnection(FOwner.InEffect());
    const QListWidgetItem* item = ui->lstProfiles->currentItem();
    Refresh(item != nullptr ? item->text() : QString());
    show();
    // raise and activateWindow bring an already visible dialog to the front.
    raise();
    activateWindow();
}

// A listing problem replaces the status; no problem leaves the earlier status. Pointers returned
// by Listed point into FProfiles, so they are invalid after the next Refresh.
void TProfilesDialog::Refresh(const QString& select) {
    QString problem;
    FProfiles = FOwner.List(&problem);
    if (!problem.isEmpty())
        SetStatus(problem);
    ui->lstProfiles->clear();
    for (const TProfile& p : FProfiles)
        ui->lstProfiles->addItem(QString::fromStdString(p.Name));
    if (!select.isEmpty()) {
        const auto found = ui->lstProfiles->findItems(select, Qt::MatchExactly);
        if (!found.isEmpty())
            ui->lstProfiles->setCurrentItem(found.front());
    }
}

const TProfile* TProfilesDialog::Listed(const std::string& name) const {
    for (const TProfile& p : FProfiles)
        if (p.Name == name)
            return &p;
    return nullptr;
}

// Reads the file again instead of using FProfiles, so a profile with this name added since the
// last Refresh also asks before it is replaced.
bool TProfilesDialog::ConfirmReplace(const std::string& name) {
    const std::vector<TProfile> profiles = FOwner.List();
    if (std::none_of(profiles.begin(), profiles.end(),
                     [&](const TProfile& p) { return p.Name == name; }))
        return true;
    // No by default: Enter alone does not replace a profile.
    return QMessageBox::question(
               this, windowTitle(),
               QStringLiteral("Já existe um perfil %1. Substituir pelas configurações em vigor?")
                   .arg(QString::fromStdString(name)),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void TProfilesDialog::ShowConnection(const TProfile& profile) {
    ui->edtProfileHost->setText(QString::fromStdString(profile.Host));
    ui->edtProfilePort->setText(QString::fromStdString(profile.Port));
    ui->chkProfileTls->setChecked(profile.Tls);
    ui->edtProfileCaFile->setText(QString::fromStdString(profile.CaFile));
}

namespace {

// Why the connection typed in the dialog cannot be saved; empty when it can.
QString ConnectionProblem(const TProfile& profile) {
    const QString host = QString::fromStdString(profile.Host);
    if (host.isEmpty())
        return QStringLiteral("Informe o servidor (um nome ou um endereço IPv4 ou IPv6).");
    if (std::any_of(host.begin(), host.end(),
                    [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; }))
        return QStringLiteral("O servidor não pode ter espaços nem caracteres de controle.");
    // The digit-only test adds to toInt. For example, "+443" parses as a number but is refused,
    // "0443" is accepted as 443, "0" and "70000" fail the range, and an empty port passes.
    bool number = false;
    const int port = QString::fromStdString(profile.Port).toInt(&number);
    if (!profile.Port.empty() &&
        (!number || port < 1 || port > 65535 ||
         profile.Port.find_first_not_of("0123456789") != std::string::npos))
        return QStringLiteral("A porta deve ser um número de 1 a 65535 (ou vazia, para a "
                              "porta padrão).");
    // Followed if it is a link, as the call reads it.
    if (!profile.CaFile.empty() && !QFileInfo(QString::fromStdString(profile.CaFile)).isFile())
        return QStringLiteral("O arquivo de certificados %1 não existe ou não é um arquivo comum.")
            .arg(QString::fromStdString(profile.CaFile));
    return {};
}

} // namespace

void TProfilesDialog::Save() {
    TProfile edited;
    edited.Name = ui->edtProfileName->text().trimmed().toStdString();
    edited.Host = ui->edtProfileHost->text().trimmed().toStdString();
    edited.Port = ui->edtProfilePort->text().trimmed().toStdString();
    edited.Tls = ui->chkProfileTls->isChecked();
    const QString caFile = ui->edtProfileCaFile->text().trimmed();
    // Kept absolute, as `torvane profile save` keeps it: the window may start elsewhere.
    edited.CaFile =
        caFile.isEmpty() ? std::string() : QFileInfo(caFile).absoluteFilePath().toStdString();
    edited.LoadAtStart = ui->chkLoadAtStart->isChecked();
    // Checked before ConfirmReplace, so an invalid entry never asks whether to replace a profile.
    if (const QString problem = ConnectionProblem(edited); !problem.isEmpty()) {
        SetStatus(problem);
        return;
    }
    const std::string& name = edited.Name;
    if (!ConfirmReplace(name)) {
        SetStatus(
            QStringLiteral("O perfil %1 não foi alterado.").arg(QString::fromStdString(name)));
        return;
    }
    QString status;
    const bool saved = FOwner.Save(edited, status);
    SetStatus(status);
    // Only a successful save re-reads the file, with the saved name selected.
    if (saved)
        Refresh(QString::fromStdString(name));
}

// The row is looked up in the last listing, and a name missing from FProfiles does nothing. After
// loading, the fields show InEffect, the values the calls will use.
void TProfilesDialog::LoadSelected() {
    const QListWidgetItem* item = ui->lstProfiles->currentItem();
    if (item == nullptr)
        return;
    if (const TProfile* profile = Listed(item->text().toStdString())) {
        SetStatus(FOwner.Load(*profile));
        ShowConnection(FOwner.InEffect());
    }
}

void TProfilesDialog::Delete() {
    const QListWidgetItem* item = ui->lstProfiles->currentItem();
    if (item == nullptr)
        return;
    SetStatus(FOwner.Remove(item->text().toStdString()));
    // Refreshes whether the removal worked or not, because Remove reports a failure only as text.
    Refresh();
}

// ---- entry points in the window -------------------------------------------------

TConnectionProfiles* InstallConnectionProfiles(QWidget* window, QWidget* panel, QLineEdit* port,
                                               QLineEdit* line, QLineEdit* key) {
    // The constructor gives profiles the window as its parent, so the window owns it along with
    // the action.
    auto* profiles = new TConnectionProfiles(window, port, line, key, SystemSecretStore(),
                                             DefaultProfilesPath());
    auto* open = new QAction(QStringLiteral("Perfis de conexão..."), window);
    open->setObjectName(QStringLiteral("actConnectionProfiles"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    // WindowShortcut makes Ctrl+P work only while this window is the active one.
    open->setShortcutContext(Qt::WindowShortcut);
    window->addAction(open);
    QObject::connect(open, &QAction::triggered, profiles,
                     [profiles] { profiles->Dialog()->Open(); });
    panel->setContextMenuPolicy(Qt::CustomContextMenu);
    // A fresh menu is built on the stack for each request and reuses the single shared action.
    QObject::connect(panel, &QWidget::customContextMenuRequested, panel,
                     [panel, open](const QPoint& at) {
                         QMenu menu(panel);
                         menu.addAction(open);
                         menu.exec(panel->mapToGlobal(at));
                     });
    // Runs last and never creates the dialog; its status is kept for the dialog's first creation.
    profiles->LoadMarked();
    return profiles;
}
