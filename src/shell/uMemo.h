#pragma once
// The memo's whole text as the rest of the program sees it: lines joined by
// CR LF, whatever the platform. Setting it treats every CR, LF and CR LF as a
// line break, so a text read back equals the text set once its breaks are CR LF.
#include <QString>
#include <QStringList>

class QPlainTextEdit;

QString MemoText(const QPlainTextEdit* Memo);
void SetMemoText(QPlainTextEdit* Memo, const QString& Text);
// The memo's lines as they stand (an empty memo has none).
QStringList MemoLines(const QPlainTextEdit* Memo);
