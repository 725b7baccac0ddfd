/*
 * Shows either the tab's transfer under way or its last status text, with the hidden files box
 * always at the end. TabModel holds the state: its signals lead to refresh(), which reads the
 * activity again and chooses the visible widgets. During a transfer the bar shows icon, name,
 * cancel button and either a spinner or a progress bar with its percentage. The box and the
 * model's setting are kept equal in both directions.
 */
#include "TransferStatusBar.h"

#include "ElidedLabel.h"
#include "Icons.h"
#include "Models/Counts.h"
#include "Models/RemoteName.h"
#include "Stores/TabModel.h"

#include <QAccessible>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

TransferStatusBar::TransferStatusBar(TabModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_direction(new QLabel(this)), m_name(new ElidedLabel(this)),
      m_spinner(new QProgressBar(this)), m_progress(new QProgressBar(this)),
      m_percent(new QLabel(this)), m_cancel(new QPushButton(QStringLiteral("Cancelar"), this)),
      m_status(new ElidedLabel(this)), m_hidden(new QCheckBox(QStringLiteral("Ocultos"), this))
{
    setObjectName(QStringLiteral("transferStatusBar"));
    setFixedHeight(30);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    setFont(small);
    setForegroundRole(QPalette::PlaceholderText);

    m_direction->setObjectName(QStringLiteral("transferDirectionIcon"));
    m_name->setObjectName(QStringLiteral("transferName"));
    m_spinner->setObjectName(QStringLiteral("transferSpinner"));
    m_spinner->setAccessibleName(QStringLiteral("Transfiriendo"));
    // An empty range makes Qt draw a busy indicator instead of a share done.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(60, 10);
    m_progress->setObjectName(QStringLiteral("transferProgress"));
    m_progress->setAccessibleName(QStringLiteral("Progreso"));
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(150, 10);
    m_percent->setObjectName(QStringLiteral("transferPercent"));
    m_cancel->setObjectName(QStringLiteral("cancelTransferButton"));
    m_cancel->setAccessibleName(QStringLiteral("Cancelar la transferencia"));
    m_cancel->setToolTip(QStringLiteral("Detener la transferencia (Esc en la lista)"));
    m_cancel->setFlat(true);
    // Reached by Tab only, so a click on it leaves the keyboard focus where it was.
    m_cancel->setFocusPolicy(Qt::TabFocus);
    connect(m_cancel, &QPushButton::clicked, &m_model, &TabModel::cancelTransfer);
    m_status->setObjectName(QStringLiteral("statusText"));
    m_hidden->setObjectName(QStringLiteral("showHiddenCheckBox"));
    m_hidden->setAccessibleName(m_hidden->text());

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->addWidget(m_direction);
    // Long names and messages are shortened, never widen the window.
    layout->addWidget(m_name, 1);
    layout->addWidget(m_spinner);
    layout->addWidget(m_progress);
    layout->addWidget(m_percent);
    layout->addWidget(m_cancel);
    layout->addWidget(m_status, 1);
    layout->addWidget(m_hidden);

    // Set before toggled is connected, so taking over the model's value is not reported back as a
    // user's choice.
    m_hidden->setChecked(m_model.showHiddenFiles());
    connect(m_hidden, &QCheckBox::toggled, this, [this](bool checked) {
        // When the model changes the box, toggled fires too; the comparison stops that echo from
        // being written back to the model.
        if (checked != m_model.showHiddenFiles())
            m_model.setShowHiddenFiles(checked);
    });
    connect(&m_model, &TabModel::showHiddenFilesChanged, this,
            [this] { m_hidden->setChecked(m_model.showHiddenFiles()); });
    connect(&m_model, &TabModel::activityChanged, this, &TransferStatusBar::refresh);
    connect(&m_model, &TabModel::statusChanged, this, [this] {
        // Compared before refresh(), which overwrites the label; afterwards the two texts would be
        // equal whenever the bar is idle.
        const bool same = m_status->text() == m_model.status();
        refresh();
        // A label tells assistive tools of a new text only; the same words said again
        // ("Copiado: a.txt" after a second copy) are news as well.
        if (same && !m_model.activity()) {
            QAccessibleEvent told(m_status, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&told);
        }
    });
    // Puts the widgets in their right state before the first signal arrives.
    refresh();
}

// Rounds down, so 999 of 1000 bytes read 99 and not 100. `total` must be above zero: refresh()
// calls this only for a job without a file total, which counts as known only when its byte total
// is positive.
qint64 TransferStatusBar::percent(quint64 completed, quint64 total)
{
    return static_cast<qint64>(std::trunc(double(completed) / double(total) * 100.0));
}

void TransferStatusBar::refresh()
{
    const std::optional<TransferActivity> &activity = m_model.activity();
    m_direction->setVisible(activity.has_value());
    m_name->setVisible(activity.has_value());
    m_status->setVisible(!activity);
    m_cancel->setVisible(activity.has_value());
    // The status label is written only while idle. A message that arrives during a transfer stays
    // in the model and appears at the refresh that finds no activity.
    if (!activity) {
        m_spinner->hide();
        m_progress->hide();
        m_percent->hide();
        m_status->setText(m_model.status());
        return;
    }
    const bool upload = activity->direction == Direction::upload;
    m_direction->setPixmap((upload ? Icons::uploading() : Icons::downloading()).pixmap(14, 14));
    m_direction->setAccessibleName(upload ? QStringLiteral("Subiendo")
                                          : QStringLiteral("Descargando"));
    const QString name =
        activity->preparing ? QStringLiteral("Preparando…") : RemoteName::displayed(activity->name);
    // The first transfer under way is shown; the others are counted beside it.
    const qsizetype others = m_model.runningJobs() - 1;
    // With three jobs running, others is 2 and the text reads "a.txt y 2 más"; a single job shows
    // its name alone.
    m_name->setText(others > 0 ? QStringLiteral("%1 y %2 más").arg(name).arg(others) : name);
    // Progress can be measured from a positive byte total or from a file total, even one of zero.
    // While preparing, neither is used and the spinner stays.
    const bool known =
        !activity->preparing &&
        ((activity->totalBytes && *activity->totalBytes > 0) || activity->filesTotal);
    m_spinner->setVisible(!known);
    m_progress->setVisible(known);
    m_percent->setVisible(known);
    if (known) {
        // A job of empty files is as far as its files are.
        const quint64 total = activity->totalBytes.value_or(0);
        // Bytes decide when there are any. With no byte total, 3 of 12 files give 0.25, so the bar
        // stands at 250 and the text at 25 %. A job of zero files counts as fully done, which also
        // avoids dividing by zero.
        const double done =
            total > 0 ? double(activity->completedBytes) / double(total)
            : activity->filesTotal && *activity->filesTotal > 0
                ? double(activity->filesDone.value_or(0)) / double(*activity->filesTotal)
                : 1.0;
        // The bar works in ints: scale to per mille so large files fit.
        m_progress->setRange(0, 1000);
        // Capped before the cast, so a job that has moved more bytes than its total still fits the
        // range.
        m_progress->setValue(static_cast<int>(std::min(1000.0, done * 1000.0)));
        const qint64 shown = static_cast<qint64>(std::trunc(std::min(1.0, done) * 100.0));
        m_percent->setText(
            activity->filesTotal
                ? QStringLiteral("%1 de %2 · %3 %")
                      .arg(Counts::grouped(activity->filesDone.value_or(0)),
                           Counts::of(*activity->filesTotal, QStringLiteral("archivo"),
                                      QStringLiteral("archivos")))
                      .arg(shown)
                : QStringLiteral("%1 %").arg(percent(activity->completedBytes, total)));
    }
}
