#include "shell/uDialogs.h"

#include "api/uUtf8.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

TMessageBox::THook& MessageHook() {
    static TMessageBox::THook Hook;
    return Hook;
}

TOpenDialog::THook& OpenHook() {
    static TOpenDialog::THook Hook;
    return Hook;
}

TSaveDialog::THook& SaveHook() {
    static TSaveDialog::THook Hook;
    return Hook;
}

// The widget shows a lone CR as nothing; the parts must stand on lines of their own.
QString WithLineFeeds(QString Text) {
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return Text;
}

// The file a modal file dialog confirmed, or nullopt when it was cancelled.
std::optional<QString> Confirmed(QFileDialog& Dialog) {
    if (Dialog.exec() == QDialog::Accepted && !Dialog.selectedFiles().isEmpty())
        return Dialog.selectedFiles().constFirst();
    return std::nullopt;
}

// A confirmed name becomes FileName; a cancel leaves it as it was.
bool Take(const std::optional<QString>& Chosen, QString& FileName) {
    if (!Chosen)
        return false;
    FileName = *Chosen;
    return true;
}

} // namespace

void TMessageBox::SetHook(THook Hook) {
    MessageHook() = std::move(Hook);
}

void TMessageBox::Show(TIcon Icon, const QString& Caption, const QString& Given) {
    // Failure texts carry what a server sent; its control characters are shown, not obeyed.
    const QString Text = QString::fromStdString(EscapeControls(Given.toStdString()));
    if (MessageHook()) {
        MessageHook()(TMessage{Icon, Caption, Text});
        return;
    }
    QMessageBox Box(Icon == TIcon::Critical ? QMessageBox::Critical : QMessageBox::NoIcon, Caption,
                    WithLineFeeds(Text), QMessageBox::Ok);
    Box.setTextFormat(Qt::PlainText);
    Box.exec();
}

TOpenDialog::TOpenDialog(QWidget* Parent) : FParent(Parent) {}

QStringList TOpenDialog::NameFilters() const {
    QStringList Result;
    const QStringList Parts = FFilter.split(QLatin1Char('|'));
    for (qsizetype I = 0; I + 1 < Parts.size(); I += 2) {
        const QString& Description = Parts.at(I);
        const QString& Patterns = Parts.at(I + 1);
        QString QtPatterns = Patterns;
        QtPatterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Most descriptions already end in their pattern list; Qt reads the
        // patterns from the last parentheses, so that part is rewritten in place
        // rather than repeated.
        const QString Tail = QLatin1Char('(') + Patterns + QLatin1Char(')');
        if (Description.endsWith(Tail))
            Result.append(Description.chopped(Tail.size()) + QLatin1Char('(') + QtPatterns +
                          QLatin1Char(')'));
        else
            Result.append(Description + QStringLiteral(" (") + QtPatterns + QLatin1Char(')'));
    }
    return Result;
}

bool TOpenDialog::Execute() {
    std::optional<QString> Chosen;
    if (OpenHook()) {
        Chosen = OpenHook()(*this);
    } else {
        QFileDialog Dialog(FParent);
        Dialog.setFileMode(QFileDialog::ExistingFile);
        Dialog.setAcceptMode(QFileDialog::AcceptOpen);
        const QStringList Filters = NameFilters();
        Dialog.setNameFilters(Filters);
        if (FFilterIndex >= 1 && FFilterIndex <= Filters.size())
            Dialog.selectNameFilter(Filters.at(FFilterIndex - 1));
        if (!FFileName.isEmpty()) {
            Dialog.setDirectory(QFileInfo(FFileName).absolutePath());
            Dialog.selectFile(FFileName);
        }
        Chosen = Confirmed(Dialog);
    }
    return Take(Chosen, FFileName);
}

void TOpenDialog::SetHook(THook Hook) {
    OpenHook() = std::move(Hook);
}

TSaveDialog::TSaveDialog(QWidget* Parent) : FParent(Parent) {}

bool TSaveDialog::Execute() {
    std::optional<QString> Chosen;
    if (SaveHook()) {
        Chosen = SaveHook()(*this);
    } else {
        QFileDialog Dialog(FParent);
        Dialog.setFileMode(QFileDialog::AnyFile);
        Dialog.setAcceptMode(QFileDialog::AcceptSave);
        if (!FFilter.isEmpty())
            Dialog.setNameFilter(FFilter);
        if (!FFileName.isEmpty())
            Dialog.selectFile(FFileName);
        Chosen = Confirmed(Dialog);
    }
    return Take(Chosen, FFileName);
}

void TSaveDialog::SetHook(THook Hook) {
    SaveHook() = std::move(Hook);
}
