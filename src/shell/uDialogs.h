#pragma once
// The program's modal dialogs behind small wrappers, so that tests can answer
// them instead of a person: with no hook set, the real dialog is shown.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace TMessageBox {

enum class TIcon { None, Critical };

struct TMessage {
    TIcon Icon;
    QString Caption;
    QString Text; // as given: parts joined by a lone CR stay so
};

// A hook receives the message instead of the modal box (one OK button, so
// there is no answer to give). An empty hook restores the real box.
using THook = std::function<void(const TMessage&)>;
void SetHook(THook Hook);

void Show(TIcon Icon, const QString& Caption, const QString& Text);

} // namespace TMessageBox

// A file-open dialog that keeps the last chosen file name and a filter list in
// the "description|patterns|description|patterns" form.
class TOpenDialog {
public:
    explicit TOpenDialog(QWidget* Parent);

    const QString& Filter() const { return FFilter; }
    void SetFilter(const QString& Filter) { FFilter = Filter; }
    // 1-based, the entry selected when the dialog opens.
    int FilterIndex() const { return FFilterIndex; }
    void SetFilterIndex(int Index) { FFilterIndex = Index; }
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& Name) { FFileName = Name; }

    // The filter in Qt's form, one "Description (*.a *.b)" per entry.
    QStringList NameFilters() const;

    // Shows the dialog; true when a file was confirmed, which then becomes
    // FileName(). A cancel leaves FileName() as it was.
    bool Execute();

    // A hook answers in place of the dialog: a file name confirms it, nullopt
    // cancels. An empty hook restores the real dialog.
    using THook = std::function<std::optional<QString>(const TOpenDialog&)>;
    static void SetHook(THook Hook);

private:
    QWidget* FParent;
    QString FFilter;
    int FFilterIndex = 1;
    QString FFileName;
};

// A file-save dialog in the same style: a name filter in Qt's form
// ("HAR (*.har)"), a suggested file name, and a hook for tests.
class TSaveDialog {
public:
    explicit TSaveDialog(QWidget* Parent);

    const QString& Filter() const { return FFilter; }
    void SetFilter(const QString& Filter) { FFilter = Filter; }
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& Name) { FFileName = Name; }

    // Shows the dialog (asking before it overwrites a file); true when a name
    // was confirmed, which then becomes FileName().
    bool Execute();

    // A hook answers in place of the dialog: a file name confirms it, nullopt
    // cancels. An empty hook restores the real dialog.
    using THook = std::function<std::optional<QString>(const TSaveDialog&)>;
    static void SetHook(THook Hook);

private:
    QWidget* FParent;
    QString FFilter;
    QString FFileName;
};
