#pragma once
// Where an exchange's time went, drawn as browsers' network panels draw it: one
// row per phase (name resolution, connect, TLS, sending, waiting for the first
// byte, receiving), each bar starting where the phases before it ended and as
// long as its phase, on one scale from 0 to the total. A phase that did not
// happen has no bar.
#include "client/uExchange.h"

#include <QWidget>

#include <optional>
#include <vector>

class TWaterfall : public QWidget {
    Q_OBJECT

public:
    struct TPhase {
        const char* name;
        double startMs; // when it began, from the exchange's start
        double ms;      // -1: it did not happen
    };

    explicit TWaterfall(QWidget* Parent = nullptr);

    void SetTimings(std::optional<TExchangeTimings> Timings);
    // The phases in order, then the total (starting at 0).
    static std::vector<TPhase> Phases(const TExchangeTimings& Timings);
    // Where each phase's bar is drawn, in Phases()'s order; empty for a phase
    // that did not happen.
    std::vector<QRectF> Bars() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QRectF Track(int Row) const;

    std::optional<TExchangeTimings> FTimings;
};
