#pragma once
// Says in the window that calls go over HTTPS, and to which host: a small label
// at the bottom right of the common panel, outside its layout (the controls
// laid out there stay where they are), shown only while the connection in
// effect, the environment's or a loaded profile's, is HTTPS.
#include <QLabel>

class TConnectionBadge : public QLabel {
    Q_OBJECT

public:
    explicit TConnectionBadge(QWidget* Host);

    // Reads the connection in effect again (the settings are read at each call).
    void Refresh();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Place();
};
